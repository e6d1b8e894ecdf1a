// Pixel reads and writes: the float each stored layout reads as, the four-step rounding of
// stored colours, and that storing what was read gives back the stored bits in every format.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imagefile/image_data.h"
#include "imagefile/test_pictures.h"
#include "math/fpenv.h"

namespace orvel {
namespace {

// A word read through the float nearest to 1/65535, as every integer channel is read.
float W(std::uint32_t word) {
    // Expected values are built through this same product, so EXPECT_EQ can compare them bit for
    // bit. An 8-bit byte b enters as W(b * 257), so 0xFF gives W(65535), which is exactly 1.
    return static_cast<float>(word) * (1.0f / 65535.0f);
}
// Palette bytes are scaled by 1/255 directly instead of being widened to a word, and the palette
// test compares against exactly this product.
float P(std::uint32_t palette_byte) {
    return static_cast<float>(palette_byte) * (1.0f / 255.0f);
}

// Expected floats are held in b, g, r, a order, the field order of TColorFPRec as these tests use
// it.
struct TReadCase {
    const char* label;
    TImageFormat format;
    std::vector<std::uint8_t> bytes;  // one pixel, as stored
    float b, g, r, a;
};

// Low byte first: 0x1234 becomes 0x34, 0x12, the order in which the word formats store it.
std::vector<std::uint8_t> Words(std::initializer_list<std::uint16_t> words) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w));
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return bytes;
}

// The raw bytes of the floats in host order, four bytes per value.
std::vector<std::uint8_t> Floats(std::initializer_list<float> floats) {
    std::vector<std::uint8_t> bytes(floats.size() * 4);
    std::memcpy(bytes.data(), floats.begin(), bytes.size());
    return bytes;
}

const float Inf = std::numeric_limits<float>::infinity();

// Channel names run from the last stored channel to the first. In ifR8G8B8 the first byte, 0x10,
// is blue; in ifA16B16G16R16 the first word, 100, is red. Gray32 and Gray64 keep only their top 16
// bits, 0x1234 of 0x12345678. For R5G6B5, green 32 gives 32 * 255 / 63 = 129 and blue 1 gives 255
// / 31 = 8. For R3G3B2, green 3 gives 3 * 255 / 7 = 109.
const TReadCase ReadCases[] = {
    {"RGB8", TImageFormat::ifR8G8B8, {0x10, 0x80, 0xFF}, W(0x10 * 257), W(128 * 257), 1, 1},
    {"RGBA8", TImageFormat::ifA8R8G8B8, {1, 2, 3, 4}, W(257), W(514), W(771), W(1028)},
    {"XRGB8_PaddingIgnored", TImageFormat::ifX8R8G8B8, {1, 2, 3, 0}, W(257), W(514), W(771), 1},
    {"RGB16", TImageFormat::ifR16G16B16, Words({100, 200, 300}), W(100), W(200), W(300), 1},
    {"RGBA16", TImageFormat::ifA16R16G16B16, Words({100, 200, 300, 400}), W(100), W(200), W(300),
     W(400)},
    {"BGR16", TImageFormat::ifB16G16R16, Words({100, 200, 300}), W(300), W(200), W(100), 1},
    {"ABGR16", TImageFormat::ifA16B16G16R16, Words({100, 200, 300, 400}), W(300), W(200), W(100),
     W(400)},
    {"Gray8", TImageFormat::ifGray8, {0x40}, W(0x40 * 257), W(0x40 * 257), W(0x40 * 257), 1},
    {"GrayAlpha8",
     TImageFormat::ifA8Gray8,
     {0x40, 0x80},
     W(0x40 * 257),
     W(0x40 * 257),
     W(0x40 * 257),
     W(0x80 * 257)},
    {"Gray16", TImageFormat::ifGray16, Words({0x1234}), W(0x1234), W(0x1234), W(0x1234), 1},
    {"GrayAlpha16", TImageFormat::ifA16Gray16, Words({0x1234, 0x8000}), W(0x1234), W(0x1234),
     W(0x1234), W(0x8000)},
    {"Gray32_HighWord",
     TImageFormat::ifGray32,
     {0x78, 0x56, 0x34, 0x12},
     W(0x1234),
     W(0x1234),
     W(0x1234),
     1},
    {"Gray64_HighWord",
     TImageFormat::ifGray64,
     {0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12},
     W(0x1234),
     W(0x1234),
     W(0x1234),
     1},
    // Packed fields: field x 255 div max, then in the high byte of a word.
    {"X5R1G1B1", TImageFormat::ifX5R1G1B1, {0b101}, W(65280), 0, W(65280), 1},
    {"R3G3B2", TImageFormat::ifR3G3B2, {0b11101101}, W(85 * 256), W(109 * 256), W(65280), 1},
    {"R5G6B5", TImageFormat::ifR5G6B5, Words({0xF800 | (32 << 5) | 1}), W(8 * 256), W(129 * 256),
     W(65280), 1},
    {"A1R5G5B5", TImageFormat::ifA1R5G5B5, Words({0x8000 | (16 << 10) | 31}), W(65280), 0,
     W(131 * 256), W(65280)},
    {"X1R5G5B5_TopBitIgnored", TImageFormat::ifX1R5G5B5, Words({0x0000 | (16 << 10) | 31}),
     W(65280), 0, W(131 * 256), 1},
    {"A4R4G4B4", TImageFormat::ifA4R4G4B4, Words({0xF840}), 0, W(68 * 256), W(136 * 256), W(65280)},
    {"X4R4G4B4", TImageFormat::ifX4R4G4B4, Words({0x0840}), 0, W(68 * 256), W(136 * 256), 1},
    // Floats pass through, out of range and infinite values too; one channel fills R only.
    {"R32F", TImageFormat::ifR32F, Floats({2.5f}), 0, 0, 2.5f, 1},
    {"ARGB32F", TImageFormat::ifA32R32G32B32F, Floats({0.1f, 0.2f, 0.3f, 0.4f}), 0.1f, 0.2f, 0.3f,
     0.4f},
    {"ABGR32F", TImageFormat::ifA32B32G32R32F, Floats({-1.0f, 0.5f, 3.0f, 0.25f}), 3.0f, 0.5f,
     -1.0f, 0.25f},
    {"R16F", TImageFormat::ifR16F, Words({0x3C00}), 0, 0, 1, 1},
    {"ARGB16F", TImageFormat::ifA16R16G16B16F, Words({0x3800, 0xC000, 0x7BFF, 0x0001}), 0.5f, -2.0f,
     65504.0f, 5.9604645e-8f},
    {"ABGR16F", TImageFormat::ifA16B16G16R16F, Words({0x3555, 0x8000, 0x7C00, 0x3C00}), Inf, -0.0f,
     0.333251953125f, 1},
};

class ReadPixelTest : public testing::TestWithParam<TReadCase> {};

TEST_P(ReadPixelTest, ReadsStoredLayoutAsFloats) {
    const TReadCase& c = GetParam();
    TImageData image;
    ASSERT_TRUE(NewImage(1, 1, c.format, image));
    // The byte vector must be exactly one pixel of the format, or the table entry itself is wrong.
    ASSERT_EQ(image.Bits.size(), c.bytes.size());
    image.Bits = c.bytes;
    const TColorFPRec p = GetPixelFP(image, 0, 0);
    // Exact equality: the read must give the very float the table computes, not merely a nearby
    // one.
    EXPECT_EQ(p.B, c.b);
    EXPECT_EQ(p.G, c.g);
    EXPECT_EQ(p.R, c.r);
    EXPECT_EQ(p.A, c.a);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadPixelTest, testing::ValuesIn(ReadCases),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(ReadPixel, EightBitAndPaletteValues) {
    TImageData image;
    ASSERT_TRUE(NewImage(2, 1, TImageFormat::ifR8G8B8, image));
    // The first pixel is B 255, G 128, R 0; 128 widens to 32896 and reads as about 0.50196. The
    // second pixel is all zero.
    image.Bits = {255, 128, 0, 0, 0, 0};
    const TColorFPRec first = GetPixelFP(image, 0, 0);
    EXPECT_EQ(first.B, 1.0f);
    EXPECT_NEAR(first.G, 0.50196f, 1e-5f);
    EXPECT_EQ(first.A, 1.0f);
    const TColorFPRec second = GetPixelFP(image, 1, 0);
    EXPECT_EQ(second.B, 0.0f);

    ASSERT_TRUE(NewImage(2, 1, TImageFormat::ifIndex8, image));
    // TColor32Rec takes b, g, r, a here, matching the order of the expected reads.
    image.Palette[7] = TColor32Rec{10, 20, 30, 40};
    image.Bits = {0, 7};
    const TColorFPRec entry = GetPixelFP(image, 1, 0);
    EXPECT_EQ(entry.B, P(10));
    EXPECT_EQ(entry.G, P(20));
    EXPECT_EQ(entry.R, P(30));
    EXPECT_EQ(entry.A, P(40));
    // A fresh palette is transparent black.
    EXPECT_EQ(GetPixelFP(image, 0, 0).A, 0.0f);
}

TEST(StorePixel, EightBitChannelsTakeFourRoundingSteps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float value;
        std::uint8_t byte;
    } cases[] = {
        {1.0f, 255},
        {0.5f, 127},
        {0.2f, 51},
        {0.0f, 0},
        {-0.5f, 0},
        {1.5f, 255},
        {1e30f, 255},
        {-Inf, 0},
        {Inf, 255},
        {nan, 0},
        {128.0f / 255.0f, 128},
        // 0.001 x 65535 = 65.5 rounds to 66 (halves to even), which divides to 0.
        {0.001f, 0},
        {2.0f / 255.0f, 2},
    };
    // Each value goes into all four channels of an ifA8R8G8B8 pixel, and every byte must come out
    // the same. Traced for 0.5: 32767.5 rounds to the even 32768, which reduces to the byte 127,
    // not 128. For 0.2: 13107 is 51 x 257, so the byte is 51. NaN and every value at or below zero
    // store 0.
    TImageData image;
    ASSERT_TRUE(NewImage(1, 1, TImageFormat::ifA8R8G8B8, image));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SetPixelFP(image, 0, 0, TColorFPRec{c.value, c.value, c.value, c.value});
        EXPECT_EQ(image.Bits, (std::vector<std::uint8_t>{c.byte, c.byte, c.byte, c.byte}));
    }
    // R 1, G 0.5, B 0, A 1 is stored as B 0, G 127, R 255, A 255.
    SetPixelFP(image, 0, 0, TColorFPRec{0.0f, 0.5f, 1.0f, 1.0f});
    EXPECT_EQ(image.Bits, (std::vector<std::uint8_t>{0, 127, 255, 255}));

    // ifR8G8B8 has no alpha byte, so alpha 0 is dropped. ifX8R8G8B8 fills its padding byte with
    // 255 whatever the alpha.
    ASSERT_TRUE(NewImage(1, 1, TImageFormat::ifR8G8B8, image));
    SetPixelFP(image, 0, 0, TColorFPRec{0.0f, 0.5f, 1.0f, 0.0f});
    EXPECT_EQ(image.Bits, (std::vector<std::uint8_t>{0, 127, 255}));
    ASSERT_TRUE(NewImage(1, 1, TImageFormat::ifX8R8G8B8, image));
    SetPixelFP(image, 0, 0, TColorFPRec{0.0f, 0.5f, 1.0f, 0.0f});
    EXPECT_EQ(image.Bits, (std::vector<std::uint8_t>{0, 127, 255, 255}));
}

TEST(StorePixel, SixteenBitChannelsStopAfterTheClamp) {
    const struct {
        float value;
        std::uint16_t word;
    } cases[] = {
        {1.0f, 65535},
        {0.5f, 32768},
        {0.2f, 13107},
        {-1.0f, 0},
        {2.0f, 65535},
        {1e38f, 65535},
        // The product is rounded to float before the halves: the first is 30001.4992 exactly
        // and rounds up to the float 30001.5, then to the even 30002; the second, 30016.50096,
        // rounds down to the float 30016.5, then to 30016. In double both would go the other way.
        {0x1.d4c7d4p-2f, 30002},
        {0x1.d503d6p-2f, 30016},
    };
    // Sixteen-bit words keep the rounded product without the step down to a byte, so 0.5 stays
    // 32768 and 0.2 stays 13107. G is 0 in every case, so the second stored word is always 0.
    TImageData image;
    ASSERT_TRUE(NewImage(1, 1, TImageFormat::ifA16B16G16R16, image));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SetPixelFP(image, 0, 0, TColorFPRec{c.value, 0.0f, c.value, c.value});
        EXPECT_EQ(image.Bits, Words({c.word, 0, c.word, c.word}));
    }
}

// Every 61st float between 0 and 1 (some sixteen million, the halfway products among them) is
// stored as the float product rounded by the C library's nearbyint, halves to even.
TEST(StorePixel, WordsAreTheRoundedProductForFloatsAcrossTheRange) {
    TImageData image;
    // Walks bit patterns from the smallest positive subnormal up to, but not including, the
    // pattern of 1.0.
    ASSERT_TRUE(NewImage(1, 1, TImageFormat::ifGray16, image));
    std::int64_t mismatches = 0;
    const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
    for (std::uint32_t bits = 1; bits < one; bits += 61) {
        const float value = std::bit_cast<float>(bits);
        SetPixelFP(image, 0, 0, TColorFPRec{value, value, value, 1.0f});
        std::uint16_t stored = 0;
        // Reads the pixel's single stored word.
        std::memcpy(&stored, image.Bits.data(), sizeof stored);
        // value * 65535.0f is the float product. nearbyint rounds in the current rounding mode,
        // which by default is nearest with halves to even.
        const auto expected = static_cast<std::uint16_t>(std::nearbyint(value * 65535.0f));
        // Every mismatch is counted, but only the first five are reported, so a wholesale error
        // does not flood the output.
        if (stored != expected && ++mismatches <= 5) {
            ADD_FAILURE() << std::hexfloat << value << " stored " << stored << " instead of "
                          << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(StorePixel, FloatsAreStoredAsComputed) {
    TImageData image;
    ASSERT_TRUE(NewImage(1, 1, TImageFormat::ifA32B32G32R32F, image));
    // Out-of-range values such as 1e30 and 2.5 are kept as given, neither clamped nor rounded.
    SetPixelFP(image, 0, 0, TColorFPRec{-0.25f, 2.5f, 1e30f, 0.5f});
    EXPECT_EQ(image.Bits, Floats({1e30f, 2.5f, -0.25f, 0.5f}));  // memory order R, G, B, A
    ASSERT_TRUE(NewImage(1, 1, TImageFormat::ifA16R16G16B16F, image));
    // To halves: B 0.5 is 0x3800; G 70000 is past the largest half and becomes the infinity
    // 0x7C00; R -2 is 0xC000; A 1 is 0x3C00. B is stored first.
    SetPixelFP(image, 0, 0, TColorFPRec{0.5f, 70000.0f, -2.0f, 1.0f});
    EXPECT_EQ(image.Bits, Words({0x3800, 0x7C00, 0xC000, 0x3C00}));
}

TEST(StorePixel, GreyIsTheLumaOfTheColour) {
    TImageData image;
    ASSERT_TRUE(NewImage(1, 1, TImageFormat::ifGray8, image));
    SetPixelFP(image, 0, 0, TColorFPRec{0.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_EQ(image.Bits[0], 76);  // 0.299 of full red
    SetPixelFP(image, 0, 0, TColorFPRec{1.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_EQ(image.Bits[0], 29);  // 0.114 of full blue
    // G of 5 is far out of range, yet the byte saturates at 255.
    SetPixelFP(image, 0, 0, TColorFPRec{0.0f, 5.0f, 0.0f, 1.0f});
    EXPECT_EQ(image.Bits[0], 255);
    // A grey colour keeps its exact value.
    for (int v = 0; v < 256; ++v) {
        // v x 257 over 65535 is exactly the float that a Gray8 byte v reads as, so this checks
        // that each of the 256 grey bytes stores back unchanged.
        const float f = static_cast<float>(v * 257) * (1.0f / 65535.0f);
        SetPixelFP(image, 0, 0, TColorFPRec{f, f, f, 1.0f});
        ASSERT_EQ(image.Bits[0], v);
    }
}

TEST(StorePixel, IndexedTakesTheNearestPaletteEntry) {
    TImageData image;
    ASSERT_TRUE(NewImage(1, 1, TImageFormat::ifIndex8, image));
    // Every entry starts as opaque black, so only entries 3 and 9 are near the test colour, and
    // those two differ only in alpha.
    for (TColor32Rec& e : image.Palette) {
        e = TColor32Rec{0, 0, 0, 255};
    }
    image.Palette[3] = TColor32Rec{200, 100, 50, 255};
    image.Palette[9] = TColor32Rec{200, 100, 50, 0};
    // In bytes the colour is about B 190, G 102, R 51, close to 200, 100, 50. With alpha 1 the
    // opaque entry 3 wins; with alpha 0.1 the transparent entry 9 wins, so alpha counts in the
    // distance.
    SetPixelFP(image, 0, 0, TColorFPRec{190.0f / 255.0f, 0.4f, 0.2f, 1.0f});
    EXPECT_EQ(image.Bits[0], 3);
    SetPixelFP(image, 0, 0, TColorFPRec{190.0f / 255.0f, 0.4f, 0.2f, 0.1f});
    EXPECT_EQ(image.Bits[0], 9);
}

TEST(StorePixel, RaisesNoFloatingPointFlag) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // First NaN in every channel, then both infinities and values near the float limits.
    const TColorFPRec hostile[] = {{nan, nan, nan, nan}, {Inf, -Inf, 3e38f, -3e38f}};
    for (const TImageFormat format : testing_pictures::UncompressedFormats()) {
        TImageData image;
        ASSERT_TRUE(NewImage(1, 1, format, image));
        for (const TColorFPRec& c : hostile) {
            // Flags are cleared before each store, so any flag seen afterwards came from this
            // store or from the read that follows it. Non-float formats are also read back.
            FpClear();
            SetPixelFP(image, 0, 0, c);
            if (!IsFloatFormat(format)) {
                GetPixelFP(image, 0, 0);
            }
            EXPECT_FALSE(FpFaulted()) << VyFormatName(format);
        }
    }
    // Leaves the flags clear for the tests that follow.
    FpClear();
}

// Storing the colour that a pixel reads as gives back the stored bits: for each format, every
// value of one channel word (all 65536 patterns of the 16-bit packed and half formats).
TEST(StorePixel, StoringWhatWasReadKeepsTheBits) {
    struct TFormatBits {
        TImageFormat format;
        std::uint32_t patterns;  // every value below this, in the first bytes of the pixel
        std::uint32_t fixed;     // bits that the format does not store (X bits) are set
    };
    // X5R1G1B1 varies its three low bits with the top five set, X1R5G5B5 its 15 low bits with bit
    // 15 set, and X4R4G4B4 its 12 low bits with the top four set. In formats wider than two bytes,
    // 1u << 16 varies only the first two bytes.
    const TFormatBits cases[] = {
        {TImageFormat::ifGray8, 256, 0},
        {TImageFormat::ifR8G8B8, 1u << 16, 0},
        {TImageFormat::ifA8R8G8B8, 1u << 16, 0},
        {TImageFormat::ifA8Gray8, 1u << 16, 0},
        {TImageFormat::ifGray16, 1u << 16, 0},
        {TImageFormat::ifR16G16B16, 1u << 16, 0},
        {TImageFormat::ifB16G16R16, 1u << 16, 0},
        {TImageFormat::ifA16Gray16, 1u << 16, 0},
        {TImageFormat::ifX5R1G1B1, 8, 0xF8},
        {TImageFormat::ifR3G3B2, 256, 0},
        {TImageFormat::ifR5G6B5, 1u << 16, 0},
        {TImageFormat::ifA1R5G5B5, 1u << 16, 0},
        {TImageFormat::ifX1R5G5B5, 1u << 15, 0x8000},
        {TImageFormat::ifA4R4G4B4, 1u << 16, 0},
        {TImageFormat::ifX4R4G4B4, 1u << 12, 0xF000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(VyFormatName(c.format));
        TImageData image;
        ASSERT_TRUE(NewImage(1, 1, c.format, image));
        // At most four bytes are copied from the host-order word stored. Any bytes beyond them
        // keep their zero.
        const std::size_t used = image.Bits.size() < 4 ? image.Bits.size() : 4;
        for (std::uint32_t v = 0; v < c.patterns; ++v) {
            const std::uint32_t stored = v | c.fixed;
            std::memcpy(image.Bits.data(), &stored, std::min<std::size_t>(used, 4));
            const std::vector<std::uint8_t> before = image.Bits;
            // Reading the pixel and storing the result must give back the exact bytes, X bits
            // included.
            SetPixelFP(image, 0, 0, GetPixelFP(image, 0, 0));
            ASSERT_EQ(image.Bits, before) << "pattern " << stored;
        }
    }
    // Every half that is a number.
    TImageData half;
    ASSERT_TRUE(NewImage(1, 1, TImageFormat::ifR16F, half));
    for (std::uint32_t v = 0; v < 65536; ++v) {
        // An exponent of all ones with a nonzero fraction is a NaN, so only NaNs are skipped.
        // Infinities, zeros and subnormals all stay in the loop.
        if ((v & 0x7C00) == 0x7C00 && (v & 0x3FF) != 0) {
            continue;  // NaN
        }
        half.Bits = Words({static_cast<std::uint16_t>(v)});
        SetPixelFP(half, 0, 0, GetPixelFP(half, 0, 0));
        ASSERT_EQ(half.Bits, Words({static_cast<std::uint16_t>(v)})) << v;
    }
}

TEST(StorePixel, FloatToHalfRoundsToNearestEven) {
    TImageData half;
    ASSERT_TRUE(NewImage(1, 1, TImageFormat::ifR16F, half));
    const struct {
        float value;
        std::uint16_t bits;
    } cases[] = {
        {1.0f + 1.0f / 2048.0f, 0x3C00},  // halfway, to even
        {1.0f + 3.0f / 2048.0f, 0x3C02},  // halfway, to even (up)
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7C00},
        {5.9604645e-8f, 0x0001},  // smallest subnormal
        {2.9802322e-8f, 0x0000},  // half of it: ties to even, zero
        {-3.0e-8f, 0x8001},
        {6.1035156e-5f, 0x0400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // R16F holds only R, so each value goes into R. 65519 lies below the midpoint 65520
        // between 65504 and the next step and stays the largest finite half, while 65520 reaches
        // the midpoint and becomes infinity. -3e-8 is just past half the smallest subnormal, so it
        // rounds to -5.96e-8, which is 0x8001.
        SetPixelFP(half, 0, 0, TColorFPRec{0, 0, c.value, 1});
        EXPECT_EQ(half.Bits, Words({c.bits}));
    }
}

TEST(NewImage, IsZeroFilledAndRefusesBadSizes) {
    // Checks every uncompressed format: Size is pixels times BytesPerPixel, Bits are all zero, and
    // only ifIndex8 gets a 256-entry palette.
    for (const TImageFormat format : testing_pictures::UncompressedFormats()) {
        TImageData image;
        ASSERT_TRUE(NewImage(3, 2, format, image)) << VyFormatName(format);
        EXPECT_EQ(image.Size, static_cast<std::size_t>(6 * BytesPerPixel(format)));
        EXPECT_EQ(image.Bits, std::vector<std::uint8_t>(image.Size, 0));
        EXPECT_EQ(image.Palette.size(), format == TImageFormat::ifIndex8 ? 256u : 0u);
        EXPECT_TRUE(IsImageValid(image));
    }
    TImageData image;
    // Refused: a zero or negative side, 16385 x 16384 (one row more than the accepted 16384 x
    // 16384), the block-compressed ifDXT1, and ifUnknown.
    EXPECT_FALSE(NewImage(0, 5, TImageFormat::ifR8G8B8, image));
    EXPECT_FALSE(NewImage(5, -1, TImageFormat::ifR8G8B8, image));
    EXPECT_FALSE(NewImage(16385, 16384, TImageFormat::ifR8G8B8, image));
    EXPECT_FALSE(NewImage(4, 4, TImageFormat::ifDXT1, image));
    EXPECT_FALSE(NewImage(4, 4, TImageFormat::ifUnknown, image));
    EXPECT_TRUE(NewImage(16384, 16384, TImageFormat::ifGray8, image));  // exactly 2^28 pixels
}

TEST(IsImageValid, ChecksTheRecord) {
    TImageData image;
    // A default record is invalid. An ifIndex8 record fails once its palette is no longer 256
    // entries, and a record whose Bits are one byte short of its size fails too.
    EXPECT_FALSE(IsImageValid(image));
    ASSERT_TRUE(NewImage(2, 2, TImageFormat::ifIndex8, image));
    EXPECT_TRUE(IsImageValid(image));
    image.Palette.resize(16);
    EXPECT_FALSE(IsImageValid(image));
    ASSERT_TRUE(NewImage(2, 2, TImageFormat::ifR8G8B8, image));
    image.Bits.pop_back();
    EXPECT_FALSE(IsImageValid(image));
}

}  // namespace
}  // namespace orvel
