#include "layers/gradient_layer.h"

#include "app/orvel.h"

namespace orvel {

TGradientLayer::TGradientLayer(std::string name_, TOrvel& orvel_) : TAbstractLayer(std::move(name_), orvel_) {}

// TODO(layers)
void TGradientLayer::Construct() { orvel.Die("[" + name + "]: this layer type is not implemented yet"); }

bool TGradientLayer::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    return SampleNextAndBlend(TColorFPRec{}, next, vector, Color);
}

}  // namespace orvel
