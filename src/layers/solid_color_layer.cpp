#include "layers/solid_color_layer.h"

#include "app/orvel.h"

namespace orvel {

TSolidColorLayer::TSolidColorLayer(std::string name_, TOrvel& orvel_)
    : TPointwiseLayer(std::move(name_), orvel_) {}

void TSolidColorLayer::Construct() {
    orvel.OutStr("  Solid color.");
    ParseOpacityDefinition();
    MyColor = orvel.ParseColorDefinition(name, "color");
    // Folded in here and applied again by Blend: a solid colour's opacity acts squared, which
    // existing definitions are tuned for.
    MyColor.A = MyColor.A * opacity;
    orvel.OutStr("  Solid color: " + FormatColorChannels(MyColor));
}

}  // namespace orvel
