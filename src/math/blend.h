// The twenty blend modes that composite a layer's colour over the colour of everything behind it.
// Nothing is clamped: channels may leave 0..1 and are passed on as they are.
#pragma once

#include <cstdint>
#include <string_view>

#include "math/color.h"
#include "math/vector.h"

namespace orvel {

enum class TLayerMode : std::int32_t {
    lmNormal = 0,
    lmMultiply = 1,
    lmDivide = 2,
    lmScreen = 3,
    lmOverlay = 4,
    lmDodge = 5,
    lmBurn = 6,
    lmHard_Light = 7,
    lmSoft_Light = 8,
    lmGrain_Extract = 9,
    lmGrain_Merge = 10,
    lmDifference = 11,
    lmAddition = 12,
    lmSubstract = 13,
    lmDarken_Only = 14,
    lmLighten_Only = 15,
    lmHue = 16,
    lmSaturation = 17,
    lmColor = 18,
    lmValue = 19,
};

inline constexpr int LayerModeCount = 20;

// Definition keywords in enumeration order ("normal" ... "value").
extern const std::string_view LayerModeKeywords[LayerModeCount];
// Enumerator names in enumeration order ("lmNormal" ... "lmValue").
extern const std::string_view LayerModeNames[LayerModeCount];

// The channel rule of one mode for the channel modes 1 to 15.
float BlendFunc(float a, float b, TLayerMode mode);
void RGBtoHSV(const TColorFPRec& c, TVector3f& h, float& s, float& v);
void HSVtoRGB(const TVector3f& h, float s, float v, float& r, float& g, float& b);
float gw3c(float a);

// Composites `my` over `next` with `mode` and `opacity`. Returns false (and leaves `result`
// unspecified) for a mode outside the twenty, which the caller reports.
bool BlendColors(const TColorFPRec& my, const TColorFPRec& next, TLayerMode mode, float opacity,
                 TColorFPRec& result);

}  // namespace orvel
