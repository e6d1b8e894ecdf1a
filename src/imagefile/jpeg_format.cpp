// JPEG on libjpeg(-turbo): baseline and progressive, grey and colour. One-component files load
// as ifGray8; YCbCr and RGB files as ifR8G8B8 (the library writes B, G, R directly); CMYK and
// YCCK files are turned into ifR8G8B8 as well. Saving writes baseline JPEG from ifR8G8B8 or
// ifGray8 at the quality it is given (90 through the writer table).
//
// libjpeg reports errors through its error manager, which here keeps the message and longjmps
// back to the setjmp of the one function that called the library; those functions create no C++
// object after the setjmp, and their callers turn a false result into EDecodeError.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
// clang-format off: jpeglib.h needs <cstdio> before it
#include <jerror.h>
#include <jpeglib.h>
// clang-format on

#include "imagefile/codecs.h"
#include "imagefile/formats.h"
#include "math/fpenv.h"

namespace orvel {

namespace {

// A progressive file may repeat scans without end; real encoders use a dozen or so.
constexpr int MaxProgressiveScans = 500;

struct TJpegError {
    jpeg_error_mgr pub;  // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    // Running out of data before the last row is damage; after it, only the end marker is
    // missing and the picture is complete.
    bool eof_is_fatal;
    char message[JMSG_LENGTH_MAX];
};

TJpegError& ErrorOf(j_common_ptr cinfo) {
    return *reinterpret_cast<TJpegError*>(cinfo->err);
}

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
    TJpegError& error = ErrorOf(cinfo);
    cinfo->err->format_message(cinfo, error.message);
    std::longjmp(error.jump, 1);
}

// The warnings that mean pixels were not decoded from the file: the library fills what is
// missing or unreadable with grey and goes on, so the picture would load with made-up parts.
bool IsDataMissing(int msg_code) {
    return msg_code == JWRN_JPEG_EOF || msg_code == JWRN_HIT_MARKER ||
           msg_code == JWRN_HUFF_BAD_CODE || msg_code == JWRN_MUST_RESYNC;
}

// Warnings are silent (extraneous bytes between markers, say, harm no pixel), except those for
// data that is missing or corrupt before the picture is complete.
void OnJpegMessage(j_common_ptr cinfo, int level) {
    TJpegError& error = ErrorOf(cinfo);
    if (level < 0 && IsDataMissing(cinfo->err->msg_code) && error.eof_is_fatal) {
        cinfo->err->format_message(cinfo, error.message);
        std::longjmp(error.jump, 1);
    }
}

void OnJpegProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->progressive_mode && d->input_scan_number > MaxProgressiveScans) {
            TJpegError& error = ErrorOf(cinfo);
            std::snprintf(error.message, sizeof error.message,
                          "Too many scans in a progressive JPEG file (more than %d)",
                          MaxProgressiveScans);
            std::longjmp(error.jump, 1);
        }
    }
}

void InstallErrorManager(j_common_ptr cinfo, TJpegError& error) {
    cinfo->err = jpeg_std_error(&error.pub);
    error.pub.error_exit = OnJpegError;
    error.pub.emit_message = OnJpegMessage;
    error.eof_is_fatal = true;
}

struct TJpegDecoder {
    jpeg_decompress_struct cinfo;
    TJpegError error;
    jpeg_progress_mgr progress;
};

// Safe on a struct that jpeg_create_decompress never reached: it is zero-filled then.
struct TJpegDecompressDestroyer {
    void operator()(jpeg_decompress_struct* cinfo) const { jpeg_destroy_decompress(cinfo); }
};

bool JpegReadHeader(TJpegDecoder& d, const std::uint8_t* data, std::size_t size) {
    InstallErrorManager(reinterpret_cast<j_common_ptr>(&d.cinfo), d.error);
    if (setjmp(d.error.jump)) {
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.progress.progress_monitor = OnJpegProgress;
    d.cinfo.progress = &d.progress;
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK) {
        std::snprintf(d.error.message, sizeof d.error.message, "No image in the JPEG data");
        return false;
    }
    return true;
}

// Decodes into the image rows; CMYK rows pass through `cmyk_row` (Width x 4 bytes).
bool JpegReadPixels(TJpegDecoder& d, J_COLOR_SPACE space, int components, std::uint8_t* pixels,
                    std::size_t row_size, std::uint8_t* cmyk_row) {
    if (setjmp(d.error.jump)) {
        return false;
    }
    d.cinfo.out_color_space = space;
    jpeg_start_decompress(&d.cinfo);
    const std::size_t pixel_bytes = space == JCS_GRAYSCALE ? 1 : 3;
    if (static_cast<std::size_t>(d.cinfo.output_width) * pixel_bytes != row_size ||
        d.cinfo.output_components != components) {
        std::snprintf(d.error.message, sizeof d.error.message, "Unexpected JPEG output layout");
        return false;
    }
    const bool adobe_inverted = d.cinfo.saw_Adobe_marker != 0;
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        std::uint8_t* row = pixels + static_cast<std::size_t>(d.cinfo.output_scanline) * row_size;
        JSAMPROW target = space == JCS_CMYK ? cmyk_row : row;
        if (jpeg_read_scanlines(&d.cinfo, &target, 1) != 1) {
            std::snprintf(d.error.message, sizeof d.error.message, "JPEG decoding error");
            return false;
        }
        if (space == JCS_CMYK) {
            // Files with an Adobe marker store CMYK inverted, which makes R = C x K directly.
            for (std::size_t x = 0; x < d.cinfo.output_width; ++x) {
                const std::uint8_t* s = cmyk_row + x * 4;
                unsigned c = s[0], m = s[1], ye = s[2], k = s[3];
                if (!adobe_inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    ye = 255 - ye;
                    k = 255 - k;
                }
                row[x * 3 + 0] = static_cast<std::uint8_t>((ye * k + 127) / 255);
                row[x * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
                row[x * 3 + 2] = static_cast<std::uint8_t>((c * k + 127) / 255);
            }
        }
    }
    d.error.eof_is_fatal = false;
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

struct TJpegEncoder {
    jpeg_compress_struct cinfo;
    TJpegError error;
    unsigned char* buffer;  // grown by libjpeg with malloc; ours to free
    unsigned long size;
};

struct TJpegCompressDestroyer {
    void operator()(TJpegEncoder* e) const {
        jpeg_destroy_compress(&e->cinfo);
        std::free(e->buffer);
    }
};

bool JpegCompress(TJpegEncoder& e, const TImageData& image, int quality) {
    InstallErrorManager(reinterpret_cast<j_common_ptr>(&e.cinfo), e.error);
    if (setjmp(e.error.jump)) {
        return false;
    }
    jpeg_create_compress(&e.cinfo);
    jpeg_mem_dest(&e.cinfo, &e.buffer, &e.size);
    const bool grey = image.Format == TImageFormat::ifGray8;
    e.cinfo.image_width = static_cast<JDIMENSION>(image.Width);
    e.cinfo.image_height = static_cast<JDIMENSION>(image.Height);
    e.cinfo.input_components = grey ? 1 : 3;
    e.cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    jpeg_start_compress(&e.cinfo, TRUE);
    const std::size_t row_size =
        static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(grey ? 1 : 3);
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        // The compressor only reads the rows.
        JSAMPROW row = const_cast<JSAMPROW>(
            image.Bits.data() + static_cast<std::size_t>(e.cinfo.next_scanline) * row_size);
        jpeg_write_scanlines(&e.cinfo, &row, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

}  // namespace

bool LoadJpegStream(std::span<const std::uint8_t> data, TImageData& image) {
    if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) {
        return false;
    }
    const TFpQuiet quiet;
    const auto decoder = std::make_unique<TJpegDecoder>();
    const std::unique_ptr<jpeg_decompress_struct, TJpegDecompressDestroyer> guard(&decoder->cinfo);
    if (!JpegReadHeader(*decoder, data.data(), data.size())) {
        throw EDecodeError(decoder->error.message);
    }
    const jpeg_decompress_struct& cinfo = decoder->cinfo;
    CheckDimensions(cinfo.image_width, cinfo.image_height);
    J_COLOR_SPACE space;
    int components;
    if (cinfo.num_components == 1) {
        space = JCS_GRAYSCALE;
        components = 1;
    } else if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB) {
        space = JCS_EXT_BGR;
        components = 3;
    } else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        space = JCS_CMYK;
        components = 4;
    } else {
        throw EDecodeError("Unsupported JPEG colour space");
    }
    // Before anything is allocated (the picture, and for a progressive file the library's
    // coefficients of the whole picture): every 8 x 8 block of every component takes at least
    // two bits of Huffman-coded data in a sequential file (a DC code and an end-of-block code)
    // and one in a progressive file (its DC code in the first DC scan). Arithmetic coding has no
    // such floor, so those files meet only the pixel cap.
    if (!cinfo.arith_code) {
        int h_max = 1, v_max = 1;
        for (int c = 0; c < cinfo.num_components; ++c) {
            h_max = std::max(h_max, cinfo.comp_info[c].h_samp_factor);
            v_max = std::max(v_max, cinfo.comp_info[c].v_samp_factor);
        }
        std::uint64_t blocks = 0;
        for (int c = 0; c < cinfo.num_components; ++c) {
            const auto extent = [](std::uint64_t size, int factor, int max) {
                return ((size * static_cast<std::uint64_t>(factor) + max - 1) / max + 7) / 8;
            };
            blocks += extent(cinfo.image_width, cinfo.comp_info[c].h_samp_factor, h_max) *
                      extent(cinfo.image_height, cinfo.comp_info[c].v_samp_factor, v_max);
        }
        const std::uint64_t min_bits = blocks * (cinfo.progressive_mode ? 1 : 2);
        if (static_cast<std::uint64_t>(data.size()) * 8 < min_bits) {
            throw EDecodeError("The JPEG data is too short for a picture of " +
                               std::to_string(cinfo.image_width) + "x" +
                               std::to_string(cinfo.image_height) + " pixels");
        }
    }
    TImageData decoded;
    const TImageFormat format =
        space == JCS_GRAYSCALE ? TImageFormat::ifGray8 : TImageFormat::ifR8G8B8;
    if (!NewImage(static_cast<std::int32_t>(cinfo.image_width),
                  static_cast<std::int32_t>(cinfo.image_height), format, decoded)) {
        throw EDecodeError("Cannot create the image");
    }
    const std::size_t row_size =
        static_cast<std::size_t>(decoded.Width) * static_cast<std::size_t>(BytesPerPixel(format));
    std::vector<std::uint8_t> cmyk_row(space == JCS_CMYK ? row_size / 3 * 4 : 0);
    if (!JpegReadPixels(*decoder, space, components, decoded.Bits.data(), row_size,
                        cmyk_row.data())) {
        throw EDecodeError(decoder->error.message);
    }
    image = std::move(decoded);
    return true;
}

bool SaveJpegStream(const TImageData& image, int quality, std::vector<std::uint8_t>& data) {
    if (!IsImageValid(image) ||
        (image.Format != TImageFormat::ifR8G8B8 && image.Format != TImageFormat::ifGray8)) {
        return false;
    }
    const TFpQuiet quiet;
    const auto encoder = std::make_unique<TJpegEncoder>();
    const std::unique_ptr<TJpegEncoder, TJpegCompressDestroyer> guard(encoder.get());
    if (!JpegCompress(*encoder, image, quality)) {
        throw EDecodeError(encoder->error.message);
    }
    data.assign(encoder->buffer, encoder->buffer + encoder->size);
    return true;
}

namespace {

constexpr std::string_view JpegExtensions[] = {"jpg", "jpeg", "jfif", "jpe", "jif"};

bool ProbeJpeg(std::span<const std::uint8_t> head) {
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

bool LoadJpeg(std::span<const std::uint8_t> file, TImageData& image) {
    return LoadJpegStream(file, image);
}

TImageFormat JpegSaveFormat(TImageFormat source) {
    switch (source) {
        case TImageFormat::ifGray8:
        case TImageFormat::ifA8Gray8:
        case TImageFormat::ifGray16:
        case TImageFormat::ifA16Gray16:
        case TImageFormat::ifGray32:
        case TImageFormat::ifGray64:
            return TImageFormat::ifGray8;
        default:
            // Alpha is dropped: JPEG has none.
            return BytesPerPixel(source) > 0 ? TImageFormat::ifR8G8B8 : TImageFormat::ifUnknown;
    }
}

bool SaveJpeg(const TImageData& image, std::vector<std::uint8_t>& file) {
    return SaveJpegStream(image, 90, file);
}

}  // namespace

const TFileFormat JpegFormat{"Joint Photographic Experts Group Image",
                             JpegExtensions,
                             ProbeJpeg,
                             LoadJpeg,
                             JpegSaveFormat,
                             SaveJpeg};

}  // namespace orvel
