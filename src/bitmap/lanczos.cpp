#include "bitmap/lanczos.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "bitmap/bitmap_layer.h"
#include "imagefile/image_data.h"
#include "layers/abstract_layer.h"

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

// Eight lanes at a time; element-wise arithmetic rounds each lane exactly as the scalar code, and
// the compiler splits the vectors where the processor's are narrower. Masks are combined with
// bitwise operators and compared in 32-bit lanes only: other forms are not vectorised everywhere.
typedef float TFloats4 __attribute__((vector_size(16)));
typedef std::int32_t TInts4 __attribute__((vector_size(16)));
typedef std::uint8_t TBytes4 __attribute__((vector_size(4)));
typedef std::uint8_t TBytes8 __attribute__((vector_size(8)));
typedef float TFloats8 __attribute__((vector_size(32)));
typedef std::int32_t TInts8 __attribute__((vector_size(32)));
typedef float TFloats16 __attribute__((vector_size(64)));
typedef std::int32_t TInts16 __attribute__((vector_size(64)));
typedef double TDoubles8 __attribute__((vector_size(64)));
typedef std::int64_t TLongs8 __attribute__((vector_size(64)));

// sin(t) for |t| <= 16, within a relative error of 5e-14 (about 400 units in the last place of
// double). t is reduced by the nearest multiple k of pi, with pi split into a 33-bit head (k times
// it is exact for k <= 5, and so is the subtraction from a float t) and a tail; on the reduced
// argument r in [-pi / 2, pi / 2] the Taylor series to r^17 is that close, and an odd k flips the
// sign. A float needs 24 of double's 53 bits: the rest is the margin of the halfway check below.
//
// Inlined into each processor-specific copy of its caller, and by reference: a vector this wide
// passed by value would change the calling convention between those copies.
[[gnu::always_inline]] inline void FastSin(const TDoubles8& t, TDoubles8& result) {
    constexpr double InvPi = 3.18309886183790671538e-01;
    constexpr double PiHead = 3.14159265346825122833e+00;
    constexpr double PiTail = 1.21542010130123844986e-10;
    // Adding 1.5 * 2^52 rounds to a whole number, which then sits in the low bits.
    constexpr double RoundingShift = 6755399441055744.0;
    const TDoubles8 shifted = t * InvPi + RoundingShift;
    const TLongs8 k_bits = __builtin_bit_cast(TLongs8, shifted);
    const TDoubles8 k = shifted - RoundingShift;
    const TDoubles8 r = (t - k * PiHead) - k * PiTail;
    const TDoubles8 z = r * r;
    // The series in z = r^2 by pairs of terms (Estrin's scheme): a third of the dependent steps
    // of the nested form, so the lanes are ready sooner.
    const TDoubles8 z2 = z * z;
    const TDoubles8 z4 = z2 * z2;
    const TDoubles8 p0 = -1.0 / 6 + z * (1.0 / 120);
    const TDoubles8 p1 = -1.0 / 5040 + z * (1.0 / 362880);
    const TDoubles8 p2 = -1.0 / 39916800 + z * (1.0 / 6227020800);
    const TDoubles8 p3 = -1.0 / 1307674368000 + z * (1.0 / 355687428096000);
    const TDoubles8 series = r + (r * z) * ((p0 + z2 * p1) + z4 * (p2 + z2 * p3));
    result = __builtin_bit_cast(TDoubles8, __builtin_bit_cast(TLongs8, series) ^ (k_bits << 63));
}

// A double rounds to the float nearest to it. The quotients below are within 450 units in the
// last place of double of the C library's, so only one within this many units of a halfway point
// between two floats could round to another float than the straightforward evaluation; such a
// window (about one in three thousand) is redone that way. The margin is generous: a recomputed
// window costs little, a wrong weight would change a picture.
constexpr std::int32_t HalfwayMargin = 4096;

// SinC of eight values in (0, 3], each bit for bit as SinC unless a lane of `slow` gets set.
[[gnu::always_inline]] inline void SinC8(const TFloats8& value, TFloats8& result, TInts8& slow) {
    constexpr std::int32_t Halfway = 0x10000000;  // of the 29 bits a float drops from a double
    const TFloats8 t = value * Pi32;
    const TDoubles8 td = __builtin_convertvector(t, TDoubles8);
    TDoubles8 sine;
    FastSin(td, sine);
    const TDoubles8 quotient = sine / td;
    // The 29 bits that rounding to float drops lie in the low half of each double.
    const TInts8 dropped =
        __builtin_convertvector(__builtin_bit_cast(TLongs8, quotient), TInts8) & 0x1FFFFFFF;
    slow |= (dropped > Halfway - HalfwayMargin) & (dropped < Halfway + HalfwayMargin);
    result = __builtin_convertvector(quotient, TFloats8);
}

TFloats4 Load(const float* p) {
    TFloats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Where the taps of a filter window come from. Each source gives a pixel as B, G, R, A floats,
// exactly as GetPixelFP reads it, so the sums do not depend on the source.
//
// The float copy: four floats a pixel.
struct TFloatTaps {
    using TElement = float;
    static constexpr std::size_t PixelStep = 4;
    static TFloats4 Read(const float* p) { return Load(p); }
    // Two windows' taps side by side: the first in lanes 0 to 3, the second in lanes 4 to 7.
    // (By reference: a vector this wide returned by value would change the calling convention
    // between processor-specific copies.)
    [[gnu::always_inline]] static void Read2(const float* a, const float* b, TFloats8& v) {
        v = __builtin_shufflevector(Load(a), Load(b), 0, 1, 2, 3, 4, 5, 6, 7);
    }
};

// The picture's own bytes, B, G, R and (with Alpha) A, `Step` bytes a pixel: a byte b reads as
// float(b * 257) * float(1 / 65535), the same exact integer conversion and one rounded product
// as GetPixelFP, so no copy of the picture is needed. Four bytes are read at every pixel, so a
// 3-byte pixel reads one byte of the next, which the caller keeps inside the picture.
template <std::size_t Step, bool Alpha>
struct TByteTaps {
    using TElement = std::uint8_t;
    static constexpr std::size_t PixelStep = Step;
    [[gnu::always_inline]] static TFloats4 Read(const std::uint8_t* p) {
        TBytes4 bytes;
        std::memcpy(&bytes, p, sizeof bytes);
        // b * 257 is below 2^24, so float(b) * 257 is exact: the same float as float(b * 257),
        // without an integer multiplication that older vector units lack.
        const TFloats4 words = __builtin_convertvector(bytes, TFloats4) * 257.0f;
        TFloats4 v = words * ByteScale;
        if constexpr (!Alpha) {
            v = __builtin_bit_cast(TFloats4, (__builtin_bit_cast(TInts4, v) & KeepColour) | One3);
        }
        return v;
    }
    // Two windows' taps side by side, as Read converts each: eight bytes are widened in one
    // step where the vector unit is that wide, which halves the conversion work per tap.
    [[gnu::always_inline]] static void Read2(const std::uint8_t* a, const std::uint8_t* b,
                                             TFloats8& v) {
        TBytes8 bytes;
        std::memcpy(&bytes, a, 4);
        std::memcpy(reinterpret_cast<std::uint8_t*>(&bytes) + 4, b, 4);
        const TFloats8 words = __builtin_convertvector(bytes, TFloats8) * 257.0f;
        v = words * ByteScale;
        if constexpr (!Alpha) {
            v = __builtin_bit_cast(TFloats8, (__builtin_bit_cast(TInts8, v) & KeepColour8) | One8);
        }
    }
    static constexpr float ByteScale = 1.0f / 65535.0f;
    static constexpr TInts4 KeepColour = {-1, -1, -1, 0};
    static constexpr TInts4 One3 = {0, 0, 0, 0x3F800000};  // 1.0f in the alpha lane
    static constexpr TInts8 KeepColour8 = {-1, -1, -1, 0, -1, -1, -1, 0};
    static constexpr TInts8 One8 = {0, 0, 0, 0x3F800000, 0, 0, 0, 0x3F800000};
};

using TRgbTaps = TByteTaps<3, false>;
using TXrgbTaps = TByteTaps<4, false>;
using TArgbTaps = TByteTaps<4, true>;

}  // namespace

// The straightforward evaluation: the definition the filter's windows reproduce bit for bit.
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

// The 24 SinC evaluations behind the twelve weights run side by side in registers; wider vector
// units are used where the processor has them.
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void WindowWeights(float fx, float fy, float* w) {
    // A whole offset puts a tap at distance 0 (SinC is 1 there, not sin(0) / 0), and so does an
    // offset so small that a third of it rounds to 0: those, and anything outside the documented
    // range, are evaluated the straightforward way.
    constexpr float Smallest = 0x1p-100f;
    if (!(fx >= Smallest && fx < 1 && fy >= Smallest && fy < 1)) {
        for (int i = 0; i < 6; ++i) {
            w[i] = LanczosWeight(static_cast<float>(i - 2) - fx);
            w[6 + i] = LanczosWeight(static_cast<float>(i - 2) - fy);
        }
        return;
    }
    // The distances of the twelve taps in lanes 0 to 11, all in (0, 3] (lanes 12 to 15 are
    // spare, at distance 1), then a third of each; rounded as LanczosWeight rounds them.
    const TFloats16 offset = {fx, fx, fx, fx, fx, fx, fy, fy, fy, fy, fy, fy, 0, 0, 0, 0};
    const TFloats16 tap = {-2, -1, 0, 1, 2, 3, -2, -1, 0, 1, 2, 3, 1, 1, 1, 1};
    const TFloats16 a =
        __builtin_bit_cast(TFloats16, __builtin_bit_cast(TInts16, tap - offset) & 0x7FFFFFFF);
    const TFloats16 third = a / 3.0f;
    TInts8 slow = {0, 0, 0, 0, 0, 0, 0, 0};
    TFloats8 s0, s1, s2;
    SinC8(__builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7), s0, slow);
    SinC8(__builtin_shufflevector(a, third, 8, 9, 10, 11, 16, 17, 18, 19), s1, slow);
    SinC8(__builtin_shufflevector(third, third, 4, 5, 6, 7, 8, 9, 10, 11), s2, slow);
    const TFloats16 sinc_a =
        __builtin_shufflevector(s0, s1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 8, 9, 10, 11);
    const TFloats16 sinc_third =
        __builtin_shufflevector(s1, s2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 12, 13, 14, 15);
    const TInts16 inside = a < 3.0f;
    const TFloats16 weights =
        __builtin_bit_cast(TFloats16, __builtin_bit_cast(TInts16, sinc_a * sinc_third) & inside);
    std::memcpy(w, &weights, 12 * sizeof(float));
    std::uint64_t lanes[4];
    std::memcpy(lanes, &slow, sizeof lanes);
    if ((lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0) {
        for (int i = 0; i < 6; ++i) {
            w[i] = LanczosWeight(static_cast<float>(i - 2) - fx);
            w[6 + i] = LanczosWeight(static_cast<float>(i - 2) - fy);
        }
    }
}

namespace {

// The byte source that reads pixels of this format in place, if any.
template <class Taps>
bool ReadsLikeGetPixelFP(TImageFormat format) {
    // A row of the 256 byte values (every channel of a pixel the same byte), read through
    // GetPixelFP and through the byte source: the conversion is exact by construction, and this
    // keeps it so whatever GetPixelFP becomes.
    TImageData probe;
    if (!NewImage(256, 1, format, probe)) {
        return false;
    }
    const std::size_t step = static_cast<std::size_t>(BytesPerPixel(format));
    for (std::size_t i = 0; i < probe.Bits.size(); ++i) {
        probe.Bits[i] = static_cast<std::uint8_t>(i / step);
    }
    for (std::int32_t i = 0; i < 256; ++i) {
        const TColorFPRec expected = GetPixelFP(probe, i, 0);
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                       static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)};
        const TFloats4 read = Taps::Read(bytes);
        const float want[4] = {expected.B, expected.G, expected.R, expected.A};
        if (std::memcmp(&read, want, sizeof want) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

void TAbstractBitmapLayer::PrepareFilter(std::int32_t direct_columns, std::int32_t direct_rows,
                                         std::int32_t period) {
    direct_columns_ = direct_columns;
    direct_rows_ = direct_rows;
    period_ = period;
    taps_ = TTapSource::tsNone;
    filter_pixels_.reset();
    const TImageData& pixels = Pixels();

    // 8-bit pictures are read in place: no copy, nothing to prepare.
    if (pixels.Format == TImageFormat::ifR8G8B8 && ReadsLikeGetPixelFP<TRgbTaps>(pixels.Format)) {
        taps_ = TTapSource::tsRgb;
        // A tap reads four bytes: the last pixel of the picture, with no byte behind it, is
        // read through GetPixelFP (windows on the last row are not direct).
        direct_rows_ = std::min(direct_rows_, pixels.Height - 1);
    } else if (pixels.Format == TImageFormat::ifX8R8G8B8 &&
               ReadsLikeGetPixelFP<TXrgbTaps>(pixels.Format)) {
        taps_ = TTapSource::tsXrgb;
    } else if (pixels.Format == TImageFormat::ifA8R8G8B8 &&
               ReadsLikeGetPixelFP<TArgbTaps>(pixels.Format)) {
        taps_ = TTapSource::tsArgb;
    }
    if (taps_ != TTapSource::tsNone) {
        tap_step_ = static_cast<std::size_t>(BytesPerPixel(pixels.Format));
        return;
    }

    // The copy takes 16 bytes a pixel. Up to 2^26 pixels (1 GiB) that buys about twice the speed;
    // the largest pictures the library accepts (2^28 pixels) are read through GetPixelFP instead
    // of needing 4 GiB more.
    constexpr std::uint64_t MaxCopiedPixels = std::uint64_t{1} << 26;
    if (static_cast<std::uint64_t>(pixels.Width) * static_cast<std::uint64_t>(pixels.Height) >
        MaxCopiedPixels) {
        return;
    }
    const std::size_t width = static_cast<std::size_t>(pixels.Width);
    // Layers of one picture file share one copy: it depends on the pixels alone.
    if (picture_ && picture_->filter) {
        filter_pixels_ = picture_->filter;
        taps_ = TTapSource::tsFloat;
        tap_step_ = 4;
        return;
    }
    const std::size_t height = static_cast<std::size_t>(pixels.Height);
    // Every element is written below, so the copy is not zero-filled first.
    try {
        filter_pixels_.reset(new float[width * height * 4]);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory while preparing the picture of layer " + name +
                           " for filtering (" + std::to_string(width) + " x " +
                           std::to_string(height) + ", " +
                           std::to_string(width * height * 16 >> 20) + " MiB)");
    }
    for (std::int32_t y = 0; y < pixels.Height; ++y) {
        float* row = filter_pixels_.get() + static_cast<std::size_t>(y) * width * 4;
        for (std::int32_t x = 0; x < pixels.Width; ++x) {
            const TColorFPRec c = GetPixelFP(pixels, x, y);
            row[4 * x + 0] = c.B;
            row[4 * x + 1] = c.G;
            row[4 * x + 2] = c.R;
            row[4 * x + 3] = c.A;
        }
    }
    if (picture_) {
        picture_->filter = filter_pixels_;
    }
    taps_ = TTapSource::tsFloat;
    tap_step_ = 4;
}

bool TAbstractBitmapLayer::PrepareWindow(float x, float y, std::int32_t& xi, std::int32_t& yi,
                                         TDirectWindow& window) const {
    float fx = 0, fy = 0;
    SplitPosition(x, xi, fx);
    SplitPosition(y, yi, fy);
    // A tap's weight is the product of a column weight and a row weight, so six of each are
    // computed once instead of 72 kernel evaluations; the products, and the order in which they
    // are accumulated, are the same as tap by tap.
    WindowWeights(fx, fy, window.weights);
    if (taps_ == TTapSource::tsNone) {
        return false;
    }
    // Whole periods moved off a window change none of its taps: a panorama's positions beyond
    // its seam (up to a quarter turn) are read like those before it.
    std::int32_t xd = xi;
    if (period_ > 0 && (xd - 2 < 0 || xd + 3 >= direct_columns_)) {
        xd %= period_;
        if (xd < 0) {
            xd += period_;
        }
    }
    if (xd - 2 < 0 || xd + 3 >= direct_columns_ || yi - 2 < 0 || yi + 3 >= direct_rows_) {
        return false;
    }
    // Only a whole-pixel offset gives a weight of exactly 0 (the tap at distance 3), and the
    // product of two weights that are not 0 is not 0 either (each is above 1e-17 in magnitude,
    // the product far above the smallest float): with no zero among the twelve, every tap counts
    // and none needs testing.
    for (const float w : window.weights) {
        if (w == 0) {
            return false;
        }
    }
    window.corner = (static_cast<std::size_t>(yi - 2) * static_cast<std::size_t>(image.Width) +
                     static_cast<std::size_t>(xd - 2)) *
                    tap_step_;
    return true;
}

namespace {

// The filtered colour from the channel sums and the sum of the weights.
[[gnu::always_inline]] inline void FinishWindow(const TFloats4& acc, float accWeight,
                                                TColorFPRec& color) {
    if (static_cast<double>(accWeight) > 0.0001) {
        const TFloats4 result = acc * (1 / accWeight);
        color = TColorFPRec{result[0], result[1], result[2], result[3]};
    } else {
        color = TColorFPRec{};
    }
}

// The four channels of a tap are accumulated side by side, each rounded as on its own, column by
// column and row by row. Each sum depends on the one before, so one window alone waits on its
// additions; reading four windows in step keeps four independent sums in flight.
template <class Taps>
[[gnu::always_inline]] inline void ReadDirectWindow(const typename Taps::TElement* corner,
                                                    const float* weights, std::size_t stride,
                                                    TColorFPRec& color) {
    TFloats4 acc = {0, 0, 0, 0};
    float accWeight = 0;
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
#pragma GCC unroll 6
        for (int j = 0; j < 6; ++j) {
            const float w = weights[i] * weights[6 + j];
            accWeight += w;
            acc = Taps::Read(corner + Taps::PixelStep * static_cast<std::size_t>(i) +
                             static_cast<std::size_t>(j) * stride) *
                      w +
                  acc;
        }
    }
    FinishWindow(acc, accWeight, color);
}

// Four windows in step. Their weights are turned to lie across the windows, so that one
// multiplication gives a tap's weight in all four and one addition adds it to all four sums.
template <class Taps>
[[gnu::always_inline]] inline void ReadDirectWindows4(const typename Taps::TElement* const* corners,
                                                      const float* const* weights,
                                                      std::size_t stride,
                                                      TColorFPRec* const* colors) {
    TFloats4 across[12];
    for (int k = 0; k < 12; ++k) {
        across[k] = TFloats4{weights[0][k], weights[1][k], weights[2][k], weights[3][k]};
    }
    // Two windows share a vector of eight lanes; every lane is still multiplied and added on
    // its own, in the same order as window by window.
    TFloats8 acc01 = {0, 0, 0, 0, 0, 0, 0, 0}, acc23 = acc01;
    TFloats4 accWeight = {0, 0, 0, 0};
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
#pragma GCC unroll 6
        for (int j = 0; j < 6; ++j) {
            const TFloats4 w = across[i] * across[6 + j];
            accWeight += w;
            const std::size_t tap = Taps::PixelStep * static_cast<std::size_t>(i) +
                                    static_cast<std::size_t>(j) * stride;
            const TFloats8 w01 = __builtin_shufflevector(w, w, 0, 0, 0, 0, 1, 1, 1, 1);
            const TFloats8 w23 = __builtin_shufflevector(w, w, 2, 2, 2, 2, 3, 3, 3, 3);
            TFloats8 taps01, taps23;
            Taps::Read2(corners[0] + tap, corners[1] + tap, taps01);
            Taps::Read2(corners[2] + tap, corners[3] + tap, taps23);
            acc01 = taps01 * w01 + acc01;
            acc23 = taps23 * w23 + acc23;
        }
    }
    FinishWindow(__builtin_shufflevector(acc01, acc01, 0, 1, 2, 3), accWeight[0], *colors[0]);
    FinishWindow(__builtin_shufflevector(acc01, acc01, 4, 5, 6, 7), accWeight[1], *colors[1]);
    FinishWindow(__builtin_shufflevector(acc23, acc23, 0, 1, 2, 3), accWeight[2], *colors[2]);
    FinishWindow(__builtin_shufflevector(acc23, acc23, 4, 5, 6, 7), accWeight[3], *colors[3]);
}

// The direct windows of a run, four at a time, then the rest one by one; `base` is the start of
// the tap source and each window's corner an offset into it.
// Inlined, like the readers it calls, into each processor-specific copy of its caller.
template <class Taps>
[[gnu::always_inline]] inline void ReadDirectWindows(
    const typename Taps::TElement* base, std::size_t stride, const float* const* weights,
    const std::size_t* corners, TColorFPRec* const* targets, std::int32_t count) {
    std::int32_t done = 0;
    for (; done + 4 <= count; done += 4) {
        const typename Taps::TElement* const four[4] = {
            base + corners[done], base + corners[done + 1], base + corners[done + 2],
            base + corners[done + 3]};
        ReadDirectWindows4<Taps>(four, weights + done, stride, targets + done);
    }
    for (; done < count; ++done) {
        ReadDirectWindow<Taps>(base + corners[done], weights[done], stride, *targets[done]);
    }
}

// Two windows' sums share one eight-lane vector, and byte taps are converted in registers: wider
// vector units do both in fewer steps, so each tap source gets a processor-specific copy (the
// arithmetic, and so every sum, is the same in each).
#if defined(__GNUC__) && defined(__x86_64__)
#define ORVEL_BYTE_TAP_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVEL_BYTE_TAP_CLONES
#endif

ORVEL_BYTE_TAP_CLONES
void ReadFloatWindows(const float* base, std::size_t stride, const float* const* weights,
                      const std::size_t* corners, TColorFPRec* const* targets, std::int32_t count) {
    ReadDirectWindows<TFloatTaps>(base, stride, weights, corners, targets, count);
}

ORVEL_BYTE_TAP_CLONES
void ReadRgbWindows(const std::uint8_t* base, std::size_t stride, const float* const* weights,
                    const std::size_t* corners, TColorFPRec* const* targets, std::int32_t count) {
    ReadDirectWindows<TRgbTaps>(base, stride, weights, corners, targets, count);
}

ORVEL_BYTE_TAP_CLONES
void ReadXrgbWindows(const std::uint8_t* base, std::size_t stride, const float* const* weights,
                     const std::size_t* corners, TColorFPRec* const* targets, std::int32_t count) {
    ReadDirectWindows<TXrgbTaps>(base, stride, weights, corners, targets, count);
}

ORVEL_BYTE_TAP_CLONES
void ReadArgbWindows(const std::uint8_t* base, std::size_t stride, const float* const* weights,
                     const std::size_t* corners, TColorFPRec* const* targets, std::int32_t count) {
    ReadDirectWindows<TArgbTaps>(base, stride, weights, corners, targets, count);
}

}  // namespace

void TAbstractBitmapLayer::ReadWindows(const TDirectWindow* windows, TColorFPRec* const* targets,
                                       std::int32_t count) const {
    const float* weights[SampleRunLength];
    std::size_t corners[SampleRunLength];
    for (std::int32_t i = 0; i < count; ++i) {
        weights[i] = windows[i].weights;
        corners[i] = windows[i].corner;
    }
    const std::size_t stride = static_cast<std::size_t>(image.Width) * tap_step_;
    const std::uint8_t* bytes = Pixels().Bits.data();
    switch (taps_) {
        case TTapSource::tsFloat:
            ReadFloatWindows(filter_pixels_.get(), stride, weights, corners, targets, count);
            break;
        case TTapSource::tsRgb:
            ReadRgbWindows(bytes, stride, weights, corners, targets, count);
            break;
        case TTapSource::tsXrgb:
            ReadXrgbWindows(bytes, stride, weights, corners, targets, count);
            break;
        case TTapSource::tsArgb:
            ReadArgbWindows(bytes, stride, weights, corners, targets, count);
            break;
        case TTapSource::tsNone:
            break;  // PrepareWindow makes no direct window
    }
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
    TDirectWindow window;
    if (PrepareWindow(x, y, xi, yi, window)) {
        TColorFPRec* const target = &color;
        ReadWindows(&window, &target, 1);
        return;
    }
    // Near the border, or with a tap of weight 0: every tap through the kind's wrap, skipping
    // those of weight 0.
    const float* wx = window.weights;
    const float* wy = window.weights + 6;
    TFloats4 acc = {0, 0, 0, 0};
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
            // Counted before the kind is asked for a pixel: a tap beyond a sprite's border keeps
            // its share of the normaliser, so the border fades instead of staying sharp.
            accWeight += w;
            std::int32_t px = 0, py = 0;
            if (WrapBitmapCoordinates(xi + i - 2, yi + j - 2, px, py)) {
                TFloats4 col;
                if (taps_ != TTapSource::tsFloat) {
                    const TColorFPRec c = GetPixelFP(Pixels(), px, py);
                    col = TFloats4{c.B, c.G, c.R, c.A};
                } else {
                    col = Load(filter_pixels_.get() + (static_cast<std::size_t>(py) *
                                                           static_cast<std::size_t>(image.Width) +
                                                       static_cast<std::size_t>(px)) *
                                                          4);
                }
                acc = col * w + acc;
            }
        }
    }
    FinishWindow(acc, accWeight, color);
}

void TAbstractBitmapLayer::GetInterpolatedPixels(const float* x, const float* y, const bool* inside,
                                                 std::int32_t count, TColorFPRec* colors) const {
    // First every window's weights (independent of one another, so they overlap), then the
    // direct windows four at a time; the others, at borders and whole offsets, one by one.
    TDirectWindow windows[SampleRunLength];
    TColorFPRec* targets[SampleRunLength];
    std::int32_t direct = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t xi = 0, yi = 0;
        if (!inside[i]) {
            colors[i] = TColorFPRec{};
        } else if (!(std::fabs(x[i]) < MaxPosition) || !(std::fabs(y[i]) < MaxPosition) ||
                   !PrepareWindow(x[i], y[i], xi, yi, windows[direct])) {
            GetInterpolatedPixel(x[i], y[i], colors[i]);
        } else {
            targets[direct++] = &colors[i];
        }
    }
    ReadWindows(windows, targets, direct);
}

}  // namespace orvel
