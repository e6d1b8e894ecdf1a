#include "imagefile/dxt.h"

namespace orvel {

namespace {

std::uint32_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

std::uint32_t Read32(const std::uint8_t* p) {
    return Read16(p) | Read16(p + 2) << 16;
}

std::uint64_t Read48(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(Read32(p)) | static_cast<std::uint64_t>(Read16(p + 4)) << 32;
}

struct TRgb {
    std::uint32_t r, g, b;
};

// 5 and 6-bit fields widened by repeating their top bits, so 31 and 63 become 255.
TRgb Expand565(std::uint32_t c) {
    const std::uint32_t r = (c >> 11) & 31;
    const std::uint32_t g = (c >> 5) & 63;
    const std::uint32_t b = c & 31;
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

// The weighted mean, rounded down: the interpolated colours and alphas as libsquish (which
// encodes our BC1 and BC3 blocks and fits them to this reading) and Pillow decode them. Rounding
// to nearest instead shifts a third of a level on average and costs our own BC1 cube maps 2.5 dB.
std::uint8_t Mix(std::uint32_t a, std::uint32_t wa, std::uint32_t b, std::uint32_t wb) {
    return static_cast<std::uint8_t>((a * wa + b * wb) / (wa + wb));
}

// The colour half of a block. DXT1 blocks whose first endpoint is not above the second use the
// three-colour mode, whose fourth code is transparent black; DXT3 and DXT5 always use four
// colours.
TColor32Rec ColorTexel(const std::uint8_t* block, unsigned texel, bool dxt1) {
    const std::uint32_t c0 = Read16(block);
    const std::uint32_t c1 = Read16(block + 2);
    const std::uint32_t code = (Read32(block + 4) >> (2 * texel)) & 3;
    const TRgb e0 = Expand565(c0);
    const TRgb e1 = Expand565(c1);
    TColor32Rec out;
    out.A = 255;
    auto put = [&out](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        out.R = r;
        out.G = g;
        out.B = b;
    };
    switch (code) {
        case 0:
            put(static_cast<std::uint8_t>(e0.r), static_cast<std::uint8_t>(e0.g),
                static_cast<std::uint8_t>(e0.b));
            break;
        case 1:
            put(static_cast<std::uint8_t>(e1.r), static_cast<std::uint8_t>(e1.g),
                static_cast<std::uint8_t>(e1.b));
            break;
        case 2:
            if (dxt1 && c0 <= c1) {
                put(Mix(e0.r, 1, e1.r, 1), Mix(e0.g, 1, e1.g, 1), Mix(e0.b, 1, e1.b, 1));
            } else {
                put(Mix(e0.r, 2, e1.r, 1), Mix(e0.g, 2, e1.g, 1), Mix(e0.b, 2, e1.b, 1));
            }
            break;
        default:
            if (dxt1 && c0 <= c1) {
                out = TColor32Rec{};
            } else {
                put(Mix(e0.r, 1, e1.r, 2), Mix(e0.g, 1, e1.g, 2), Mix(e0.b, 1, e1.b, 2));
            }
            break;
    }
    return out;
}

// DXT5 alpha: two endpoints and 3-bit codes; with a0 > a1 six interpolated steps, otherwise
// four steps plus the fixed values 0 and 255.
std::uint8_t InterpolatedAlpha(const std::uint8_t* block, unsigned texel) {
    const std::uint32_t a0 = block[0];
    const std::uint32_t a1 = block[1];
    const auto code = static_cast<std::uint32_t>((Read48(block + 2) >> (3 * texel)) & 7);
    if (code == 0) {
        return static_cast<std::uint8_t>(a0);
    }
    if (code == 1) {
        return static_cast<std::uint8_t>(a1);
    }
    if (a0 > a1) {
        return Mix(a0, 8 - code, a1, code - 1);
    }
    if (code == 6) {
        return 0;
    }
    if (code == 7) {
        return 255;
    }
    return Mix(a0, 6 - code, a1, code - 1);
}

}  // namespace

bool IsDxtFormat(TImageFormat format) {
    return format == TImageFormat::ifDXT1 || format == TImageFormat::ifDXT3 ||
           format == TImageFormat::ifDXT5;
}

std::uint64_t DxtDataSize(TImageFormat format, std::uint64_t width, std::uint64_t height) {
    const std::uint64_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
    switch (format) {
        case TImageFormat::ifDXT1:
            return blocks * 8;
        case TImageFormat::ifDXT3:
        case TImageFormat::ifDXT5:
            return blocks * 16;
        default:
            return 0;
    }
}

TColor32Rec DxtTexel(const TImageData& image, std::int32_t x, std::int32_t y) {
    const bool dxt1 = image.Format == TImageFormat::ifDXT1;
    const std::size_t block_bytes = dxt1 ? 8 : 16;
    const std::size_t blocks_per_row = (static_cast<std::size_t>(image.Width) + 3) / 4;
    const std::size_t block_index =
        static_cast<std::size_t>(y / 4) * blocks_per_row + static_cast<std::size_t>(x / 4);
    const std::uint8_t* block = image.Bits.data() + block_index * block_bytes;
    const auto texel = static_cast<unsigned>((y % 4) * 4 + x % 4);
    if (dxt1) {
        return ColorTexel(block, texel, true);
    }
    TColor32Rec out = ColorTexel(block + 8, texel, false);
    if (image.Format == TImageFormat::ifDXT3) {
        const std::uint64_t alphas = static_cast<std::uint64_t>(Read32(block)) |
                                     static_cast<std::uint64_t>(Read32(block + 4)) << 32;
        out.A = static_cast<std::uint8_t>(((alphas >> (4 * texel)) & 15) * 17);
    } else {
        out.A = InterpolatedAlpha(block, texel);
    }
    return out;
}

}  // namespace orvel
