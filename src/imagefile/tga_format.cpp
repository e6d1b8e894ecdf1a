// Truevision TGA, uncompressed and run-length encoded. Loading maps the file's layout to the
// pixel format that holds the same bytes:
//   colour-mapped (types 1, 9), 8-bit indices   -> ifIndex8; the colour map (15, 16, 24 or
//                                                 32-bit entries) becomes the palette
//   true colour (types 2, 10), 15 / 16 bits     -> ifX1R5G5B5, or ifA1R5G5B5 when the descriptor
//                                                 counts an alpha bit
//   true colour, 24 bits                        -> ifR8G8B8
//   true colour, 32 bits                        -> ifA8R8G8B8: the fourth byte is alpha even when
//                                                 the descriptor counts no alpha bits, as common
//                                                 readers take it
//   grey (types 3, 11), 8 / 16 bits             -> ifGray8 / ifA8Gray8
// Both vertical origins and right-to-left rows are honoured; run-length packets may cross rows.
// Saving writes uncompressed files with the bottom row first, the origin every reader knows:
// ifR8G8B8 as 24-bit, ifA8R8G8B8 as 32-bit with 8 alpha bits, ifGray8 as grey and ifIndex8
// with a 32-bit colour map.
#include <algorithm>
#include <cstring>

#include "imagefile/byte_order.h"
#include "imagefile/formats.h"

namespace orvel {

namespace {

constexpr std::size_t HeaderSize = 18;

struct TTgaHeader {
    std::uint8_t id_length = 0;
    std::uint8_t map_type = 0;
    std::uint8_t image_type = 0;
    std::uint16_t map_first = 0;
    std::uint16_t map_length = 0;
    std::uint8_t map_bits = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t descriptor = 0;

    int Kind() const { return image_type & 7; }  // 1 colour-mapped, 2 true colour, 3 grey
    bool Rle() const { return (image_type & 8) != 0; }
};

TTgaHeader ParseHeader(const std::uint8_t* p) {
    TTgaHeader h;
    h.id_length = p[0];
    h.map_type = p[1];
    h.image_type = p[2];
    h.map_first = GetLE16(p + 3);
    h.map_length = GetLE16(p + 5);
    h.map_bits = p[7];
    h.width = GetLE16(p + 12);
    h.height = GetLE16(p + 14);
    h.depth = p[16];
    h.descriptor = p[17];
    return h;
}

bool IsMapEntrySize(int bits) {
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// TGA has no signature: a header is accepted when every field holds a value the format allows.
bool ProbeTga(std::span<const std::uint8_t> head) {
    if (head.size() < HeaderSize) {
        return false;
    }
    const TTgaHeader h = ParseHeader(head.data());
    if (h.map_type > 1 || (h.map_type == 1 && !IsMapEntrySize(h.map_bits))) {
        return false;
    }
    if (h.image_type != 1 && h.image_type != 2 && h.image_type != 3 && h.image_type != 9 &&
        h.image_type != 10 && h.image_type != 11) {
        return false;
    }
    if (h.width == 0 || h.height == 0 || (h.descriptor & 0xC0) != 0) {
        return false;
    }
    switch (h.Kind()) {
        case 1:
            return h.map_type == 1 && (h.depth == 8 || h.depth == 16);
        case 2:
            return h.depth == 15 || h.depth == 16 || h.depth == 24 || h.depth == 32;
        default:
            return h.depth == 8 || h.depth == 16;
    }
}

std::uint8_t Expand5(std::uint32_t field) {
    return static_cast<std::uint8_t>((field * 255u + 15u) / 31u);
}

TColor32Rec MapEntry(const std::uint8_t* p, int bits) {
    TColor32Rec e;
    if (bits <= 16) {
        const std::uint32_t v = GetLE16(p);
        e.B = Expand5(v & 31u);
        e.G = Expand5((v >> 5) & 31u);
        e.R = Expand5((v >> 10) & 31u);
        e.A = 255;
    } else {
        e.B = p[0];
        e.G = p[1];
        e.R = p[2];
        e.A = bits == 32 ? p[3] : 255;
    }
    return e;
}

TImageFormat PixelFormatOf(const TTgaHeader& h) {
    switch (h.Kind()) {
        case 1:
            return TImageFormat::ifIndex8;
        case 2:
            switch (h.depth) {
                case 24:
                    return TImageFormat::ifR8G8B8;
                case 32:
                    return TImageFormat::ifA8R8G8B8;
                default:
                    return (h.descriptor & 0x0F) != 0 ? TImageFormat::ifA1R5G5B5
                                                      : TImageFormat::ifX1R5G5B5;
            }
        default:
            return h.depth == 8 ? TImageFormat::ifGray8 : TImageFormat::ifA8Gray8;
    }
}

// Expands run-length packets into `out` (`total` bytes, a multiple of `pixel_bytes`). A packet
// that runs past the last pixel is cut there.
void DecodeRle(std::span<const std::uint8_t> src, std::size_t pixel_bytes, std::uint8_t* out,
               std::size_t total) {
    std::size_t in = 0;
    std::size_t done = 0;
    while (done < total) {
        if (in >= src.size()) {
            throw EDecodeError("Unexpected end of file: the TGA run-length data is truncated");
        }
        const std::uint8_t packet = src[in++];
        const std::size_t count = static_cast<std::size_t>(packet & 0x7F) + 1;
        const std::size_t bytes = std::min(count * pixel_bytes, total - done);
        if ((packet & 0x80) != 0) {
            if (src.size() - in < pixel_bytes) {
                throw EDecodeError("Unexpected end of file: the TGA run-length data is truncated");
            }
            for (std::size_t k = 0; k < bytes; k += pixel_bytes) {
                std::memcpy(out + done + k, src.data() + in, pixel_bytes);
            }
            in += pixel_bytes;
        } else {
            if (src.size() - in < bytes) {
                throw EDecodeError("Unexpected end of file: the TGA run-length data is truncated");
            }
            std::memcpy(out + done, src.data() + in, bytes);
            in += std::min(count * pixel_bytes, src.size() - in);
        }
        done += bytes;
    }
}

void MirrorRow(std::uint8_t* row, std::size_t width, std::size_t pixel_bytes) {
    for (std::size_t left = 0, right = width - 1; left < right; ++left, --right) {
        std::swap_ranges(row + left * pixel_bytes, row + (left + 1) * pixel_bytes,
                         row + right * pixel_bytes);
    }
}

bool LoadTga(std::span<const std::uint8_t> file, TImageData& image) {
    if (!ProbeTga(file)) {
        return false;
    }
    const TTgaHeader h = ParseHeader(file.data());
    CheckDimensions(h.width, h.height);
    if (h.Kind() == 1 && h.depth != 8) {
        throw EDecodeError("TGA files with 16-bit colour map indices are not supported");
    }
    std::size_t pos = HeaderSize + h.id_length;
    const std::size_t entry_bytes = (static_cast<std::size_t>(h.map_bits) + 7) / 8;
    const std::size_t map_size = h.map_type == 1 ? h.map_length * entry_bytes : 0;
    if (pos + map_size > file.size()) {
        throw EDecodeError("Unexpected end of file: the TGA colour map is truncated");
    }
    const TImageFormat format = PixelFormatOf(h);
    // The data's length bounds the picture before it is allocated: a run-length packet of
    // 1 + pixel bytes covers at most 128 pixels.
    const std::size_t pixel_bytes = static_cast<std::size_t>(BytesPerPixel(format));
    const std::size_t pixels = static_cast<std::size_t>(h.width) * h.height;
    const std::size_t data_size = file.size() - pos - map_size;
    if (h.Rle() ? data_size / (1 + pixel_bytes) * 128 + 128 < pixels
                : data_size / pixel_bytes < pixels) {
        throw EDecodeError("Unexpected end of file: the TGA pixel data is truncated");
    }
    TImageData decoded;
    if (!NewImage(h.width, h.height, format, decoded)) {
        throw EDecodeError("Cannot create the image");
    }
    if (format == TImageFormat::ifIndex8) {
        // Indices outside the colour map read as opaque black.
        for (TColor32Rec& e : decoded.Palette) {
            e = TColor32Rec{0, 0, 0, 255};
        }
        for (std::size_t i = 0; i < h.map_length; ++i) {
            const std::size_t index = h.map_first + i;
            if (index < 256) {
                decoded.Palette[index] = MapEntry(file.data() + pos + i * entry_bytes, h.map_bits);
            }
        }
    }
    pos += map_size;

    const std::size_t width = h.width;
    const std::size_t height = h.height;
    const std::size_t row_size = width * pixel_bytes;
    const bool top_first = (h.descriptor & 0x20) != 0;
    std::uint8_t* bits = decoded.Bits.data();
    if (h.Rle()) {
        DecodeRle(file.subspan(pos), pixel_bytes, bits, decoded.Size);
        if (!top_first) {
            for (std::size_t y = 0; y < height / 2; ++y) {
                std::swap_ranges(bits + y * row_size, bits + (y + 1) * row_size,
                                 bits + (height - 1 - y) * row_size);
            }
        }
    } else {
        for (std::size_t r = 0; r < height; ++r) {
            const std::size_t y = top_first ? r : height - 1 - r;
            std::memcpy(bits + y * row_size, file.data() + pos + r * row_size, row_size);
        }
    }
    if ((h.descriptor & 0x10) != 0) {
        for (std::size_t y = 0; y < height; ++y) {
            MirrorRow(bits + y * row_size, width, pixel_bytes);
        }
    }
    image = std::move(decoded);
    return true;
}

TImageFormat TgaSaveFormat(TImageFormat source) {
    switch (source) {
        case TImageFormat::ifR8G8B8:
        case TImageFormat::ifA8R8G8B8:
        case TImageFormat::ifGray8:
        case TImageFormat::ifIndex8:
            return source;
        case TImageFormat::ifX8R8G8B8:
            return TImageFormat::ifR8G8B8;
        default:
            return BytesPerPixel(source) > 0 ? EightBitColorFormat(source)
                                             : TImageFormat::ifUnknown;
    }
}

// Header, palette, the rows bottom-up and the footer, piece by piece.
bool StreamTga(const TImageData& image, TFileSink& sink) {
    if (image.Width > 0xFFFF || image.Height > 0xFFFF) {
        throw EDecodeError("TGA cannot store pictures wider or higher than 65535 pixels");
    }
    const bool indexed = image.Format == TImageFormat::ifIndex8;
    const std::size_t pixel_bytes = static_cast<std::size_t>(BytesPerPixel(image.Format));
    std::uint8_t header[HeaderSize] = {};
    header[1] = indexed ? 1 : 0;
    header[2] = indexed ? 1 : image.Format == TImageFormat::ifGray8 ? 3 : 2;
    if (indexed) {
        PutLE16(header + 5, 256);
        header[7] = 32;
    }
    PutLE16(header + 12, static_cast<std::uint32_t>(image.Width));
    PutLE16(header + 14, static_cast<std::uint32_t>(image.Height));
    header[16] = static_cast<std::uint8_t>(pixel_bytes * 8);
    header[17] = image.Format == TImageFormat::ifA8R8G8B8 ? 8 : 0;  // bottom-left origin
    // The footer marks the file as TGA 2.0 (no extension or developer area).
    constexpr std::uint8_t Footer[26] = {0,   0,   0,   0,   0,   0,   0,   0,   'T',
                                         'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N',
                                         '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
    sink.Write(std::span(header, HeaderSize));
    if (indexed) {
        std::vector<std::uint8_t> palette;
        for (const TColor32Rec& e : image.Palette) {
            palette.insert(palette.end(), {e.B, e.G, e.R, e.A});
        }
        sink.Write(palette);
    }
    const std::size_t row_size = static_cast<std::size_t>(image.Width) * pixel_bytes;
    for (std::size_t r = static_cast<std::size_t>(image.Height); r-- > 0;) {
        sink.Write(std::span(image.Bits.data() + r * row_size, row_size));
    }
    sink.Write(std::span(Footer, sizeof Footer));
    return true;
}

bool SaveTga(const TImageData& image, std::vector<std::uint8_t>& file) {
    TByteSink sink(file);
    return StreamTga(image, sink);
}

constexpr std::string_view TgaExtensions[] = {"tga"};

}  // namespace

const TFileFormat TgaFormat{.name = "Truevision Targa Image",
                            .extensions = TgaExtensions,
                            .probe = ProbeTga,
                            .load = LoadTga,
                            .save_format = TgaSaveFormat,
                            .save = SaveTga,
                            .stream = StreamTga};

}  // namespace orvel
