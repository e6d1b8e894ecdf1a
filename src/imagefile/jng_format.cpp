// JPEG Network Graphics: JPEG colour data (JDAT) with an optional alpha channel compressed as
// PNG image data (IDAT) or as a greyscale JPEG (JDAA). Loaded as ifGray8, ifA8Gray8, ifR8G8B8
// or ifA8R8G8B8; written with baseline JPEG colour at quality 90 and lossless 8-bit alpha.
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "imagefile/chunks.h"
#include "imagefile/codecs.h"
#include "imagefile/formats.h"

namespace orvel {

namespace {

// Quality passed to the JPEG encoder for the colour stream of every saved file.
constexpr int JpegQuality = 90;

bool ProbeJng(std::span<const std::uint8_t> head) {
    return StartsWith(head, JngSignature);
}

// Fields of the 16-byte JHDR chunk. Bytes 10 and 11 (JPEG compression method and interlace) are
// only checked by ReadHeader, not kept here.
struct TJngHeader {
    std::uint32_t width = 0, height = 0;
    int color_type = 0;  // 8 grey, 10 colour, 12 grey and alpha, 14 colour and alpha
    int sample_depth = 0;
    int alpha_depth = 0;
    int alpha_compression = 0;  // 0: PNG image data, 8: JPEG
    int alpha_filter = 0;
    int alpha_interlace = 0;
};

// Parses and checks a JHDR payload, throwing EDecodeError unless it is exactly 16 bytes. The
// colour type must be 8, 10, 12 or 14, and the sample depth 8, 12 or 20. Byte 10 must be 8 and
// byte 11 must be 0 or 8. The alpha fields are checked only for types 12 and 14: PNG alpha (0)
// allows depths 1, 2, 4, 8 or 16, and JPEG alpha (8) allows depth 8 only.
TJngHeader ReadHeader(const TChunk& chunk) {
    const auto& d = chunk.data;
    if (d.size() != 16) {
        throw EDecodeError("Error when reading JHDR chunk data. File may be corrupted.");
    }
    TJngHeader h;
    h.width = ReadBigEndian32(d, 0);
    h.height = ReadBigEndian32(d, 4);
    h.color_type = d[8];
    h.sample_depth = d[9];
    h.alpha_depth = d[12];
    h.alpha_compression = d[13];
    h.alpha_filter = d[14];
    h.alpha_interlace = d[15];
    const bool has_alpha = h.color_type == 12 || h.color_type == 14;
    const bool valid = (h.color_type == 8 || h.color_type == 10 || has_alpha) &&
                       (h.sample_depth == 8 || h.sample_depth == 12 || h.sample_depth == 20) &&
                       d[10] == 8 && (d[11] == 0 || d[11] == 8) &&
                       (!has_alpha ||
                        (h.alpha_compression == 0 &&
                         (h.alpha_depth == 1 || h.alpha_depth == 2 || h.alpha_depth == 4 ||
                          h.alpha_depth == 8 || h.alpha_depth == 16)) ||
                        (h.alpha_compression == 8 && h.alpha_depth == 8));
    if (!valid) {
        throw EDecodeError("Error when reading JHDR chunk data. File may be corrupted.");
    }
    CheckDimensions(h.width, h.height);
    return h;
}

// The stored alpha as a byte, through the library's float read: a 16-bit sample rounds the way
// every other 16-to-8-bit conversion of the library does.
std::uint8_t AlphaByte(const TImageData& alpha, std::int32_t x, std::int32_t y) {
    const float value = GetPixelFP(alpha, x, y).R;
    const float scaled = std::clamp(value, 0.0f, 1.0f) * 65535.0f;
    // Dividing by 257 maps 0..65535 onto 0..255. For example, 0.5 gives 32767.5 + 0.5 = 32768, and
    // 32768 / 257 = 127; 1.0 gives 65535 / 257 = 255.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(scaled + 0.5f) / 257u);
}

// Returns false for a missing signature or when the JPEG decoder rejects the colour stream. It
// throws EDecodeError for a bad JHDR, a missing IEND, no JDAT, or colour or alpha data that
// disagrees with the header. Chunks are gathered in one pass, and the alpha is then merged into a
// new image.
bool LoadJng(std::span<const std::uint8_t> file, TImageData& image) {
    if (!ProbeJng(file)) {
        return false;
    }
    // Chunks are read from just past the signature, and JHDR must be the first.
    TChunkReader reader(file, sizeof JngSignature);
    TChunk chunk;
    if (!reader.Next(chunk) || !chunk.Is("JHDR")) {
        throw EDecodeError("Error when reading JHDR chunk data. File may be corrupted.");
    }
    const TJngHeader header = ReadHeader(chunk);
    const bool has_alpha = header.color_type == 12 || header.color_type == 14;

    // The alpha image data, wrapped as a greyscale PNG stream whose IHDR repeats the JHDR's
    // alpha fields.
    std::vector<std::uint8_t> alpha_png(std::begin(PngSignature), std::end(PngSignature));
    {
        // Only the alpha depth, filter and interlace come from JHDR; colour type 0 and compression
        // 0 are fixed. The PNG decoder therefore sees a plain greyscale image of the JNG's size.
        std::vector<std::uint8_t> ihdr;
        AppendBigEndian32(ihdr, header.width);
        AppendBigEndian32(ihdr, header.height);
        ihdr.push_back(static_cast<std::uint8_t>(header.alpha_depth));
        ihdr.push_back(0);  // greyscale
        ihdr.push_back(0);  // deflate
        ihdr.push_back(static_cast<std::uint8_t>(header.alpha_filter));
        ihdr.push_back(static_cast<std::uint8_t>(header.alpha_interlace));
        AppendChunk(alpha_png, "IHDR", ihdr);
    }
    std::vector<std::uint8_t> jpeg, alpha_jpeg;
    bool have_idat = false;
    bool separated = false;  // after JSEP come the 12-bit JDATs of a depth-20 file
    bool ended = false;
    // Unknown chunks are skipped. Reading stops at IEND, so anything after it is ignored.
    while (!ended && reader.Next(chunk)) {
        if (chunk.Is("JDAT")) {
            if (!separated) {
                // JDAT payloads are joined into one JPEG stream. JDATs after JSEP are dropped, so
                // a depth-20 file yields only its 8-bit JPEG.
                jpeg.insert(jpeg.end(), chunk.data.begin(), chunk.data.end());
            }
        } else if (chunk.Is("JSEP")) {
            separated = true;
        } else if (chunk.Is("IDAT")) {
            // The whole chunk (framing included) is copied, so the IDATs form valid chunks of the
            // wrapped PNG stream.
            alpha_png.insert(alpha_png.end(), chunk.whole.begin(), chunk.whole.end());
            have_idat = true;
        } else if (chunk.Is("JDAA")) {
            alpha_jpeg.insert(alpha_jpeg.end(), chunk.data.begin(), chunk.data.end());
        } else if (chunk.Is("IEND")) {
            ended = true;
        }
    }
    if (!ended || jpeg.empty()) {
        throw EDecodeError("Error when reading JNG data. File may be corrupted.");
    }
    TImageData color;
    if (!LoadJpegStream(jpeg, color)) {
        return false;
    }
    // The merge below assumes tightly packed 1- or 3-byte pixels of the header's size, so any
    // other decoded format is rejected.
    if (color.Width != static_cast<std::int32_t>(header.width) ||
        color.Height != static_cast<std::int32_t>(header.height) ||
        (color.Format != TImageFormat::ifGray8 && color.Format != TImageFormat::ifR8G8B8)) {
        throw EDecodeError("JNG colour data does not match its header");
    }
    if (!has_alpha) {
        image = std::move(color);
        return true;
    }
    TImageData alpha;
    bool alpha_loaded = false;
    // The stream is only finished with IEND here, once it is known to be needed.
    if (header.alpha_compression == 0 && have_idat) {
        AppendChunk(alpha_png, "IEND", {});
        alpha_loaded = LoadPngStream(alpha_png, alpha);
    } else if (header.alpha_compression == 8 && !alpha_jpeg.empty()) {
        alpha_loaded = LoadJpegStream(alpha_jpeg, alpha);
    }
    if (!alpha_loaded || alpha.Width != color.Width || alpha.Height != color.Height) {
        throw EDecodeError("JNG alpha channel is missing or does not match its header");
    }
    const bool grey = color.Format == TImageFormat::ifGray8;
    TImageData result;
    if (!NewImage(color.Width, color.Height,
                  grey ? TImageFormat::ifA8Gray8 : TImageFormat::ifA8R8G8B8, result)) {
        return false;
    }
    // Each pixel's colour bytes are copied first, then its alpha byte. ifR8G8B8 stores B, G, R and
    // ifA8R8G8B8 stores B, G, R, A, so alpha lands at offset 3, or at offset 1 after a grey byte.
    // One index i serves every row, because rows have no padding.
    const std::size_t color_step = grey ? 1 : 3;
    const std::size_t result_step = grey ? 2 : 4;
    std::size_t i = 0;
    for (std::int32_t y = 0; y < color.Height; ++y) {
        for (std::int32_t x = 0; x < color.Width; ++x, ++i) {
            std::copy_n(color.Bits.begin() + static_cast<std::ptrdiff_t>(i * color_step),
                        color_step,
                        result.Bits.begin() + static_cast<std::ptrdiff_t>(i * result_step));
            result.Bits[i * result_step + color_step] = AlphaByte(alpha, x, y);
        }
    }
    image = std::move(result);
    return true;
}

// Gray8, A8Gray8 and R8G8B8 are stored as they are. Every other format, ifA8R8G8B8 included, maps
// to ifA8R8G8B8, so SaveJng accepts exactly these four.
TImageFormat JngSaveFormat(TImageFormat source) {
    switch (source) {
        case TImageFormat::ifGray8:
        case TImageFormat::ifA8Gray8:
        case TImageFormat::ifR8G8B8:
            return source;
        default:
            return TImageFormat::ifA8R8G8B8;
    }
}

// Alpha rows as PNG image data: 8-bit greyscale, each row with filter type 0, deflated.
bool CompressAlpha(const TImageData& image, std::size_t step, std::vector<std::uint8_t>& out) {
    // Each row becomes one filter byte (0) followed by the width's alpha bytes. A 3 x 2 image
    // gives 2 * (3 + 1) = 8 raw bytes. The alpha is the last byte of each pixel: byte 3 of
    // ifA8R8G8B8, byte 1 of ifA8Gray8.
    const auto width = static_cast<std::size_t>(image.Width);
    std::vector<std::uint8_t> raw;
    raw.reserve((width + 1) * static_cast<std::size_t>(image.Height));
    for (std::size_t i = 0, y = 0; y < static_cast<std::size_t>(image.Height); ++y) {
        raw.push_back(0);
        for (std::size_t x = 0; x < width; ++x, ++i) {
            raw.push_back(image.Bits[i * step + step - 1]);
        }
    }
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
        return false;
    }
    // deflateEnd runs on every return after a successful deflateInit.
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, &deflateEnd);
    std::vector<std::uint8_t> buffer(1 << 16);
    std::size_t at = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // avail_in is a uInt, so input is fed in pieces of at most 2^30 bytes. Z_FINISH is sent
        // only with the last piece.
        const std::size_t piece = std::min<std::size_t>(raw.size() - at, 1u << 30);
        z.next_in = raw.data() + at;
        z.avail_in = static_cast<uInt>(piece);
        const bool last = at + piece == raw.size();
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) {
                return false;
            }
            out.insert(out.end(), buffer.data(), z.next_out);
        } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
        at += piece;
    }
    return true;
}

// Splits data into chunks of at most 1 MiB; a 2.5 MiB JPEG becomes chunks of 1, 1 and 0.5 MiB.
// Empty data writes no chunk, so an image without alpha gets no IDAT. The loader joins JDAT
// payloads, so the split does not change the stream.
void AppendPieces(std::vector<std::uint8_t>& out, const char* type,
                  const std::vector<std::uint8_t>& data) {
    constexpr std::size_t Piece = std::size_t{1} << 20;
    for (std::size_t at = 0; at < data.size(); at += Piece) {
        AppendChunk(out, type, std::span(data).subspan(at, std::min(Piece, data.size() - at)));
    }
}

// Returns false, leaving file unchanged, for formats JngSaveFormat would convert, empty sizes, or
// a failing encoder or deflate. The file written has JHDR, JDAT chunks, IDAT chunks for alpha, and
// IEND.
bool SaveJng(const TImageData& image, std::vector<std::uint8_t>& file) {
    const bool has_alpha =
        image.Format == TImageFormat::ifA8R8G8B8 || image.Format == TImageFormat::ifA8Gray8;
    const bool grey =
        image.Format == TImageFormat::ifGray8 || image.Format == TImageFormat::ifA8Gray8;
    if (JngSaveFormat(image.Format) != image.Format || image.Width < 1 || image.Height < 1) {
        return false;
    }
    // The colour part without alpha, for the JPEG encoder.
    TImageData color;
    const TImageData* jpeg_source = &image;
    const std::size_t step = static_cast<std::size_t>(BytesPerPixel(image.Format));
    if (has_alpha) {
        if (!NewImage(image.Width, image.Height,
                      grey ? TImageFormat::ifGray8 : TImageFormat::ifR8G8B8, color)) {
            return false;
        }
        // Copies the leading colour bytes of each pixel (B, G, R, or the grey byte) into a
        // separate image, because the JPEG encoder takes no alpha.
        const std::size_t color_step = step - 1;
        for (std::size_t i = 0; i * color_step < color.Bits.size(); ++i) {
            std::copy_n(image.Bits.begin() + static_cast<std::ptrdiff_t>(i * step), color_step,
                        color.Bits.begin() + static_cast<std::ptrdiff_t>(i * color_step));
        }
        jpeg_source = &color;
    }
    std::vector<std::uint8_t> jpeg;
    if (!SaveJpegStream(*jpeg_source, JpegQuality, jpeg)) {
        return false;
    }
    std::vector<std::uint8_t> alpha;
    if (has_alpha && !CompressAlpha(image, step, alpha)) {
        return false;
    }
    std::vector<std::uint8_t> header;
    AppendBigEndian32(header, static_cast<std::uint32_t>(image.Width));
    AppendBigEndian32(header, static_cast<std::uint32_t>(image.Height));
    // Colour types are 8 grey or 10 colour, plus 4 with alpha, giving 12 or 14. These match the
    // values ReadHeader accepts.
    header.push_back(static_cast<std::uint8_t>((grey ? 8 : 10) + (has_alpha ? 4 : 0)));
    header.push_back(8);                     // JPEG sample depth
    header.push_back(8);                     // baseline JPEG
    header.push_back(0);                     // sequential
    header.push_back(has_alpha ? 8 : 0);     // alpha sample depth
    header.insert(header.end(), {0, 0, 0});  // alpha as PNG image data, filter 0, no interlace
    std::vector<std::uint8_t> out(std::begin(JngSignature), std::end(JngSignature));
    AppendChunk(out, "JHDR", header);
    AppendPieces(out, "JDAT", jpeg);
    AppendPieces(out, "IDAT", alpha);
    AppendChunk(out, "IEND", {});
    file = std::move(out);
    return true;
}

constexpr std::string_view JngExtensions[] = {"jng"};

}  // namespace

// Registers the codec under the extension "jng", with probe, loader, save-format choice and
// writer.
extern const TFileFormat JngFormat{"JPEG Network Graphics", JngExtensions, &ProbeJng, &LoadJng,
                                   &JngSaveFormat,          &SaveJng};

}  // namespace orvel
