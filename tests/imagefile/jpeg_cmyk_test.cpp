// Four-channel JPEG files made by other tools (tests/data/cmyk/): CMYK from Pillow, YCCK from
// ImageMagick, both with the Adobe marker that says the channels are stored inverted. Each is
// 32 x 8, four flat 8 x 8 blocks of known C, M, Y, K; a flat block keeps its values through the
// transform, so every pixel must read as the usual conversion R = (1 - C)(1 - K),
// G = (1 - M)(1 - K), B = (1 - Y)(1 - K), the one ImageMagick applies when it reads these files
// as RGB, within the rounding of the colour transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "imagefile/file_fixtures.h"

namespace orvel {
namespace {

struct TCmyk {
    int c, m, y, k;
};

// The blocks from left to right, in 0..255: cyan, yellow, magenta at half black, a mixture.
constexpr TCmyk Blocks[] = {{255, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 128}, {64, 128, 192, 32}};

float Expected(int ink, int k) {
    return static_cast<float>((255 - ink) * (255 - k)) / (255.0f * 255.0f);
}

struct TCmykFile {
    const char* label;
    const char* file;
};

void PrintTo(const TCmykFile& c, std::ostream* os) {
    *os << c.label;
}

const TCmykFile CmykFiles[] = {
    {"CmykFromPillow", "cmyk/cmyk_pillow.jpg"},
    {"YcckFromImageMagick", "cmyk/ycck_imagemagick.jpg"},
};

class JpegCmykTest : public testing::TestWithParam<TCmykFile> {};

TEST_P(JpegCmykTest, ReadsAsRgbByTheUsualConversion) {
    const TCmykFile& c = GetParam();
    TImageData image;
    ASSERT_TRUE(LoadImageFromFile(testing_support::TestImage(c.file).string(), image));
    ASSERT_EQ(image.Format, TImageFormat::ifR8G8B8);
    ASSERT_EQ(image.Width, 32);
    ASSERT_EQ(image.Height, 8);
    constexpr float Tolerance = 2.5f / 255.0f;
    for (std::int32_t y = 0; y < image.Height; ++y) {
        for (std::int32_t x = 0; x < image.Width; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            const TCmyk& ink = Blocks[x / 8];
            const TColorFPRec p = GetPixelFP(image, x, y);
            ASSERT_NEAR(p.R, Expected(ink.c, ink.k), Tolerance);
            ASSERT_NEAR(p.G, Expected(ink.m, ink.k), Tolerance);
            ASSERT_NEAR(p.B, Expected(ink.y, ink.k), Tolerance);
            ASSERT_EQ(p.A, 1.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegCmykTest, testing::ValuesIn(CmykFiles),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace orvel
