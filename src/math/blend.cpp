#include "math/blend.h"

namespace orvel {

const std::string_view LayerModeKeywords[LayerModeCount] = {
    "normal",      "multiply",      "divide",     "screen",        "overlay",
    "dodge",       "burn",          "hard_light", "soft_light",    "grain_extract",
    "grain_merge", "difference",    "addition",   "substract",     "darken_only",
    "lighten_only", "hue",          "saturation", "color",         "value"};

const std::string_view LayerModeNames[LayerModeCount] = {
    "lmNormal",      "lmMultiply",     "lmDivide",     "lmScreen",     "lmOverlay",
    "lmDodge",       "lmBurn",         "lmHard_Light", "lmSoft_Light", "lmGrain_Extract",
    "lmGrain_Merge", "lmDifference",   "lmAddition",   "lmSubstract",  "lmDarken_Only",
    "lmLighten_Only", "lmHue",         "lmSaturation", "lmColor",      "lmValue"};

// TODO(layers): the channel rules, the HSV modes and the Normal alpha rule.
bool BlendColors(const TColorFPRec& my, const TColorFPRec& next, TLayerMode mode, float opacity,
                 TColorFPRec& result) {
    if (mode != TLayerMode::lmNormal) {
        return false;
    }
    const float alpha = my.A * opacity;
    result.A = next.A > alpha ? next.A : alpha;
    result.R = my.R * alpha + (1 - alpha) * next.R;
    result.G = my.G * alpha + (1 - alpha) * next.G;
    result.B = my.B * alpha + (1 - alpha) * next.B;
    return true;
}

}  // namespace orvel
