#include "output/output_layer.h"

#include "app/ini_file.h"
#include "app/orvel.h"

namespace orvel {

TAbstractOutputLayer::TAbstractOutputLayer(std::string name_, TOrvel& orvel_)
    : TAbstractBitmapLayer(LowerAscii(name_), orvel_) {}

// TODO(output): overrides, layer list, file name.
void TAbstractOutputLayer::Construct() { TAbstractBitmapLayer::Construct(); }

// TODO(output): the empty output image.
void TAbstractOutputLayer::ProduceImage() {}

// TODO(output): the render loop.
void TAbstractOutputLayer::Iterate() {}

// TODO(output): saving.
void TAbstractOutputLayer::SaveBitmap() {}

}  // namespace orvel
