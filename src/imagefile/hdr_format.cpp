// Radiance RGBE pictures (.hdr, .rgbe): one row, read and written by our own code.
// Loading accepts the "#?RADIANCE" and "#?RGBE" magic, FORMAT=32-bit_rle_rgbe and
// 32-bit_rle_xyze (converted to linear RGB of the format's default primaries), any other header
// line (EXPOSURE and GAMMA are accepted and not applied, like PFM's scale), all eight
// orientations of the resolution line, flat pixels, new-style run-length scanlines and
// old-style runs. Pictures load as ifA32B32G32R32F with alpha 1.
// Saving writes "#?RADIANCE", FORMAT=32-bit_rle_rgbe and "-Y h +X w", with new-style run-length
// scanlines when the width is 8 to 32767 and flat pixels otherwise; negative channels become 0
// and alpha is dropped.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "imagefile/formats.h"

namespace orvel {

namespace {

constexpr std::string_view MagicRadiance = "#?RADIANCE";
constexpr std::string_view MagicRgbe = "#?RGBE";

// New-style run-length scanlines exist only for widths the 15-bit length field holds; below 8
// pixels runs do not pay, and readers take such scanlines as flat.
constexpr std::uint32_t MinRunWidth = 8;
constexpr std::uint32_t MaxRunWidth = 0x7FFF;

// New-style runs pack at most 127 pixels of a component into 2 bytes, so a scanline of W pixels
// needs about W / 16 bytes at the least. Old-style runs could pack more, but a file that claims
// more than 64 pixels per byte of pixel data is refused before anything is allocated, so a tiny
// damaged file cannot ask for gigabytes.
constexpr std::uint64_t MaxPixelsPerByte = 64;

constexpr float FloatMax = std::numeric_limits<float>::max();

[[noreturn]] void Truncated() {
    throw EDecodeError("Unexpected end of Radiance HDR pixel data");
}

bool StartsWith(std::span<const std::uint8_t> data, std::string_view text) {
    return data.size() >= text.size() && std::memcmp(data.data(), text.data(), text.size()) == 0;
}

bool ProbeHdr(std::span<const std::uint8_t> head) {
    return StartsWith(head, MagicRadiance) || StartsWith(head, MagicRgbe);
}

// The header: lines up to an empty one, then the resolution line.
class THeaderReader {
public:
    explicit THeaderReader(std::span<const std::uint8_t> file) : file_(file) {}

    // The next line without its newline (a trailing carriage return is dropped too).
    std::string_view Line() {
        const std::uint8_t* start = file_.data() + pos_;
        const std::uint8_t* end = file_.data() + file_.size();
        const std::uint8_t* newline = std::find(start, end, std::uint8_t{'\n'});
        if (newline == end) {
            throw EDecodeError("Unexpected end of the Radiance HDR header");
        }
        pos_ = static_cast<std::size_t>(newline - file_.data()) + 1;
        std::string_view line(reinterpret_cast<const char*>(start),
                              static_cast<std::size_t>(newline - start));
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return line;
    }

    std::size_t Position() const { return pos_; }

private:
    std::span<const std::uint8_t> file_;
    std::size_t pos_ = 0;
};

// Where the file's scanlines go: scanline i, pixel j lands at (x, y) of the picture.
struct TOrientation {
    bool rows = true;          // scanlines are rows (first axis Y), else columns
    bool reverse_i = false;    // scanlines run bottom to top (rows) or right to left (columns)
    bool reverse_j = false;    // pixels run right to left (rows) or bottom to top (columns)
    std::uint32_t count = 0;   // scanlines
    std::uint32_t length = 0;  // pixels per scanline
};

[[noreturn]] void BadResolution(std::string_view line) {
    throw EDecodeError("Invalid Radiance HDR resolution line \"" + std::string(line.substr(0, 64)) +
                       "\"");
}

// "-Y 512 +X 1024" and its seven siblings: the first axis is the one scanlines step along.
TOrientation ParseResolution(std::string_view line) {
    std::size_t pos = 0;
    const auto skip_spaces = [&] {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
            ++pos;
        }
    };
    const auto axis = [&](char& sign, char& name) {
        skip_spaces();
        if (pos + 2 > line.size() || (line[pos] != '+' && line[pos] != '-') ||
            (line[pos + 1] != 'X' && line[pos + 1] != 'Y')) {
            BadResolution(line);
        }
        sign = line[pos];
        name = line[pos + 1];
        pos += 2;
    };
    const auto number = [&] {
        skip_spaces();
        std::uint64_t value = 0;
        const std::size_t start = pos;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(line[pos] - '0');
            if (value > std::numeric_limits<std::int32_t>::max()) {
                BadResolution(line);
            }
            ++pos;
        }
        if (pos == start) {
            BadResolution(line);
        }
        return static_cast<std::uint32_t>(value);
    };
    char sign1 = 0, name1 = 0, sign2 = 0, name2 = 0;
    axis(sign1, name1);
    const std::uint32_t n1 = number();
    axis(sign2, name2);
    const std::uint32_t n2 = number();
    skip_spaces();
    if (pos != line.size() || name1 == name2) {
        BadResolution(line);
    }
    // +Y points up and +X right: "-Y" scanlines start at the top, "+X" pixels at the left.
    TOrientation o;
    o.rows = name1 == 'Y';
    o.reverse_i = o.rows ? sign1 == '+' : sign1 == '-';
    o.reverse_j = o.rows ? sign2 == '-' : sign2 == '+';
    o.count = n1;
    o.length = n2;
    return o;
}

// Reads one scanline of `length` RGBE quadruples into `out` (4 bytes a pixel).
class TScanlineReader {
public:
    TScanlineReader(std::span<const std::uint8_t> file, std::size_t pos) : file_(file), pos_(pos) {}

    void Read(std::uint32_t length, std::uint8_t* out) {
        if (length < MinRunWidth || length > MaxRunWidth) {
            ReadOld(length, out, 0);
            return;
        }
        Need(4);
        const std::uint8_t* p = file_.data() + pos_;
        if (p[0] != 2 || p[1] != 2 || (p[2] & 0x80) != 0) {
            ReadOld(length, out, 0);
            return;
        }
        if ((static_cast<std::uint32_t>(p[2]) << 8 | p[3]) != length) {
            throw EDecodeError("Radiance HDR scanline length does not match the picture");
        }
        pos_ += 4;
        // Components are stored one after another, each as runs and literal stretches.
        for (int c = 0; c < 4; ++c) {
            std::uint32_t j = 0;
            while (j < length) {
                Need(1);
                const std::uint32_t code = file_[pos_++];
                if (code > 128) {
                    const std::uint32_t run = code - 128;
                    Need(1);
                    if (run > length - j) {
                        throw EDecodeError("Radiance HDR run goes past the end of its scanline");
                    }
                    const std::uint8_t value = file_[pos_++];
                    for (std::uint32_t k = 0; k < run; ++k, ++j) {
                        out[4 * j + static_cast<std::uint32_t>(c)] = value;
                    }
                } else {
                    if (code == 0 || code > length - j) {
                        throw EDecodeError("Invalid Radiance HDR run-length code");
                    }
                    Need(code);
                    for (std::uint32_t k = 0; k < code; ++k, ++j) {
                        out[4 * j + static_cast<std::uint32_t>(c)] = file_[pos_++];
                    }
                }
            }
        }
    }

private:
    void Need(std::size_t bytes) const {
        if (file_.size() - pos_ < bytes) {
            Truncated();
        }
    }

    // Flat pixels, where a pixel 1, 1, 1, n repeats the one before n times; consecutive run
    // pixels count in ever higher bytes (n, n << 8, ...).
    void ReadOld(std::uint32_t length, std::uint8_t* out, std::uint32_t j) {
        int shift = 0;
        while (j < length) {
            Need(4);
            const std::uint8_t* p = file_.data() + pos_;
            pos_ += 4;
            if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
                if (j == 0 || shift > 24) {
                    throw EDecodeError("Invalid Radiance HDR run");
                }
                const std::uint64_t run = static_cast<std::uint64_t>(p[3]) << shift;
                if (run > length - j) {
                    throw EDecodeError("Radiance HDR run goes past the end of its scanline");
                }
                for (std::uint64_t k = 0; k < run; ++k, ++j) {
                    std::memcpy(out + 4 * j, out + 4 * (j - 1), 4);
                }
                shift += 8;
            } else {
                std::memcpy(out + 4 * j, p, 4);
                ++j;
                shift = 0;
            }
        }
    }

    std::span<const std::uint8_t> file_;
    std::size_t pos_;
};

// XYZ to linear RGB for the format's default primaries (0.640, 0.330), (0.290, 0.600),
// (0.150, 0.060) and equal-energy white, so X = Y = Z gives R = G = B; each row sums to 1.
constexpr double XyzToRgb[3][3] = {
    {2.565312843, -1.1668496158, -0.3984632272},
    {-1.0221081721, 1.9782866167, 0.0438215555},
    {0.0747243773, -0.2519395672, 1.1772151899},
};

// m * 2^(e - 136): the mantissa byte is read as is, as by most readers of the format, so a
// value the writer rounded to a mantissa comes back as that mantissa's value.
double Component(std::uint8_t mantissa, std::uint8_t exponent) {
    if (exponent == 0) {
        return 0;
    }
    return std::ldexp(static_cast<double>(mantissa), static_cast<int>(exponent) - 136);
}

bool LoadHdr(std::span<const std::uint8_t> file, TImageData& image) {
    if (!ProbeHdr(file)) {
        return false;
    }
    THeaderReader header(file);
    header.Line();  // the magic
    bool xyz = false;
    for (;;) {
        const std::string_view line = header.Line();
        if (line.empty()) {
            break;
        }
        if (line.starts_with("FORMAT=")) {
            const std::string_view format = line.substr(7);
            if (format == "32-bit_rle_xyze") {
                xyz = true;
            } else if (format != "32-bit_rle_rgbe") {
                throw EDecodeError("Unsupported Radiance HDR pixel format \"" +
                                   std::string(format.substr(0, 64)) + "\"");
            }
        }
    }
    const TOrientation o = ParseResolution(header.Line());
    const std::uint32_t width = o.rows ? o.length : o.count;
    const std::uint32_t height = o.rows ? o.count : o.length;
    CheckDimensions(width, height);
    const std::size_t pos = header.Position();
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels > (file.size() - pos) * MaxPixelsPerByte) {
        // Said apart from a file cut short mid-way: this one is refused before it is read.
        throw EDecodeError("Radiance HDR picture of " + std::to_string(width) + "x" +
                           std::to_string(height) + " pixels is too large for the " +
                           std::to_string(file.size() - pos) + " bytes of pixel data in the file");
    }
    TImageData decoded;
    if (!NewImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                  TImageFormat::ifA32B32G32R32F, decoded)) {
        throw EDecodeError("Cannot create the image");
    }
    std::vector<std::uint8_t> scanline(static_cast<std::size_t>(o.length) * 4);
    TScanlineReader reader(file, pos);
    for (std::uint32_t i = 0; i < o.count; ++i) {
        reader.Read(o.length, scanline.data());
        const std::uint32_t si = o.reverse_i ? o.count - 1 - i : i;
        for (std::uint32_t j = 0; j < o.length; ++j) {
            const std::uint32_t sj = o.reverse_j ? o.length - 1 - j : j;
            const std::uint32_t x = o.rows ? sj : si;
            const std::uint32_t y = o.rows ? si : sj;
            const std::uint8_t* q = scanline.data() + 4 * static_cast<std::size_t>(j);
            double v[3] = {Component(q[0], q[3]), Component(q[1], q[3]), Component(q[2], q[3])};
            if (xyz) {
                const double in[3] = {v[0], v[1], v[2]};
                for (int r = 0; r < 3; ++r) {
                    v[r] = XyzToRgb[r][0] * in[0] + XyzToRgb[r][1] * in[1] + XyzToRgb[r][2] * in[2];
                }
            }
            // Only XYZ converted from the largest values can leave the float range.
            const auto narrow = [](double d) {
                return static_cast<float>(
                    std::clamp(d, -static_cast<double>(FloatMax), static_cast<double>(FloatMax)));
            };
            const float rgba[4] = {narrow(v[0]), narrow(v[1]), narrow(v[2]), 1.0f};
            std::memcpy(decoded.Bits.data() + (std::size_t{y} * width + x) * 16, rgba, sizeof rgba);
        }
    }
    image = std::move(decoded);
    return true;
}

TImageFormat HdrSaveFormat(TImageFormat source) {
    return BytesPerPixel(source) == 0 ? TImageFormat::ifUnknown : TImageFormat::ifA32B32G32R32F;
}

// The shared exponent of the largest channel and every mantissa rounded to the nearest step,
// so a reader's m * 2^(e - 136) is within half a step (under 0.4 % of the largest channel).
void ToRgbe(float r, float g, float b, std::uint8_t* out) {
    // NaN and negative channels as 0, infinity as the largest float.
    const auto usable = [](float v) {
        return static_cast<double>(std::isgreater(v, 0.0f) ? std::min(v, FloatMax) : 0.0f);
    };
    const double c[3] = {usable(r), usable(g), usable(b)};
    const double largest = std::max({c[0], c[1], c[2]});
    // Below about 1e-38 the exponent byte would reach 0, which means black.
    if (largest < 1e-38) {
        std::memset(out, 0, 4);
        return;
    }
    int e = 0;
    std::frexp(largest, &e);  // largest = f * 2^e, f in [0.5, 1)
    if (std::lround(std::ldexp(largest, 8 - e)) > 255) {
        ++e;
    }
    // Beyond 2^127 the exponent byte overflows: such values are stored as the largest there is.
    e = std::min(e, 127);
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<std::uint8_t>(std::min(255L, std::lround(std::ldexp(c[i], 8 - e))));
    }
    out[3] = static_cast<std::uint8_t>(e + 128);
}

// One component of a scanline as runs (of 4 or more equal bytes) and literal stretches.
void AppendRuns(const std::uint8_t* component, std::uint32_t length,
                std::vector<std::uint8_t>& out) {
    constexpr std::uint32_t MinRun = 4;
    std::uint32_t j = 0;
    while (j < length) {
        // The next run of at least MinRun bytes, or the end.
        std::uint32_t run_start = j;
        std::uint32_t run_length = 0;
        while (run_start < length) {
            run_length = 1;
            while (run_start + run_length < length && run_length < 127 &&
                   component[4 * (run_start + run_length)] == component[4 * run_start]) {
                ++run_length;
            }
            if (run_length >= MinRun) {
                break;
            }
            run_start += run_length;
        }
        if (run_start >= length) {
            run_start = length;
            run_length = 0;
        }
        while (j < run_start) {
            const std::uint32_t count = std::min<std::uint32_t>(128, run_start - j);
            out.push_back(static_cast<std::uint8_t>(count));
            for (std::uint32_t k = 0; k < count; ++k, ++j) {
                out.push_back(component[4 * j]);
            }
        }
        if (run_length >= MinRun) {
            out.push_back(static_cast<std::uint8_t>(128 + run_length));
            out.push_back(component[4 * run_start]);
            j = run_start + run_length;
        }
    }
}

bool SaveHdr(const TImageData& image, std::vector<std::uint8_t>& file) {
    if (image.Format != TImageFormat::ifA32B32G32R32F) {
        return false;
    }
    const auto width = static_cast<std::uint32_t>(image.Width);
    const auto height = static_cast<std::uint32_t>(image.Height);
    const std::string header = std::string(MagicRadiance) + "\nFORMAT=32-bit_rle_rgbe\n\n-Y " +
                               std::to_string(height) + " +X " + std::to_string(width) + "\n";
    std::vector<std::uint8_t> out(header.begin(), header.end());
    const bool runs = width >= MinRunWidth && width <= MaxRunWidth;
    out.reserve(out.size() + std::size_t{width} * height * 4 + (runs ? height * 4 : 0));
    std::vector<std::uint8_t> scanline(std::size_t{width} * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = image.Bits.data() + std::size_t{y} * width * 16;
        for (std::uint32_t x = 0; x < width; ++x) {
            float rgba[4];
            std::memcpy(rgba, row + std::size_t{x} * 16, sizeof rgba);
            ToRgbe(rgba[0], rgba[1], rgba[2], scanline.data() + 4 * std::size_t{x});
        }
        if (!runs) {
            out.insert(out.end(), scanline.begin(), scanline.end());
            continue;
        }
        const std::uint8_t start[4] = {2, 2, static_cast<std::uint8_t>(width >> 8),
                                       static_cast<std::uint8_t>(width & 0xFF)};
        out.insert(out.end(), start, start + 4);
        for (int c = 0; c < 4; ++c) {
            AppendRuns(scanline.data() + c, width, out);
        }
    }
    file = std::move(out);
    return true;
}

constexpr std::string_view HdrExtensions[] = {"hdr", "rgbe"};

}  // namespace

const TFileFormat HdrFormat{"Radiance HDR", HdrExtensions, ProbeHdr,
                            LoadHdr,        HdrSaveFormat, SaveHdr};

}  // namespace orvel
