// The root of every layer, input or output, and the sampling chain: an ordered list of layers
// turns one viewing direction into one colour, each layer compositing its own colour over the
// colour of the layers behind it. Layers hold plain non-owning pointers; the project owns them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "math/blend.h"
#include "math/color.h"
#include "math/vector.h"

namespace orvel {

class TOrvel;
class TAbstractLayer;

// Front first; every list built for sampling ends with one nullptr entry.
using TLayerArray = std::vector<TAbstractLayer*>;
// One entry of such a list; the entry after a layer's own is reached by advancing by one.
using PLayer = TAbstractLayer* const*;

enum class TMaskMode : std::int32_t { mmValue = 0, mmAlphaOnly = 1, mmColor = 2 };

class TAbstractLayer {
public:
    // Stores the owner and the name and reads `mode`; nothing else (opacity stays 0 until
    // ParseOpacityDefinition runs).
    TAbstractLayer(std::string name, TOrvel& orvel);
    virtual ~TAbstractLayer() = default;
    TAbstractLayer(const TAbstractLayer&) = delete;
    TAbstractLayer& operator=(const TAbstractLayer&) = delete;

    // The rest of building a layer from its section. The factories call it right after the
    // constructor, because the steps of building call virtual operations (ProduceImage,
    // ParseDimensions) that must reach the most derived kind, which a C++ constructor cannot.
    virtual void Construct() {}

    // Slots of the picture-backed kinds; calling one on a kind without it is a programming
    // error reported as EAbstractError.
    virtual bool UnprojectVectorToBitmap(const TVector3f& vector, float& x, float& y) const;
    virtual void BitmapToProjectVector(float x, float y, TVector3f& vector) const;
    virtual float VectorToPixelConeWidth(const TVector3f& vector) const;
    void SampleCone(PLayer next, const TVector3f& vector, float coneWidth, float pixelWidth,
                    TColorFPRec& color) const;
    virtual bool WrapBitmapCoordinates(std::int32_t x, std::int32_t y, std::int32_t& x1,
                                       std::int32_t& y1) const;
    bool SampleNextAndBlend(const TColorFPRec& MyColor, PLayer next, const TVector3f& vector,
                            TColorFPRec& Color) const;
    // The colour of the chain that starts at this layer; `next` is the entry after this one.
    virtual bool Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const = 0;

    void ParseOpacityDefinition();
    TColorFPRec Blend(const TColorFPRec& my, const TColorFPRec& next) const;

    const std::string& Name() const { return name; }
    float Opacity() const { return opacity; }
    TLayerMode Mode() const { return mode; }
    bool Flip() const { return flip; }

protected:
    TOrvel& orvel;
    std::string name;
    TLayerArray mask;  // declared for masks to come; nothing sets or reads it yet
    float opacity = 0;
    TLayerMode mode = TLayerMode::lmNormal;
    TMaskMode maskMode = TMaskMode::mmValue;
    bool flip = false;
};

}  // namespace orvel
