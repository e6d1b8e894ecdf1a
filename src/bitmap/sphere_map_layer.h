// An equirectangular panorama that covers every direction.
#pragma once

#include <string>

#include "bitmap/bitmap_layer.h"

namespace orvel {

class TSphereMapLayer final : public TAbstractBitmapLayer {
public:
    TSphereMapLayer(std::string name, TOrvel& orvel);
    void Construct() override;
    
};

}  // namespace orvel
