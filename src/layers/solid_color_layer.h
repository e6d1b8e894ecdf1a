// A solid colour: the same colour in every direction.
#pragma once

#include <string>

#include "layers/pointwise_layer.h"

namespace orvel {

class TSolidColorLayer final : public TPointwiseLayer<TSolidColorLayer> {
public:
    TSolidColorLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    // The same colour whatever the direction.
    TColorFPRec OwnColor(const TVector3f&) const { return MyColor; }

private:
    TColorFPRec MyColor;  // alpha already multiplied by opacity
};

}  // namespace orvel
