// PNG. The common kinds (8-bit grey, RGB and RGBA, not interlaced, no palette or tRNS) are
// decoded first by our own two-stage decoder (png_rows.cpp); every other file, and any file it
// finds irregular, by libpng, which also writes. Loading keeps the stored layout as closely as
// the pixel formats allow:
//   grey of 1, 2, 4 or 8 bits       -> ifGray8 (low depths scaled to 0..255)
//   grey of 16 bits                 -> ifGray16
//   grey + alpha of 8 / 16 bits     -> ifA8Gray8 / ifA16Gray16
//   RGB of 8 / 16 bits              -> ifR8G8B8 / ifR16G16B16
//   RGBA of 8 / 16 bits             -> ifA8R8G8B8 / ifA16R16G16B16
//   palette of 1, 2, 4 or 8 bits    -> ifIndex8, tRNS alpha in the palette entries
//   grey or RGB with a tRNS colour key -> the alpha twin above, the key colour transparent
// Interlaced files are deinterlaced. Saving writes the layout of the image's format (8-bit RGB,
// RGBA, grey, palette, or 16-bit grey and colour); the writer table converts float images to
// 16-bit RGBA.
//
// libpng reports errors by longjmp: each function below that calls libpng sets its own setjmp
// and creates no C++ object after it; the caller turns a false result into EDecodeError with the
// message that the error callback kept.
#include <png.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

#include "imagefile/codecs.h"
#include "imagefile/formats.h"
#include "imagefile/png_rows.h"
#include "math/fpenv.h"

namespace orvel {

namespace {

constexpr std::size_t MessageSize = 256;

// What the libpng callbacks share with the calling code: plain data, so that it outlives a
// longjmp untouched.
struct TPngIo {
    const std::uint8_t* data = nullptr;  // reading
    std::size_t size = 0;
    std::size_t position = 0;
    std::vector<std::uint8_t>* out = nullptr;  // writing
    char message[MessageSize] = {};
};

void KeepMessage(TPngIo& io, const char* text) {
    std::snprintf(io.message, MessageSize, "%s", text != nullptr ? text : "PNG error");
}

void OnPngError(png_structp png, png_const_charp message) {
    KeepMessage(*static_cast<TPngIo*>(png_get_error_ptr(png)), message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngRead(png_structp png, png_bytep out, std::size_t length) {
    auto* io = static_cast<TPngIo*>(png_get_io_ptr(png));
    if (length > io->size - io->position) {
        png_error(png, "Unexpected end of file: the PNG data is truncated");
    }
    std::memcpy(out, io->data + io->position, length);
    io->position += length;
}

void OnPngWrite(png_structp png, png_bytep data, std::size_t length) {
    auto* io = static_cast<TPngIo*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        io->out->insert(io->out->end(), data, data + length);
    } catch (...) {
        stored = false;
    }
    if (!stored) {
        png_error(png, "Out of memory");
    }
}

void OnPngFlush(png_structp) {}

struct TPngReadDeleter {
    void operator()(png_structp png) const { png_destroy_read_struct(&png, nullptr, nullptr); }
};
struct TPngWriteDeleter {
    void operator()(png_structp png) const { png_destroy_write_struct(&png, nullptr); }
};
struct TPngInfoDeleter {
    png_structp png;
    void operator()(png_infop info) const { png_destroy_info_struct(png, &info); }
};

// Ancillary chunks that the loader has no use for are skipped unread: no memory is spent on a
// compressed text or profile chunk of a hostile file.
constexpr png_byte IgnoredChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0hIST\0pCAL\0sCAL\0";
constexpr int IgnoredChunkCount = 9;

struct TPngHeader {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    bool has_trns = false;
    int palette_size = 0;
    png_color palette[256] = {};
    int trns_count = 0;
    png_byte trns_alpha[256] = {};
    std::size_t row_bytes = 0;
};

bool PngReadHeader(png_structp png, png_infop info, TPngHeader& header) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_info(png, info);
    png_get_IHDR(png, info, &header.width, &header.height, &header.bit_depth, &header.color_type,
                 &header.interlace, nullptr, nullptr);
    png_colorp palette = nullptr;
    int palette_size = 0;
    if (header.color_type == PNG_COLOR_TYPE_PALETTE &&
        png_get_PLTE(png, info, &palette, &palette_size) != 0) {
        header.palette_size = palette_size < 256 ? palette_size : 256;
        std::memcpy(header.palette, palette,
                    static_cast<std::size_t>(header.palette_size) * sizeof(png_color));
    }
    png_bytep trns_alpha = nullptr;
    int trns_count = 0;
    png_color_16p trns_color = nullptr;
    if (png_get_tRNS(png, info, &trns_alpha, &trns_count, &trns_color) != 0) {
        header.has_trns = true;
        if (header.color_type == PNG_COLOR_TYPE_PALETTE && trns_alpha != nullptr) {
            header.trns_count = trns_count < 256 ? trns_count : 256;
            std::memcpy(header.trns_alpha, trns_alpha, static_cast<std::size_t>(header.trns_count));
        }
    }
    return true;
}

TImageFormat PngPixelFormat(const TPngHeader& h) {
    const bool wide = h.bit_depth == 16;
    switch (h.color_type) {
        case PNG_COLOR_TYPE_GRAY:
            if (h.has_trns) {
                return wide ? TImageFormat::ifA16Gray16 : TImageFormat::ifA8Gray8;
            }
            return wide ? TImageFormat::ifGray16 : TImageFormat::ifGray8;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return wide ? TImageFormat::ifA16Gray16 : TImageFormat::ifA8Gray8;
        case PNG_COLOR_TYPE_RGB:
            if (h.has_trns) {
                return wide ? TImageFormat::ifA16R16G16B16 : TImageFormat::ifA8R8G8B8;
            }
            return wide ? TImageFormat::ifR16G16B16 : TImageFormat::ifR8G8B8;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return wide ? TImageFormat::ifA16R16G16B16 : TImageFormat::ifA8R8G8B8;
        case PNG_COLOR_TYPE_PALETTE:
            return TImageFormat::ifIndex8;
        default:
            return TImageFormat::ifUnknown;
    }
}

// Sets the transformations that turn the stored rows into the pixel format's memory layout.
bool PngPrepareRows(png_structp png, png_infop info, TPngHeader& header) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    if (header.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(png);  // 1, 2 and 4-bit indices to one byte each
    } else {
        if (header.color_type == PNG_COLOR_TYPE_GRAY && header.bit_depth < 8) {
            png_set_expand_gray_1_2_4_to_8(png);
        }
        if (header.has_trns) {
            png_set_tRNS_to_alpha(png);
        }
        if ((header.color_type & PNG_COLOR_MASK_COLOR) != 0) {
            png_set_bgr(png);
        }
        if (header.bit_depth == 16 && std::endian::native == std::endian::little) {
            png_set_swap(png);
        }
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.row_bytes = png_get_rowbytes(png, info);
    return true;
}

bool PngReadRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    return true;
}

struct TPngLayout {
    int color_type = 0;
    int bit_depth = 8;
    bool bgr = false;
    bool strip_filler = false;
};

bool PngLayoutOf(TImageFormat format, TPngLayout& layout) {
    switch (format) {
        case TImageFormat::ifR8G8B8:
            layout = {PNG_COLOR_TYPE_RGB, 8, true, false};
            return true;
        case TImageFormat::ifX8R8G8B8:
            layout = {PNG_COLOR_TYPE_RGB, 8, true, true};
            return true;
        case TImageFormat::ifA8R8G8B8:
            layout = {PNG_COLOR_TYPE_RGBA, 8, true, false};
            return true;
        case TImageFormat::ifGray8:
            layout = {PNG_COLOR_TYPE_GRAY, 8, false, false};
            return true;
        case TImageFormat::ifA8Gray8:
            layout = {PNG_COLOR_TYPE_GA, 8, false, false};
            return true;
        case TImageFormat::ifIndex8:
            layout = {PNG_COLOR_TYPE_PALETTE, 8, false, false};
            return true;
        case TImageFormat::ifGray16:
            layout = {PNG_COLOR_TYPE_GRAY, 16, false, false};
            return true;
        case TImageFormat::ifA16Gray16:
            layout = {PNG_COLOR_TYPE_GA, 16, false, false};
            return true;
        case TImageFormat::ifR16G16B16:
            layout = {PNG_COLOR_TYPE_RGB, 16, true, false};
            return true;
        case TImageFormat::ifB16G16R16:
            layout = {PNG_COLOR_TYPE_RGB, 16, false, false};
            return true;
        case TImageFormat::ifA16R16G16B16:
            layout = {PNG_COLOR_TYPE_RGBA, 16, true, false};
            return true;
        case TImageFormat::ifA16B16G16R16:
            layout = {PNG_COLOR_TYPE_RGBA, 16, false, false};
            return true;
        default:
            return false;
    }
}

struct TPngWriteSettings {
    png_uint_32 width = 0, height = 0;
    TPngLayout layout;
    int palette_size = 0;
    png_color palette[256] = {};
    int trns_count = 0;
    png_byte trns_alpha[256] = {};
};

bool PngWriteAll(png_structp png, png_infop info, const TPngWriteSettings& s, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_IHDR(png, info, s.width, s.height, s.layout.bit_depth, s.layout.color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (s.layout.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, s.palette, s.palette_size);
        if (s.trns_count > 0) {
            png_set_tRNS(png, info, s.trns_alpha, s.trns_count, nullptr);
        }
    }
    // zlib level 3 with the Paeth filter on every row: on a 4096 x 2048 rendered sky this
    // writes five to seven times faster than libpng's defaults (level 6, filter chosen per row)
    // and the file is no larger for photographic content; smooth gradients grow by a few
    // hundred kilobytes at most. Palette rows stay unfiltered, as filters do not help indices.
    png_set_compression_level(png, 3);
    if (s.layout.color_type != PNG_COLOR_TYPE_PALETTE) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    }
    png_write_info(png, info);
    if (s.layout.bgr) {
        png_set_bgr(png);
    }
    if (s.layout.strip_filler) {
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    if (s.layout.bit_depth == 16 && std::endian::native == std::endian::little) {
        png_set_swap(png);
    }
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool LoadPngStream(std::span<const std::uint8_t> data, TImageData& image) {
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) {
        return false;
    }
    const TFpQuiet quiet;
    TPngIo io;
    io.data = data.data();
    io.size = data.size();
    const std::unique_ptr<png_struct, TPngReadDeleter> png(
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, OnPngError, OnPngWarning));
    if (!png) {
        throw EDecodeError("Cannot create the PNG decoder");
    }
    const std::unique_ptr<png_info, TPngInfoDeleter> info(png_create_info_struct(png.get()),
                                                          TPngInfoDeleter{png.get()});
    if (!info) {
        throw EDecodeError("Cannot create the PNG decoder");
    }
    png_set_read_fn(png.get(), &io, OnPngRead);
    png_set_keep_unknown_chunks(png.get(), PNG_HANDLE_CHUNK_NEVER, IgnoredChunks,
                                IgnoredChunkCount);

    const auto header = std::make_unique<TPngHeader>();
    if (!PngReadHeader(png.get(), info.get(), *header)) {
        throw EDecodeError(io.message);
    }
    CheckDimensions(header->width, header->height);
    // Nothing is allocated for a picture the stream could not fill: its pixels take
    // width x height x bits per pixel, and deflate expands at most 1032 to 1 (the chunks' own
    // bytes only make the bound looser).
    const int channels = header->color_type == PNG_COLOR_TYPE_RGB          ? 3
                         : header->color_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : header->color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                           : 1;
    const std::uint64_t pixel_bits = static_cast<std::uint64_t>(header->width) * header->height *
                                     static_cast<std::uint64_t>(channels * header->bit_depth);
    if (static_cast<std::uint64_t>(data.size()) * 1032 + 64 < pixel_bits / 8) {
        throw EDecodeError("Not enough image data: " + std::to_string(data.size()) +
                           " bytes cannot hold a picture of " + std::to_string(header->width) +
                           "x" + std::to_string(header->height) + " pixels");
    }
    const TImageFormat format = PngPixelFormat(*header);
    if (format == TImageFormat::ifUnknown) {
        throw EDecodeError("Unsupported PNG colour type");
    }
    if (!PngPrepareRows(png.get(), info.get(), *header)) {
        throw EDecodeError(io.message);
    }
    TImageData decoded;
    if (!NewImage(static_cast<std::int32_t>(header->width),
                  static_cast<std::int32_t>(header->height), format, decoded)) {
        throw EDecodeError("Cannot create the image");
    }
    const std::size_t row_size =
        static_cast<std::size_t>(decoded.Width) * static_cast<std::size_t>(BytesPerPixel(format));
    if (header->row_bytes != row_size) {
        throw EDecodeError("Unexpected PNG row layout");
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(decoded.Height));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = decoded.Bits.data() + y * row_size;
    }
    if (!PngReadRows(png.get(), rows.data())) {
        throw EDecodeError(io.message);
    }
    if (format == TImageFormat::ifIndex8) {
        // Indices past the stored palette read as opaque black.
        for (int i = 0; i < 256; ++i) {
            TColor32Rec& e = decoded.Palette[static_cast<std::size_t>(i)];
            if (i < header->palette_size) {
                e.R = header->palette[i].red;
                e.G = header->palette[i].green;
                e.B = header->palette[i].blue;
            }
            e.A = i < header->trns_count ? header->trns_alpha[i] : 255;
        }
    }
    image = std::move(decoded);
    return true;
}

bool SavePngStream(const TImageData& image, std::vector<std::uint8_t>& data) {
    const auto settings = std::make_unique<TPngWriteSettings>();
    if (!IsImageValid(image) || !PngLayoutOf(image.Format, settings->layout)) {
        return false;
    }
    const TFpQuiet quiet;
    settings->width = static_cast<png_uint_32>(image.Width);
    settings->height = static_cast<png_uint_32>(image.Height);
    if (image.Format == TImageFormat::ifIndex8) {
        // Only the entries up to the highest index in use are stored, and tRNS only up to the
        // last entry that is not opaque.
        int used = 1;
        for (const std::uint8_t index : image.Bits) {
            if (index >= used) {
                used = index + 1;
            }
        }
        settings->palette_size = used;
        for (int i = 0; i < used; ++i) {
            const TColor32Rec& e = image.Palette[static_cast<std::size_t>(i)];
            settings->palette[i] = png_color{e.R, e.G, e.B};
            settings->trns_alpha[i] = e.A;
            if (e.A != 255) {
                settings->trns_count = i + 1;
            }
        }
    }
    TPngIo io;
    std::vector<std::uint8_t> encoded;
    encoded.reserve(image.Size / 2 + 1024);
    io.out = &encoded;
    const std::unique_ptr<png_struct, TPngWriteDeleter> png(
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, OnPngError, OnPngWarning));
    if (!png) {
        throw EDecodeError("Cannot create the PNG encoder");
    }
    const std::unique_ptr<png_info, TPngInfoDeleter> info(png_create_info_struct(png.get()),
                                                          TPngInfoDeleter{png.get()});
    if (!info) {
        throw EDecodeError("Cannot create the PNG encoder");
    }
    png_set_write_fn(png.get(), &io, OnPngWrite, OnPngFlush);
    const std::size_t row_size = static_cast<std::size_t>(image.Width) *
                                 static_cast<std::size_t>(BytesPerPixel(image.Format));
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.Height));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        // libpng copies each row before transforming it: the image is only read.
        rows[y] = const_cast<png_bytep>(image.Bits.data() + y * row_size);
    }
    if (!PngWriteAll(png.get(), info.get(), *settings, rows.data())) {
        throw EDecodeError(io.message);
    }
    data = std::move(encoded);
    return true;
}

namespace {

constexpr std::string_view PngExtensions[] = {"png"};

bool ProbePng(std::span<const std::uint8_t> head) {
    return head.size() >= 8 && png_sig_cmp(head.data(), 0, 8) == 0;
}

// The common kinds by our own two-stage decoder, everything else (and anything it finds
// irregular) by libpng.
bool LoadPngWithPool(std::span<const std::uint8_t> file, TThreadPool* pool, TImageData& image) {
    return LoadPlainPng(file, pool, image) || LoadPngStream(file, image);
}

bool LoadPng(std::span<const std::uint8_t> file, TImageData& image) {
    return LoadPngWithPool(file, nullptr, image);
}

TImageFormat PngSaveFormat(TImageFormat source) {
    TPngLayout layout;
    if (PngLayoutOf(source, layout)) {
        return source;
    }
    if (IsFloatFormat(source)) {
        return TImageFormat::ifA16B16G16R16;
    }
    switch (source) {
        case TImageFormat::ifGray32:
        case TImageFormat::ifGray64:
            return TImageFormat::ifGray16;
        case TImageFormat::ifUnknown:
        case TImageFormat::ifDefault:
            return TImageFormat::ifUnknown;
        default:
            return BytesPerPixel(source) > 0 ? EightBitColorFormat(source)
                                             : TImageFormat::ifUnknown;
    }
}

bool SavePng(const TImageData& image, std::vector<std::uint8_t>& file) {
    return SavePngStream(image, file);
}

}  // namespace

const TFileFormat PngFormat{"Portable Network Graphics",
                            PngExtensions,
                            ProbePng,
                            LoadPng,
                            PngSaveFormat,
                            SavePng,
                            LoadPngWithPool};

}  // namespace orvel
