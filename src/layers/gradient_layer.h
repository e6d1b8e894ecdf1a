// A colour gradient over the angle between the viewing direction and a rotated axis.
#pragma once

#include <string>

#include "layers/abstract_layer.h"

namespace orvel {

class TGradientLayer final : public TAbstractLayer {
public:
    TGradientLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const override;
};

}  // namespace orvel
