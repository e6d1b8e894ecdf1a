#include "imagefile/image_data.h"

#include <cmath>
#include <cstring>

namespace orvel {

std::string VyFormatName(TImageFormat format) {
    switch (format) {
        case TImageFormat::ifUnknown: return "Unknown";
        case TImageFormat::ifDefault: return "Default";
        case TImageFormat::ifIndex8: return "Indexed";
        case TImageFormat::ifGray8: return "Luminance8";
        case TImageFormat::ifA8Gray8: return "LuminanceAlpha8";
        case TImageFormat::ifGray16: return "Luminance16";
        case TImageFormat::ifGray32: return "Luminance32";
        case TImageFormat::ifGray64: return "Luminance64";
        case TImageFormat::ifA16Gray16: return "";
        case TImageFormat::ifX5R1G1B1: return "X5R1G1B1";
        case TImageFormat::ifR3G3B2: return "R3G3B2";
        case TImageFormat::ifR5G6B5: return "R5G6B5";
        case TImageFormat::ifA1R5G5B5: return "A1R5G5B5";
        case TImageFormat::ifA4R4G4B4: return "RGBA4";
        case TImageFormat::ifX1R5G5B5: return "X1R5G5B5";
        case TImageFormat::ifX4R4G4B4: return "XRGB4";
        case TImageFormat::ifR8G8B8: return "RGB8";
        case TImageFormat::ifA8R8G8B8: return "RGBA8";
        case TImageFormat::ifX8R8G8B8: return "XRGB8";
        case TImageFormat::ifR16G16B16:
        case TImageFormat::ifB16G16R16: return "RGB16";
        case TImageFormat::ifA16R16G16B16:
        case TImageFormat::ifA16B16G16R16: return "RGBA16";
        case TImageFormat::ifR32F: return "R32F";
        case TImageFormat::ifA32R32G32B32F:
        case TImageFormat::ifA32B32G32R32F: return "RGBA32F";
        case TImageFormat::ifR16F: return "R16F";
        case TImageFormat::ifA16R16G16B16F:
        case TImageFormat::ifA16B16G16R16F: return "RGBA16F";
        case TImageFormat::ifDXT1: return "DXT1";
        case TImageFormat::ifDXT3: return "DXT3";
        case TImageFormat::ifDXT5: return "DXT5";
        case TImageFormat::ifBTC: return "BTC";
        case TImageFormat::ifATI1N: return "ATI1N";
        case TImageFormat::ifATI2N: return "ATI2N";
    }
    return std::to_string(static_cast<std::int32_t>(format));
}

int BytesPerPixel(TImageFormat format) {
    switch (format) {
        case TImageFormat::ifIndex8:
        case TImageFormat::ifGray8:
        case TImageFormat::ifX5R1G1B1:
        case TImageFormat::ifR3G3B2: return 1;
        case TImageFormat::ifA8Gray8:
        case TImageFormat::ifGray16:
        case TImageFormat::ifR5G6B5:
        case TImageFormat::ifA1R5G5B5:
        case TImageFormat::ifA4R4G4B4:
        case TImageFormat::ifX1R5G5B5:
        case TImageFormat::ifX4R4G4B4:
        case TImageFormat::ifR16F: return 2;
        case TImageFormat::ifR8G8B8: return 3;
        case TImageFormat::ifGray32:
        case TImageFormat::ifA16Gray16:
        case TImageFormat::ifA8R8G8B8:
        case TImageFormat::ifX8R8G8B8:
        case TImageFormat::ifR32F: return 4;
        case TImageFormat::ifR16G16B16:
        case TImageFormat::ifB16G16R16: return 6;
        case TImageFormat::ifGray64:
        case TImageFormat::ifA16R16G16B16:
        case TImageFormat::ifA16B16G16R16:
        case TImageFormat::ifA16R16G16B16F:
        case TImageFormat::ifA16B16G16R16F: return 8;
        case TImageFormat::ifA32R32G32B32F:
        case TImageFormat::ifA32B32G32R32F: return 16;
        default: return 0;
    }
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

// TODO(imagefile): every pixel format of the read table.
TColorFPRec GetPixelFP(const TImageData& image, std::int32_t x, std::int32_t y) {
    const int bpp = BytesPerPixel(image.Format);
    const std::uint8_t* p = image.Bits.data() + (static_cast<std::size_t>(y) *
                                                 static_cast<std::size_t>(image.Width) +
                                                 static_cast<std::size_t>(x)) *
                                                    static_cast<std::size_t>(bpp);
    constexpr float Inv65535 = 1.0f / 65535.0f;
    TColorFPRec c;
    switch (image.Format) {
        case TImageFormat::ifR8G8B8:
        case TImageFormat::ifA8R8G8B8:
        case TImageFormat::ifX8R8G8B8:
            c.B = static_cast<float>(p[0] * 257) * Inv65535;
            c.G = static_cast<float>(p[1] * 257) * Inv65535;
            c.R = static_cast<float>(p[2] * 257) * Inv65535;
            c.A = image.Format == TImageFormat::ifA8R8G8B8 ? static_cast<float>(p[3] * 257) * Inv65535
                                                           : 1.0f;
            break;
        case TImageFormat::ifA32B32G32R32F: {
            float f[4];
            std::memcpy(f, p, sizeof f);
            c.R = f[0];
            c.G = f[1];
            c.B = f[2];
            c.A = f[3];
            break;
        }
        default: break;
    }
    return c;
}

namespace {
// The four steps of storing a float channel into a byte: x 65535 in float, round half to even,
// clamp to 0..65535, integer division by 257.
std::uint8_t ToByte(float channel) {
    const float scaled = channel * 65535.0f;
    float rounded = std::nearbyint(scaled);  // default rounding mode: halves to even
    if (!(rounded >= 0.0f)) {
        rounded = 0.0f;
    }
    if (rounded > 65535.0f) {
        rounded = 65535.0f;
    }
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(rounded) / 257u);
}
}  // namespace

// TODO(imagefile): every pixel format.
void SetPixelFP(TImageData& image, std::int32_t x, std::int32_t y, const TColorFPRec& color) {
    const int bpp = BytesPerPixel(image.Format);
    std::uint8_t* p = image.Bits.data() + (static_cast<std::size_t>(y) *
                                               static_cast<std::size_t>(image.Width) +
                                           static_cast<std::size_t>(x)) *
                                              static_cast<std::size_t>(bpp);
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
        case TImageFormat::ifA32B32G32R32F: {
            const float f[4] = {color.R, color.G, color.B, color.A};
            std::memcpy(p, f, sizeof f);
            break;
        }
        default: break;
    }
}

}  // namespace orvel
