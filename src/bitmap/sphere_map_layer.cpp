#include "bitmap/sphere_map_layer.h"

#include "app/orvel.h"

namespace orvel {

TSphereMapLayer::TSphereMapLayer(std::string name_, TOrvel& orvel_) : TAbstractBitmapLayer(std::move(name_), orvel_) {}

// TODO(bitmap)
void TSphereMapLayer::Construct() { orvel.Die("[" + name + "]: this layer type is not implemented yet"); }

}  // namespace orvel
