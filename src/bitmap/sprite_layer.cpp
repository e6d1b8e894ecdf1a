#include "bitmap/sprite_layer.h"

#include "app/orvel.h"

namespace orvel {

TSpriteLayer::TSpriteLayer(std::string name_, TOrvel& orvel_) : TAbstractBitmapLayer(std::move(name_), orvel_) {}

// TODO(bitmap)
void TSpriteLayer::Construct() { orvel.Die("[" + name + "]: this layer type is not implemented yet"); }

}  // namespace orvel
