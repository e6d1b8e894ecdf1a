// DirectDraw Surface: uncompressed surfaces load in their stored pixel format, DXT1/3/5 keep
// their blocks and read texel by texel, the writer stores what it reads back unchanged, and
// headers that claim more than the file holds are refused before any allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "imagefile/dxt.h"
#include "imagefile/file_fixtures.h"

namespace orvel {
namespace {

// Writes v little-endian into b[at] to b[at + 3], overwriting what is there; b must already hold
// at least at + 4 bytes, since indexing does not grow the vector.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Reads back the little-endian word that Put32 writes, so a header field of a saved file can be
// checked at its byte offset.
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Packs the first character into the lowest byte, so Put32 lays the four letters down in string
// order; the fifth array element is the string's terminating NUL and is not read.
constexpr std::uint32_t FourCC(const char (&s)[5]) {
    return static_cast<std::uint32_t>(s[0]) | static_cast<std::uint32_t>(s[1]) << 8 |
           static_cast<std::uint32_t>(s[2]) << 16 | static_cast<std::uint32_t>(s[3]) << 24;
}

// Fields in the order Dds writes them at offsets 80 to 104: flags, FourCC, bit count, then the
// red, green, blue and alpha masks.
struct TPixelFormat {
    std::uint32_t flags, fourcc, bits, r, g, b, a;
};

// A DDS file written by hand: the 128-byte header, the extended header when dxgi is given, then
// the data.
std::vector<std::uint8_t> Dds(std::uint32_t width, std::uint32_t height, const TPixelFormat& pf,
                              const std::vector<std::uint8_t>& data, std::uint32_t dxgi = 0) {
    // The header starts zeroed, so every field not set below, pitch and mipmap count included,
    // reads as 0.
    std::vector<std::uint8_t> b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    // Header size of 124 bytes; with the four-byte magic that makes the 128 bytes of b.
    Put32(b, 4, 124);
    Put32(b, 8, 0x1007);
    // Height goes at offset 12, ahead of width at 16: the reverse of this function's argument
    // order.
    Put32(b, 12, height);
    Put32(b, 16, width);
    // The pixel format block gives its own size, 32 bytes, eight words from offset 76.
    Put32(b, 76, 32);
    Put32(b, 80, pf.flags);
    Put32(b, 84, pf.fourcc);
    Put32(b, 88, pf.bits);
    Put32(b, 92, pf.r);
    Put32(b, 96, pf.g);
    Put32(b, 100, pf.b);
    Put32(b, 104, pf.a);
    Put32(b, 108, 0x1000);
    // Only the extended header is appended here; the caller must also put FourCC("DX10") in pf, as
    // every test that passes dxgi does.
    if (dxgi != 0) {
        std::vector<std::uint8_t> extended(20, 0);
        // Format code at offset 0, resource dimension at 4 and an array size of 1 at 12; the other
        // two words stay zero.
        Put32(extended, 0, dxgi);
        Put32(extended, 4, 3);  // two-dimensional texture
        Put32(extended, 12, 1);
        b.insert(b.end(), extended.begin(), extended.end());
    }
    // The data is appended unchecked, so a test can give fewer bytes than the header implies in
    // order to exercise truncation.
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// EXPECT rather than ASSERT: a failed probe or load still returns the image, possibly empty, and
// the calling test goes on to report what differs.
TImageData Load(const std::vector<std::uint8_t>& bytes) {
    TImageData image;
    EXPECT_TRUE(DdsFormat.probe(bytes));
    EXPECT_TRUE(DdsFormat.load(bytes, image));
    return image;
}

// A DXT colour block: two 5:6:5 endpoints, then 2-bit codes, texel (x, y) at bits 2 (4y + x).
void ColorBlock(std::vector<std::uint8_t>& out, std::uint16_t c0, std::uint16_t c1,
                std::uint32_t codes) {
    // Each endpoint is stored low byte first; for example, Red565 0xf800 becomes 00 f8.
    out.insert(out.end(), {static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c0 >> 8),
                           static_cast<std::uint8_t>(c1), static_cast<std::uint8_t>(c1 >> 8)});
    // The 32 code bits follow, lowest byte first, so row y of the block is byte 4 + y.
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(codes >> (8 * i)));
    }
}

// Codes 0, 1, 2, 3 along each row of the block.
constexpr std::uint32_t CodesByColumn = 0xe4e4e4e4;
// Pure red and pure blue in 5:6:5: either all five red bits set or all five blue bits.
constexpr std::uint16_t Red565 = 0xf800, Blue565 = 0x001f;

struct TTexel {
    std::int32_t x, y;
    int r, g, b, a;
};

// Each expected channel is given as a byte and turned by ByteChannel into the value GetPixelFP
// reports. The comparison is exact, so an expected value must match the decoder's rounding, not
// merely come close. SCOPED_TRACE names the texel in any failure.
void ExpectTexels(const TImageData& image, std::initializer_list<TTexel> texels) {
    for (const TTexel& t : texels) {
        SCOPED_TRACE(std::to_string(t.x) + "," + std::to_string(t.y));
        const TColorFPRec c = GetPixelFP(image, t.x, t.y);
        EXPECT_EQ(c.R, testing_support::ByteChannel(t.r));
        EXPECT_EQ(c.G, testing_support::ByteChannel(t.g));
        EXPECT_EQ(c.B, testing_support::ByteChannel(t.b));
        EXPECT_EQ(c.A, testing_support::ByteChannel(t.a));
    }
}

TEST(DdsFormat, Dxt1ReadsFourColourAndThreeColourBlocksAtAnySize) {
    // 5 x 3: two blocks side by side, both partly outside the picture.
    std::vector<std::uint8_t> blocks;
    // Red565 is above Blue565 as an integer, which selects four-colour mode: codes 2 and 3 are the
    // two thirds between the endpoints.
    ColorBlock(blocks, Red565, Blue565, CodesByColumn);  // c0 > c1: four colours
    ColorBlock(blocks, Blue565, Red565, CodesByColumn);  // c0 <= c1: three and transparent
    const TImageData image = Load(Dds(5, 3, {0x4, FourCC("DXT1"), 0, 0, 0, 0, 0}, blocks));
    ASSERT_EQ(image.Format, TImageFormat::ifDXT1);
    EXPECT_EQ(VyFormatName(image.Format), "DXT1");
    // 5 x 3 needs (5 + 3) / 4 = 2 blocks across and 1 down, so Size is two 8-byte DXT1 blocks, 16
    // bytes.
    EXPECT_EQ(image.Size, 16u);
    // Texel (2, 1) has code 2, giving (2 x 255 + 0) / 3 = 170 red and (0 + 255) / 3 = 85 blue.
    // Texel (3, 0) has code 3 and mixes the other way, giving 85 red and 170 blue. Texel (4, 2) is
    // code 0 of the second block, whose first endpoint is blue.
    ExpectTexels(image, {{0, 0, 255, 0, 0, 255},
                         {1, 2, 0, 0, 255, 255},
                         {2, 1, 170, 0, 85, 255},  // two thirds of the first endpoint
                         {3, 0, 85, 0, 170, 255},
                         {4, 2, 0, 0, 255, 255}});  // first column of the second block
    // The second block's codes 2 and 3 lie outside the 5 x 3 picture; a 12 x 4 file shows them,
    // and a third block whose endpoints are equal: not above the second, so three colours too.
    ColorBlock(blocks, Red565, Red565, CodesByColumn);
    // 12 x 4 takes three blocks in one row: x 4 to 7 is the second block and x 8 to 11 the third.
    const TImageData wide = Load(Dds(12, 4, {0x4, FourCC("DXT1"), 0, 0, 0, 0, 0}, blocks));
    // (6, 3) is code 2 of the second block, the half of each endpoint, (255 + 0) / 2 = 127. Code 3
    // at (7, 1) and at (11, 3) is transparent black. (9, 0) is code 1, the third block's second
    // endpoint, red. (10, 2) is code 2 between two equal reds, so it stays red.
    ExpectTexels(wide, {{6, 3, 127, 0, 127, 255},  // halves round down
                        {7, 1, 0, 0, 0, 0},
                        {9, 0, 255, 0, 0, 255},
                        {10, 2, 255, 0, 0, 255},
                        {11, 3, 0, 0, 0, 0}});
}

TEST(DdsFormat, Dxt3HasExplicitAlphaAndAlwaysFourColours) {
    std::vector<std::uint8_t> block;
    // The alpha takes the first 8 bytes, 4 bits a texel, with the even texel in the low nibble;
    // byte i holds nibbles 2i and 2i + 1, so byte 3 is 0x76.
    for (int i = 0; i < 8; ++i) {  // texel t gets alpha nibble t
        block.push_back(static_cast<std::uint8_t>((2 * i) | (2 * i + 1) << 4));
    }
    // Blue565 below Red565 would select three-colour mode in DXT1; DXT3 decodes four colours
    // regardless, which the texels below check.
    ColorBlock(block, Blue565, Red565, CodesByColumn);
    const TImageData image = Load(Dds(4, 4, {0x4, FourCC("DXT3"), 0, 0, 0, 0, 0}, block));
    ASSERT_EQ(image.Format, TImageFormat::ifDXT3);
    // At (0, 0), code 0 is blue and nibble 0 gives alpha 0. (2, 1) is texel 6: code 2 is (2 x blue
    // + red) / 3, giving 85 red and 170 blue, and nibble 6 x 17 gives 102 alpha. (3, 3) is texel
    // 15: code 3 leans to red, and nibble 15 gives 255.
    ExpectTexels(image,
                 {{0, 0, 0, 0, 255, 0}, {2, 1, 85, 0, 170, 6 * 17}, {3, 3, 170, 0, 85, 255}});
}

TEST(DdsFormat, Dxt5InterpolatesAlphaInEightAndSixStepModes) {
    // Alpha codes t % 8 for texel t (3 bits each), so texels 0 to 7 show every code.
    auto alpha_block = [](std::uint8_t a0, std::uint8_t a1, std::vector<std::uint8_t>& out) {
        out.push_back(a0);
        out.push_back(a1);
        std::uint64_t codes = 0;
        // 16 codes of 3 bits make 48 bits, which fit in the 64-bit accumulator; the code for texel
        // t sits at bit 3t.
        for (std::uint64_t t = 0; t < 16; ++t) {
            codes |= (t % 8) << (3 * t);
        }
        // Only the low 6 bytes are written, exactly the 48 code bits.
        for (int i = 0; i < 6; ++i) {
            out.push_back(static_cast<std::uint8_t>(codes >> (8 * i)));
        }
    };
    std::vector<std::uint8_t> blocks;
    // a0 of 200 is above a1 of 100, giving eight-step mode: codes 2 to 7 interpolate between the
    // endpoints.
    alpha_block(200, 100, blocks);
    // Colour codes of 0 make every texel the first endpoint, pure red, so only alpha varies.
    ColorBlock(blocks, Red565, Red565, 0);
    // a0 of 100 is not above a1 of 200, giving six-step mode, where code 6 is a fixed 0 and code 7
    // a fixed 255.
    alpha_block(100, 200, blocks);
    ColorBlock(blocks, Red565, Red565, 0);
    // 8 x 4 is two 16-byte blocks side by side: x 0 to 3 is the eight-step block and x 4 to 7 the
    // six-step block.
    const TImageData image = Load(Dds(8, 4, {0x4, FourCC("DXT5"), 0, 0, 0, 0, 0}, blocks));
    ASSERT_EQ(image.Format, TImageFormat::ifDXT5);
    // (1, 0) is texel 1, which is a1. (6, 0) and (5, 1) are texels 2 and 5 of the second block.
    // (6, 1) and (7, 1) are its texels 6 and 7, the fixed 0 and 255.
    ExpectTexels(image, {{0, 0, 255, 0, 0, 200},
                         {1, 0, 255, 0, 0, 100},
                         {2, 0, 255, 0, 0, 185},  // (6 x 200 + 100) / 7, rounded down
                         {3, 1, 255, 0, 0, 114},  // (200 + 6 x 100) / 7
                         {6, 0, 255, 0, 0, 120},  // (4 x 100 + 200) / 5
                         {5, 1, 255, 0, 0, 180},  // (100 + 4 x 200) / 5
                         {6, 1, 255, 0, 0, 0},
                         {7, 1, 255, 0, 0, 255}});
}

// Random DXT1 and DXT5 blocks (every mode of colour and alpha turns up) decoded by Pillow, whose
// decoder shares no code with ours, must read texel for texel as ours does.
TEST(DdsFormat, PillowDecodesDxtBlocksAsWeDo) {
    // Each format gets its own seed, so the two sets of block bytes differ from each other and are
    // the same on every run.
    for (const bool dxt1 : {true, false}) {
        SCOPED_TRACE(dxt1 ? "DXT1" : "DXT5");
        const std::uint32_t width = 64, height = 64;
        // 64 x 64 is 16 x 16 blocks, so the data is 2048 bytes for DXT1 and 4096 bytes for DXT5,
        // whose blocks hold alpha and then colour.
        const std::size_t block_bytes = dxt1 ? 8 : 16;
        std::vector<std::uint8_t> blocks((width / 4) * (height / 4) * block_bytes);
        std::uint32_t state = dxt1 ? 12345u : 777u;
        for (std::uint8_t& byte : blocks) {
            // A linear congruential generator. Only its top byte is kept, since the low bits of
            // such a generator repeat with a short period.
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        const std::vector<std::uint8_t> bytes = Dds(
            width, height, {0x4, dxt1 ? FourCC("DXT1") : FourCC("DXT5"), 0, 0, 0, 0, 0}, blocks);
        // Pillow decodes from a file, so the bytes are written to a scratch directory.
        testing_support::TScratchDir dir;
        const auto path = dir.path() / "blocks.dds";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before Pillow opens the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        testing_support::TDecodedPicture theirs;
        // GTEST_SKIP returns from the whole test, so when Pillow is missing the DXT5 pass is
        // skipped as well.
        if (!testing_support::DecodeWithTool("pillow", path, theirs)) {
            GTEST_SKIP() << "Pillow is not installed";
        }
        ASSERT_EQ(theirs.width, static_cast<int>(width));
        ASSERT_EQ(theirs.height, static_cast<int>(height));
        const TImageData image = Load(bytes);
        std::int32_t differing = 0;
        for (std::int32_t y = 0; y < static_cast<std::int32_t>(height); ++y) {
            for (std::int32_t x = 0; x < static_cast<std::int32_t>(width); ++x) {
                // Our texel as 8-bit RGBA, read from the stored blocks.
                const TColor32Rec ours = DxtTexel(image, x, y);
                // Pillow's result is packed RGBA in rows of 64 pixels.
                const std::uint8_t* p = &theirs.rgba[static_cast<std::size_t>(y * 64 + x) * 4];
                // A transparent texel's colour is no part of what it shows.
                const bool same =
                    ours.A == p[3] &&
                    (p[3] == 0 || (ours.R == p[0] && ours.G == p[1] && ours.B == p[2]));
                differing += same ? 0 : 1;
            }
        }
        // Counting rather than asserting per texel scans the whole picture and still fails once if
        // any texel differs.
        EXPECT_EQ(differing, 0);
    }
}

struct TLayoutCase {
    const char* label;
    TImageFormat format;
};

// Each entry becomes one DdsLayoutTest instance, named by its label through the lambda in
// INSTANTIATE_TEST_SUITE_P.
const TLayoutCase StoredLayouts[] = {
    {"R8G8B8", TImageFormat::ifR8G8B8},
    {"A8R8G8B8", TImageFormat::ifA8R8G8B8},
    {"X8R8G8B8", TImageFormat::ifX8R8G8B8},
    {"R5G6B5", TImageFormat::ifR5G6B5},
    {"A1R5G5B5", TImageFormat::ifA1R5G5B5},
    {"X1R5G5B5", TImageFormat::ifX1R5G5B5},
    {"A4R4G4B4", TImageFormat::ifA4R4G4B4},
    {"X4R4G4B4", TImageFormat::ifX4R4G4B4},
    {"R3G3B2", TImageFormat::ifR3G3B2},
    {"Gray8", TImageFormat::ifGray8},
    {"A8Gray8", TImageFormat::ifA8Gray8},
    {"Gray16", TImageFormat::ifGray16},
    {"A16B16G16R16", TImageFormat::ifA16B16G16R16},
    {"R16F", TImageFormat::ifR16F},
    {"A16B16G16R16F", TImageFormat::ifA16B16G16R16F},
    {"R32F", TImageFormat::ifR32F},
    {"A32B32G32R32F", TImageFormat::ifA32B32G32R32F},
};

class DdsLayoutTest : public testing::TestWithParam<TLayoutCase> {};

// Every layout the writer describes reads back in the same format with the same bytes.
TEST_P(DdsLayoutTest, StoredFormatRoundTripsByteForByte) {
    // 7 x 3 is odd in both directions, so it also covers rows whose byte length is not a multiple
    // of four.
    const TImageData image = testing_support::NoiseImage(7, 3, GetParam().format, 11);
    // save_format returning the same format means the writer stores the layout as it is; the byte
    // comparison below depends on that.
    ASSERT_EQ(DdsFormat.save_format(image.Format), image.Format);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(DdsFormat.save(image, bytes));
    const TImageData back = Load(bytes);
    EXPECT_EQ(back.Format, image.Format);
    EXPECT_EQ(back.Width, 7);
    EXPECT_EQ(back.Height, 3);
    // Bits holds the pixel bytes, so equality shows that every byte came back.
    EXPECT_EQ(back.Bits, image.Bits);
}

INSTANTIATE_TEST_SUITE_P(Dds, DdsLayoutTest, testing::ValuesIn(StoredLayouts),
                         [](const auto& test) { return std::string(test.param.label); });

// The three formats the renderer writes, through the library's save and load by file name.
TEST(DdsFormat, OutputFormatsAreStoredUncompressedWithFloatsAsFloats) {
    testing_support::TScratchDir dir;
    // One file name is reused, and each case overwrites what the previous case wrote.
    const std::string name = (dir.path() / "sky.dds").string();
    struct TCase {
        TImageFormat format;
        std::uint32_t bits, fourcc;
    };
    for (const TCase& c :
         {TCase{TImageFormat::ifR8G8B8, 24, 0}, TCase{TImageFormat::ifA8R8G8B8, 32, 0},
          TCase{TImageFormat::ifA32B32G32R32F, 0, 116}}) {
        SCOPED_TRACE(VyFormatName(c.format));
        TImageData image;
        ASSERT_TRUE(NewImage(5, 4, c.format, image));
        for (std::int32_t y = 0; y < 4; ++y) {
            for (std::int32_t x = 0; x < 5; ++x) {
                // At x = 4 blue is 1.5 - 2.0 = -0.5, and at x = 0 it is 1.5, so the float case
                // stores values outside 0 to 1.
                SetPixelFP(image, x, y,
                           TColorFPRec{0.1f * static_cast<float>(x), 0.25f * static_cast<float>(y),
                                       1.5f - 0.5f * static_cast<float>(x), 0.75f});
            }
        }
        ASSERT_TRUE(SaveImageToFile(name, image));
        const std::vector<std::uint8_t> bytes = testing_support::ReadBytes(name);
        EXPECT_EQ(Get32(bytes, 88), c.bits);
        EXPECT_EQ(Get32(bytes, 84), c.fourcc);
        TImageData back;
        ASSERT_TRUE(LoadImageFromFile(name, back));
        EXPECT_EQ(back.Format, c.format);
        // Comparing Bits rather than pixels checks the loaded bytes against the saved ones, floats
        // bit for bit.
        EXPECT_EQ(back.Bits, image.Bits);
    }
}

TEST(DdsFormat, DxtImagesAreWrittenAsTheirBlocks) {
    // Fixture files for each block format; the third also has mipmaps.
    for (const char* file : {"dds_dxt1.dds", "dds_dxt3.dds", "dds_dxt5_mips.dds"}) {
        SCOPED_TRACE(file);
        TImageData image;
        ASSERT_TRUE(LoadImageFromFile(testing_support::TestImage(file).string(), image));
        // save_format equal to the loaded format means the DXT images are saved as their blocks,
        // not decoded first.
        ASSERT_EQ(DdsFormat.save_format(image.Format), image.Format);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(DdsFormat.save(image, bytes));
        const TImageData back = Load(bytes);
        EXPECT_EQ(back.Format, image.Format);
        // Equal Bits shows that the blocks, and whatever else Bits holds for the mipmapped
        // fixture, come back unchanged.
        EXPECT_EQ(back.Bits, image.Bits);
    }
}

// Layouts with red in the low byte load swapped into our channel order, whether described by
// masks or by the extended header's format code.
TEST(DdsFormat, RedFirstLayoutsAndExtendedHeadersLoadInOurChannelOrder) {
    // One pixel, whose four bytes lie red first in memory.
    const std::vector<std::uint8_t> rgba = {10, 20, 30, 40};  // R, G, B, A in memory
    struct TCase {
        const char* label;
        std::vector<std::uint8_t> file;
        TImageFormat format;
        float alpha;
    };
    // Masks with red at 0xff put red in the lowest byte, yet each case must read red 10, green 20
    // and blue 30. The X8 case has alpha mask 0, so its fourth byte, 40, is ignored and alpha
    // reads 255. The last case describes the same bytes through the extended header with code 28.
    const TCase cases[] = {
        {"A8B8G8R8 masks", Dds(1, 1, {0x41, 0, 32, 0xff, 0xff00, 0xff0000, 0xff000000}, rgba),
         TImageFormat::ifA8R8G8B8, 40},
        {"X8B8G8R8 masks", Dds(1, 1, {0x40, 0, 32, 0xff, 0xff00, 0xff0000, 0}, rgba),
         TImageFormat::ifX8R8G8B8, 255},
        {"B8G8R8 masks", Dds(1, 1, {0x40, 0, 24, 0xff, 0xff00, 0xff0000, 0}, {10, 20, 30}),
         TImageFormat::ifR8G8B8, 255},
        {"R8G8B8A8_UNORM", Dds(1, 1, {0x4, FourCC("DX10"), 0, 0, 0, 0, 0}, rgba, 28),
         TImageFormat::ifA8R8G8B8, 40},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        const TImageData image = Load(c.file);
        EXPECT_EQ(image.Format, c.format);
        const TColorFPRec p = GetPixelFP(image, 0, 0);
        EXPECT_EQ(p.R, testing_support::ByteChannel(10));
        EXPECT_EQ(p.G, testing_support::ByteChannel(20));
        EXPECT_EQ(p.B, testing_support::ByteChannel(30));
        // alpha is held as a float but turned back into a byte; 40 and 255 convert exactly.
        EXPECT_EQ(p.A, testing_support::ByteChannel(static_cast<int>(c.alpha)));
    }
    // A 128-bit float surface described by the extended header.
    std::vector<std::uint8_t> floats(16);
    const float values[4] = {2.5f, -1.0f, 0.25f, 1.0f};  // R, G, B, A
    // Copies the four floats as they lie in memory, R first.
    std::memcpy(floats.data(), values, 16);
    // Code 2 in the extended header, together with FourCC "DX10", describes the 128-bit float
    // surface.
    const TImageData image = Load(Dds(1, 1, {0x4, FourCC("DX10"), 0, 0, 0, 0, 0}, floats, 2));
    EXPECT_EQ(image.Format, TImageFormat::ifA32B32G32R32F);
    // 2.5 and -1.0 lie outside 0 to 1, so exact equality shows they are loaded as floats, neither
    // clamped nor quantized.
    EXPECT_EQ(GetPixelFP(image, 0, 0).R, 2.5f);
    EXPECT_EQ(GetPixelFP(image, 0, 0).G, -1.0f);
}

TEST(DdsFormat, SurfacesWithoutAFormatOfOursAreNotLoaded) {
    const TPixelFormat others[] = {
        {0x4, FourCC("ATI2"), 0, 0, 0, 0, 0},                   // two-channel block compression
        {0x40, 0, 32, 0xffff, 0xffff0000, 0, 0},                // G16R16
        {0x41, 0, 32, 0x3ff00000, 0xffc00, 0x3ff, 0xc0000000},  // A2R10G10B10
    };
    for (const TPixelFormat& pf : others) {
        TImageData image;
        // 64 bytes fill a 4 x 4 surface at 32 bits a pixel, so the refusal comes from the format
        // and not from truncation. These layouts must make load return false; a throw would fail
        // the test.
        EXPECT_FALSE(DdsFormat.load(Dds(4, 4, pf, std::vector<std::uint8_t>(64)), image));
    }
}

TEST(DdsFormat, HeadersClaimingMoreThanTheFileHoldsAreRefusedBeforeAllocation) {
    struct TCase {
        const char* label;
        std::vector<std::uint8_t> file;
        const char* message;
    };
    // Code 116 with no masks: the description the writer gives its 128-bit float layout in the
    // test above.
    const TPixelFormat float128{0x4, 116, 0, 0, 0, 0, 0};
    // 16384 x 16384 pixels at 16 bytes a pixel would need 4 GiB, so the size check against the 16
    // bytes given must come before any buffer is made. 8 x 8 DXT5 needs 4 blocks of 16, which is
    // 64 bytes, and 48 is one block short.
    const TCase cases[] = {
        {"65536 x 65536", Dds(65536, 65536, float128, {}), "Invalid image dimensions"},
        {"zero height", Dds(16, 0, float128, {}), "Invalid image dimensions"},
        {"16384 x 16384 floats, 16 bytes of data",
         Dds(16384, 16384, float128, std::vector<std::uint8_t>(16)), "DDS file is truncated"},
        {"DXT5 one block short",
         Dds(8, 8, {0x4, FourCC("DXT5"), 0, 0, 0, 0, 0}, std::vector<std::uint8_t>(48)),
         "DDS file is truncated"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        TImageData image;
        try {
            // Every case must throw EDecodeError; returning at all, with either result, counts as
            // a failure.
            DdsFormat.load(c.file, image);
            ADD_FAILURE() << "loaded";
        } catch (const EDecodeError& e) {
            // Only a substring of the message is required, so the loader may add sizes or other
            // detail around it.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(DdsFormat, EveryPrefixOfAFileFailsCleanly) {
    for (const char* file : {"dds_dxt5_mips.dds", "dds_r8g8b8.dds"}) {
        const std::vector<std::uint8_t> whole =
            testing_support::ReadBytes(testing_support::TestImage(file));
        // The end of each fixture's main level: 128 header bytes plus that level's data, 384 bytes
        // for the R8G8B8 file and 128 for the DXT5 file. Longer prefixes are not checked.
        const std::size_t main_level_end =
            128 + (std::string(file) == "dds_r8g8b8.dds" ? 384 : 128);
        // Starts at 0, so the empty input and every cut inside the header are included.
        for (std::size_t size = 0; size < main_level_end; ++size) {
            SCOPED_TRACE(std::string(file) + " cut to " + std::to_string(size));
            TImageData image;
            try {
                // Either a false return or an EDecodeError is accepted; any other exception
                // escapes and fails the test.
                EXPECT_FALSE(
                    DdsFormat.load(std::span<const std::uint8_t>(whole.data(), size), image));
            } catch (const EDecodeError&) {
            }
        }
    }
}

}  // namespace
}  // namespace orvel
