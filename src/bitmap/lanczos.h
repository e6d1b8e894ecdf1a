// The 6 x 6 Lanczos filter (radius 3) through which every input picture is read at a fractional
// pixel position: the kernel, the weights of a window, and the readers that sum a window's taps.
// The filter keeps no state and knows nothing of layers: where a window's taps come from is
// given to it (a tap source), and what lies beyond a picture's border is the layer kind's
// business (WrapBitmapCoordinates), so the same filter serves panoramas and sprites.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math/color.h"

namespace orvel {

// sin(pi x) / (pi x) with pi rounded to float, so a whole non-zero x gives a tiny non-zero value
// (about -2.8e-8 at 1), not 0; exactly 1 at 0.
float SinC(float Value);

// The Lanczos kernel of radius 3: SinC(|x|) * SinC(|x| / 3) below 3 pixels, exactly 0 from there.
float LanczosWeight(float Value);

// The weights of a filter window at offsets fx and fy in [0, 1]: w[i] = LanczosWeight(i - 2 - fx)
// and w[6 + i] = LanczosWeight(i - 2 - fy), bit for bit, computed side by side many times faster
// than twelve kernel evaluations.
void WindowWeights(float fx, float fy, float* w);

// Beyond this a position cannot be split into a whole pixel and an offset without leaving the
// range of the pixel arithmetic; projections never get near it (a panorama lands within 1.25
// turns, a sprite inside its border), so only a broken direction can.
inline constexpr float MaxPosition = 1073741824.0f;  // 2^30

// Column or row of the first of the six taps, and the offset of the position from the tap at
// distance 0. Below 0 the base is one less than the truncation, so the offset lies in (0, 1] and
// the window still spans two taps before and three after the position.
inline void SplitPosition(float v, std::int32_t& base, float& offset) {
    base = static_cast<std::int32_t>(v);
    if (v < 0) {
        --base;
    }
    offset = v - static_cast<float>(base);
}

// Splits a position (|x| and |y| below MaxPosition) into the column and row of its window's first
// tap and the window's weights, as WindowWeights gives them. False when a weight is 0: only a
// whole-pixel offset gives one (the tap at distance 3), and the product of two weights that are
// not 0 is not 0 either (each is above 1e-17 in magnitude, the product far above the smallest
// float), so with no zero among the twelve every tap counts and none needs testing.
inline bool SplitWindow(float x, float y, std::int32_t& xi, std::int32_t& yi, float* w) {
    float fx = 0, fy = 0;
    SplitPosition(x, xi, fx);
    SplitPosition(y, yi, fy);
    WindowWeights(fx, fy, w);
    for (int k = 0; k < 12; ++k) {
        if (w[k] == 0) {
            return false;
        }
    }
    return true;
}

// What a window's taps are read from. Every source gives a pixel as B, G, R, A floats.
enum class TTapSource : std::uint8_t {
    tsNone,   // no source: every tap is read by the layer, through its wrap
    tsFloat,  // four floats a pixel
    tsRgb,    // a picture's bytes, B G R; a tap reads four bytes, one of the next pixel
    tsXrgb,   // B G R X, alpha 1
    tsArgb,   // B G R A
};

// One tap of a source as B, G, R, A. A byte b reads as float(b * 257) * float(1 / 65535).
TColorFPRec ReadTap(TTapSource source, const void* tap);

// Filters `count` windows whose 36 taps all lie inside `base` and all have a weight that is not
// 0: window i has its top-left tap at element corners[i] of the source (rows `stride` elements
// apart) and its six column, then six row weights at weights[i]; its colour goes to *targets[i].
// Taps are summed column by column, each channel rounded as on its own, and divided by the sum
// of the weights; a window whose weights sum to 0.0001 or less gives transparent black.
void ReadWindows(TTapSource source, const void* base, std::size_t stride,
                 const float* const* weights, const std::size_t* corners,
                 TColorFPRec* const* targets, std::int32_t count);

// The sums of one window read tap by tap (near a border, or with taps of weight 0), rounded
// exactly as ReadWindows rounds them.
struct TWindowSum {
    TColorFPRec sum;
    float weight = 0;
    void Add(const TColorFPRec& tap, float w) {
        sum.B = tap.B * w + sum.B;
        sum.G = tap.G * w + sum.G;
        sum.R = tap.R * w + sum.R;
        sum.A = tap.A * w + sum.A;
    }
    TColorFPRec Result() const {
        if (static_cast<double>(weight) > 0.0001) {
            const float scale = 1 / weight;
            return TColorFPRec{sum.B * scale, sum.G * scale, sum.R * scale, sum.A * scale};
        }
        return TColorFPRec{};
    }
};

// A window read tap by tap (near a border, or with taps of weight 0), skipping the taps of weight
// 0: read(i, j, tap) gives the tap i columns right of and j rows below the window's first, or
// false for a tap that has no pixel. Such a tap's weight is counted all the same: beyond a
// sprite's border it keeps its share of the normaliser, so the border fades instead of staying
// sharp.
template <class TRead>
TColorFPRec SumWindowTaps(const float* w, TRead&& read) {
    TWindowSum sum;
    for (int i = 0; i < 6; ++i) {
        if (w[i] == 0) {
            continue;
        }
        for (int j = 0; j < 6; ++j) {
            const float weight = w[i] * w[6 + j];
            if (weight == 0) {
                continue;
            }
            sum.weight += weight;
            TColorFPRec tap;
            if (read(i, j, tap)) {
                sum.Add(tap, weight);
            }
        }
    }
    return sum.Result();
}

}  // namespace orvel
