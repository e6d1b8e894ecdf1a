// A flat picture placed on the sky around one direction.
#pragma once

#include <string>

#include "bitmap/bitmap_layer.h"

namespace orvel {

class TSpriteLayer final : public TAbstractBitmapLayer {
public:
    TSpriteLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    
};

}  // namespace orvel
