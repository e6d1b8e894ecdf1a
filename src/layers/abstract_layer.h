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

// The most directions the render loop hands to OwnColors at once: enough for the pixels of a run
// to overlap, few enough for the run's buffers to live on the stack.
inline constexpr std::int32_t SampleRunLength = 64;
// One entry of such a list; the entry after a layer's own is reached by advancing by one.
using PLayer = TAbstractLayer* const*;

// The most Sample calls one direction may make through one list, counting the layers inside a
// group each time the group is listed. Sampling recurses once per visit, so this bounds the stack
// a pixel needs; no real sky comes near it, while a definition that shares groups inside groups
// could otherwise ask for billions of visits per pixel.
inline constexpr std::uint64_t MaxSampleVisits = 1000;

// The visits of the layers of a list up to its closing nullptr, saturating above MaxSampleVisits.
std::uint64_t ListVisits(const TLayerArray& list);

// The colours of the chain that starts at `first` along `count` directions (at most
// SampleRunLength), each bit for bit what first->Sample gives it, computed stage by stage: from
// the back, each layer lays its own colours for the whole run over those of the layers behind.
// Every direction goes through the same operations as Sample's, only in another order, so a
// fault flag is raised exactly when sampling some direction alone would raise it.
void SampleRun(PLayer first, const TVector3f* vectors, std::int32_t count, TColorFPRec* colors);

// "red = R, greeng = G, blue = B, alpha = A", each at report precision 1; the colour report
// lines of the solid-colour and gradient layers share this wording.
std::string FormatColorChannels(const TColorFPRec& color);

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

    // Every kind's Sample is its own colour along the direction laid over the colour of the
    // layers behind by BlendOver. The render loop asks for the own colours of a run of directions
    // at once, which lets independent pixels overlap: `count` of them, at most SampleRunLength.
    virtual void OwnColors(const TVector3f* vectors, std::int32_t count,
                           TColorFPRec* colors) const = 0;
    // What Sample makes of the own colour and the colour behind (transparent black when no layer
    // follows): the blend above the alpha threshold, the colour behind at or below it.
    TColorFPRec BlendOver(const TColorFPRec& mine, const TColorFPRec& behind) const;

    void ParseOpacityDefinition();
    TColorFPRec Blend(const TColorFPRec& my, const TColorFPRec& next) const;

    // How many Sample calls one direction makes in this layer, nested layers included: 1 for
    // every kind but a group. Bounds the work and the recursion depth of one pixel.
    virtual std::uint64_t SampleVisits() const { return 1; }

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
