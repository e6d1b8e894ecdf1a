// Damaged and hostile files: every prefix and many single-byte corruptions of valid files of
// every registered format, and headers that claim what the data cannot hold. A load may fail
// with false or a decoder error, or succeed with a consistent record; it never crashes, hangs,
// reads past the end of the file, or allocates beyond the pixel cap. The file is handed to the
// decoders so that it ends where readable memory ends, which makes a read past its end crash
// the test in every build, not only under the sanitizers.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "imagefile/byte_order.h"
#include "imagefile/codecs.h"
#include "imagefile/formats.h"
#include "imagefile/image_data.h"
#include "imagefile/test_pictures.h"

namespace orvel {
namespace {

using testing_pictures::PatternImage;
using testing_pictures::ReadBytes;

enum class TOutcome { Loaded, Refused, Error };

// Holds one file at a time so that its last byte is the last readable byte before a page that
// cannot be read. The mapping is kept from file to file and grows when a file does not fit.
class TGuardedBuffer {
public:
    TGuardedBuffer() = default;
    ~TGuardedBuffer() { Unmap(); }
    TGuardedBuffer(const TGuardedBuffer&) = delete;
    TGuardedBuffer& operator=(const TGuardedBuffer&) = delete;

    std::span<const std::uint8_t> Place(const std::vector<std::uint8_t>& bytes) {
        if (bytes.size() > capacity_) {
            Map(bytes.size());
        }
        std::uint8_t* start = guard_ - bytes.size();
        if (!bytes.empty()) {
            std::memcpy(start, bytes.data(), bytes.size());
        }
        return {start, bytes.size()};
    }

private:
    void Map(std::size_t size) {
        Unmap();
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t pages = (size + page - 1) / page;
        const std::size_t mapped = (pages + 1) * page;
        void* base =
            ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            throw std::runtime_error("cannot map a guarded buffer");
        }
        base_ = static_cast<std::uint8_t*>(base);
        mapped_size_ = mapped;
        guard_ = base_ + pages * page;
        if (::mprotect(guard_, page, PROT_NONE) != 0) {
            Unmap();
            throw std::runtime_error("cannot protect the guard page");
        }
        capacity_ = pages * page;
    }
    void Unmap() {
        if (base_ != nullptr) {
            ::munmap(base_, mapped_size_);
        }
        base_ = guard_ = nullptr;
        mapped_size_ = capacity_ = 0;
    }

    std::uint8_t* base_ = nullptr;
    std::uint8_t* guard_ = nullptr;
    std::size_t mapped_size_ = 0;
    std::size_t capacity_ = 0;
};

// A failed load leaves the image untouched; a successful one leaves a consistent record, which
// `loaded` receives when given.
TOutcome TryLoad(TGuardedBuffer& buffer, const std::vector<std::uint8_t>& bytes,
                 const std::string& name, std::string* message = nullptr,
                 TImageData* loaded = nullptr) {
    TImageData image;
    try {
        if (!LoadImageFromMemory(buffer.Place(bytes), name, image)) {
            EXPECT_EQ(image.Width, 0);
            return TOutcome::Refused;
        }
    } catch (const EImagingError& e) {
        if (message != nullptr) {
            *message = e.what();
        }
        EXPECT_EQ(image.Width, 0);
        return TOutcome::Error;
    }
    EXPECT_TRUE(IsImageValid(image)) << name;
    if (loaded != nullptr) {
        *loaded = std::move(image);
    }
    return TOutcome::Loaded;
}

struct TSeed {
    std::string name;  // its extension steers the probing as a file name would
    std::vector<std::uint8_t> bytes;
};

std::vector<TSeed> Seeds() {
    std::vector<TSeed> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(ORVEL_TESTIMAGES_DIR)) {
        const std::string extension = entry.path().extension().string();
        const std::string name = entry.path().filename().string();
        if (name.starts_with("bad_") || extension.size() < 2 ||
            FindFormatByExtension(extension.substr(1)) == nullptr) {
            continue;
        }
        seeds.push_back({name, ReadBytes(entry.path().string())});
    }
    // Larger files of the writers, whose data spans several rows, strips and blocks.
    for (const char* extension : {"png", "jpg", "bmp", "tga", "pgm", "ppm", "pam", "pfm", "hdr"}) {
        const TFileFormat* format = FindFormatByExtension(extension);
        const TImageData image = PatternImage(37, 11, TImageFormat::ifA8R8G8B8, 5);
        TImageData stored;
        EXPECT_TRUE(ConvertImage(image, format->save_format(image.Format), stored));
        TSeed seed{std::string("written.") + extension, {}};
        EXPECT_TRUE(format->save(stored, seed.bytes));
        seeds.push_back(std::move(seed));
    }
    return seeds;
}

TEST(Damaged, EveryPrefixFailsCleanly) {
    int errors = 0;
    TGuardedBuffer buffer;
    for (const TSeed& seed : Seeds()) {
        SCOPED_TRACE(seed.name);
        ASSERT_EQ(TryLoad(buffer, seed.bytes, seed.name), TOutcome::Loaded);
        const std::size_t step = seed.bytes.size() > 4096 ? seed.bytes.size() / 1024 : 1;
        for (std::size_t length = 0; length < seed.bytes.size(); length += step) {
            const std::vector<std::uint8_t> prefix(seed.bytes.begin(), seed.bytes.begin() + length);
            errors += TryLoad(buffer, prefix, seed.name) == TOutcome::Error;
        }
    }
    EXPECT_GT(errors, 1000);  // damage is reported, not only refused
}

// Each load either fails or gives a consistent record (TryLoad checks both), and none reads past
// the end of the file, which would crash on the guard page behind it.
TEST(Damaged, CorruptedBytesFailCleanly) {
    TGuardedBuffer buffer;
    for (const TSeed& seed : Seeds()) {
        SCOPED_TRACE(seed.name);
        const std::size_t step = seed.bytes.size() > 2048 ? seed.bytes.size() / 512 : 1;
        std::vector<std::uint8_t> bytes = seed.bytes;
        for (std::size_t pos = 0; pos < bytes.size(); pos += step) {
            const std::uint8_t original = bytes[pos];
            for (const std::uint8_t value :
                 {static_cast<std::uint8_t>(original ^ 0xFF), std::uint8_t{0}, std::uint8_t{0x80},
                  static_cast<std::uint8_t>(original + 1)}) {
                bytes[pos] = value;
                TryLoad(buffer, bytes, seed.name);
            }
            bytes[pos] = original;
        }
    }
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A PNG made by the writer, its IHDR size replaced and the chunk's CRC made right again.
std::vector<std::uint8_t> PngClaiming(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png;
    EXPECT_TRUE(SavePngStream(PatternImage(4, 4, TImageFormat::ifR8G8B8), png));
    PutBE32(png.data() + 16, width);
    PutBE32(png.data() + 20, height);
    PutBE32(png.data() + 29, Crc32(png.data() + 12, 17));
    return png;
}

std::vector<std::uint8_t> Text(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> TgaHeader(int type, int width, int height, int depth, int map_type = 0,
                                    int map_length = 0, int map_bits = 0) {
    std::vector<std::uint8_t> h(18, 0);
    h[1] = static_cast<std::uint8_t>(map_type);
    h[2] = static_cast<std::uint8_t>(type);
    PutLE16(h.data() + 5, static_cast<std::uint32_t>(map_length));
    h[7] = static_cast<std::uint8_t>(map_bits);
    PutLE16(h.data() + 12, static_cast<std::uint32_t>(width));
    PutLE16(h.data() + 14, static_cast<std::uint32_t>(height));
    h[16] = static_cast<std::uint8_t>(depth);
    h[17] = 0x20;
    return h;
}

std::vector<std::uint8_t> BmpHeader(std::int32_t width, std::int32_t height, int bits,
                                    std::uint32_t compression, std::uint32_t offset,
                                    std::uint32_t colors_used = 0) {
    std::vector<std::uint8_t> h(54, 0);
    h[0] = 'B';
    h[1] = 'M';
    PutLE32(h.data() + 10, offset);
    PutLE32(h.data() + 14, 40);
    PutLE32(h.data() + 18, static_cast<std::uint32_t>(width));
    PutLE32(h.data() + 22, static_cast<std::uint32_t>(height));
    PutLE16(h.data() + 26, 1);
    PutLE16(h.data() + 28, static_cast<std::uint32_t>(bits));
    PutLE32(h.data() + 30, compression);
    PutLE32(h.data() + 46, colors_used);
    return h;
}

std::vector<std::uint8_t> Append(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct THostileCase {
    const char* label;
    const char* name;
    std::vector<std::uint8_t> bytes;
    TOutcome outcome;
    const char* message_part;  // expected in the decoder's message, for errors
    // For files that load: the stored format and every byte of the pixels, top row first.
    TImageFormat format = TImageFormat::ifUnknown;
    std::vector<std::uint8_t> bits = {};
};

std::vector<THostileCase> HostileCases() {
    const std::vector<std::uint8_t> palette(256 * 4, 0x40);
    return {
        {"PngHugeButAllowedByLibpng", "a.png", PngClaiming(1000000, 1000000), TOutcome::Error,
         "Invalid image dimensions 1000000x1000000"},
        {"PngWidthBeyondLimits", "a.png", PngClaiming(0x7FFFFFFF, 1), TOutcome::Error, "IHDR"},
        {"PngZeroHeight", "a.png", PngClaiming(4, 0), TOutcome::Error, "IHDR"},
        {"BmpHuge", "a.bmp", BmpHeader(100000, 100000, 24, 0, 54), TOutcome::Error,
         "Invalid image dimensions"},
        {"BmpMostNegativeHeight", "a.bmp", BmpHeader(1, INT32_MIN, 24, 0, 54), TOutcome::Error,
         "Invalid image dimensions"},
        {"BmpOffsetPastTheEnd", "a.bmp", Append(BmpHeader(1, 1, 24, 0, 0xFFFFFFF0), {1, 2, 3, 4}),
         TOutcome::Error, "truncated"},
        {"BmpTooFewRows", "a.bmp",
         Append(BmpHeader(4, 1000, 24, 0, 54), std::vector<std::uint8_t>(64)), TOutcome::Error,
         "truncated"},
        {"BmpAbsurdColoursUsed",
         "a.bmp",
         Append(Append(BmpHeader(2, 2, 8, 0, 54 + 1024, 0xFFFFFFFF), palette),
                std::vector<std::uint8_t>(8, 3)),
         TOutcome::Loaded,
         "",
         TImageFormat::ifIndex8,
         {3, 3, 3, 3}},
        {"BmpUnknownCompression", "a.bmp",
         Append(BmpHeader(2, 2, 24, 9, 54), std::vector<std::uint8_t>(16)), TOutcome::Error,
         "Unsupported BMP compression 9"},
        // A run past the right edge (cut at the row's end), then a move far above the top row,
        // which ends the picture: nothing after it is read. Rows are stored bottom row first.
        {"BmpRle8RunsPastEveryEdge",
         "a.bmp",
         Append(Append(BmpHeader(3, 2, 8, 1, 54 + 1024), palette),
                {200, 7, 0, 2, 250, 250, 0, 5, 1, 2, 3, 4, 5, 0, 0, 9, 9, 0, 0, 0, 1}),
         TOutcome::Loaded,
         "",
         TImageFormat::ifIndex8,
         {0, 0, 0, 7, 7, 7}},
        // A literal run of five pixels with four bytes left: the check must come before the
        // bytes are read, since the file ends right there.
        {"BmpRle8LiteralPastTheData", "a.bmp",
         Append(Append(BmpHeader(8, 1, 8, 1, 54 + 1024), palette), {0, 5, 1, 2, 3, 4}),
         TOutcome::Error, "truncated"},
        // RLE4, bottom row: a run alternating its two nibbles (high first), then an odd literal
        // of three pixels padded to a 16-bit word, then end of line. Top row: a move one pixel
        // right (pixel 0 keeps index 0), a literal of five, a run cut at the row's end, then end
        // of picture.
        {"BmpRle4RunsAndLiteralsPixelByPixel",
         "a.bmp",
         Append(Append(BmpHeader(7, 2, 4, 2, 54 + 64, 16), std::vector<std::uint8_t>(64, 9)),
                {4, 0x12, 0, 3, 0x34, 0x50, 0,    0,  //
                 0, 2,    1, 0, 0,    5,    0x67, 0x89, 0xA0, 0, 3, 0xBC, 0, 1}),
         TOutcome::Loaded,
         "",
         TImageFormat::ifIndex8,
         {0, 6, 7, 8, 9, 10, 11, 1, 2, 1, 2, 3, 4, 5}},
        {"BmpRle4WithoutEnd", "a.bmp",
         Append(Append(BmpHeader(3, 2, 4, 2, 54 + 64, 16), std::vector<std::uint8_t>(64, 9)),
                {3, 0x12}),
         TOutcome::Error, "truncated"},
        {"TgaHuge", "a.tga", TgaHeader(2, 65535, 65535, 24), TOutcome::Error,
         "Invalid image dimensions"},
        {"TgaMapWithoutData", "a.tga", TgaHeader(1, 4, 4, 8, 1, 65535, 32), TOutcome::Error,
         "colour map is truncated"},
        {"TgaRleWithoutData", "a.tga", TgaHeader(10, 16000, 16000, 32), TOutcome::Error,
         "truncated"},
        // A run of 128 grey pixels in a picture of 2: cut at the last pixel.
        {"TgaRleRunPastTheEnd",
         "a.tga",
         Append(TgaHeader(11, 2, 1, 8), {0xFF, 7}),
         TOutcome::Loaded,
         "",
         TImageFormat::ifGray8,
         {7, 7}},
        {"PnmHuge", "a.ppm", Text("P6\n99999 99999\n255\n"), TOutcome::Error,
         "Invalid image dimensions"},
        {"PnmNumberOverflow", "a.pgm", Text("P5\n99999999999999999999 1\n255\n"), TOutcome::Error,
         "Invalid width"},
        {"PnmZeroMaxval", "a.pgm", Text("P5\n1 1\n0\n\x01"), TOutcome::Error, "maxval"},
        {"PnmMaxvalTooLarge", "a.pgm", Text("P2\n1 1\n65536\n1\n"), TOutcome::Error, "maxval"},
        {"PnmPlainTooFewSamples", "a.pgm", Text("P2\n2 2\n255\n1 2 3\n"), TOutcome::Error,
         "truncated"},
        {"PnmPlainSampleTooLarge", "a.pgm", Text("P2\n1 1\n255\n70000\n"), TOutcome::Error,
         "sample"},
        // An odd maxval is rescaled with rounding: 1 x 255 / 100 = 2.55 and 7 x 255 / 100 = 17.85.
        {"PnmOddMaxvalRounds",
         "a.pgm",
         Text("P2 2 1 100 1 7"),
         TOutcome::Loaded,
         "",
         TImageFormat::ifGray8,
         {3, 18}},
        {"PnmNoBlankBeforeData", "a.pgm", Text("P5\n1 1\n255"), TOutcome::Error, "blank"},
        {"PamDepthTooLarge", "a.pam",
         Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 100\nMAXVAL 255\nENDHDR\n"), TOutcome::Error,
         "Unsupported PAM tuple type"},
        {"PamWithoutEnd", "a.pam", Text("P7\nWIDTH 1\nHEIGHT 1\n"), TOutcome::Error, "PAM header"},
        {"PamUnknownKeyword", "a.pam", Text("P7\nWIDE 1\nENDHDR\n"), TOutcome::Error,
         "Invalid PAM header line"},
        {"PfmNotANumberScale", "a.pfm", Text("PF\n1 1\nnan\n"), TOutcome::Error,
         "Invalid PFM scale"},
        {"PfmHuge", "a.pfm", Text("Pf\n70000 70000\n-1.0\n"), TOutcome::Error,
         "Invalid image dimensions"},
        {"JpegOnlyStart", "a.jpg", {0xFF, 0xD8, 0xFF}, TOutcome::Error, ""},
    };
}

void PrintTo(const THostileCase& c, std::ostream* os) {
    *os << c.label;
}

class HostileTest : public testing::TestWithParam<THostileCase> {};

TEST_P(HostileTest, FailsWithAClearMessage) {
    const THostileCase& c = GetParam();
    std::string message;
    TImageData image;
    TGuardedBuffer buffer;
    EXPECT_EQ(TryLoad(buffer, c.bytes, c.name, &message, &image), c.outcome) << message;
    if (c.outcome == TOutcome::Error) {
        EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
        EXPECT_NE(message.find("Exception Message: "), std::string::npos) << message;
    }
    if (c.outcome == TOutcome::Loaded) {
        ASSERT_FALSE(c.bits.empty()) << "a file that loads names its pixels";
        EXPECT_EQ(image.Format, c.format) << VyFormatName(image.Format);
        EXPECT_EQ(image.Bits, c.bits);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, HostileTest, testing::ValuesIn(HostileCases()),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace orvel
