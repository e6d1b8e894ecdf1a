#include "imagefile/image_data.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "imagefile/dxt.h"

namespace orvel {

namespace {

// What the program knows of each pixel format, one row per enumerator: the name the format is
// reported by, the bytes one pixel takes (0 for block-compressed formats, which have no pixel of
// their own), whether it has an alpha channel (palette and DXT formats can carry one), and
// whether its channels are floats.
struct TFormatFacts {
    TImageFormat format;
    const char* name;
    int bytes_per_pixel;
    bool alpha;
    bool is_float;
};

constexpr TFormatFacts FormatFacts[] = {
    {TImageFormat::ifUnknown, "Unknown", 0, false, false},
    {TImageFormat::ifDefault, "Default", 0, false, false},
    {TImageFormat::ifIndex8, "Indexed", 1, true, false},
    {TImageFormat::ifGray8, "Luminance8", 1, false, false},
    {TImageFormat::ifA8Gray8, "LuminanceAlpha8", 2, true, false},
    {TImageFormat::ifGray16, "Luminance16", 2, false, false},
    {TImageFormat::ifGray32, "Luminance32", 4, false, false},
    {TImageFormat::ifGray64, "Luminance64", 8, false, false},
    {TImageFormat::ifA16Gray16, "", 4, true, false},
    {TImageFormat::ifX5R1G1B1, "X5R1G1B1", 1, false, false},
    {TImageFormat::ifR3G3B2, "R3G3B2", 1, false, false},
    {TImageFormat::ifR5G6B5, "R5G6B5", 2, false, false},
    {TImageFormat::ifA1R5G5B5, "A1R5G5B5", 2, true, false},
    {TImageFormat::ifA4R4G4B4, "RGBA4", 2, true, false},
    {TImageFormat::ifX1R5G5B5, "X1R5G5B5", 2, false, false},
    {TImageFormat::ifX4R4G4B4, "XRGB4", 2, false, false},
    {TImageFormat::ifR8G8B8, "RGB8", 3, false, false},
    {TImageFormat::ifA8R8G8B8, "RGBA8", 4, true, false},
    {TImageFormat::ifX8R8G8B8, "XRGB8", 4, false, false},
    {TImageFormat::ifR16G16B16, "RGB16", 6, false, false},
    {TImageFormat::ifA16R16G16B16, "RGBA16", 8, true, false},
    {TImageFormat::ifB16G16R16, "RGB16", 6, false, false},
    {TImageFormat::ifA16B16G16R16, "RGBA16", 8, true, false},
    {TImageFormat::ifR32F, "R32F", 4, false, true},
    {TImageFormat::ifA32R32G32B32F, "RGBA32F", 16, true, true},
    {TImageFormat::ifA32B32G32R32F, "RGBA32F", 16, true, true},
    {TImageFormat::ifR16F, "R16F", 2, false, true},
    {TImageFormat::ifA16R16G16B16F, "RGBA16F", 8, true, true},
    {TImageFormat::ifA16B16G16R16F, "RGBA16F", 8, true, true},
    {TImageFormat::ifDXT1, "DXT1", 0, true, false},
    {TImageFormat::ifDXT3, "DXT3", 0, true, false},
    {TImageFormat::ifDXT5, "DXT5", 0, true, false},
    {TImageFormat::ifBTC, "BTC", 0, false, false},
    {TImageFormat::ifATI1N, "ATI1N", 0, false, false},
    {TImageFormat::ifATI2N, "ATI2N", 0, false, false},
};

// The enumerators' values are small, so each value indexes its row directly: the facts are read
// for every pixel.
constexpr std::int32_t FormatValueLimit = 256;
constexpr std::array<std::int8_t, FormatValueLimit> FormatRows = [] {
    std::array<std::int8_t, FormatValueLimit> rows{};
    rows.fill(-1);
    for (std::size_t i = 0; i < std::size(FormatFacts); ++i) {
        rows[static_cast<std::size_t>(FormatFacts[i].format)] = static_cast<std::int8_t>(i);
    }
    return rows;
}();

// The row of `format`, or nullptr for a value that is no enumerator.
const TFormatFacts* FactsOf(TImageFormat format) {
    const auto v = static_cast<std::int32_t>(format);
    if (v < 0 || v >= FormatValueLimit || FormatRows[static_cast<std::size_t>(v)] < 0) {
        return nullptr;
    }
    return &FormatFacts[FormatRows[static_cast<std::size_t>(v)]];
}

}  // namespace

std::string VyFormatName(TImageFormat format) {
    if (const TFormatFacts* facts = FactsOf(format)) {
        return facts->name;
    }
    return std::to_string(static_cast<std::int32_t>(format));
}

int BytesPerPixel(TImageFormat format) {
    const TFormatFacts* facts = FactsOf(format);
    return facts != nullptr ? facts->bytes_per_pixel : 0;
}

bool NewImage(std::int32_t width, std::int32_t height, TImageFormat format, TImageData& image) {
    const int bpp = BytesPerPixel(format);
    if (width < 1 || height < 1 || bpp == 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MaxPixelCount) {
        return false;
    }
    TImageData fresh;
    fresh.Width = width;
    fresh.Height = height;
    fresh.Format = format;
    fresh.Size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                 static_cast<std::size_t>(bpp);
    fresh.Bits.assign(fresh.Size, 0);
    if (format == TImageFormat::ifIndex8) {
        fresh.Palette.assign(256, TColor32Rec{});
    }
    image = std::move(fresh);
    return true;
}

bool IsFloatFormat(TImageFormat format) {
    const TFormatFacts* facts = FactsOf(format);
    return facts != nullptr && facts->is_float;
}

bool HasAlphaChannel(TImageFormat format) {
    const TFormatFacts* facts = FactsOf(format);
    return facts != nullptr && facts->alpha;
}

bool IsImageValid(const TImageData& image) {
    if (image.Width < 1 || image.Height < 1 ||
        static_cast<std::uint64_t>(image.Width) * static_cast<std::uint64_t>(image.Height) >
            MaxPixelCount ||
        image.Size != image.Bits.size()) {
        return false;
    }
    const int bpp = BytesPerPixel(image.Format);
    if (bpp == 0) {
        const auto v = static_cast<std::int32_t>(image.Format);
        const bool block = v >= static_cast<std::int32_t>(TImageFormat::ifDXT1) &&
                           v <= static_cast<std::int32_t>(TImageFormat::ifATI2N);
        if (IsDxtFormat(image.Format)) {
            // Pixel reads decode the blocks, so all of them must be there.
            return image.Size == DxtDataSize(image.Format, static_cast<std::uint64_t>(image.Width),
                                             static_cast<std::uint64_t>(image.Height));
        }
        return block && image.Size > 0;
    }
    if (image.Size != static_cast<std::size_t>(image.Width) *
                          static_cast<std::size_t>(image.Height) * static_cast<std::size_t>(bpp)) {
        return false;
    }
    return image.Format != TImageFormat::ifIndex8 || image.Palette.size() == 256;
}

namespace {

// The 32-bit float nearest to 1/65535 and to 1/255: every integer channel is read through them.
constexpr float Inv65535 = 1.0f / 65535.0f;
constexpr float Inv255 = 1.0f / 255.0f;

float FromWord(std::uint32_t word) {
    return static_cast<float>(word) * Inv65535;
}

float FromByte(std::uint32_t byte) {
    return FromWord(byte * 257u);
}

// A packed bit field of `max` + 1 levels: scaled to a byte (truncating), then placed in the high
// byte of a word, so full intensity reads 65280/65535 rather than 1.
float FromField(std::uint32_t packed, int shift, std::uint32_t max) {
    const std::uint32_t field = (packed >> shift) & max;
    return FromWord(field * 255u / max * 256u);
}

template <typename T>
T Load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void Store(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

float HalfToFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN, payload kept
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: normalise; every one of them is a normal float.
        std::uint32_t biased = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --biased;
        }
        bits = sign | (biased << 23) | ((mantissa & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

// Round to nearest, ties to even, on the bits alone: no floating-point flag is ever raised.
std::uint16_t FloatToHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) {
        return static_cast<std::uint16_t>(sign | 0x7E00u);  // NaN stays NaN
    }
    if (magnitude >= 0x477FF000u) {
        return static_cast<std::uint16_t>(sign | 0x7C00u);  // 65520 and above round to infinity
    }
    if (magnitude < 0x38800000u) {
        // Below the smallest normal half (2^-14): a subnormal in units of 2^-24.
        if (magnitude <= 0x33000000u) {
            return sign;  // at most 2^-25: rounds to zero
        }
        const std::uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
        const std::uint32_t shift = 126u - (magnitude >> 23);
        std::uint32_t result = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1u);
        if (rest > halfway || (rest == halfway && (result & 1u) != 0)) {
            ++result;
        }
        return static_cast<std::uint16_t>(sign | result);
    }
    std::uint32_t result = (((magnitude >> 23) - 112u) << 10) | ((magnitude >> 13) & 0x3FFu);
    const std::uint32_t rest = magnitude & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (result & 1u) != 0)) {
        ++result;  // a carry into the exponent is the correct rounding
    }
    return static_cast<std::uint16_t>(sign | result);
}

float Half(const std::uint8_t* p) {
    return HalfToFloat(Load<std::uint16_t>(p));
}

}  // namespace

TColorFPRec GetPixelFP(const TImageData& image, std::int32_t x, std::int32_t y) {
    const int bpp = BytesPerPixel(image.Format);
    const std::uint8_t* p =
        image.Bits.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width) +
                             static_cast<std::size_t>(x)) *
                                static_cast<std::size_t>(bpp);
    TColorFPRec c;
    c.A = 1.0f;
    switch (image.Format) {
        case TImageFormat::ifR8G8B8:
        case TImageFormat::ifX8R8G8B8:
            c.B = FromByte(p[0]);
            c.G = FromByte(p[1]);
            c.R = FromByte(p[2]);
            break;
        case TImageFormat::ifA8R8G8B8:
            c.B = FromByte(p[0]);
            c.G = FromByte(p[1]);
            c.R = FromByte(p[2]);
            c.A = FromByte(p[3]);
            break;
        case TImageFormat::ifR16G16B16:
        case TImageFormat::ifA16R16G16B16:
            c.B = FromWord(Load<std::uint16_t>(p));
            c.G = FromWord(Load<std::uint16_t>(p + 2));
            c.R = FromWord(Load<std::uint16_t>(p + 4));
            if (image.Format == TImageFormat::ifA16R16G16B16) {
                c.A = FromWord(Load<std::uint16_t>(p + 6));
            }
            break;
        case TImageFormat::ifB16G16R16:
        case TImageFormat::ifA16B16G16R16:
            c.R = FromWord(Load<std::uint16_t>(p));
            c.G = FromWord(Load<std::uint16_t>(p + 2));
            c.B = FromWord(Load<std::uint16_t>(p + 4));
            if (image.Format == TImageFormat::ifA16B16G16R16) {
                c.A = FromWord(Load<std::uint16_t>(p + 6));
            }
            break;
        case TImageFormat::ifGray8:
            c.B = c.G = c.R = FromByte(p[0]);
            break;
        case TImageFormat::ifA8Gray8:
            c.B = c.G = c.R = FromByte(p[0]);
            c.A = FromByte(p[1]);
            break;
        case TImageFormat::ifGray16:
            c.B = c.G = c.R = FromWord(Load<std::uint16_t>(p));
            break;
        case TImageFormat::ifA16Gray16:
            c.B = c.G = c.R = FromWord(Load<std::uint16_t>(p));
            c.A = FromWord(Load<std::uint16_t>(p + 2));
            break;
        case TImageFormat::ifGray32:
            c.B = c.G = c.R = FromWord(Load<std::uint32_t>(p) >> 16);
            break;
        case TImageFormat::ifGray64:
            c.B = c.G = c.R = FromWord(static_cast<std::uint32_t>(Load<std::uint64_t>(p) >> 48));
            break;
        case TImageFormat::ifIndex8: {
            const TColor32Rec& e = image.Palette[p[0]];
            c.B = static_cast<float>(e.B) * Inv255;
            c.G = static_cast<float>(e.G) * Inv255;
            c.R = static_cast<float>(e.R) * Inv255;
            c.A = static_cast<float>(e.A) * Inv255;
            break;
        }
        case TImageFormat::ifX5R1G1B1:
            c.R = FromField(p[0], 2, 1);
            c.G = FromField(p[0], 1, 1);
            c.B = FromField(p[0], 0, 1);
            break;
        case TImageFormat::ifR3G3B2:
            c.R = FromField(p[0], 5, 7);
            c.G = FromField(p[0], 2, 7);
            c.B = FromField(p[0], 0, 3);
            break;
        case TImageFormat::ifR5G6B5: {
            const std::uint32_t v = Load<std::uint16_t>(p);
            c.R = FromField(v, 11, 31);
            c.G = FromField(v, 5, 63);
            c.B = FromField(v, 0, 31);
            break;
        }
        case TImageFormat::ifA1R5G5B5:
        case TImageFormat::ifX1R5G5B5: {
            const std::uint32_t v = Load<std::uint16_t>(p);
            c.R = FromField(v, 10, 31);
            c.G = FromField(v, 5, 31);
            c.B = FromField(v, 0, 31);
            if (image.Format == TImageFormat::ifA1R5G5B5) {
                c.A = FromField(v, 15, 1);
            }
            break;
        }
        case TImageFormat::ifA4R4G4B4:
        case TImageFormat::ifX4R4G4B4: {
            const std::uint32_t v = Load<std::uint16_t>(p);
            c.R = FromField(v, 8, 15);
            c.G = FromField(v, 4, 15);
            c.B = FromField(v, 0, 15);
            if (image.Format == TImageFormat::ifA4R4G4B4) {
                c.A = FromField(v, 12, 15);
            }
            break;
        }
        case TImageFormat::ifR32F:
            c.R = Load<float>(p);
            break;
        case TImageFormat::ifA32R32G32B32F:
            c.B = Load<float>(p);
            c.G = Load<float>(p + 4);
            c.R = Load<float>(p + 8);
            c.A = Load<float>(p + 12);
            break;
        case TImageFormat::ifA32B32G32R32F:
            c.R = Load<float>(p);
            c.G = Load<float>(p + 4);
            c.B = Load<float>(p + 8);
            c.A = Load<float>(p + 12);
            break;
        case TImageFormat::ifR16F:
            c.R = Half(p);
            break;
        case TImageFormat::ifA16R16G16B16F:
            c.B = Half(p);
            c.G = Half(p + 2);
            c.R = Half(p + 4);
            c.A = Half(p + 6);
            break;
        case TImageFormat::ifA16B16G16R16F:
            c.R = Half(p);
            c.G = Half(p + 2);
            c.B = Half(p + 4);
            c.A = Half(p + 6);
            break;
        case TImageFormat::ifDXT1:
        case TImageFormat::ifDXT3:
        case TImageFormat::ifDXT5: {
            // The blocks stay compressed; only the texel asked for is decoded.
            const TColor32Rec t = DxtTexel(image, x, y);
            c.B = FromByte(t.B);
            c.G = FromByte(t.G);
            c.R = FromByte(t.R);
            c.A = FromByte(t.A);
            break;
        }
        default:
            // Unknown and the other block-compressed formats have no per-pixel read.
            c.A = 0.0f;
            break;
    }
    return c;
}

namespace {

// Steps 1 to 3 of storing a channel into an integer: x 65535 as a 32-bit float product, round
// half to even, clamp to 0..65535. The channel is limited to 0..1 before the product, which
// gives the same word for every input and keeps a huge channel from overflowing (a NaN gives 0).
// The comparisons are the quiet kind, so no input raises a floating-point flag.
std::uint32_t ToWord(float channel) {
    if (!std::isgreater(channel, 0.0f)) {
        return 0;
    }
    if (!std::isless(channel, 1.0f)) {
        return 65535;
    }
    // The product lies in (0, 65535): adding and taking away 2^23 leaves it rounded to a whole
    // number as the current rounding mode rounds (halves to even), exactly as nearbyint does,
    // without a call into the maths library for every channel of every pixel.
    constexpr float Shift = 8388608.0f;  // 2^23
    return static_cast<std::uint32_t>((channel * 65535.0f + Shift) - Shift);
}

// Step 4 for bytes: integer division by 257, truncating.
std::uint8_t ToByte(float channel) {
    return static_cast<std::uint8_t>(ToWord(channel) / 257u);
}

// A packed field of `max` + 1 levels, the nearest level to the word.
std::uint32_t ToField(float channel, std::uint32_t max) {
    return (ToWord(channel) * max + 32767u) / 65535u;
}

// An infinite channel as the largest finite one, so that opposite infinities never meet.
double Finite(float channel) {
    if (std::isinf(channel)) {
        const double largest = static_cast<double>(std::numeric_limits<float>::max());
        return channel > 0 ? largest : -largest;
    }
    return static_cast<double>(channel);
}

// Grey from colour by the luma weights of broadcast video (0.299, 0.587, 0.114), summed in double
// so that no channel overflows and a grey colour stays exactly its own value.
float Luminance(const TColorFPRec& c) {
    const double y = 0.299 * Finite(c.R) + 0.587 * Finite(c.G) + 0.114 * Finite(c.B);
    if (!std::isgreater(y, 0.0)) {
        return 0.0f;
    }
    if (!std::isless(y, 1.0)) {
        return 1.0f;
    }
    return static_cast<float>(y);
}

// The palette entry nearest to the colour (squared distance of the four bytes); the first of
// equally near entries wins.
std::uint8_t NearestIndex(const std::vector<TColor32Rec>& palette, const TColorFPRec& c) {
    const int b = ToByte(c.B), g = ToByte(c.G), r = ToByte(c.R), a = ToByte(c.A);
    int best = 0;
    int best_distance = 1 << 30;
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
        const TColor32Rec& e = palette[i];
        const int d = (e.B - b) * (e.B - b) + (e.G - g) * (e.G - g) + (e.R - r) * (e.R - r) +
                      (e.A - a) * (e.A - a);
        if (d < best_distance) {
            best_distance = d;
            best = static_cast<int>(i);
        }
    }
    return static_cast<std::uint8_t>(best);
}

void StoreWords(std::uint8_t* p, float first, float second, float third) {
    Store(p, static_cast<std::uint16_t>(ToWord(first)));
    Store(p + 2, static_cast<std::uint16_t>(ToWord(second)));
    Store(p + 4, static_cast<std::uint16_t>(ToWord(third)));
}

void StoreFloats(std::uint8_t* p, float first, float second, float third, float fourth) {
    Store(p, first);
    Store(p + 4, second);
    Store(p + 8, third);
    Store(p + 12, fourth);
}

void StoreHalves(std::uint8_t* p, float first, float second, float third, float fourth) {
    Store(p, FloatToHalf(first));
    Store(p + 2, FloatToHalf(second));
    Store(p + 4, FloatToHalf(third));
    Store(p + 6, FloatToHalf(fourth));
}

}  // namespace

void SetPixelFP(TImageData& image, std::int32_t x, std::int32_t y, const TColorFPRec& color) {
    const int bpp = BytesPerPixel(image.Format);
    std::uint8_t* p =
        image.Bits.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width) +
                             static_cast<std::size_t>(x)) *
                                static_cast<std::size_t>(bpp);
    // Unused bits of the X formats are written as ones.
    switch (image.Format) {
        case TImageFormat::ifR8G8B8:
        case TImageFormat::ifA8R8G8B8:
        case TImageFormat::ifX8R8G8B8:
            p[0] = ToByte(color.B);
            p[1] = ToByte(color.G);
            p[2] = ToByte(color.R);
            if (image.Format == TImageFormat::ifA8R8G8B8) {
                p[3] = ToByte(color.A);
            } else if (image.Format == TImageFormat::ifX8R8G8B8) {
                p[3] = 255;
            }
            break;
        case TImageFormat::ifR16G16B16:
        case TImageFormat::ifA16R16G16B16:
            StoreWords(p, color.B, color.G, color.R);
            if (image.Format == TImageFormat::ifA16R16G16B16) {
                Store(p + 6, static_cast<std::uint16_t>(ToWord(color.A)));
            }
            break;
        case TImageFormat::ifB16G16R16:
        case TImageFormat::ifA16B16G16R16:
            StoreWords(p, color.R, color.G, color.B);
            if (image.Format == TImageFormat::ifA16B16G16R16) {
                Store(p + 6, static_cast<std::uint16_t>(ToWord(color.A)));
            }
            break;
        case TImageFormat::ifGray8:
            p[0] = ToByte(Luminance(color));
            break;
        case TImageFormat::ifA8Gray8:
            p[0] = ToByte(Luminance(color));
            p[1] = ToByte(color.A);
            break;
        case TImageFormat::ifGray16:
            Store(p, static_cast<std::uint16_t>(ToWord(Luminance(color))));
            break;
        case TImageFormat::ifA16Gray16:
            Store(p, static_cast<std::uint16_t>(ToWord(Luminance(color))));
            Store(p + 2, static_cast<std::uint16_t>(ToWord(color.A)));
            break;
        case TImageFormat::ifGray32:
            // The word repeated, so the most significant 16 bits read back as stored.
            Store(p, ToWord(Luminance(color)) * 0x10001u);
            break;
        case TImageFormat::ifGray64:
            Store(p, static_cast<std::uint64_t>(ToWord(Luminance(color))) *
                         std::uint64_t{0x0001000100010001});
            break;
        case TImageFormat::ifIndex8:
            p[0] = NearestIndex(image.Palette, color);
            break;
        case TImageFormat::ifX5R1G1B1:
            p[0] = static_cast<std::uint8_t>(0xF8u | (ToField(color.R, 1) << 2) |
                                             (ToField(color.G, 1) << 1) | ToField(color.B, 1));
            break;
        case TImageFormat::ifR3G3B2:
            p[0] = static_cast<std::uint8_t>((ToField(color.R, 7) << 5) |
                                             (ToField(color.G, 7) << 2) | ToField(color.B, 3));
            break;
        case TImageFormat::ifR5G6B5:
            Store(p,
                  static_cast<std::uint16_t>((ToField(color.R, 31) << 11) |
                                             (ToField(color.G, 63) << 5) | ToField(color.B, 31)));
            break;
        case TImageFormat::ifA1R5G5B5:
        case TImageFormat::ifX1R5G5B5: {
            const std::uint32_t top =
                image.Format == TImageFormat::ifA1R5G5B5 ? ToField(color.A, 1) : 1u;
            Store(p,
                  static_cast<std::uint16_t>((top << 15) | (ToField(color.R, 31) << 10) |
                                             (ToField(color.G, 31) << 5) | ToField(color.B, 31)));
            break;
        }
        case TImageFormat::ifA4R4G4B4:
        case TImageFormat::ifX4R4G4B4: {
            const std::uint32_t top =
                image.Format == TImageFormat::ifA4R4G4B4 ? ToField(color.A, 15) : 15u;
            Store(p,
                  static_cast<std::uint16_t>((top << 12) | (ToField(color.R, 15) << 8) |
                                             (ToField(color.G, 15) << 4) | ToField(color.B, 15)));
            break;
        }
        case TImageFormat::ifR32F:
            Store(p, color.R);
            break;
        case TImageFormat::ifA32R32G32B32F:
            StoreFloats(p, color.B, color.G, color.R, color.A);
            break;
        case TImageFormat::ifA32B32G32R32F:
            StoreFloats(p, color.R, color.G, color.B, color.A);
            break;
        case TImageFormat::ifR16F:
            Store(p, FloatToHalf(color.R));
            break;
        case TImageFormat::ifA16R16G16B16F:
            StoreHalves(p, color.B, color.G, color.R, color.A);
            break;
        case TImageFormat::ifA16B16G16R16F:
            StoreHalves(p, color.R, color.G, color.B, color.A);
            break;
        default:
            break;  // block-compressed formats are not written pixel by pixel
    }
}

}  // namespace orvel
