#include "layers/solid_color_layer.h"

#include "app/orvel.h"

namespace orvel {

TSolidColorLayer::TSolidColorLayer(std::string name_, TOrvel& orvel_) : TAbstractLayer(std::move(name_), orvel_) {}

// TODO(layers)
void TSolidColorLayer::Construct() { orvel.Die("[" + name + "]: this layer type is not implemented yet"); }

bool TSolidColorLayer::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    return SampleNextAndBlend(TColorFPRec{}, next, vector, Color);
}

}  // namespace orvel
