// Windows bitmap (and the same files named .dib): every header size from the 12-byte core
// header to the 124-byte V5 one, bottom-up and top-down rows. Loading maps the layout to the
// pixel format that holds the same values:
//   1, 4, 8-bit palette, RLE4, RLE8              -> ifIndex8 (palette alpha 255: the fourth byte
//                                                  of an entry is reserved)
//   8-bit whose 256 entries are the grey ramp    -> ifGray8 (how grey pictures are stored)
//   16-bit without masks (5-5-5)                 -> ifX1R5G5B5
//   16-bit bit fields 5-6-5 / 5-5-5 / 4-4-4-4   -> ifR5G6B5 / ifX1R5G5B5 or ifA1R5G5B5 /
//                                                  ifX4R4G4B4 or ifA4R4G4B4 (alpha by its mask)
//   24-bit                                       -> ifR8G8B8
//   32-bit without masks                         -> ifX8R8G8B8: the fourth byte is padding, so
//                                                  the picture is opaque whatever it holds
//   32-bit bit fields 8-8-8                      -> ifX8R8G8B8, or ifA8R8G8B8 with an alpha mask
//   any other bit fields                         -> each field scaled to 8 bits, ifR8G8B8 or
//                                                  ifA8R8G8B8 (with an alpha mask)
// Saving: ifR8G8B8 as 24-bit, ifX8R8G8B8 as 32-bit, ifA8R8G8B8 as 32-bit with a V4 header
// whose alpha mask makes readers honour the alpha, ifIndex8 and ifGray8 as 8-bit palette
// files. Rows are written bottom-up, the layout every reader knows.
#include <algorithm>
#include <bit>
#include <cstring>

#include "imagefile/byte_order.h"
#include "imagefile/formats.h"

namespace orvel {

namespace {

constexpr std::size_t FileHeaderSize = 14;
constexpr std::uint32_t BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitfields = 3, BiAlphaBitfields = 6;

bool IsInfoHeaderSize(std::uint32_t size) {
    return size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64 ||
           size == 108 || size == 124;
}

bool ProbeBmp(std::span<const std::uint8_t> head) {
    return head.size() >= FileHeaderSize + 4 && head[0] == 'B' && head[1] == 'M' &&
           IsInfoHeaderSize(GetLE32(head.data() + FileHeaderSize));
}

[[noreturn]] void Truncated(const char* part) {
    throw EDecodeError(std::string("Unexpected end of file: the BMP ") + part + " is truncated");
}

struct TBmpInfo {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool top_down = false;
    int bit_count = 0;
    std::uint32_t compression = BiRgb;
    std::uint32_t colors_used = 0;
    std::uint32_t masks[4] = {};  // R, G, B, A
    std::size_t palette_pos = 0;
    std::size_t palette_entry = 4;
    std::size_t data_pos = 0;
};

TBmpInfo ParseInfo(std::span<const std::uint8_t> file) {
    TBmpInfo info;
    const std::uint32_t header_size = GetLE32(file.data() + FileHeaderSize);
    if (FileHeaderSize + header_size > file.size()) {
        Truncated("header");
    }
    const std::uint8_t* h = file.data() + FileHeaderSize;
    if (header_size == 12) {
        // The core header: 16-bit sizes, palette entries of three bytes.
        info.width = GetLE16(h + 4);
        info.height = GetLE16(h + 6);
        info.bit_count = GetLE16(h + 10);
        info.palette_entry = 3;
    } else {
        info.width = static_cast<std::int32_t>(GetLE32(h + 4));
        info.height = static_cast<std::int32_t>(GetLE32(h + 8));
        info.bit_count = GetLE16(h + 14);
        if (header_size >= 20) {
            info.compression = GetLE32(h + 16);
        }
        if (header_size >= 36) {
            info.colors_used = GetLE32(h + 32);
        }
    }
    std::size_t pos = FileHeaderSize + header_size;
    const bool bitfields = info.compression == BiBitfields || info.compression == BiAlphaBitfields;
    if (bitfields) {
        if (header_size >= 52) {
            for (int i = 0; i < (header_size >= 56 ? 4 : 3); ++i) {
                info.masks[i] = GetLE32(h + 40 + 4 * i);
            }
        } else {
            // The masks follow a short header. Some writers leave them out; the data offset
            // then leaves no room for them, and the usual 5-5-5 or 8-8-8 layout is meant.
            int count = info.compression == BiAlphaBitfields ? 4 : 3;
            const std::uint32_t offset = GetLE32(file.data() + 10);
            const std::size_t end = pos + 4 * static_cast<std::size_t>(count);
            if (offset != 0 && offset >= pos && offset < end) {
                const bool wide = info.bit_count == 32;
                info.masks[0] = wide ? 0xFF0000 : 0x7C00;
                info.masks[1] = wide ? 0xFF00 : 0x03E0;
                info.masks[2] = wide ? 0xFF : 0x001F;
                count = 0;
            }
            if (pos + 4 * static_cast<std::size_t>(count) > file.size()) {
                Truncated("header");
            }
            for (int i = 0; i < count; ++i) {
                info.masks[i] = GetLE32(file.data() + pos + 4 * static_cast<std::size_t>(i));
            }
            pos += 4 * static_cast<std::size_t>(count);
        }
    }
    if (info.height < 0) {
        info.top_down = true;
        info.height = -info.height;
    }
    info.palette_pos = pos;
    // A data offset of zero or inside the headers is a writer's mistake: the pixels then follow
    // the palette.
    const std::uint32_t offset = GetLE32(file.data() + 10);
    if (offset >= pos) {
        info.data_pos = offset;
    } else {
        std::size_t entries = 0;
        if (info.bit_count <= 8) {
            entries = info.colors_used != 0 && info.colors_used < 256
                          ? info.colors_used
                          : std::size_t{1} << info.bit_count;
        }
        info.data_pos = pos + entries * info.palette_entry;
    }
    if (info.data_pos > file.size()) {
        Truncated("pixel data");
    }
    return info;
}

void CheckLayout(const TBmpInfo& info) {
    const int b = info.bit_count;
    bool valid;
    switch (info.compression) {
        case BiRgb:
            valid = b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32;
            break;
        case BiRle8:
            valid = b == 8;
            break;
        case BiRle4:
            valid = b == 4;
            break;
        case BiBitfields:
        case BiAlphaBitfields:
            valid = b == 16 || b == 32;
            break;
        default:
            throw EDecodeError("Unsupported BMP compression " + std::to_string(info.compression));
    }
    if (!valid) {
        throw EDecodeError("Unsupported BMP layout: " + std::to_string(b) +
                           " bits per pixel with compression " + std::to_string(info.compression));
    }
}

bool MasksAre(const TBmpInfo& info, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return info.masks[0] == r && info.masks[1] == g && info.masks[2] == b;
}

// ifUnknown: bit fields with no pixel format of their own.
TImageFormat PixelFormatOf(const TBmpInfo& info) {
    const bool bitfields = info.compression == BiBitfields || info.compression == BiAlphaBitfields;
    const std::uint32_t alpha = info.masks[3];
    switch (info.bit_count) {
        case 16:
            if (!bitfields) {
                return TImageFormat::ifX1R5G5B5;
            }
            if (MasksAre(info, 0xF800, 0x07E0, 0x001F) && alpha == 0) {
                return TImageFormat::ifR5G6B5;
            }
            if (MasksAre(info, 0x7C00, 0x03E0, 0x001F) && (alpha == 0 || alpha == 0x8000)) {
                return alpha == 0 ? TImageFormat::ifX1R5G5B5 : TImageFormat::ifA1R5G5B5;
            }
            if (MasksAre(info, 0x0F00, 0x00F0, 0x000F) && (alpha == 0 || alpha == 0xF000)) {
                return alpha == 0 ? TImageFormat::ifX4R4G4B4 : TImageFormat::ifA4R4G4B4;
            }
            return TImageFormat::ifUnknown;
        case 24:
            return TImageFormat::ifR8G8B8;
        case 32:
            if (!bitfields) {
                return TImageFormat::ifX8R8G8B8;
            }
            if (MasksAre(info, 0xFF0000, 0xFF00, 0xFF) && (alpha == 0 || alpha == 0xFF000000)) {
                return alpha == 0 ? TImageFormat::ifX8R8G8B8 : TImageFormat::ifA8R8G8B8;
            }
            return TImageFormat::ifUnknown;
        default:
            return TImageFormat::ifIndex8;
    }
}

// One bit field of a pixel, scaled to 0..255 with rounding.
struct TField {
    int shift = 0;
    std::uint64_t max = 0;

    explicit TField(std::uint32_t mask) {
        if (mask != 0) {
            shift = std::countr_zero(mask);
            max = mask >> shift;
        }
    }
    std::uint8_t operator()(std::uint32_t pixel) const {
        if (max == 0) {
            return 0;
        }
        const std::uint64_t value = std::min<std::uint64_t>((pixel >> shift) & max, max);
        return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
    }
};

// Decodes RLE8 or RLE4 into the index rows. Pixels that the data skips keep index 0; runs past
// the end of a row or below the last row are dropped.
void DecodeRle(std::span<const std::uint8_t> data, const TBmpInfo& info, TImageData& image) {
    const std::size_t width = static_cast<std::size_t>(image.Width);
    const std::size_t height = static_cast<std::size_t>(image.Height);
    const bool four = info.compression == BiRle4;
    std::size_t x = 0, row = 0, pos = 0;
    auto put = [&](std::uint8_t index) {
        if (x < width && row < height) {
            const std::size_t y = info.top_down ? row : height - 1 - row;
            image.Bits[y * width + x] = index;
        }
        ++x;
    };
    while (row < height) {
        if (data.size() - pos < 2) {
            Truncated("run-length data");
        }
        const std::uint8_t count = data[pos];
        const std::uint8_t value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                put(four ? static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 15) : value);
            }
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // move right and up
            if (data.size() - pos < 2) {
                Truncated("run-length data");
            }
            x += data[pos];
            row += data[pos + 1];
            pos += 2;
        } else {  // literal pixels, padded to a whole number of 16-bit words
            const std::size_t bytes = four ? (value + 1u) / 2u : value;
            const std::size_t padded = (bytes + 1) & ~std::size_t{1};
            if (data.size() - pos < bytes) {
                Truncated("run-length data");
            }
            for (std::size_t i = 0; i < value; ++i) {
                const std::uint8_t b = data[pos + (four ? i / 2 : i)];
                put(four ? static_cast<std::uint8_t>(i % 2 == 0 ? b >> 4 : b & 15) : b);
            }
            pos += std::min(padded, data.size() - pos);
        }
    }
}

bool IsGreyRamp(const std::vector<TColor32Rec>& palette) {
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const TColor32Rec& e = palette[i];
        if (e.B != i || e.G != i || e.R != i) {
            return false;
        }
    }
    return palette.size() == 256;
}

bool LoadBmp(std::span<const std::uint8_t> file, TImageData& image) {
    if (!ProbeBmp(file)) {
        return false;
    }
    const TBmpInfo info = ParseInfo(file);
    CheckLayout(info);
    CheckDimensions(info.width, info.height);
    const TImageFormat stored = PixelFormatOf(info);
    const bool generic = stored == TImageFormat::ifUnknown;
    const TImageFormat format =
        generic ? (info.masks[3] != 0 ? TImageFormat::ifA8R8G8B8 : TImageFormat::ifR8G8B8) : stored;
    const std::span<const std::uint8_t> data = file.subspan(info.data_pos);
    const bool rle = info.compression == BiRle8 || info.compression == BiRle4;
    const std::size_t width = static_cast<std::size_t>(info.width);
    const std::size_t height = static_cast<std::size_t>(info.height);
    const std::size_t bits = static_cast<std::size_t>(info.bit_count);
    const std::size_t stride = (width * bits + 31) / 32 * 4;
    // Checked before the image is allocated; the last row may lack its padding.
    if (!rle && data.size() < stride * (height - 1) + (width * bits + 7) / 8) {
        Truncated("pixel data");
    }
    TImageData decoded;
    if (!NewImage(static_cast<std::int32_t>(info.width), static_cast<std::int32_t>(info.height),
                  format, decoded)) {
        throw EDecodeError("Cannot create the image");
    }
    if (format == TImageFormat::ifIndex8) {
        // Indices past the stored palette read as opaque black.
        // data_pos >= palette_pos: the offset is used only when it lies past the headers.
        const std::size_t available = (info.data_pos - info.palette_pos) / info.palette_entry;
        std::size_t entries =
            info.colors_used != 0 ? info.colors_used : std::size_t{1} << info.bit_count;
        entries = std::min({entries, available, std::size_t{256}});
        for (std::size_t i = 0; i < 256; ++i) {
            TColor32Rec& e = decoded.Palette[i];
            if (i < entries) {
                const std::uint8_t* p = file.data() + info.palette_pos + i * info.palette_entry;
                e = TColor32Rec{p[0], p[1], p[2], 255};
            } else {
                e = TColor32Rec{0, 0, 0, 255};
            }
        }
    }
    if (rle) {
        DecodeRle(data, info, decoded);
        image = std::move(decoded);
        return true;
    }
    if (info.bit_count == 8 && IsGreyRamp(decoded.Palette)) {
        // The indices are the grey levels: the same bytes as ifGray8.
        decoded.Format = TImageFormat::ifGray8;
        decoded.Palette.clear();
    }
    const std::size_t pixel_bytes = static_cast<std::size_t>(BytesPerPixel(format));
    const std::size_t row_size = width * pixel_bytes;
    const TField red(info.masks[0]), green(info.masks[1]), blue(info.masks[2]),
        alpha(info.masks[3]);
    for (std::size_t r = 0; r < height; ++r) {
        const std::uint8_t* src = data.data() + r * stride;
        std::uint8_t* dst = decoded.Bits.data() + (info.top_down ? r : height - 1 - r) * row_size;
        if (bits < 8) {
            const std::size_t per_byte = 8 / bits;
            const unsigned mask = (1u << bits) - 1u;
            for (std::size_t x = 0; x < width; ++x) {
                const unsigned shift = static_cast<unsigned>(8 - bits * (x % per_byte + 1));
                dst[x] = static_cast<std::uint8_t>((src[x / per_byte] >> shift) & mask);
            }
        } else if (!generic) {
            std::memcpy(dst, src, row_size);
        } else {
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint32_t v = bits == 16 ? GetLE16(src + 2 * x) : GetLE32(src + 4 * x);
                std::uint8_t* d = dst + x * pixel_bytes;
                d[0] = blue(v);
                d[1] = green(v);
                d[2] = red(v);
                if (pixel_bytes == 4) {
                    d[3] = alpha(v);
                }
            }
        }
    }
    image = std::move(decoded);
    return true;
}

TImageFormat BmpSaveFormat(TImageFormat source) {
    switch (source) {
        case TImageFormat::ifR8G8B8:
        case TImageFormat::ifA8R8G8B8:
        case TImageFormat::ifX8R8G8B8:
        case TImageFormat::ifIndex8:
        case TImageFormat::ifGray8:
            return source;
        default:
            return BytesPerPixel(source) > 0 ? EightBitColorFormat(source)
                                             : TImageFormat::ifUnknown;
    }
}

// The header, then the rows bottom-up, each padded to four bytes, piece by piece.
bool StreamBmp(const TImageData& image, TFileSink& sink) {
    const bool with_alpha = image.Format == TImageFormat::ifA8R8G8B8;
    const bool paletted =
        image.Format == TImageFormat::ifIndex8 || image.Format == TImageFormat::ifGray8;
    const std::size_t pixel_bytes = static_cast<std::size_t>(BytesPerPixel(image.Format));
    const std::size_t info_size = with_alpha ? 108 : 40;
    const std::size_t palette_size = paletted ? 256 * 4 : 0;
    const std::size_t width = static_cast<std::size_t>(image.Width);
    const std::size_t height = static_cast<std::size_t>(image.Height);
    const std::size_t row_size = width * pixel_bytes;
    const std::size_t stride = (row_size + 3) / 4 * 4;
    const std::size_t data_pos = FileHeaderSize + info_size + palette_size;
    const std::size_t total = data_pos + stride * height;
    if (total > 0xFFFFFFFFu) {
        throw EDecodeError("A BMP file cannot hold more than 4 GiB");
    }
    std::vector<std::uint8_t> out(data_pos, 0);
    std::uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    PutLE32(p + 2, static_cast<std::uint32_t>(total));
    PutLE32(p + 10, static_cast<std::uint32_t>(data_pos));
    std::uint8_t* h = p + FileHeaderSize;
    PutLE32(h, static_cast<std::uint32_t>(info_size));
    PutLE32(h + 4, static_cast<std::uint32_t>(width));
    PutLE32(h + 8, static_cast<std::uint32_t>(height));  // positive: bottom-up
    PutLE16(h + 12, 1);
    PutLE16(h + 14, static_cast<std::uint32_t>(pixel_bytes * 8));
    PutLE32(h + 16, with_alpha ? BiBitfields : BiRgb);
    PutLE32(h + 20, static_cast<std::uint32_t>(stride * height));
    PutLE32(h + 24, 2835);  // 72 dots per inch
    PutLE32(h + 28, 2835);
    if (paletted) {
        PutLE32(h + 32, 256);
    }
    if (with_alpha) {
        PutLE32(h + 40, 0x00FF0000);
        PutLE32(h + 44, 0x0000FF00);
        PutLE32(h + 48, 0x000000FF);
        PutLE32(h + 52, 0xFF000000);
        PutLE32(h + 56, 0x73524742);  // colour space "sRGB"
    }
    if (paletted) {
        std::uint8_t* e = h + info_size;
        for (std::size_t i = 0; i < 256; ++i, e += 4) {
            if (image.Format == TImageFormat::ifIndex8) {
                e[0] = image.Palette[i].B;
                e[1] = image.Palette[i].G;
                e[2] = image.Palette[i].R;
            } else {
                e[0] = e[1] = e[2] = static_cast<std::uint8_t>(i);
            }
        }
    }
    sink.Write(out);
    const std::uint8_t padding[3] = {0, 0, 0};
    for (std::size_t r = 0; r < height; ++r) {
        sink.Write(std::span(image.Bits.data() + (height - 1 - r) * row_size, row_size));
        sink.Write(std::span(padding, stride - row_size));
    }
    return true;
}

bool SaveBmp(const TImageData& image, std::vector<std::uint8_t>& file) {
    TByteSink sink(file);
    return StreamBmp(image, sink);
}

constexpr std::string_view BmpExtensions[] = {"bmp", "dib"};

}  // namespace

const TFileFormat BmpFormat{.name = "Windows Bitmap Image",
                            .extensions = BmpExtensions,
                            .probe = ProbeBmp,
                            .load = LoadBmp,
                            .save_format = BmpSaveFormat,
                            .save = SaveBmp,
                            .stream = StreamBmp};

}  // namespace orvel
