#include "bitmap/lanczos.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "bitmap/picture_fixture.h"
#include "bitmap/sphere_map_layer.h"
#include "bitmap/sprite_layer.h"

namespace orvel {
namespace {

using test::MakePicture;
using test::TPictureProject;
using test::UniformPicture;

struct TWeightCase {
    const char* label;
    float value;
    float expected;
    float tolerance;  // 0: bit for bit
};

const TWeightCase WeightCases[] = {
    {"Centre", 0.0f, 1.0f, 0},
    {"HalfPixel", 0.5f, 0.60793f, 1e-5f},
    {"HalfPixelLeft", -0.5f, 0.60793f, 1e-5f},
    {"NegativeLobe", 1.5f, -0.13509f, 1e-5f},
    {"SecondPositiveLobe", 2.5f, 0.024317f, 1e-6f},
    {"NegativeSide", -2.5f, 0.024317f, 1e-6f},
    {"RadiusIsExactlyZero", 3.0f, 0.0f, 0},
    {"RadiusLeftIsExactlyZero", -3.0f, 0.0f, 0},
    {"FarAway", 1e30f, 0.0f, 0},
};

class LanczosWeightTest : public testing::TestWithParam<TWeightCase> {};

TEST_P(LanczosWeightTest, KernelOfRadiusThree) {
    const TWeightCase& c = GetParam();
    const float w = LanczosWeight(c.value);
    if (c.tolerance == 0) {
        EXPECT_EQ(w, c.expected);
    } else {
        EXPECT_NEAR(w, c.expected, c.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Lanczos, LanczosWeightTest, testing::ValuesIn(WeightCases),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(LanczosWeight, WholePixelsAreTinyButNotZero) {
    // pi rounded to float puts the zeros of the sine slightly off the whole numbers: the
    // neighbours of a whole-pixel position keep a weight of about 1e-8, which the filter's
    // "exactly zero" test does not skip.
    EXPECT_EQ(SinC(0.0f), 1.0f);
    EXPECT_NEAR(SinC(1.0f), -2.8e-8f, 0.5e-8f);
    for (float v : {1.0f, 2.0f, -1.0f, -2.0f}) {
        SCOPED_TRACE(v);
        EXPECT_NE(LanczosWeight(v), 0.0f);
        EXPECT_LT(std::fabs(LanczosWeight(v)), 1e-7f);
    }
    // Just inside the radius the weight is still there; at 3 it is gone.
    EXPECT_NE(LanczosWeight(std::nextafter(3.0f, 0.0f)), 0.0f);
}

// The filter tap by tap, exactly as the algorithm reads: 72 kernel evaluations, each tap's weight
// skipped when exactly 0, the weight counted before the kind is asked for a pixel.
TColorFPRec TapByTap(const TAbstractBitmapLayer& layer, float x, float y) {
    std::int32_t xi = static_cast<std::int32_t>(x);
    std::int32_t yi = static_cast<std::int32_t>(y);
    if (x < 0) {
        --xi;
    }
    if (y < 0) {
        --yi;
    }
    const float fx = x - static_cast<float>(xi);
    const float fy = y - static_cast<float>(yi);
    TColorFPRec acc;
    float accWeight = 0;
    for (int xc = -2; xc <= 3; ++xc) {
        for (int yc = -2; yc <= 3; ++yc) {
            float w = LanczosWeight(static_cast<float>(xc) - fx);
            if (w == 0) {
                continue;
            }
            w = w * LanczosWeight(static_cast<float>(yc) - fy);
            if (w == 0) {
                continue;
            }
            accWeight = accWeight + w;
            std::int32_t px = 0, py = 0;
            if (layer.WrapBitmapCoordinates(xi + xc, yi + yc, px, py)) {
                const TColorFPRec col = GetPixelFP(layer.Image(), px, py);
                acc.B = col.B * w + acc.B;
                acc.G = col.G * w + acc.G;
                acc.R = col.R * w + acc.R;
                acc.A = col.A * w + acc.A;
            }
        }
    }
    if (static_cast<double>(accWeight) <= 0.0001) {
        return {};
    }
    const float r = 1 / accWeight;
    return {acc.B * r, acc.G * r, acc.R * r, acc.A * r};
}

void ExpectSameBits(const TColorFPRec& a, const TColorFPRec& b) {
    EXPECT_EQ(a.B, b.B);
    EXPECT_EQ(a.G, b.G);
    EXPECT_EQ(a.R, b.R);
    EXPECT_EQ(a.A, b.A);
}

void ExpectNear(const TColorFPRec& a, const TColorFPRec& b, float tolerance) {
    EXPECT_NEAR(a.B, b.B, tolerance);
    EXPECT_NEAR(a.G, b.G, tolerance);
    EXPECT_NEAR(a.R, b.R, tolerance);
    EXPECT_NEAR(a.A, b.A, tolerance);
}

// A picture with no structure the filter could hide an error in.
TColorFPRec Noise(std::int32_t x, std::int32_t y) {
    const auto h =
        static_cast<std::uint32_t>(x * 73856093) ^ static_cast<std::uint32_t>(y * 19349663);
    const auto channel = [h](unsigned shift) {
        return static_cast<float>((h >> shift) & 0xFFu) / 255.0f;
    };
    return {channel(0), channel(8), channel(16), channel(24) * 0.5f + 0.5f};
}

class InterpolationTest : public testing::Test {
protected:
    TPictureProject project{"[pano]\n[sprite]\nangle=40\n"};
};

TEST_F(InterpolationTest, SeparableWeightsGiveTheTapByTapResultBitForBit) {
    auto pano = project.Build<TSphereMapLayer>("pano", MakePicture(23, 11, Noise));
    auto sprite = project.Build<TSpriteLayer>("sprite", MakePicture(23, 11, Noise));
    // Whole, half and arbitrary positions, negative ones, and positions whose window reaches
    // past every border (where the sprite drops taps and the panorama wraps and reflects).
    const float positions[] = {-3.0f, -2.5f,  -1.0f, -0.75f, -0.0f, 0.0f,  0.3f,  1.0f,  2.5f,
                               5.0f,  7.123f, 10.0f, 10.5f,  11.9f, 21.7f, 22.0f, 24.25f};
    for (const TAbstractBitmapLayer* layer :
         {static_cast<const TAbstractBitmapLayer*>(pano.get()),
          static_cast<const TAbstractBitmapLayer*>(sprite.get())}) {
        for (float x : positions) {
            for (float y : positions) {
                SCOPED_TRACE(layer->Name() + " at " + std::to_string(x) + ", " + std::to_string(y));
                TColorFPRec color;
                layer->GetInterpolatedPixel(x, y, color);
                ExpectSameBits(color, TapByTap(*layer, x, y));
            }
        }
    }
}

// 8-bit pictures are read in place, each byte converted in registers; every byte value in every
// channel must read as the library reads it, one window at a time and four in step, up to the
// picture's last row and column (where a 3-byte pixel has no fourth byte behind it).
TEST_F(InterpolationTest, EightBitPicturesReadAsTheLibraryReadsThem) {
    for (const TImageFormat format :
         {TImageFormat::ifR8G8B8, TImageFormat::ifA8R8G8B8, TImageFormat::ifX8R8G8B8}) {
        SCOPED_TRACE(VyFormatName(format));
        TImageData picture;
        ASSERT_TRUE(NewImage(64, 20, format, picture));
        for (std::size_t i = 0; i < picture.Bits.size(); ++i) {
            picture.Bits[i] = static_cast<std::uint8_t>(i * 37 + i / 5);
        }
        auto pano = project.Build<TSphereMapLayer>("pano", picture);
        auto sprite = project.Build<TSpriteLayer>("sprite", picture);
        for (const TAbstractBitmapLayer* layer :
             {static_cast<const TAbstractBitmapLayer*>(pano.get()),
              static_cast<const TAbstractBitmapLayer*>(sprite.get())}) {
            for (float y = 0.0f; y < 20.0f; y += 0.75f) {
                float xs[SampleRunLength], ys[SampleRunLength];
                bool inside[SampleRunLength];
                TColorFPRec run[SampleRunLength];
                std::int32_t count = 0;
                for (float x = 0.0f; x < 64.0f && count < SampleRunLength; x += 1.125f) {
                    xs[count] = x;
                    ys[count] = y;
                    inside[count] = true;
                    ++count;
                }
                layer->GetInterpolatedPixels(xs, ys, inside, count, run);
                for (std::int32_t i = 0; i < count; ++i) {
                    SCOPED_TRACE(layer->Name() + " at " + std::to_string(xs[i]) + ", " +
                                 std::to_string(y));
                    const TColorFPRec expected = TapByTap(*layer, xs[i], y);
                    TColorFPRec color;
                    layer->GetInterpolatedPixel(xs[i], y, color);
                    ExpectSameBits(color, expected);
                    ExpectSameBits(run[i], expected);
                }
            }
        }
    }
}

TEST_F(InterpolationTest, WholePixelReadsThatPixel) {
    auto sprite = project.Build<TSpriteLayer>("sprite", MakePicture(23, 11, Noise));
    for (std::int32_t x = 3; x < 20; ++x) {
        SCOPED_TRACE(x);
        TColorFPRec color;
        sprite->GetInterpolatedPixel(static_cast<float>(x), 5.0f, color);
        ExpectNear(color, Noise(x, 5), 1e-6f);
    }
}

TEST_F(InterpolationTest, UniformPictureReadsItsColourBetweenPixels) {
    const TColorFPRec grey{0.25f, 0.5f, 0.75f, 1.0f};
    auto sprite = project.Build<TSpriteLayer>("sprite", UniformPicture(20, 20, grey));
    for (float x : {9.5f, 10.25f, 7.9f}) {
        SCOPED_TRACE(x);
        TColorFPRec color;
        sprite->GetInterpolatedPixel(x, 10.5f, color);
        ExpectNear(color, grey, 1e-6f);
    }
}

// A picture of one colour seen near the left border of a sprite: the taps beyond the border keep
// their weights, so the border brightens half a pixel inside, dips one and a half pixels inside
// and is exact from two and a half pixels on. Alpha is scaled like the colour.
TEST_F(InterpolationTest, TapsBeyondTheBorderKeepTheirWeight) {
    const TColorFPRec grey{0.5f, 0.5f, 0.5f, 1.0f};
    auto sprite = project.Build<TSpriteLayer>("sprite", UniformPicture(20, 20, grey));
    const struct {
        float x;
        float factor;
    } cases[] = {{0.5f, 1.1114f}, {1.5f, 0.97554f}, {2.5f, 1.0f}, {3.5f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        TColorFPRec color;
        sprite->GetInterpolatedPixel(c.x, 10.0f, color);
        ExpectNear(color, {0.5f * c.factor, 0.5f * c.factor, 0.5f * c.factor, c.factor}, 1e-4f);
    }
    // Outside the border the share of the filter on the picture keeps shrinking.
    TColorFPRec outside;
    sprite->GetInterpolatedPixel(-0.5f, 10.0f, outside);
    EXPECT_LT(outside.A, 0.6f);
    EXPECT_GT(outside.A, 0.4f);
}

TEST_F(InterpolationTest, SharpEdgesOvershootUnclamped) {
    // Red steps from 0 (columns up to 9) to 1 (columns from 10); blue alternates by column.
    auto sprite = project.Build<TSpriteLayer>(
        "sprite", MakePicture(20, 10, [](std::int32_t x, std::int32_t) {
            return TColorFPRec{static_cast<float>(x % 2), 0, x >= 10 ? 1.0f : 0.0f, 1};
        }));
    const struct {
        float x;
        float red;
    } cases[] = {{9.5f, 0.5f}, {8.5f, -0.1114f}, {10.5f, 1.1114f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        TColorFPRec color;
        sprite->GetInterpolatedPixel(c.x, 5.0f, color);
        EXPECT_NEAR(color.R, c.red, 1e-4f);
        EXPECT_NEAR(color.B, 0.5f, 1e-6f);  // halfway between two alternating columns
    }
}

// Below 0 a position splits into the truncation minus one and an offset in (0, 1], so on a
// panorama of period P the same taps with the same weights are read at x and at x + P.
TEST_F(InterpolationTest, NegativePositionsSplitLikeTheirPeriodicTwins) {
    auto pano = project.Build<TSphereMapLayer>("pano", MakePicture(16, 9, Noise), true);
    ASSERT_EQ(pano->Period(), 16);
    for (float x : {-1.0f, -2.0f, -3.0f, -0.25f, -0.5f, -1.75f, -15.0f}) {
        SCOPED_TRACE(x);
        TColorFPRec left, right;
        pano->GetInterpolatedPixel(x, 4.25f, left);
        pano->GetInterpolatedPixel(x + 16.0f, 4.25f, right);
        ExpectSameBits(left, right);
    }
}

TEST_F(InterpolationTest, BrokenPositionIsAnInvalidOperationAndShowsNothing) {
    auto pano = project.Build<TSphereMapLayer>("pano", MakePicture(16, 9, Noise));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float x, y;
    } cases[] = {{nan, 3}, {3, nan}, {inf, 3}, {3, -inf}, {3e9f, 3}, {3, -3e9f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        std::feclearexcept(FE_ALL_EXCEPT);
        TColorFPRec color{1, 1, 1, 1};
        pano->GetInterpolatedPixel(c.x, c.y, color);
        EXPECT_NE(std::fetestexcept(FE_INVALID), 0);
        std::feclearexcept(FE_ALL_EXCEPT);
        ExpectSameBits(color, TColorFPRec{});
    }
}

}  // namespace
}  // namespace orvel
