// The GIF, DDS, MNG and JNG writers' files as independent decoders see them: Pillow and
// ImageMagick must read what the library reads from the same file. Skipped where the tools are
// not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imagefile/file_fixtures.h"

namespace orvel {
namespace {

using testing_support::TDecodedPicture;

struct TToolCase {
    const char* label;
    const char* extension;
    TImageFormat format;
    const char* tool;
    int tolerance;        // 8-bit levels, colour channels
    int alpha_tolerance;  // 16-bit alpha reaches the tools' 8 bits by their own rounding
};

const TToolCase ToolCases[] = {
    {"Gif_RGB8_Pillow", "gif", TImageFormat::ifR8G8B8, "pillow", 0, 0},
    {"Gif_RGBA8_Pillow", "gif", TImageFormat::ifA8R8G8B8, "pillow", 0, 0},
    {"Gif_Float_Magick", "gif", TImageFormat::ifA32B32G32R32F, "magick", 0, 0},
    {"Dds_RGB8_Pillow", "dds", TImageFormat::ifR8G8B8, "pillow", 0, 0},
    {"Dds_RGBA8_Pillow", "dds", TImageFormat::ifA8R8G8B8, "pillow", 0, 0},
    {"Dds_RGBA8_Magick", "dds", TImageFormat::ifA8R8G8B8, "magick", 0, 0},
    {"Mng_RGB8_Magick", "mng", TImageFormat::ifR8G8B8, "magick", 0, 0},
    {"Mng_RGBA8_Magick", "mng", TImageFormat::ifA8R8G8B8, "magick", 0, 0},
    {"Mng_Float_Magick", "mng", TImageFormat::ifA32B32G32R32F, "magick", 1, 1},
    {"Jng_RGB8_Magick", "jng", TImageFormat::ifR8G8B8, "magick", 2, 0},
    {"Jng_RGBA8_Magick", "jng", TImageFormat::ifA8R8G8B8, "magick", 2, 0},
    {"Jng_Float_Magick", "jng", TImageFormat::ifA32B32G32R32F, "magick", 2, 0},
};

// Varied colour and alpha over a picture small enough to print; with the float format some
// channels lie outside 0 to 1.
TImageData Pattern(TImageFormat format) {
    TImageData image;
    EXPECT_TRUE(NewImage(11, 7, format, image));
    for (std::int32_t y = 0; y < 7; ++y) {
        for (std::int32_t x = 0; x < 11; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            SetPixelFP(image, x, y,
                       TColorFPRec{fx / 10.0f, fy / 6.0f, 1.2f - fx / 8.0f, (fx + fy) / 16.0f});
        }
    }
    return image;
}

int Level(float channel) {
    return static_cast<int>(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f));
}

class ExternalDecoderTest : public testing::TestWithParam<TToolCase> {};

TEST_P(ExternalDecoderTest, ToolReadsWhatTheLibraryReads) {
    const TToolCase& c = GetParam();
    testing_support::TScratchDir dir;
    const std::string name = (dir.path() / (std::string("sky.") + c.extension)).string();
    ASSERT_TRUE(SaveImageToFile(name, Pattern(c.format)));
    TImageData ours;
    ASSERT_TRUE(LoadImageFromFile(name, ours));
    TDecodedPicture theirs;
    if (!testing_support::DecodeWithTool(c.tool, name, theirs)) {
        GTEST_SKIP() << c.tool << " is not installed";
    }
    ASSERT_EQ(theirs.width, ours.Width) << c.tool << " could not read the file";
    ASSERT_EQ(theirs.height, ours.Height);
    for (std::int32_t y = 0; y < ours.Height; ++y) {
        for (std::int32_t x = 0; x < ours.Width; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const TColorFPRec p = GetPixelFP(ours, x, y);
            const std::uint8_t* q = &theirs.rgba[static_cast<std::size_t>(y * ours.Width + x) * 4];
            EXPECT_NEAR(q[3], Level(p.A), c.alpha_tolerance);
            if (q[3] == 0) {
                continue;  // the colour of a fully transparent pixel is free
            }
            EXPECT_NEAR(q[0], Level(p.R), c.tolerance);
            EXPECT_NEAR(q[1], Level(p.G), c.tolerance);
            EXPECT_NEAR(q[2], Level(p.B), c.tolerance);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, ExternalDecoderTest, testing::ValuesIn(ToolCases),
                         [](const auto& test) { return std::string(test.param.label); });

// No tool here reads 128-bit float surfaces; the script reads the published layout itself.
TEST(ExternalDecoder, FloatSurfaceHoldsTheRenderedFloats) {
    testing_support::TScratchDir dir;
    const std::string name = (dir.path() / "sky.dds").string();
    const TImageData image = Pattern(TImageFormat::ifA32B32G32R32F);
    ASSERT_TRUE(SaveImageToFile(name, image));
    TDecodedPicture theirs;
    if (!testing_support::DecodeWithTool("ddsfloat", name, theirs)) {
        GTEST_SKIP() << "python3 is not installed";
    }
    ASSERT_EQ(theirs.width, 11);
    ASSERT_EQ(theirs.height, 7);
    ASSERT_EQ(theirs.rgba.size(), image.Bits.size());
    EXPECT_EQ(std::memcmp(theirs.rgba.data(), image.Bits.data(), image.Bits.size()), 0);
}

}  // namespace
}  // namespace orvel
