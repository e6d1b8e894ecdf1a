// A solid colour: the same colour in every direction.
#pragma once

#include <string>

#include "layers/abstract_layer.h"

namespace orvel {

class TSolidColorLayer final : public TAbstractLayer {
public:
    TSolidColorLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const override;
    void OwnColors(const TVector3f* vectors, std::int32_t count,
                   TColorFPRec* colors) const override;

private:
    TColorFPRec MyColor;  // alpha already multiplied by opacity
};

}  // namespace orvel
