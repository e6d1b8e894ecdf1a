// A group composites a nested list of layers and then acts in the outer list as one layer with
// its own mode and opacity. It references the nested layers; the project owns them.
#pragma once

#include <cstdint>
#include <string>

#include "layers/abstract_layer.h"

namespace orvel {

class TLayerGroup final : public TAbstractLayer {
public:
    TLayerGroup(std::string name, TOrvel& orvel);
    void Construct() override;
    bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const override;
    // The nested list's composite, its alpha times the opacity.
    void OwnColors(const TVector3f* vectors, std::int32_t count,
                   TColorFPRec* colors) const override;
    std::uint64_t SampleVisits() const override { return visits; }

    const TLayerArray& LayerList() const { return Layers; }

private:
    TLayerArray Layers;        // front first, closed by nullptr
    std::uint64_t visits = 1;  // this group and every visit its nested list makes
};

}  // namespace orvel
