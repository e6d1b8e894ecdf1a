#include "layers/group_layer.h"

#include "app/orvel.h"

namespace orvel {

TLayerGroup::TLayerGroup(std::string name_, TOrvel& orvel_)
    : TAbstractLayer(std::move(name_), orvel_) {}

void TLayerGroup::Construct() {
    orvel.OutStr("  Layer group.");
    ParseOpacityDefinition();
    // Builds (or finds) every nested layer before this group is complete; the project refuses a
    // list that leads back to this group.
    Layers = orvel.ParseLayerDefinition(name, "layers", false);
    visits = 1 + ListVisits(Layers);
}

bool TLayerGroup::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    // The nested chain ends at the end of Layers, in transparent black: it never sees the outer
    // chain, whose colour the group's composite is blended over as a whole.
    TColorFPRec MyColor;
    Layers[0]->Sample(Layers.data() + 1, vector, MyColor);
    // Blend applies opacity once more: a group's opacity acts squared, on purpose.
    MyColor.A = MyColor.A * opacity;
    return SampleNextAndBlend(MyColor, next, vector, Color);
}

void TLayerGroup::OwnColors(const TVector3f* vectors, std::int32_t count,
                            TColorFPRec* colors) const {
    SampleRun(Layers.data(), vectors, count, colors);
    for (std::int32_t i = 0; i < count; ++i) {
        colors[i].A = colors[i].A * opacity;
    }
}

}  // namespace orvel
