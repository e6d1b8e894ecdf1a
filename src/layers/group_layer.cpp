#include "layers/group_layer.h"

#include "app/orvel.h"

namespace orvel {

TLayerGroup::TLayerGroup(std::string name_, TOrvel& orvel_) : TAbstractLayer(std::move(name_), orvel_) {}

// TODO(layers)
void TLayerGroup::Construct() { orvel.Die("[" + name + "]: this layer type is not implemented yet"); }

bool TLayerGroup::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    return SampleNextAndBlend(TColorFPRec{}, next, vector, Color);
}

}  // namespace orvel
