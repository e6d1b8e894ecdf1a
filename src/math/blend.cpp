#include "math/blend.h"

#include <cmath>

namespace orvel {

const std::string_view LayerModeKeywords[LayerModeCount] = {
    "normal",       "multiply",   "divide",     "screen",     "overlay",
    "dodge",        "burn",       "hard_light", "soft_light", "grain_extract",
    "grain_merge",  "difference", "addition",   "substract",  "darken_only",
    "lighten_only", "hue",        "saturation", "color",      "value"};

const std::string_view LayerModeNames[LayerModeCount] = {
    "lmNormal",       "lmMultiply",   "lmDivide",     "lmScreen",     "lmOverlay",
    "lmDodge",        "lmBurn",       "lmHard_Light", "lmSoft_Light", "lmGrain_Extract",
    "lmGrain_Merge",  "lmDifference", "lmAddition",   "lmSubstract",  "lmDarken_Only",
    "lmLighten_Only", "lmHue",        "lmSaturation", "lmColor",      "lmValue"};

namespace {

// On a tie, or when either operand is NaN, both take the second operand: Darken only and
// Lighten only on equal channels give the channel behind, and RGBtoHSV relies on the same rule.
constexpr float Lesser(float x, float y) {
    return x < y ? x : y;
}
constexpr float Greater(float x, float y) {
    return x > y ? x : y;
}

// A divisor below 0.0001 (negative ones included) becomes 0.0001, so that a black or white
// layer channel gives a large finite value rather than a division by zero. A NaN divisor is
// passed on as it is.
constexpr float DivisorFloor(float d) {
    return d < 0.0001f ? 0.0001f : d;
}

// The three divisions of the channel modes divide in double and round once to float.
float Divide(float numerator, float divisor) {
    return static_cast<float>(static_cast<double>(numerator) / static_cast<double>(divisor));
}

// q, the 32-bit float nearest 1 / sqrt(3): the hue vector of a colour without chroma, which
// HSVtoRGB turns into a grey.
constexpr float GreyHue = 0.57735026f;

}  // namespace

float gw3c(float a) {
    if (a < 0.25f) {
        return ((16 * a - 12) * a + 4) * a;
    }
    return std::sqrt(a);
}

float BlendFunc(float a, float b, TLayerMode mode) {
    switch (mode) {
        case TLayerMode::lmMultiply:
            return a * b;
        case TLayerMode::lmDivide:
            return Divide(b, DivisorFloor(a));
        case TLayerMode::lmScreen:
            return 1 - (1 - a) * (1 - b);
        case TLayerMode::lmOverlay:
            // Overlay tests the layer's own channel; Hard light and Soft light the one behind.
            return a < 0.5f ? (2 * a) * b : 1 - ((1 - a) * 2) * (1 - b);
        case TLayerMode::lmDodge:
            return Divide(b, DivisorFloor(1 - a));
        case TLayerMode::lmBurn:
            return 1 - Divide(1 - b, DivisorFloor(a));
        case TLayerMode::lmHard_Light:
            return b < 0.5f ? (2 * b) * a : 1 - ((1 - b) * 2) * (1 - a);
        case TLayerMode::lmSoft_Light:
            return b < 0.5f ? a - (1 - 2 * b) * a * (1 - a) : a + (2 * b - 1) * (gw3c(a) - a);
        case TLayerMode::lmGrain_Extract:
            return b - a + 0.5f;
        case TLayerMode::lmGrain_Merge:
            return a + b - 0.5f;
        case TLayerMode::lmDifference:
            return Greater(a, b) - Lesser(a, b);
        case TLayerMode::lmAddition:
            return a + b;
        case TLayerMode::lmSubstract:
            return b - a;
        case TLayerMode::lmDarken_Only:
            return Lesser(a, b);
        case TLayerMode::lmLighten_Only:
            return Greater(a, b);
        default:
            // Normal and the HSV modes have no channel rule; Blend never asks for one.
            return a;
    }
}

void RGBtoHSV(const TColorFPRec& c, TVector3f& h, float& s, float& v) {
    const float m = Lesser(c.G, Lesser(c.R, c.B));
    h = {c.R - m, c.G - m, c.B - m};
    const float k = Greater(h[0], Greater(h[1], h[2]));
    if (k < 0.0001f) {
        h = {GreyHue, GreyHue, GreyHue};
    } else {
        const float f = 1 / k;
        h = {h[0] * f, h[1] * f, h[2] * f};
    }
    v = m + k;
    s = v < 0.0001f ? 0.0f : k / v;
}

void HSVtoRGB(const TVector3f& h, float s, float v, float& r, float& g, float& b) {
    r = (h[0] * s + (1 - s)) * v;
    g = (h[1] * s + (1 - s)) * v;
    b = (h[2] * s + (1 - s)) * v;
}

bool BlendColors(const TColorFPRec& my, const TColorFPRec& next, TLayerMode mode, float opacity,
                 TColorFPRec& result) {
    const float alpha = my.A * opacity;
    const auto index = static_cast<std::int32_t>(mode);
    if (mode == TLayerMode::lmNormal) {
        // The layer's colour is weighted by its alpha and never divided back by the result's
        // alpha, which is simply the larger of the two.
        result.A = next.A > alpha ? next.A : alpha;
        result.R = my.R * alpha + (1 - alpha) * next.R;
        result.G = my.G * alpha + (1 - alpha) * next.G;
        result.B = my.B * alpha + (1 - alpha) * next.B;
        return true;
    }
    if (index >= static_cast<std::int32_t>(TLayerMode::lmMultiply) &&
        index <= static_cast<std::int32_t>(TLayerMode::lmLighten_Only)) {
        result.A = next.A;
        result.R = BlendFunc(my.R, next.R, mode) * alpha + (1 - alpha) * next.R;
        result.G = BlendFunc(my.G, next.G, mode) * alpha + (1 - alpha) * next.G;
        result.B = BlendFunc(my.B, next.B, mode) * alpha + (1 - alpha) * next.B;
        return true;
    }
    if (index < static_cast<std::int32_t>(TLayerMode::lmHue) ||
        index > static_cast<std::int32_t>(TLayerMode::lmValue)) {
        return false;
    }
    TVector3f h_my, h_next;
    float s_my = 0, v_my = 0, s_next = 0, v_next = 0;
    RGBtoHSV(my, h_my, s_my, v_my);
    RGBtoHSV(next, h_next, s_next, v_next);
    float r = 0, g = 0, b = 0;
    switch (mode) {
        case TLayerMode::lmHue:
            HSVtoRGB(h_my, s_next, v_next, r, g, b);
            break;
        case TLayerMode::lmSaturation:
            HSVtoRGB(h_next, s_my, v_next, r, g, b);
            break;
        case TLayerMode::lmColor:
            HSVtoRGB(h_my, s_my, v_next, r, g, b);
            break;
        default:  // lmValue
            HSVtoRGB(h_next, s_next, v_my, r, g, b);
            break;
    }
    result.A = next.A;
    result.R = (1 - alpha) * next.R + r * alpha;
    result.G = (1 - alpha) * next.G + g * alpha;
    result.B = (1 - alpha) * next.B + b * alpha;
    return true;
}

}  // namespace orvel
