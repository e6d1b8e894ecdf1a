// The base of kinds whose own colour along a direction depends on that direction alone (a solid
// colour, a gradient, a sky model): the kind writes its colour once, as OwnColor, and this base
// makes Sample and OwnColors from it, so the two agree bit for bit by construction.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "layers/abstract_layer.h"

namespace orvel {

// TKind is the leaf kind itself; it declares `TColorFPRec OwnColor(const TVector3f&) const`.
// The call is resolved at compile time, so each direction costs what the kind's own loop did.
template <class TKind>
class TPointwiseLayer : public TAbstractLayer {
public:
    TPointwiseLayer(std::string name, TOrvel& orvel) : TAbstractLayer(std::move(name), orvel) {}

    bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const final {
        return SampleNextAndBlend(Kind().OwnColor(vector), next, vector, Color);
    }
    void OwnColors(const TVector3f* vectors, std::int32_t count, TColorFPRec* colors) const final {
        for (std::int32_t i = 0; i < count; ++i) {
            colors[i] = Kind().OwnColor(vectors[i]);
        }
    }

private:
    const TKind& Kind() const { return static_cast<const TKind&>(*this); }
};

}  // namespace orvel
