// Radiance RGBE pictures: the writer's files read back within the format's precision, every
// orientation of the resolution line, flat, new-style and old-style scanlines built by hand,
// XYZE conversion, header lines, and damaged files that must fail with a decoder error.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "imagefile/formats.h"
#include "imagefile/image_data.h"

namespace orvel {
namespace {

using namespace std::string_literals;

// Hand-built files are written as text first, so header lines and pixel bytes can be joined with
// string concatenation.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Each value is narrowed to one byte by the cast; the tests here pass only 0..255.
void Append(std::vector<std::uint8_t>& file, std::initializer_list<int> bytes) {
    for (const int b : bytes) {
        file.push_back(static_cast<std::uint8_t>(b));
    }
}

// A failed load is recorded by EXPECT_TRUE but does not stop the test, so callers check the
// returned size before reading pixels.
TImageData Load(const std::vector<std::uint8_t>& file) {
    TImageData image;
    EXPECT_TRUE(LoadImageFromMemory(file, "test.hdr", image));
    return image;
}

// Gives the EImagingError message, or "no error" when the load returns without throwing, whether
// it returned true or false.
std::string LoadError(const std::vector<std::uint8_t>& file) {
    TImageData image;
    try {
        LoadImageFromMemory(file, "test.hdr", image);
    } catch (const EImagingError& e) {
        return e.what();
    }
    return "no error";
}

// Channels of varied size, some above 1 and below 1/255, over a picture of `width` columns.
TImageData Sky(std::int32_t width, std::int32_t height) {
    TImageData image;
    EXPECT_TRUE(NewImage(width, height, TImageFormat::ifA32B32G32R32F, image));
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // Stretches of equal pixels, so the writer makes runs longer than 127.
            const float fx = static_cast<float>(x / 37), fy = static_cast<float>(y);
            // Stretches of 37 equal columns. In the first stretch (fx = 0), B = 0.001 is below
            // 1/255 and R = 0.25. At x = 40 (fx = 1), R = 3.25 is above 1 and B ≈ 0.1439. Alpha is
            // 0.5 so that its loss in RGBE can be seen.
            SetPixelFP(
                image, x, y,
                TColorFPRec{
                    .B = 0.001f + fx / 7.0f, .G = 0.5f + fy, .R = 3.0f * fx + 0.25f, .A = 0.5f});
        }
    }
    return image;
}

// Widths 1, 7 and 8 are the smallest pictures. 300 has runs. 40000 does not fit the 15 bits of
// width that a new-style scanline start holds (checked below), and it must still read back.
TEST(HdrFormat, WrittenFilesReadBackWithinOnePercentOfTheLargestChannel) {
    for (const std::int32_t width : {1, 7, 8, 300, 40000}) {
        SCOPED_TRACE(width);
        const TImageData sky = Sky(width, 3);
        std::vector<std::uint8_t> file;
        ASSERT_TRUE(HdrFormat.save(sky, file));
        const TImageData loaded = Load(file);
        ASSERT_EQ(loaded.Width, width);
        ASSERT_EQ(loaded.Height, 3);
        ASSERT_EQ(loaded.Format, TImageFormat::ifA32B32G32R32F);
        for (std::int32_t y = 0; y < 3; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                const TColorFPRec a = GetPixelFP(sky, x, y), b = GetPixelFP(loaded, x, y);
                // With largest in [2^(e-1), 2^e), one mantissa step is 2^e/256 ≤ 2·largest/256, so
                // half a step is at most largest/256. For R = 3.25 (e = 2), that allows about
                // 0.0127 on every channel.
                const float largest = std::max({a.R, a.G, a.B});
                // Rounded mantissas: within half a step of 1/256 of the exponent's power.
                ASSERT_NEAR(b.R, a.R, largest / 256.0f) << x << ", " << y;
                ASSERT_NEAR(b.G, a.G, largest / 256.0f) << x << ", " << y;
                ASSERT_NEAR(b.B, a.B, largest / 256.0f) << x << ", " << y;
                // RGBE stores no alpha, so each loaded pixel is opaque whatever the source held.
                ASSERT_EQ(b.A, 1.0f);
            }
        }
        if (width == 300) {
            // Flat RGBE pixels would take 300 × 3 × 4 = 3600 bytes; the whole file, header
            // included, must stay under 900.
            EXPECT_LT(file.size(), 300u * 3u * 4u / 4u);  // the runs were taken
        }
    }
}

TEST(HdrFormat, PowersOfTwoAndZeroAreExactNegativesAndNanAreBlack) {
    TImageData image;
    ASSERT_TRUE(NewImage(4, 1, TImageFormat::ifA32B32G32R32F, image));
    SetPixelFP(image, 0, 0, TColorFPRec{.B = 0.5f, .G = 1.0f, .R = 1024.0f, .A = 1});
    SetPixelFP(image, 1, 0, TColorFPRec{.B = 0, .G = 0, .R = 0, .A = 1});
    SetPixelFP(image, 2, 0, TColorFPRec{.B = -5.0f, .G = 2.0f, .R = -1.0f, .A = 1});
    SetPixelFP(image, 3, 0, TColorFPRec{.B = 1e-30f, .G = 0.25f, .R = 0.75f, .A = 1});
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(HdrFormat.save(image, file));
    const TImageData loaded = Load(file);
    const TColorFPRec p0 = GetPixelFP(loaded, 0, 0), p1 = GetPixelFP(loaded, 1, 0),
                      p2 = GetPixelFP(loaded, 2, 0), p3 = GetPixelFP(loaded, 3, 0);
    // 1024 is 2^10: with exponent power 2^11 its mantissa is exactly 128. G = 1 would need a
    // mantissa of 0.125, which rounds to 0.
    EXPECT_EQ(p0.R, 1024.0f);
    EXPECT_EQ(p0.G, 0.0f);  // 1 is below one step of 1024's exponent
    EXPECT_EQ(p1.R + p1.G + p1.B, 0.0f);
    // Negative channels come back as 0, while G = 2 in the same pixel stays exact.
    EXPECT_EQ(p2.R, 0.0f);
    EXPECT_EQ(p2.G, 2.0f);
    EXPECT_EQ(p2.B, 0.0f);
    // The largest channel is 0.75, so the power is 2^0 and the mantissas are 192 and 64, both
    // exact. 1e-30 rounds to mantissa 0.
    EXPECT_EQ(p3.R, 0.75f);
    EXPECT_EQ(p3.G, 0.25f);
    EXPECT_EQ(p3.B, 0.0f);
}

TEST(HdrFormat, WriterHeaderIsTheCommonOne) {
    // The height axis comes first: -Y means rows top to bottom, +X means pixels left to right.
    const std::string expected = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 9\n";
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(HdrFormat.save(Sky(9, 3), file));
    // The cast is there for iterator arithmetic on the signed difference type.
    EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<long>(expected.size())),
              expected);
    // New-style scanline start: 2, 2, then the width in 15 bits.
    EXPECT_EQ(file[expected.size()], 2);
    EXPECT_EQ(file[expected.size() + 1], 2);
    // Byte 2 is the width's high byte, 0 for 9. Only the low byte is checked.
    EXPECT_EQ(file[expected.size() + 3], 9);
}

// A 3 x 2 picture whose pixel (x, y) has R = 1 + x, G = 1 + y (exponent byte 130: value m / 64),
// stored in the order a resolution line names.
struct TOrientationCase {
    const char* label;
    const char* resolution;
    bool rows;       // scanlines along x (Y first) or along y (X first)
    bool reverse_i;  // scanlines counted from the bottom (rows) or right (columns)
    bool reverse_j;  // pixels counted from the right (rows) or bottom (columns)
};

// When the X axis comes first, scanlines are columns. For example, "-X 3 -Y 2" stores columns
// right to left, each one top to bottom.
const TOrientationCase Orientations[] = {
    {"MinusYPlusX", "-Y 2 +X 3", true, false, false},
    {"MinusYMinusX", "-Y 2 -X 3", true, false, true},
    {"PlusYPlusX", "+Y 2 +X 3", true, true, false},
    {"PlusYMinusX", "+Y 2 -X 3", true, true, true},
    {"PlusXMinusY", "+X 3 -Y 2", false, false, false},
    {"PlusXPlusY", "+X 3 +Y 2", false, false, true},
    {"MinusXMinusY", "-X 3 -Y 2", false, true, false},
    {"MinusXPlusY", "-X 3 +Y 2", false, true, true},
};

class HdrOrientationTest : public testing::TestWithParam<TOrientationCase> {};

TEST_P(HdrOrientationTest, EveryPixelLandsWhereTheResolutionLineSays) {
    const TOrientationCase& c = GetParam();
    std::vector<std::uint8_t> file =
        Bytes(std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n") + c.resolution + "\n");
    // count is the number of scanlines and length the pixels in each. Both are below 8, so the
    // pixels are flat, with no new-style start.
    const int count = c.rows ? 2 : 3, length = c.rows ? 3 : 2;
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < length; ++j) {
            // For "+Y 2 +X 3" at i = 0, si = 1: the first scanline written is the bottom row, y =
            // 1.
            const int si = c.reverse_i ? count - 1 - i : i;
            const int sj = c.reverse_j ? length - 1 - j : j;
            const int x = c.rows ? sj : si, y = c.rows ? si : sj;
            // Exponent 130 makes a value m · 4 / 256 = m / 64. For x = 2, R = 192 / 64 = 3
            // exactly.
            Append(file, {64 * (1 + x), 64 * (1 + y), 0, 130});
        }
    }
    const TImageData image = Load(file);
    ASSERT_EQ(image.Width, 3);
    ASSERT_EQ(image.Height, 2);
    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 3; ++x) {
            const TColorFPRec p = GetPixelFP(image, x, y);
            EXPECT_EQ(p.R, static_cast<float>(1 + x)) << x << ", " << y;
            EXPECT_EQ(p.G, static_cast<float>(1 + y)) << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hdr, HdrOrientationTest, testing::ValuesIn(Orientations),
                         [](const auto& test) { return std::string(test.param.label); });

// The expected values are unscaled, so the EXPOSURE and GAMMA lines do not change the pixels. The
// "#?RGBE" magic needs no FORMAT line.
TEST(HdrFormat, NewStyleRunsAndOldStyleRunsDecode) {
    // Ten pixels: new-style, R a run of 10 x 128, G literals 0..9 times 16, B a run, E a run.
    std::vector<std::uint8_t> file = Bytes("#?RGBE\nEXPOSURE=2.0\nGAMMA=2.2\n\n-Y 2 +X 10\n");
    // Width 10 is written as a high byte of 0 and a low byte of 10.
    Append(file, {2, 2, 0, 10});
    Append(file, {128 + 10, 128});
    Append(file, {10, 0, 16, 32, 48, 64, 80, 96, 112, 128, 144});
    // B: a run of four zeros, then six literals 1..6, so x = 4..9 get (x − 3) / 128.
    Append(file, {128 + 4, 0, 6, 1, 2, 3, 4, 5, 6});
    // Exponent 129 makes each channel m / 128, so R = 128 / 128 = 1 and G = 16x / 128.
    Append(file, {128 + 10, 129});
    // Old style: a pixel and a run of 5; a pixel and a run of 2, then a run of 0 << 8 (a run
    // right after a run counts in the next byte up); a last pixel.
    Append(file, {128, 64, 32, 129});
    Append(file, {1, 1, 1, 5});
    // Pixel 6 has R = 0 and B = 128 / 64 = 2. The run of 2 after it fills pixels 7 and 8.
    Append(file, {0, 0, 128, 130});
    Append(file, {1, 1, 1, 2});
    Append(file, {1, 1, 1, 0});
    // The run of 0 added no pixels, so this is pixel 9: R = 64 / 64 = 1, B = 0.
    Append(file, {64, 0, 0, 130});
    const TImageData image = Load(file);
    ASSERT_EQ(image.Width, 10);
    for (std::int32_t x = 0; x < 10; ++x) {
        const TColorFPRec p = GetPixelFP(image, x, 0);
        EXPECT_EQ(p.R, 1.0f);
        EXPECT_EQ(p.G, static_cast<float>(16 * x) / 128.0f);
        EXPECT_EQ(p.B, x < 4 ? 0.0f : static_cast<float>(x - 3) / 128.0f);
    }
    for (std::int32_t x = 0; x < 10; ++x) {
        const TColorFPRec p = GetPixelFP(image, x, 1);
        const bool first = x < 6, last = x == 9;
        EXPECT_EQ(p.R, first ? 1.0f : last ? 1.0f : 0.0f) << x;
        EXPECT_EQ(p.B, first ? 0.25f : last ? 0.0f : 2.0f) << x;
    }
}

TEST(HdrFormat, XyzeBecomesLinearRgbWithEqualEnergyWhite) {
    std::vector<std::uint8_t> file = Bytes("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 2\n");
    Append(file, {128, 128, 128, 129});  // X = Y = Z = 1
    Append(file, {0, 128, 0, 129});      // Y only
    const TImageData image = Load(file);
    const TColorFPRec white = GetPixelFP(image, 0, 0), y = GetPixelFP(image, 1, 0);
    EXPECT_NEAR(white.R, 1.0f, 1e-6f);
    EXPECT_NEAR(white.G, 1.0f, 1e-6f);
    EXPECT_NEAR(white.B, 1.0f, 1e-6f);
    // The pixel has X = Z = 0 and Y = 1, so these three values are the Y column of the conversion
    // matrix.
    EXPECT_NEAR(y.R, -1.1668496f, 1e-6f);
    EXPECT_NEAR(y.G, 1.9782866f, 1e-6f);
    EXPECT_NEAR(y.B, -0.2519396f, 1e-6f);
}

struct TDamagedCase {
    const char* label;
    std::string file;
    const char* message;  // the decoder's part of the report
};

// Byte 9 in all four positions starts neither a new-style scanline (2, 2) nor a run (1, 1, 1), so
// these are flat pixels. Byte 1 makes each pixel a run marker.
std::string Pixels(int count, int byte) {
    return std::string(static_cast<std::size_t>(count) * 4, static_cast<char>(byte));
}

TEST(HdrFormat, DamagedFilesGiveTheDecoderError) {
    // Huge: 70000² is about 4.9e9, above 2^28 = 268435456. MoreThanTheDataHolds and
    // JustBeyondTheRatio: 8 bytes allow at most 512 pixels. RunTooLong: one pixel plus a run of 5
    // exceeds width 3. LengthMismatch: the scanline claims 9 against the header's 8. ZeroCode: a
    // count of 0 is refused.
    const TDamagedCase cases[] = {
        {"OtherFormat", "#?RADIANCE\nFORMAT=32-bit_rle_xyz\n\n-Y 1 +X 1\n" + Pixels(1, 9),
         "Unsupported Radiance HDR pixel format \"32-bit_rle_xyz\""},
        {"NoBlankLine", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n",
         "Unexpected end of the Radiance HDR header"},
        {"SameAxisTwice", "#?RADIANCE\n\n-Y 1 +Y 1\n" + Pixels(1, 9),
         "Invalid Radiance HDR resolution line \"-Y 1 +Y 1\""},
        {"Trailing", "#?RADIANCE\n\n-Y 1 +X 1 x\n" + Pixels(1, 9),
         "Invalid Radiance HDR resolution line \"-Y 1 +X 1 x\""},
        {"Huge", "#?RADIANCE\n\n-Y 70000 +X 70000\n" + Pixels(1, 9),
         "Invalid image dimensions 70000x70000 (at most 2^28 pixels are accepted)"},
        {"TooWide", "#?RADIANCE\n\n-Y 1 +X 99999999999\n",
         "Invalid Radiance HDR resolution line \"-Y 1 +X 99999999999\""},
        {"MoreThanTheDataHolds", "#?RADIANCE\n\n-Y 1000 +X 1000\n" + Pixels(2, 9),
         "Radiance HDR picture of 1000x1000 pixels is too large for the 8 bytes of pixel data "
         "in the file"},
        // 64 pixels a byte is the most a file may claim; one pixel more is refused unread.
        {"JustBeyondTheRatio", "#?RADIANCE\n\n-Y 1 +X 513\n" + Pixels(2, 9),
         "Radiance HDR picture of 513x1 pixels is too large for the 8 bytes of pixel data "
         "in the file"},
        {"AtTheRatioReadsOnAndEndsShort", "#?RADIANCE\n\n-Y 1 +X 512\n" + Pixels(2, 9),
         "Unexpected end of Radiance HDR pixel data"},
        {"Short", "#?RADIANCE\n\n-Y 2 +X 2\n" + Pixels(3, 9),
         "Unexpected end of Radiance HDR pixel data"},
        {"RunFirst", "#?RADIANCE\n\n-Y 1 +X 2\n" + Pixels(2, 1), "Invalid Radiance HDR run"},
        {"RunTooLong", "#?RADIANCE\n\n-Y 1 +X 3\n" + Pixels(1, 9) + "\x01\x01\x01\x05",
         "Radiance HDR run goes past the end of its scanline"},
        {"LengthMismatch", "#?RADIANCE\n\n-Y 1 +X 8\n\x02\x02\x00\x09"s + Pixels(8, 9),
         "Radiance HDR scanline length does not match the picture"},
        {"ZeroCode",
         "#?RADIANCE\n\n-Y 1 +X 8\n\x02\x02\x00\x08"s + std::string(1, '\0') + Pixels(8, 9),
         "Invalid Radiance HDR run-length code"},
    };
    for (const TDamagedCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The loader wraps the decoder's message with the file name and the format it chose by
        // extension.
        EXPECT_EQ(LoadError(Bytes(c.file)),
                  "Error while loading images from file \"test.hdr\" (file format: hdr). "
                  "Exception Message: " +
                      std::string(c.message));
    }
}

// Every cut, from the empty file up to one byte short, must either return false or throw
// EImagingError. Any other exception, or a crash, fails the test.
TEST(HdrFormat, EveryPrefixOfAWrittenFileFailsCleanly) {
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(HdrFormat.save(Sky(300, 2), file));
    for (std::size_t length = 0; length < file.size(); ++length) {
        const std::vector<std::uint8_t> prefix(file.begin(),
                                               file.begin() + static_cast<long>(length));
        TImageData image;
        try {
            EXPECT_FALSE(LoadImageFromMemory(prefix, "cut.hdr", image)) << length;
        } catch (const EImagingError&) {
        }
    }
}

TEST(HdrFormat, ProbeTakesBothMagicsOnly) {
    EXPECT_TRUE(HdrFormat.probe(Bytes("#?RADIANCE\n")));
    EXPECT_TRUE(HdrFormat.probe(Bytes("#?RGBE\n")));
    // A file cut inside the magic is refused. Both extensions map to the same format object.
    EXPECT_FALSE(HdrFormat.probe(Bytes("#?RADIANC")));
    EXPECT_FALSE(HdrFormat.probe(Bytes("P6\n")));
    EXPECT_EQ(FindFormatByExtension("hdr"), &HdrFormat);
    EXPECT_EQ(FindFormatByExtension("rgbe"), &HdrFormat);
}

}  // namespace
}  // namespace orvel
