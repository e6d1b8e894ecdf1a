// The portable maps: PBM, PGM and PPM (binary and plain text), PAM and PFM; one row each.
// Loading maps the file's samples to the pixel format that holds them:
//   PBM (P1, P4)                      -> ifGray8, 1 (black) as 0 and 0 (white) as 255
//   PGM (P2, P5), maxval up to 255    -> ifGray8; above 255 -> ifGray16
//   PPM (P3, P6), maxval up to 255    -> ifR8G8B8; above 255 -> ifR16G16B16
//   PAM (P7) by tuple type (or, for other tuple types, by depth 1 to 4):
//     GRAYSCALE, BLACKANDWHITE        -> ifGray8 / ifGray16
//     GRAYSCALE_ALPHA, BLACKANDWHITE_ALPHA -> ifA8Gray8 / ifA16Gray16
//     RGB                             -> ifR8G8B8 / ifR16G16B16
//     RGB_ALPHA                       -> ifA8R8G8B8 / ifA16R16G16B16
//   PFM "PF" / "Pf"                   -> ifA32B32G32R32F (alpha 1) / ifR32F, either byte order,
//                                        rows stored bottom row first
// A maxval other than 255 or 65535 is rescaled to the full 8 or 16 bits with rounding; a sample
// above maxval counts as maxval. Only the first image of a file is read.
// Saving writes binary files: PGM and PPM with maxval 255 or 65535, PAM with the tuple type of
// the format, PFM little-endian with the bottom row first. PBM is read only.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "imagefile/byte_order.h"
#include "imagefile/formats.h"

namespace orvel {

namespace {

// The six ASCII white-space bytes. Header numbers, plain samples and the PFM scale all end at any
// one of them.
bool IsBlank(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Where each channel of a file's tuple goes in the pixel: samples of `sample_bytes` bytes, the
// file's channel c stored at sample slot[c] of the pixel (PPM's R, G, B land as B, G, R).
struct TPnmLayout {
    // Samples per tuple in the file, 1 to 4.
    int channels = 0;
    // 1 for maxval up to 255, 2 above it; 16-bit samples sit at byte offset 2 * slot in the pixel.
    int sample_bytes = 1;
    int slot[4] = {};
    // Written after TUPLTYPE when saving a PAM file.
    const char* tuple_type = "";
};

// Fills the layout of the eight formats that hold a portable map's samples one for one, and
// returns false for any other. Loading only asks for formats that FormatFor returns, so it is
// always true there. Saving uses the false result to turn a format away. For example, ifR8G8B8 has
// slots {2, 1, 0}: the file's first sample (R) goes to pixel byte 2, and B, the third, goes to
// byte 0.
bool LayoutOf(TImageFormat format, TPnmLayout& layout) {
    switch (format) {
        case TImageFormat::ifGray8:
            layout = {1, 1, {0}, "GRAYSCALE"};
            return true;
        case TImageFormat::ifA8Gray8:
            layout = {2, 1, {0, 1}, "GRAYSCALE_ALPHA"};
            return true;
        case TImageFormat::ifR8G8B8:
            layout = {3, 1, {2, 1, 0}, "RGB"};
            return true;
        case TImageFormat::ifA8R8G8B8:
            layout = {4, 1, {2, 1, 0, 3}, "RGB_ALPHA"};
            return true;
        case TImageFormat::ifGray16:
            layout = {1, 2, {0}, "GRAYSCALE"};
            return true;
        case TImageFormat::ifA16Gray16:
            layout = {2, 2, {0, 1}, "GRAYSCALE_ALPHA"};
            return true;
        case TImageFormat::ifR16G16B16:
            layout = {3, 2, {2, 1, 0}, "RGB"};
            return true;
        case TImageFormat::ifA16R16G16B16:
            layout = {4, 2, {2, 1, 0, 3}, "RGB_ALPHA"};
            return true;
        default:
            return false;
    }
}

// Callers pass 1 to 4 channels, so anything above 3 means 4. Any maxval from 256 up picks the
// 16-bit format, so maxval 256 already takes two bytes per sample.
TImageFormat FormatFor(int channels, std::uint32_t maxval) {
    const bool wide = maxval > 255;
    switch (channels) {
        case 1:
            return wide ? TImageFormat::ifGray16 : TImageFormat::ifGray8;
        case 2:
            return wide ? TImageFormat::ifA16Gray16 : TImageFormat::ifA8Gray8;
        case 3:
            return wide ? TImageFormat::ifR16G16B16 : TImageFormat::ifR8G8B8;
        default:
            return wide ? TImageFormat::ifA16R16G16B16 : TImageFormat::ifA8R8G8B8;
    }
}

// Thrown wherever the data ends before a header field or the samples are complete.
[[noreturn]] void Truncated() {
    throw EDecodeError("Unexpected end of file: the pixel data is truncated");
}

// A cursor over a portable map's header and plain-text samples.
class TPnmText {
public:
    // `pos` is the offset just past the magic: 2 for P1 to P6 and PF/Pf, 3 for P7.
    TPnmText(std::span<const std::uint8_t> data, std::size_t pos) : data_(data), pos_(pos) {}

    std::size_t Position() const { return pos_; }

    // A comment runs from '#' up to, not including, the end of line. The next pass then skips that
    // end of line as a blank. The loop stops at the first other byte or at the end of the data.
    void SkipBlanksAndComments() {
        while (pos_ < data_.size()) {
            if (data_[pos_] == '#') {
                while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') {
                    ++pos_;
                }
            } else if (IsBlank(data_[pos_])) {
                ++pos_;
            } else {
                return;
            }
        }
    }

    // A decimal number in 0..limit that ends at a blank, a comment or the end of the data.
    std::uint32_t Number(std::uint32_t limit, const char* what) {
        SkipBlanksAndComments();
        const std::size_t start = pos_;
        std::uint64_t value = 0;
        while (pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '9') {
            value = value * 10 + (data_[pos_] - '0');
            if (value > limit) {
                throw EDecodeError(std::string("Invalid ") + what + " in the file");
            }
            ++pos_;
        }
        // No digit at the cursor: at the end of the data the file counts as truncated, otherwise
        // the field is invalid.
        if (pos_ == start) {
            if (pos_ >= data_.size()) {
                Truncated();
            }
            throw EDecodeError(std::string("Invalid ") + what + " in the file");
        }
        // A number must be followed by a blank, a '#' or the end, so "12x" is rejected rather than
        // read as 12.
        if (pos_ < data_.size() && !IsBlank(data_[pos_]) && data_[pos_] != '#') {
            throw EDecodeError(std::string("Invalid ") + what + " in the file");
        }
        return static_cast<std::uint32_t>(value);
    }

    // A plain PBM sample: one digit, with or without blanks around it.
    std::uint32_t Bit() {
        SkipBlanksAndComments();
        if (pos_ >= data_.size()) {
            Truncated();
        }
        const std::uint8_t c = data_[pos_++];
        if (c != '0' && c != '1') {
            throw EDecodeError("Invalid sample in the file");
        }
        return c - '0';
    }

    // The text up to the next blank.
    std::string Token() {
        SkipBlanksAndComments();
        std::string token;
        while (pos_ < data_.size() && !IsBlank(data_[pos_]) && token.size() < 64) {
            token += static_cast<char>(data_[pos_++]);
        }
        return token;
    }

    // The single blank that separates a binary header from the raster.
    void EndOfHeader() {
        if (pos_ >= data_.size() || !IsBlank(data_[pos_])) {
            throw EDecodeError("Invalid header: no blank before the pixel data");
        }
        ++pos_;
    }

    // The next header line of a PAM file, without its end of line.
    std::string Line() {
        std::string line;
        while (pos_ < data_.size() && data_[pos_] != '\n') {
            if (line.size() < 256) {
                line += static_cast<char>(data_[pos_]);
            }
            ++pos_;
        }
        if (pos_ >= data_.size()) {
            throw EDecodeError("Unexpected end of file in the PAM header");
        }
        ++pos_;
        return line;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_;
};

// The largest int32: after these limits the casts to the int32 that NewImage takes keep the value.
constexpr std::uint32_t MaxDimension = 0x7FFFFFFF;

// Brings a sample of 0..maxval to 0..255 or 0..65535.
std::uint32_t Rescale(std::uint32_t value, std::uint32_t maxval, std::uint32_t target) {
    value = std::min(value, maxval);
    if (maxval == target) {
        return value;
    }
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(value) * target + maxval / 2) /
                                      maxval);
}

// A 16-bit sample is copied in host byte order; the file's big-endian order has already been
// undone by the caller.
void StoreSample(std::uint8_t* pixel, const TPnmLayout& layout, int channel, std::uint32_t value) {
    if (layout.sample_bytes == 1) {
        pixel[layout.slot[channel]] = static_cast<std::uint8_t>(value);
    } else {
        const auto word = static_cast<std::uint16_t>(value);
        std::memcpy(pixel + 2 * layout.slot[channel], &word, 2);
    }
}

// Reads width x height tuples of `channels` samples, binary or plain, into a new image. The
// data's length is checked before the image is allocated: a short file never claims a huge
// picture.
void ReadSamples(std::span<const std::uint8_t> file, TPnmText& text, bool plain,
                 std::uint32_t width, std::uint32_t height, int channels, std::uint32_t maxval,
                 TImageData& decoded) {
    // The dimensions are checked first, so the products below are taken only for sizes
    // CheckDimensions accepts.
    CheckDimensions(width, height);
    const std::size_t count = static_cast<std::size_t>(width) * height;
    const std::size_t samples = count * static_cast<std::size_t>(channels);
    const std::size_t in_bytes = maxval > 255 ? 2 : 1;
    // The cursor never passes the end of the data, so this cannot wrap.
    const std::size_t remaining = file.size() - text.Position();
    // A plain sample takes a digit and a blank at least.
    if (plain ? remaining < samples * 2 - 1 : remaining / in_bytes < samples) {
        Truncated();
    }
    const TImageFormat format = FormatFor(channels, maxval);
    TPnmLayout layout;
    // FormatFor only returns formats that LayoutOf knows, so the result is not checked.
    LayoutOf(format, layout);
    if (!NewImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), format,
                  decoded)) {
        throw EDecodeError("Cannot create the image");
    }
    const std::uint32_t target = layout.sample_bytes == 1 ? 255 : 65535;
    const std::size_t pixel_bytes = static_cast<std::size_t>(BytesPerPixel(format));
    std::uint8_t* out = decoded.Bits.data();
    if (plain) {
        for (std::size_t i = 0; i < count; ++i, out += pixel_bytes) {
            for (int c = 0; c < channels; ++c) {
                // A plain sample may be anything up to 65535 whatever maxval is; Rescale clamps
                // values above maxval.
                StoreSample(out, layout, c, Rescale(text.Number(65535, "sample"), maxval, target));
            }
        }
        return;
    }
    const std::uint8_t* in = file.data() + text.Position();
    for (std::size_t i = 0; i < count; ++i, out += pixel_bytes) {
        for (int c = 0; c < channels; ++c, in += in_bytes) {
            // Binary samples of two bytes are big-endian in the file.
            const std::uint32_t raw = in_bytes == 1 ? *in : GetBE16(in);
            StoreSample(out, layout, c, Rescale(raw, maxval, target));
        }
    }
}

void LoadBitmapSamples(std::span<const std::uint8_t> file, TPnmText& text, bool plain,
                       std::uint32_t width, std::uint32_t height, TImageData& decoded) {
    CheckDimensions(width, height);
    const std::size_t count = static_cast<std::size_t>(width) * height;
    // Each binary PBM row is padded to whole bytes: a width of 10 takes 2 bytes per row.
    const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
    const std::size_t pos = text.Position();
    // Plain bits need not be separated: one character each at least.
    if (plain ? file.size() - pos < count : (file.size() - pos) / row_bytes < height) {
        Truncated();
    }
    if (!NewImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                  TImageFormat::ifGray8, decoded)) {
        throw EDecodeError("Cannot create the image");
    }
    std::uint8_t* out = decoded.Bits.data();
    if (plain) {
        for (std::size_t i = 0; i < count; ++i) {
            // PBM's 1 is black, stored as 0; its 0 is white, stored as 255.
            out[i] = text.Bit() != 0 ? 0 : 255;
        }
        return;
    }
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = file.data() + pos + y * row_bytes;
        // Bits are taken most significant first: x = 0 is bit 7 of byte 0 and x = 9 is bit 6 of
        // byte 1. The padding bits at the end of a row are ignored.
        for (std::size_t x = 0; x < width; ++x) {
            *out++ = ((in[x / 8] >> (7 - x % 8)) & 1) != 0 ? 0 : 255;
        }
    }
}

void LoadPam(std::span<const std::uint8_t> file, TImageData& decoded) {
    // Starts after "P7" and the byte after it. The header is read a line at a time from there.
    TPnmText text(file, 3);
    // -1 marks a field that has not been seen. A repeated keyword keeps its last value.
    std::int64_t width = -1, height = -1, depth = -1, maxval = -1;
    std::string tuple_type;
    for (;;) {
        const std::string line = text.Line();
        std::size_t start = 0;
        while (start < line.size() && IsBlank(static_cast<std::uint8_t>(line[start]))) {
            ++start;
        }
        // Empty lines, lines of blanks and comment lines are skipped.
        if (start == line.size() || line[start] == '#') {
            continue;
        }
        std::size_t end = start;
        while (end < line.size() && !IsBlank(static_cast<std::uint8_t>(line[end]))) {
            ++end;
        }
        const std::string keyword = line.substr(start, end - start);
        std::size_t value_start = end;
        while (value_start < line.size() && IsBlank(static_cast<std::uint8_t>(line[value_start]))) {
            ++value_start;
        }
        std::string value = line.substr(value_start);
        while (!value.empty() && IsBlank(static_cast<std::uint8_t>(value.back()))) {
            value.pop_back();
        }
        // The raster starts right after ENDHDR's end of line.
        if (keyword == "ENDHDR") {
            break;
        }
        // Several TUPLTYPE lines are joined with single spaces.
        if (keyword == "TUPLTYPE") {
            tuple_type += (tuple_type.empty() ? "" : " ") + value;
            continue;
        }
        // Any other keyword makes the header invalid.
        std::int64_t* field = keyword == "WIDTH"    ? &width
                              : keyword == "HEIGHT" ? &height
                              : keyword == "DEPTH"  ? &depth
                              : keyword == "MAXVAL" ? &maxval
                                                    : nullptr;
        if (field == nullptr) {
            throw EDecodeError("Invalid PAM header line \"" + line + "\"");
        }
        std::uint32_t number = 0;
        const auto [ptr, error] =
            std::from_chars(value.data(), value.data() + value.size(), number);
        // from_chars into an unsigned type takes no sign and no leading blank. The number must
        // fill the rest of the line, and it may not exceed MaxDimension.
        if (error != std::errc() || ptr != value.data() + value.size() || number > MaxDimension) {
            throw EDecodeError("Invalid PAM header line \"" + line + "\"");
        }
        *field = number;
    }
    if (width < 0 || height < 0 || depth < 0 || maxval < 0) {
        throw EDecodeError("Incomplete PAM header");
    }
    // maxval 0 would divide by zero in Rescale; above 65535 a sample no longer fits in 16 bits.
    if (maxval < 1 || maxval > 65535) {
        throw EDecodeError("Invalid maxval " + std::to_string(maxval) + " in the PAM header");
    }
    // A known tuple type fixes the channel count. Any other type, including none, takes its count
    // from DEPTH if that is 1 to 4.
    int channels;
    if (tuple_type == "GRAYSCALE" || tuple_type == "BLACKANDWHITE") {
        channels = 1;
    } else if (tuple_type == "GRAYSCALE_ALPHA" || tuple_type == "BLACKANDWHITE_ALPHA") {
        channels = 2;
    } else if (tuple_type == "RGB") {
        channels = 3;
    } else if (tuple_type == "RGB_ALPHA") {
        channels = 4;
    } else if (depth >= 1 && depth <= 4) {
        channels = static_cast<int>(depth);
    } else {
        throw EDecodeError("Unsupported PAM tuple type \"" + tuple_type + "\" of depth " +
                           std::to_string(depth));
    }
    // A known tuple type with the wrong DEPTH is rejected, for example GRAYSCALE with DEPTH 3.
    if (depth != channels) {
        throw EDecodeError("PAM depth " + std::to_string(depth) + " does not match tuple type \"" +
                           tuple_type + "\"");
    }
    // PAM samples are always binary.
    ReadSamples(file, text, false, static_cast<std::uint32_t>(width),
                static_cast<std::uint32_t>(height), channels, static_cast<std::uint32_t>(maxval),
                decoded);
}

void LoadPfm(std::span<const std::uint8_t> file, TImageData& decoded) {
    // "PF" is colour with three floats per pixel; "Pf" is grey with one.
    const bool colour = file[1] == 'F';
    TPnmText text(file, 2);
    const std::uint32_t width = text.Number(MaxDimension, "width");
    const std::uint32_t height = text.Number(MaxDimension, "height");
    const std::string scale_text = text.Token();
    double scale = 0;
    const auto [ptr, error] =
        std::from_chars(scale_text.data(), scale_text.data() + scale_text.size(), scale);
    // The scale must be one whole finite number and not zero. Since -0.0 compares equal to 0, a
    // zero scale of either sign is rejected, and the sign read below is never that of a zero.
    if (scale_text.empty() || error != std::errc() ||
        ptr != scale_text.data() + scale_text.size() || !std::isfinite(scale) || scale == 0) {
        throw EDecodeError("Invalid PFM scale \"" + scale_text + "\"");
    }
    text.EndOfHeader();
    // The sign of the scale gives the byte order; its size (a brightness hint) is not applied.
    const bool little_endian = std::signbit(scale);
    CheckDimensions(width, height);
    const std::size_t channels = colour ? 3 : 1;
    // 12 bytes per pixel for colour, 4 for grey.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels * 4;
    const std::size_t pos = text.Position();
    // Rows are counted by division, so height * row_bytes is never formed.
    if ((file.size() - pos) / row_bytes < height) {
        Truncated();
    }
    const TImageFormat format = colour ? TImageFormat::ifA32B32G32R32F : TImageFormat::ifR32F;
    if (!NewImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), format,
                  decoded)) {
        throw EDecodeError("Cannot create the image");
    }
    const std::size_t pixel_bytes = colour ? 16 : 4;
    // The fourth float of each colour pixel is set to 1.0.
    const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
    for (std::size_t r = 0; r < height; ++r) {
        const std::uint8_t* in = file.data() + pos + r * row_bytes;
        // File row r fills image row height - 1 - r, so the first stored row becomes the bottom of
        // the image.
        std::uint8_t* out = decoded.Bits.data() + (height - 1 - r) * width * pixel_bytes;
        for (std::size_t x = 0; x < width; ++x, out += pixel_bytes) {
            for (std::size_t c = 0; c < channels; ++c, in += 4) {
                // The float's bits are only reordered from the file's byte order, never converted.
                // The three floats go to the first three 4-byte slots of the pixel in the file's
                // order.
                const std::uint32_t bits = little_endian ? GetLE32(in) : GetBE32(in);
                std::memcpy(out + 4 * c, &bits, 4);
            }
            if (colour) {
                std::memcpy(out + 12, &one, 4);
            }
        }
    }
}

// Returns false only when the magic names no portable map. A malformed file of a known kind throws
// EDecodeError instead, and `image` is replaced only on success.
bool LoadPnm(std::span<const std::uint8_t> file, TImageData& image) {
    if (file.size() < 3 || file[0] != 'P') {
        return false;
    }
    TImageData decoded;
    const std::uint8_t kind = file[1];
    if (kind == '7') {
        LoadPam(file, decoded);
    } else if (kind == 'F' || kind == 'f') {
        LoadPfm(file, decoded);
    } else if (kind >= '1' && kind <= '6') {
        // P1 to P3 are plain text and P4 to P6 binary.
        const bool plain = kind <= '3';
        TPnmText text(file, 2);
        const std::uint32_t width = text.Number(MaxDimension, "width");
        const std::uint32_t height = text.Number(MaxDimension, "height");
        // PBM headers carry no maxval.
        if (kind == '1' || kind == '4') {
            if (!plain) {
                // Plain data needs no end-of-header blank: Number and Bit skip blanks themselves.
                text.EndOfHeader();
            }
            LoadBitmapSamples(file, text, plain, width, height, decoded);
        } else {
            const std::uint32_t maxval = text.Number(65535, "maxval");
            // Zero would divide by zero in Rescale.
            if (maxval == 0) {
                throw EDecodeError("Invalid maxval in the file");
            }
            if (!plain) {
                text.EndOfHeader();
            }
            const int channels = kind == '2' || kind == '5' ? 1 : 3;
            ReadSamples(file, text, plain, width, height, channels, maxval, decoded);
        }
    } else {
        return false;
    }
    image = std::move(decoded);
    return true;
}

// The third byte must be a blank or '#', so a file starting "P6x" is not claimed. PAM passes '7'
// twice because it has one magic.
bool ProbeMagic(std::span<const std::uint8_t> head, char a, char b) {
    return head.size() >= 3 && head[0] == 'P' && (head[1] == a || head[1] == b) &&
           (IsBlank(head[2]) || head[2] == '#');
}

bool ProbePbm(std::span<const std::uint8_t> head) {
    return ProbeMagic(head, '1', '4');
}
bool ProbePgm(std::span<const std::uint8_t> head) {
    return ProbeMagic(head, '2', '5');
}
bool ProbePpm(std::span<const std::uint8_t> head) {
    return ProbeMagic(head, '3', '6');
}
bool ProbePam(std::span<const std::uint8_t> head) {
    return ProbeMagic(head, '7', '7');
}
bool ProbePfm(std::span<const std::uint8_t> head) {
    return ProbeMagic(head, 'F', 'f');
}

// Formats whose samples need more than 8 bits.
bool IsWide(TImageFormat format) {
    switch (format) {
        case TImageFormat::ifGray16:
        case TImageFormat::ifA16Gray16:
        case TImageFormat::ifGray32:
        case TImageFormat::ifGray64:
        case TImageFormat::ifR16G16B16:
        case TImageFormat::ifB16G16R16:
        case TImageFormat::ifA16R16G16B16:
        case TImageFormat::ifA16B16G16R16:
            return true;
        default:
            return IsFloatFormat(format);
    }
}

TImageFormat PgmSaveFormat(TImageFormat source) {
    // A format of zero bytes per pixel gives ifUnknown; any other is mapped to grey, 16-bit if it
    // is wide.
    if (BytesPerPixel(source) == 0) {
        return TImageFormat::ifUnknown;
    }
    return IsWide(source) ? TImageFormat::ifGray16 : TImageFormat::ifGray8;
}

TImageFormat PpmSaveFormat(TImageFormat source) {
    if (BytesPerPixel(source) == 0) {
        return TImageFormat::ifUnknown;
    }
    return IsWide(source) ? TImageFormat::ifR16G16B16 : TImageFormat::ifR8G8B8;
}

// A format with a PAM layout is kept as it is. Wider greys go to 16-bit grey, X8R8G8B8 drops its
// unused byte to become RGB, and other wide formats go to 16-bit RGB with alpha if they have it.
TImageFormat PamSaveFormat(TImageFormat source) {
    TPnmLayout layout;
    if (LayoutOf(source, layout)) {
        return source;
    }
    if (BytesPerPixel(source) == 0) {
        return TImageFormat::ifUnknown;
    }
    switch (source) {
        case TImageFormat::ifGray32:
        case TImageFormat::ifGray64:
            return TImageFormat::ifGray16;
        case TImageFormat::ifX8R8G8B8:
            return TImageFormat::ifR8G8B8;
        default:
            if (IsWide(source)) {
                return HasAlphaChannel(source) ? TImageFormat::ifA16R16G16B16
                                               : TImageFormat::ifR16G16B16;
            }
            return EightBitColorFormat(source);
    }
}

// Only the two single-channel float formats stay grey; every other known format is saved as colour
// floats.
TImageFormat PfmSaveFormat(TImageFormat source) {
    if (BytesPerPixel(source) == 0) {
        return TImageFormat::ifUnknown;
    }
    if (source == TImageFormat::ifR32F || source == TImageFormat::ifR16F) {
        return TImageFormat::ifR32F;
    }
    return TImageFormat::ifA32B32G32R32F;
}

void AppendText(std::vector<std::uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Binary samples after a header, 16-bit ones big-endian.
bool SaveSamples(const TImageData& image, const std::string& header,
                 std::vector<std::uint8_t>& file) {
    TPnmLayout layout;
    if (!LayoutOf(image.Format, layout)) {
        return false;
    }
    const std::size_t count = static_cast<std::size_t>(image.Width) * image.Height;
    const std::size_t pixel_bytes = static_cast<std::size_t>(BytesPerPixel(image.Format));
    std::vector<std::uint8_t> out;
    out.reserve(header.size() + image.Size);
    AppendText(out, header);
    const std::size_t start = out.size();
    // Only the samples are written, count * channels * sample_bytes bytes; no padding follows the
    // data.
    out.resize(start + count * static_cast<std::size_t>(layout.channels * layout.sample_bytes));
    std::uint8_t* dst = out.data() + start;
    const std::uint8_t* src = image.Bits.data();
    for (std::size_t i = 0; i < count; ++i, src += pixel_bytes) {
        for (int c = 0; c < layout.channels; ++c) {
            // Samples are gathered from their slots back into the file's order, R, G, B (A);
            // 16-bit ones are written big-endian, as ReadSamples expects them.
            if (layout.sample_bytes == 1) {
                *dst++ = src[layout.slot[c]];
            } else {
                std::uint16_t word;
                std::memcpy(&word, src + 2 * layout.slot[c], 2);
                PutBE16(dst, word);
                dst += 2;
            }
        }
    }
    file = std::move(out);
    return true;
}

// Width and height on one line, such as "640 480\n".
std::string Dimensions(const TImageData& image) {
    return std::to_string(image.Width) + " " + std::to_string(image.Height) + "\n";
}

bool SavePgm(const TImageData& image, std::vector<std::uint8_t>& file) {
    // Only the two grey formats are written. maxval is the full range of the sample size, so
    // Rescale passes the samples through unchanged when the file is loaded back.
    const bool wide = image.Format == TImageFormat::ifGray16;
    return (wide || image.Format == TImageFormat::ifGray8) &&
           SaveSamples(image, "P5\n" + Dimensions(image) + (wide ? "65535\n" : "255\n"), file);
}

bool SavePpm(const TImageData& image, std::vector<std::uint8_t>& file) {
    // Only 8- and 16-bit RGB are written, with the same full-range maxval as SavePgm.
    const bool wide = image.Format == TImageFormat::ifR16G16B16;
    return (wide || image.Format == TImageFormat::ifR8G8B8) &&
           SaveSamples(image, "P6\n" + Dimensions(image) + (wide ? "65535\n" : "255\n"), file);
}

bool SavePam(const TImageData& image, std::vector<std::uint8_t>& file) {
    TPnmLayout layout;
    if (!LayoutOf(image.Format, layout)) {
        return false;
    }
    // A 2 x 1 8-bit RGBA image gets "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE
    // RGB_ALPHA\nENDHDR\n", which LoadPam maps back to ifA8R8G8B8.
    const std::string header = "P7\nWIDTH " + std::to_string(image.Width) + "\nHEIGHT " +
                               std::to_string(image.Height) + "\nDEPTH " +
                               std::to_string(layout.channels) + "\nMAXVAL " +
                               (layout.sample_bytes == 2 ? "65535" : "255") + "\nTUPLTYPE " +
                               layout.tuple_type + "\nENDHDR\n";
    return SaveSamples(image, header, file);
}

bool SavePfm(const TImageData& image, std::vector<std::uint8_t>& file) {
    const bool colour = image.Format == TImageFormat::ifA32B32G32R32F;
    if (!colour && image.Format != TImageFormat::ifR32F) {
        return false;
    }
    // Little-endian (negative scale), bottom row first; the alpha of a colour image is dropped.
    const std::string header = std::string(colour ? "PF\n" : "Pf\n") + Dimensions(image) + "-1.0\n";
    const std::size_t width = static_cast<std::size_t>(image.Width);
    const std::size_t height = static_cast<std::size_t>(image.Height);
    const std::size_t channels = colour ? 3 : 1;
    const std::size_t pixel_bytes = colour ? 16 : 4;
    std::vector<std::uint8_t> out;
    AppendText(out, header);
    const std::size_t start = out.size();
    // Three or one floats per pixel; the 16-byte colour pixel supplies only its first three.
    out.resize(start + width * height * channels * 4);
    std::uint8_t* dst = out.data() + start;
    for (std::size_t r = 0; r < height; ++r) {
        // The image's bottom row is written first, the reverse of what LoadPfm undoes.
        const std::uint8_t* src = image.Bits.data() + (height - 1 - r) * width * pixel_bytes;
        for (std::size_t x = 0; x < width; ++x, src += pixel_bytes) {
            for (std::size_t c = 0; c < channels; ++c, dst += 4) {
                std::uint32_t bits;
                std::memcpy(&bits, src + 4 * c, 4);
                PutLE32(dst, bits);
            }
        }
    }
    file = std::move(out);
    return true;
}

constexpr std::string_view PbmExtensions[] = {"pbm"};
constexpr std::string_view PgmExtensions[] = {"pgm"};
constexpr std::string_view PpmExtensions[] = {"ppm"};
constexpr std::string_view PamExtensions[] = {"pam"};
constexpr std::string_view PfmExtensions[] = {"pfm"};

}  // namespace

// Every portable map shares LoadPnm, which picks the kind from the magic itself. PBM has no save
// functions, so it cannot be written.
const TFileFormat PbmFormat{"Portable Bit Map", PbmExtensions, ProbePbm, LoadPnm, nullptr, nullptr};
const TFileFormat PgmFormat{"Portable Gray Map", PgmExtensions, ProbePgm, LoadPnm,
                            PgmSaveFormat,       SavePgm};
const TFileFormat PpmFormat{"Portable Pixel Map", PpmExtensions, ProbePpm, LoadPnm,
                            PpmSaveFormat,        SavePpm};
const TFileFormat PamFormat{
    "Portable Arbitrary Map", PamExtensions, ProbePam, LoadPnm, PamSaveFormat, SavePam};
const TFileFormat PfmFormat{"Portable Float Map", PfmExtensions, ProbePfm, LoadPnm,
                            PfmSaveFormat,        SavePfm};

}  // namespace orvel
