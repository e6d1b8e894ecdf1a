#include "bitmap/bitmap_layer.h"

#include "app/orvel.h"

namespace orvel {

TAbstractBitmapLayer::TAbstractBitmapLayer(std::string name_, TOrvel& orvel_)
    : TAbstractLayer(std::move(name_), orvel_) {}

// TODO(bitmap): orientation keys, picture loading and the filtered read.
void TAbstractBitmapLayer::Construct() {
    LoadIdentity(matrix);
    ProduceImage();
    if (!name.empty() && name != "sky") {
        ParseOpacityDefinition();
    } else {
        opacity = 1.0f;
    }
    flip = orvel.ReadBool(name, "flip", false);
    if (flip) {
        orvel.OutStr("  flipped.");
    }
}

bool TAbstractBitmapLayer::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    const TVector3f v2 = vector * matrix;
    TColorFPRec MyColor;
    float bx = 0, by = 0;
    if (UnprojectVectorToBitmap(v2, bx, by)) {
        GetInterpolatedPixel(bx, by, MyColor);
    }
    return SampleNextAndBlend(MyColor, next, vector, Color);
}

void TAbstractBitmapLayer::ProduceImage() { orvel.Die("Pictures are not supported yet"); }

std::string signtostr(float f, const std::string& pos, const std::string& neg) {
    return f >= 0 ? pos : neg;
}

}  // namespace orvel
