// A group composites a nested list of layers and then acts in the outer list as one layer.
#pragma once

#include <string>

#include "layers/abstract_layer.h"

namespace orvel {

class TLayerGroup final : public TAbstractLayer {
public:
    TLayerGroup(std::string name, TOrvel& orvel);
    void Construct() override;
    bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const override;

private:
    TLayerArray Layers;
};

}  // namespace orvel
