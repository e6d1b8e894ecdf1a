#include "bitmap/lanczos.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "math/vector.h"

namespace orvel {

namespace {

// pi as a 32-bit float: the filter's zeros sit at multiples of this, not of pi.
constexpr float Pi32 = static_cast<float>(Pi);

// Eight lanes at a time; element-wise arithmetic rounds each lane exactly as the scalar code, and
// the compiler splits the vectors where the processor's are narrower. Masks are combined with
// bitwise operators and compared in 32-bit lanes only: other forms are not vectorised everywhere.
typedef float TFloats4 __attribute__((vector_size(16)));
typedef std::int32_t TInts4 __attribute__((vector_size(16)));
typedef std::uint32_t TUints4 __attribute__((vector_size(16)));
typedef std::uint32_t TUints8 __attribute__((vector_size(32)));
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

// A double rounds to the float nearest to it. The quotients below are within 460 units in the
// last place of double of the C library's, so only one within this many units of a halfway point
// between two floats could round to another float than the straightforward evaluation; such a
// window (about one in three thousand) is redone that way. The margin is generous: a recomputed
// window costs little, a wrong weight would change a picture.
constexpr std::int32_t HalfwayMargin = 4096;

// The sines of eight distances in (0, 3] times pi rounded to float, and those products as
// doubles: SinC's numerators and denominators, without the quotient.
[[gnu::always_inline]] inline void SinParts8(const TFloats8& value, TDoubles8& t, TDoubles8& sine) {
    t = __builtin_convertvector(value * Pi32, TDoubles8);
    FastSin(t, sine);
}

// A quotient rounded to float, bit for bit as SinC rounds it unless a lane of `slow` gets set.
[[gnu::always_inline]] inline void RoundQuotient8(const TDoubles8& quotient, TFloats8& result,
                                                  TInts8& slow) {
    constexpr std::int32_t Halfway = 0x10000000;  // of the 29 bits a float drops from a double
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
    // A pixel's four bytes are taken as one 32-bit word, copied to every lane and shifted by
    // the lane's byte position: the vector units widen that in a few steps, where a conversion
    // from a vector of bytes is taken apart byte by byte.
    [[gnu::always_inline]] static TFloats4 Read(const std::uint8_t* p) {
        std::uint32_t word = 0;
        std::memcpy(&word, p, sizeof word);
        const TUints4 lanes = {word, word, word, word};
        const TUints4 bytes = (lanes >> ByteShift4) & 0xFFu;
        // b * 257 is below 2^24, so float(b) * 257 is exact: the same float as float(b * 257),
        // without an integer multiplication that older vector units lack.
        const TFloats4 words =
            __builtin_convertvector(__builtin_bit_cast(TInts4, bytes), TFloats4) * 257.0f;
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
        std::uint32_t first = 0, second = 0;
        std::memcpy(&first, a, sizeof first);
        std::memcpy(&second, b, sizeof second);
        const TUints8 lanes = {first, first, first, first, second, second, second, second};
        const TUints8 bytes = (lanes >> ByteShift8) & 0xFFu;
        const TFloats8 words =
            __builtin_convertvector(__builtin_bit_cast(TInts8, bytes), TFloats8) * 257.0f;
        v = words * ByteScale;
        if constexpr (!Alpha) {
            v = __builtin_bit_cast(TFloats8, (__builtin_bit_cast(TInts8, v) & KeepColour8) | One8);
        }
    }
    static constexpr TUints4 ByteShift4 = {0, 8, 16, 24};
    static constexpr TUints8 ByteShift8 = {0, 8, 16, 24, 0, 8, 16, 24};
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
    TDoubles8 t0, t1, t2, sine0, sine1, sine2;
    SinParts8(__builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7), t0, sine0);
    SinParts8(__builtin_shufflevector(a, third, 8, 9, 10, 11, 16, 17, 18, 19), t1, sine1);
    SinParts8(__builtin_shufflevector(third, third, 4, 5, 6, 7, 8, 9, 10, 11), t2, sine2);
    // One division serves three quotients: a division costs as much as a dozen multiplications,
    // and the five extra roundings move a quotient by a few units in the last place of double,
    // far inside the halfway margin. The denominators lie between 2^-102 and 3 pi, so neither
    // their product nor its inverse leaves double's range.
    const TDoubles8 t01 = t0 * t1;
    const TDoubles8 inverse = 1.0 / (t01 * t2);
    const TDoubles8 inverse01 = t2 * inverse;
    TInts8 slow = {0, 0, 0, 0, 0, 0, 0, 0};
    TFloats8 s0, s1, s2;
    RoundQuotient8(sine0 * t1 * inverse01, s0, slow);
    RoundQuotient8(sine1 * t0 * inverse01, s1, slow);
    RoundQuotient8(sine2 * t01 * inverse, s2, slow);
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

TColorFPRec ReadTap(TTapSource source, const void* tap) {
    TFloats4 v = {0, 0, 0, 0};
    switch (source) {
        case TTapSource::tsFloat:
            v = TFloatTaps::Read(static_cast<const float*>(tap));
            break;
        case TTapSource::tsRgb:
            v = TRgbTaps::Read(static_cast<const std::uint8_t*>(tap));
            break;
        case TTapSource::tsXrgb:
            v = TXrgbTaps::Read(static_cast<const std::uint8_t*>(tap));
            break;
        case TTapSource::tsArgb:
            v = TArgbTaps::Read(static_cast<const std::uint8_t*>(tap));
            break;
        case TTapSource::tsNone:
            break;
    }
    return TColorFPRec{v[0], v[1], v[2], v[3]};
}

void ReadWindows(TTapSource source, const void* base, std::size_t stride,
                 const float* const* weights, const std::size_t* corners,
                 TColorFPRec* const* targets, std::int32_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(base);
    switch (source) {
        case TTapSource::tsFloat:
            ReadFloatWindows(static_cast<const float*>(base), stride, weights, corners, targets,
                             count);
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
            break;  // no source, no direct window
    }
}

}  // namespace orvel
