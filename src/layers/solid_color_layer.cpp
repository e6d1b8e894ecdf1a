#include "layers/solid_color_layer.h"

#include "app/orvel.h"

namespace orvel {

TSolidColorLayer::TSolidColorLayer(std::string name_, TOrvel& orvel_)
    : TAbstractLayer(std::move(name_), orvel_) {}

void TSolidColorLayer::Construct() {
    orvel.OutStr("  Solid color.");
    ParseOpacityDefinition();
    MyColor = orvel.ParseColorDefinition(name, "color");
    // Folded in here and applied again by Blend: a solid colour's opacity acts squared, which
    // existing definitions are tuned for.
    MyColor.A = MyColor.A * opacity;
    orvel.OutStr("  Solid color: " + FormatColorChannels(MyColor));
}

bool TSolidColorLayer::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    return SampleNextAndBlend(MyColor, next, vector, Color);
}

void TSolidColorLayer::OwnColors(const TVector3f*, std::int32_t count, TColorFPRec* colors) const {
    for (std::int32_t i = 0; i < count; ++i) {
        colors[i] = MyColor;
    }
}

}  // namespace orvel
