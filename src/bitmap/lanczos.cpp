#include "bitmap/lanczos.h"

#include <cfenv>
#include <cmath>
#include <cstdint>

#include "bitmap/bitmap_layer.h"

namespace orvel {

namespace {

// pi as a 32-bit float: the filter's zeros sit at multiples of this, not of pi.
constexpr float Pi32 = static_cast<float>(Pi);

// Beyond this a position cannot be split into a whole pixel and an offset without leaving the
// range of the pixel arithmetic; projections never get near it (a panorama lands within 1.25
// turns, a sprite inside its border), so only a broken direction can.
constexpr float MaxPosition = 1073741824.0f;  // 2^30

// Column or row of the first of the six taps, and the offset of the position from the tap at
// distance 0. Below 0 the base is one less than the truncation, so the offset lies in (0, 1] and
// the window still spans two taps before and three after the position.
void SplitPosition(float v, std::int32_t& base, float& offset) {
    base = static_cast<std::int32_t>(v);
    if (v < 0) {
        --base;
    }
    offset = v - static_cast<float>(base);
}

}  // namespace

float SinC(float Value) {
    if (Value == 0) {
        return 1;
    }
    const float t = Value * Pi32;
    return static_cast<float>(std::sin(static_cast<double>(t)) / static_cast<double>(t));
}

float LanczosWeight(float Value) {
    const float a = std::fabs(Value);
    if (a < 3) {
        return SinC(a) * SinC(a / 3);
    }
    return 0;
}

void TAbstractBitmapLayer::GetInterpolatedPixel(float x, float y, TColorFPRec& color) const {
    // A NaN or runaway position has no pixel; converting it to an integer would be undefined.
    // It counts as an invalid operation, which the render loop's fault checkpoint reports (or
    // paints magenta in debug mode), and the layer shows nothing here.
    if (!(std::fabs(x) < MaxPosition) || !(std::fabs(y) < MaxPosition)) {
        std::feraiseexcept(FE_INVALID);
        color = TColorFPRec{};
        return;
    }
    std::int32_t xi = 0, yi = 0;
    float fx = 0, fy = 0;
    SplitPosition(x, xi, fx);
    SplitPosition(y, yi, fy);

    // A tap's weight is the product of a column weight and a row weight, so six of each are
    // computed once instead of 72 kernel evaluations; the products, and the order in which they
    // are accumulated, are the same as tap by tap.
    float wx[6], wy[6];
    for (int i = 0; i < 6; ++i) {
        wx[i] = LanczosWeight(static_cast<float>(i - 2) - fx);
        wy[i] = LanczosWeight(static_cast<float>(i - 2) - fy);
    }

    TColorFPRec acc;
    float accWeight = 0;
    for (int i = 0; i < 6; ++i) {
        if (wx[i] == 0) {
            continue;
        }
        for (int j = 0; j < 6; ++j) {
            const float w = wx[i] * wy[j];
            if (w == 0) {
                continue;
            }
            // Counted before the kind is asked for a pixel: a tap beyond a sprite's border
            // keeps its share of the normaliser, so the border fades instead of staying sharp.
            accWeight += w;
            std::int32_t px = 0, py = 0;
            if (WrapBitmapCoordinates(xi + i - 2, yi + j - 2, px, py)) {
                const TColorFPRec col = GetPixelFP(image, px, py);
                acc.B = col.B * w + acc.B;
                acc.G = col.G * w + acc.G;
                acc.R = col.R * w + acc.R;
                acc.A = col.A * w + acc.A;
            }
        }
    }
    if (static_cast<double>(accWeight) > 0.0001) {
        const float r = 1 / accWeight;
        color.B = acc.B * r;
        color.G = acc.G * r;
        color.R = acc.R * r;
        color.A = acc.A * r;
    } else {
        color = TColorFPRec{};
    }
}

}  // namespace orvel
