// The encode stage. The tone curves are written out here: each is a few lines of arithmetic, and
// they follow the definitions three.js 0.187 gives its ReinhardToneMapping,
// ACESFilmicToneMapping, AgXToneMapping and NeutralToneMapping (its own exposure factor taken
// out, the constants that belong to a curve kept), so that an engine that shows our float sky
// with that tone mapping and our 8-bit picture of it look alike. The powers and the logarithm
// inside them are read from tables (TOctaveTable), which keeps a tone-mapped, sRGB-encoded
// panorama within a few percent of the render's own time; the tables stay within a few parts in
// ten million of the exact functions, far below one step of a 16-bit file.
#include "output/pixel_encoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "imagefile/image_data.h"

namespace orvel {

namespace {

constexpr std::array<std::string_view, 5> ToneCurveKeys = {"none", "reinhard", "aces", "agx",
                                                           "neutral"};

// The 8 x 8 Bayer matrix: every threshold 0 to 63 once, neighbours as far apart as can be.
constexpr std::uint8_t Bayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// The offset for a stored pixel, in channel units: (threshold + 1/2) / 64 of one 8-bit step.
// Storing a channel to 8 bits truncates (word / 257), so the offsets, averaging half a step,
// leave each 8 x 8 block averaging the colour itself; exact levels k / 255 stay k.
constexpr float DitherOffset(std::int32_t x, std::int32_t y) {
    return static_cast<float>((Bayer8[y & 7][x & 7] + 0.5) / (64.0 * 255.0));
}

bool IsBytePicture(TImageFormat format) {
    return format == TImageFormat::ifR8G8B8 || format == TImageFormat::ifA8R8G8B8;
}

// A smooth function of a positive float, tabulated at 256 points per octave over
// [2^min_exponent, 2^max_exponent) and read by linear interpolation. A normal float's bits,
// shifted right by 15, count those points (exponent, then the top 8 bits of the mantissa), and
// the 15 bits below are the exact position between two of them: no logarithm is needed to find
// the entry. Linear interpolation over 1/256 of an octave errs by at most |f''| h^2 / 8, under
// 1e-6 of the value for the powers and the log-encoded curve tabulated here.
class TOctaveTable {
public:
    template <class TFunction>
    TOctaveTable(int min_exponent, int max_exponent, TFunction f)
        : first_(static_cast<std::uint32_t>(min_exponent + 127) << 8),
          low_(std::ldexp(1.0f, min_exponent)),
          high_(std::ldexp(1.0f, max_exponent)) {
        const std::uint32_t count = static_cast<std::uint32_t>(max_exponent - min_exponent) << 8;
        values_.resize(count + 1);
        for (std::uint32_t i = 0; i <= count; ++i) {
            const float x = std::bit_cast<float>((first_ + i) << 15);
            values_[i] = static_cast<float>(f(static_cast<double>(x)));
        }
    }
    // Whether x lies within the table (false for NaN too).
    bool Covers(float x) const { return x >= low_ && x < high_; }
    // x must be covered.
    float operator()(float x) const {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        const std::uint32_t i = (bits >> 15) - first_;
        const float t = static_cast<float>(bits & 0x7FFFu) * (1.0f / 32768.0f);
        return values_[i] + (values_[i + 1] - values_[i]) * t;
    }

private:
    std::uint32_t first_;
    float low_, high_;
    std::vector<float> values_;
};

// The 1/2.4 power of the sRGB encoding, from just below its linear segment to 2.
const TOctaveTable& SrgbPower() {
    static const TOctaveTable table(-9, 1, [](double x) { return std::pow(x, 1 / 2.4); });
    return table;
}

// AgX's per-channel curve before the outset: a log2 encoding from MinEv to MaxEv, limited to
// 0..1, through the polynomial sigmoid of the minimal implementation.
constexpr float AgxMinEv = -12.47393f;  // log2(2^-10 * 0.18)
constexpr float AgxMaxEv = 4.026069f;   // log2(2^6.5 * 0.18)

float AgxSigmoid(float x) {
    const float x2 = x * x;
    const float x4 = x2 * x2;
    return 15.5f * x4 * x2 - 40.14f * x4 * x + 31.96f * x4 - 6.868f * x2 * x + 0.4298f * x2 +
           0.1191f * x - 0.00232f;
}

float AgxLogEncoded(float v) {
    return std::clamp((std::log2(v) - AgxMinEv) / (AgxMaxEv - AgxMinEv), 0.0f, 1.0f);
}

// The curve from 2^-13 (below MinEv: the sigmoid of 0) to 2^5 (above MaxEv: the sigmoid of 1).
const TOctaveTable& AgxCurve() {
    static const TOctaveTable table(-13, 5, [](double x) {
        const double t = std::clamp((std::log2(x) - static_cast<double>(AgxMinEv)) /
                                        static_cast<double>(AgxMaxEv - AgxMinEv),
                                    0.0, 1.0);
        const double t2 = t * t;
        const double t4 = t2 * t2;
        return 15.5 * t4 * t2 - 40.14 * t4 * t + 31.96 * t4 - 6.868 * t2 * t + 0.4298 * t2 +
               0.1191 * t - 0.00232;
    });
    return table;
}

// The 2.2 power back to linear light, for the outset values above 2^-16 (below it the power is
// under 2^-35, computed directly).
const TOctaveTable& AgxPower() {
    static const TOctaveTable table(-16, 1, [](double x) { return std::pow(x, 2.2); });
    return table;
}

// A 3 x 3 matrix given by its columns, as the shading language writes mat3(c0, c1, c2).
using TColumns = std::array<std::array<float, 3>, 3>;

void Multiply(const TColumns& m, float (&v)[3]) {
    const float x = v[0], y = v[1], z = v[2];
    for (std::size_t i = 0; i < 3; ++i) {
        v[i] = m[0][i] * x + m[1][i] * y + m[2][i] * z;
    }
}

float Saturate(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// Reinhard, Stark, Shirley and Ferwerda, "Photographic tone reproduction for digital images"
// (2002), the simple operator c / (1 + c) per channel.
void Reinhard(float (&c)[3]) {
    for (float& v : c) {
        v = Saturate(v / (1.0f + v));
    }
}

// The ACES filmic fit of Stephen Hill (RRT and ODT fitted, sRGB primaries through AP1), with
// the 1/0.6 brightening three.js applies.
void AcesFilmic(float (&c)[3]) {
    constexpr TColumns Input = {{{0.59719f, 0.07600f, 0.02840f},
                                 {0.35458f, 0.90834f, 0.13383f},
                                 {0.04823f, 0.01566f, 0.83777f}}};
    constexpr TColumns Output = {{{1.60475f, -0.10208f, -0.00327f},
                                  {-0.53108f, 1.10813f, -0.07276f},
                                  {-0.07367f, -0.00605f, 1.07602f}}};
    for (float& v : c) {
        v = v / 0.6f;
    }
    Multiply(Input, c);
    for (float& v : c) {
        const float a = v * (v + 0.0245786f) - 0.000090537f;
        const float b = v * (0.983729f * v + 0.4329510f) + 0.238081f;
        v = a / b;
    }
    Multiply(Output, c);
    for (float& v : c) {
        v = Saturate(v);
    }
}

// AgX with its default look: Rec. 2020 primaries, the inset, a log2 encoding from -12.47 to
// +4.03 EV about middle grey 0.18, the polynomial sigmoid of the minimal implementation, the
// outset, and a 2.2 power back to linear.
void Agx(float (&c)[3]) {
    constexpr TColumns SrgbToRec2020 = {
        {{0.6274f, 0.0691f, 0.0164f}, {0.3293f, 0.9195f, 0.0880f}, {0.0433f, 0.0113f, 0.8956f}}};
    constexpr TColumns Rec2020ToSrgb = {{{1.6605f, -0.1246f, -0.0182f},
                                         {-0.5876f, 1.1329f, -0.1006f},
                                         {-0.0728f, -0.0083f, 1.1187f}}};
    constexpr TColumns Inset = {{{0.856627153315983f, 0.137318972929847f, 0.11189821299995f},
                                 {0.0951212405381588f, 0.761241990602591f, 0.0767994186031903f},
                                 {0.0482516061458583f, 0.101439036467562f, 0.811302368396859f}}};
    constexpr TColumns Outset = {
        {{1.1271005818144368f, -0.1413297634984383f, -0.14132976349843826f},
         {-0.11060664309660323f, 1.157823702216272f, -0.11060664309660294f},
         {-0.016493938717834573f, -0.016493938717834257f, 1.2519364065950405f}}};
    const TOctaveTable& curve = AgxCurve();
    const TOctaveTable& power = AgxPower();
    Multiply(SrgbToRec2020, c);
    Multiply(Inset, c);
    for (float& v : c) {
        if (curve.Covers(v)) {
            v = curve(v);
        } else {
            // Below 2^-13 (NaN and negatives too) the encoding is 0, above 2^5 it is 1.
            v = AgxSigmoid(v >= 1.0f ? AgxLogEncoded(v) : 0.0f);
        }
    }
    Multiply(Outset, c);
    for (float& v : c) {
        v = power.Covers(v) ? power(v) : std::pow(std::max(v, 0.0f), 2.2f);
    }
    Multiply(Rec2020ToSrgb, c);
    for (float& v : c) {
        v = Saturate(v);
    }
}

// Khronos PBR Neutral: linear up to 0.76 after a small toe, then the peak compressed towards 1
// with a little desaturation.
void Neutral(float (&c)[3]) {
    constexpr float StartCompression = 0.8f - 0.04f;
    constexpr float Desaturation = 0.15f;
    const float x = std::min(c[0], std::min(c[1], c[2]));
    const float offset = x < 0.08f ? x - 6.25f * x * x : 0.04f;
    for (float& v : c) {
        v -= offset;
    }
    const float peak = std::max(c[0], std::max(c[1], c[2]));
    if (peak < StartCompression) {
        return;
    }
    constexpr float D = 1.0f - StartCompression;
    const float new_peak = 1.0f - D * D / (peak + D - StartCompression);
    const float g = 1.0f - 1.0f / (Desaturation * (peak - new_peak) + 1.0f);
    for (float& v : c) {
        v = v * (new_peak / peak);
        v = v * (1.0f - g) + new_peak * g;
    }
}

}  // namespace

std::string ToneCurveNames() {
    std::string names;
    for (const std::string_view name : ToneCurveKeys) {
        names += (names.empty() ? "" : " ") + std::string(name);
    }
    return names;
}

std::vector<std::string_view> ToneCurveChoices() {
    return {ToneCurveKeys.begin(), ToneCurveKeys.end()};
}

std::string_view ToneCurveName(TToneCurve curve) {
    return ToneCurveKeys[static_cast<std::size_t>(curve)];
}

void TPixelEncoding::ToneMap(TToneCurve curve, float (&rgb)[3]) {
    switch (curve) {
        case TToneCurve::tcReinhard:
            Reinhard(rgb);
            break;
        case TToneCurve::tcAces:
            AcesFilmic(rgb);
            break;
        case TToneCurve::tcAgx:
            Agx(rgb);
            break;
        case TToneCurve::tcNeutral:
            Neutral(rgb);
            break;
        case TToneCurve::tcNone:
            break;
    }
}

float TPixelEncoding::SrgbEncode(float linear) {
    // IEC 61966-2-1: a linear segment near black, a 1/2.4 power above it.
    if (!(linear > 0.0031308f)) {
        return linear > 0 ? linear * 12.92f : 0.0f;
    }
    const TOctaveTable& power = SrgbPower();
    return 1.055f * (power.Covers(linear) ? power(linear) : std::pow(linear, 1.0f / 2.4f)) - 0.055f;
}

TPixelEncoding::TPixelEncoding(const TEncodingKeys& keys, bool integer_file)
    : keys_(keys), integer_file_(integer_file) {
    SetExposure(keys.exposure_auto ? 0.0 : keys.exposure_stops);
}

void TPixelEncoding::SetExposure(double stops) {
    stops_ = std::clamp(stops, -MaxExposureStops, MaxExposureStops);
    scale_ = static_cast<float>(std::exp2(stops_));
}

std::uint32_t TPixelEncoding::Steps() const {
    std::uint32_t steps = 0;
    if (keys_.exposure_auto || stops_ != 0) {
        steps |= esExposure;
    }
    if (integer_file_ &&
        (keys_.tonemap != TToneCurve::tcNone || keys_.transfer != TTransfer::tfLinear)) {
        steps |= esToneCurve;
    }
    if (keys_.straight_alpha) {
        steps |= esStraightAlpha;
    }
    if (keys_.dither && integer_file_) {
        steps |= esDither;
    }
    // Filters overshoot: alpha above 1 or below 0 means nothing to any reader of a float file.
    if (!integer_file_) {
        steps |= esClampAlpha;
    }
    return steps;
}

std::uint32_t TPixelEncoding::RowSteps(TImageFormat buffer) const {
    const std::uint32_t steps = Steps();
    if (!IsFloatFormat(buffer) || !integer_file_) {
        return steps;
    }
    // A float picture for an integer file holds exposed colour with alpha divided out as asked:
    // the tone curve, the transfer and the dither run when it is saved.
    return steps & (esExposure | esStraightAlpha);
}

void TPixelEncoding::Transform(std::uint32_t steps, TColorFPRec& c) const {
    if ((steps & esExposure) != 0) {
        c.R *= scale_;
        c.G *= scale_;
        c.B *= scale_;
    }
    if ((steps & esToneCurve) != 0) {
        float rgb[3] = {c.R, c.G, c.B};
        ToneMap(keys_.tonemap, rgb);
        if (keys_.transfer == TTransfer::tfSrgb) {
            for (float& v : rgb) {
                v = SrgbEncode(v);
            }
        }
        c.R = rgb[0];
        c.G = rgb[1];
        c.B = rgb[2];
    }
    // The chain yields colour already multiplied by alpha; readers of PNG and TGA expect it
    // divided out. Below the alpha at which layers count as absent the colour is kept, so a
    // vanishing alpha cannot blow it up.
    if ((steps & esStraightAlpha) != 0 && c.A > 0.0001f) {
        c.R = c.R / c.A;
        c.G = c.G / c.A;
        c.B = c.B / c.A;
    }
    if ((steps & esClampAlpha) != 0) {
        c.A = std::clamp(c.A, 0.0f, 1.0f);
    }
}

void TPixelEncoding::EncodeRun(std::uint32_t steps, TColorFPRec* colors, std::int32_t count,
                               std::int32_t x0, std::int32_t y, bool mirror,
                               TImageData& image) const {
    const std::int32_t width = image.Width;
    const bool dither = (steps & esDither) != 0 && IsBytePicture(image.Format);
    for (std::int32_t i = 0; i < count; ++i) {
        TColorFPRec& c = colors[i];
        Transform(steps, c);
        const std::int32_t x = x0 + i;
        const std::int32_t stored_x = mirror ? width - 1 - x : x;
        if (dither) {
            // Tied to the stored position, so every thread count gives the same picture.
            const float offset = DitherOffset(stored_x, y);
            c.R += offset;
            c.G += offset;
            c.B += offset;
            c.A += offset;
        }
        SetPixelFP(image, stored_x, y, c);
    }
}

bool TPixelEncoding::EncodePicture(std::uint32_t steps, const TImageData& source,
                                   TImageFormat format, TImageData& target) const {
    if (!NewImage(source.Width, source.Height, format, target)) {
        return false;
    }
    constexpr std::int32_t Run = 64;
    TColorFPRec colors[Run];
    for (std::int32_t y = 0; y < source.Height; ++y) {
        for (std::int32_t x0 = 0; x0 < source.Width; x0 += Run) {
            const std::int32_t count = std::min(Run, source.Width - x0);
            for (std::int32_t i = 0; i < count; ++i) {
                colors[i] = GetPixelFP(source, x0 + i, y);
            }
            EncodeRun(steps, colors, count, x0, y, false, target);
        }
    }
    return true;
}

bool TPixelEncoding::ClampToHalfRange(TColorFPRec& c) {
    bool clamped = false;
    for (float* v : {&c.R, &c.G, &c.B, &c.A}) {
        if (*v > MaxHalf) {
            *v = MaxHalf;
            clamped = true;
        } else if (*v < -MaxHalf) {
            *v = -MaxHalf;
            clamped = true;
        }
    }
    return clamped;
}

bool TPixelEncoding::ClampToHalfRange(TImageData& picture) {
    bool clamped = false;
    for (std::int32_t y = 0; y < picture.Height; ++y) {
        for (std::int32_t x = 0; x < picture.Width; ++x) {
            TColorFPRec c = GetPixelFP(picture, x, y);
            if (ClampToHalfRange(c)) {
                SetPixelFP(picture, x, y, c);
                clamped = true;
            }
        }
    }
    return clamped;
}

double TPixelEncoding::AutoExposure(const TImageData& picture, double& log_average) {
    // Black would have a logarithm of minus infinity: luminances are floored a little above it.
    constexpr double Floor = 1e-6;
    double sum = 0, weight = 0;
    for (std::int32_t y = 0; y < picture.Height; ++y) {
        for (std::int32_t x = 0; x < picture.Width; ++x) {
            const TColorFPRec c = GetPixelFP(picture, x, y);
            const double a = std::min(static_cast<double>(c.A), 1.0);
            if (!(a > 0)) {
                continue;
            }
            const double luminance =
                (0.2126 * static_cast<double>(c.R) + 0.7152 * static_cast<double>(c.G) +
                 0.0722 * static_cast<double>(c.B)) /
                a;
            if (!std::isfinite(luminance)) {
                continue;
            }
            sum += a * std::log(std::max(luminance, Floor));
            weight += a;
        }
    }
    if (!(weight > 0)) {
        log_average = 0;
        return 0;
    }
    log_average = std::exp(sum / weight);
    return std::clamp(std::log2(0.18 / log_average), -MaxExposureStops, MaxExposureStops);
}

}  // namespace orvel
