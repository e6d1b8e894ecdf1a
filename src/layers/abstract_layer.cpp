/*
 * Shared machinery of the layer chain. ListVisits bounds the work per direction, and SampleRun
 * composites a run of directions from the back, asking each layer for its own colours and laying
 * them over with BlendOver. SampleNextAndBlend does the same for a single direction by recursing
 * into the next entry. The picture-backed slots throw EAbstractError unless a kind overrides them.
 * Blend hands the layer's mode and opacity to BlendColors, so opacity is 0 until
 * ParseOpacityDefinition has run.
 */
#include "layers/abstract_layer.h"

#include "app/orvel.h"
#include "math/fpenv.h"
#include "text/number_format.h"

namespace orvel {

namespace {
// Marked noreturn so the value-returning slots below can end in it without a return; the default
// argument records the location of the calling slot.
[[noreturn]] void AbstractCall(std::source_location where = std::source_location::current()) {
    throw EOrvelFault("EAbstractError", "Abstract Error", where);
}
}  // namespace

std::uint64_t ListVisits(const TLayerArray& list) {
    std::uint64_t total = 0;
    for (const TAbstractLayer* layer : list) {
        // Counting stops at the list's closing nullptr; entries past it are ignored.
        if (layer == nullptr) {
            break;
        }
        total += layer->SampleVisits();
        // Any larger sum comes back as MaxSampleVisits + 1: layers of 600 and 500 visits give
        // 1001.
        if (total > MaxSampleVisits) {
            return MaxSampleVisits + 1;
        }
    }
    return total;
}

void SampleRun(PLayer first, const TVector3f* vectors, std::int32_t count, TColorFPRec* colors) {
    std::size_t layers = 0;
    // The chain must end in a nullptr entry, or this scan runs past it.
    while (first[layers] != nullptr) {
        ++layers;
    }
    // Behind the last layer: transparent black.
    for (std::int32_t i = 0; i < count; ++i) {
        colors[i] = TColorFPRec{};
    }
    // count must not exceed SampleRunLength, the size of this stack buffer.
    TColorFPRec own[SampleRunLength];
    // Back to front, so each layer covers the colour already composited from every layer behind
    // it, the order in which nested Sample calls unwind.
    for (std::size_t k = layers; k-- > 0;) {
        first[k]->OwnColors(vectors, count, own);
        for (std::int32_t i = 0; i < count; ++i) {
            colors[i] = first[k]->BlendOver(own[i], colors[i]);
        }
    }
}

std::string FormatColorChannels(const TColorFPRec& color) {
    return "red = " + FormatGeneral(color.R, 1) + ", greeng = " + FormatGeneral(color.G, 1) +
           ", blue = " + FormatGeneral(color.B, 1) + ", alpha = " + FormatGeneral(color.A, 1);
}

TAbstractLayer::TAbstractLayer(std::string name_, TOrvel& orvel_)
    : orvel(orvel_), name(std::move(name_)) {
    // The blend mode is read from the section name at construction, before Construct.
    mode = orvel.ParseMode(name);
}

bool TAbstractLayer::UnprojectVectorToBitmap(const TVector3f&, float&, float&) const {
    AbstractCall();
}

void TAbstractLayer::BitmapToProjectVector(float, float, TVector3f&) const {
    AbstractCall();
}

float TAbstractLayer::VectorToPixelConeWidth(const TVector3f&) const {
    AbstractCall();
}

bool TAbstractLayer::WrapBitmapCoordinates(std::int32_t, std::int32_t, std::int32_t&,
                                           std::int32_t&) const {
    AbstractCall();
}

void TAbstractLayer::SampleCone(PLayer next, const TVector3f& vector, float, float,
                                TColorFPRec& color) const {
    (*next)->Sample(next + 1, vector, color);
}

bool TAbstractLayer::SampleNextAndBlend(const TColorFPRec& MyColor, PLayer next,
                                        const TVector3f& vector, TColorFPRec& Color) const {
    // A null pointer and a pointer to the closing nullptr both mean no layer follows.
    const bool has_next = next != nullptr && *next != nullptr;
    // Above the threshold the next layer is sampled and this colour blended over it; the call
    // reports true whatever the next layer returned.
    if (MyColor.A > 0.0001f) {
        TColorFPRec NextColor;
        if (has_next) {
            (*next)->Sample(next + 1, vector, NextColor);
        }
        Color = Blend(MyColor, NextColor);
        return true;
    }
    // A nearly transparent layer passes the next layer's colour and result through untouched.
    if (has_next) {
        return (*next)->Sample(next + 1, vector, Color);
    }
    Color = TColorFPRec{};
    return false;
}

void TAbstractLayer::ParseOpacityDefinition() {
    // An absent or empty key means 1.0, echoed as assumed; otherwise ReadFloat parses it.
    if (orvel.ReadString(name, "opacity", "").empty()) {
        orvel.EchoAssumed("  ", name, "opacity", "1.0");
        opacity = 1.0f;
        return;
    }
    opacity = static_cast<float>(orvel.ReadFloat(name, "opacity", 1.0));
    orvel.OutStr("  opacity = " + FormatGeneral(opacity, 1));
}

TColorFPRec TAbstractLayer::BlendOver(const TColorFPRec& mine, const TColorFPRec& behind) const {
    // The same threshold and blend as SampleNextAndBlend, which samples the layers behind itself.
    return mine.A > 0.0001f ? Blend(mine, behind) : behind;
}

TColorFPRec TAbstractLayer::Blend(const TColorFPRec& my, const TColorFPRec& next) const {
    TColorFPRec result;
    // A failed BlendColors goes to Die, which names the mode, or gives its number when it lies
    // outside LayerModeNames.
    if (!BlendColors(my, next, mode, opacity, result)) {
        const auto index = static_cast<std::int32_t>(mode);
        orvel.Die("Error, the code does not support blend mode " +
                  (index >= 0 && index < LayerModeCount ? std::string(LayerModeNames[index])
                                                        : std::to_string(index)));
    }
    return result;
}

}  // namespace orvel
