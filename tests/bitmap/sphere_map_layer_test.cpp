#include "bitmap/sphere_map_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "bitmap/picture_fixture.h"

namespace orvel {
namespace {

using test::BlankPicture;
using test::MakePicture;
using test::TPictureProject;
using test::UniformPicture;

// A closed panorama of 4097 x 2049 pixels: period 4096, horizon on row 1024.
class SphereMapGeometry : public testing::Test {
protected:
    TPictureProject project{"[pano]\n[mirror]\nflip=1\n"};
    std::unique_ptr<TSphereMapLayer> pano =
        project.Build<TSphereMapLayer>("pano", BlankPicture(4097, 2049));
};

struct TProjectCase {
    const char* label;
    TVector3f direction;
    float x, y;
    float tolerance;
};

const TProjectCase ProjectCases[] = {
    {"Ahead_Centre", {0, 0, -1}, 2048, 1024, 0.001f},
    {"Right_ThreeQuarters", {1, 0, 0}, 3072, 1024, 0.001f},
    {"Left_PastTheSeam", {-1, 0, 0}, 5120, 1024, 0.001f},
    {"Behind_LastPeriodColumn", {0, 0, 1}, 4096, 1024, 0.001f},
    {"Up_TopRow", {0, 1, 0}, 0, 0, 0.0001f},
    {"Down_BottomRow", {0, -1, 0}, 0, 2048, 0.001f},
    {"NearlyUp_NoLongitude", {0.0001f, 1, 0.0001f}, 0, 0, 0.001f},
    {"NotUnit_HalfwayUp", {0, 1, -1}, 2048, 512, 0.001f},
    {"NotUnit_Long", {0, 0, -5}, 2048, 1024, 0.001f},
    {"NotUnit_Short", {0.25f, 0, 0}, 3072, 1024, 0.001f},
    {"AheadRightBelow", {1, -1, -1}, 2560, 1024 + 2048 * 0.19591327f, 0.01f},
};

class SphereMapProjectTest : public SphereMapGeometry,
                             public testing::WithParamInterface<TProjectCase> {};

TEST_P(SphereMapProjectTest, DirectionLandsOnItsPixel) {
    const TProjectCase& c = GetParam();
    float x = -1, y = -1;
    EXPECT_TRUE(pano->UnprojectVectorToBitmap(c.direction, x, y));
    EXPECT_NEAR(x, c.x, c.tolerance);
    EXPECT_NEAR(y, c.y, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(SphereMap, SphereMapProjectTest, testing::ValuesIn(ProjectCases),
                         [](const auto& test) { return std::string(test.param.label); });

TEST_F(SphereMapGeometry, FlipMirrorsLeftAndRight) {
    auto mirror = project.Build<TSphereMapLayer>("mirror", BlankPicture(4097, 2049));
    ASSERT_TRUE(mirror->Flip());
    const struct {
        TVector3f direction;
        float x;
    } cases[] = {{{1, 0, 0}, 1024}, {{-1, 0, 0}, -1024}, {{0, 0, -1}, 2048}, {{0, 0, 1}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        float x = 0, y = 0;
        EXPECT_TRUE(mirror->UnprojectVectorToBitmap(c.direction, x, y));
        EXPECT_NEAR(x, c.x, 0.001f);
        EXPECT_NEAR(y, 1024, 0.001f);
    }
}

struct TWrapCase {
    std::int32_t x, y, x1, y1;
};

const TWrapCase WrapCases[] = {
    {100, -1, 2148, 0},       // above the top row: the top row, half a turn away
    {100, -2, 2148, 1},       //
    {100, 2049, 2148, 2048},  // below the bottom row: the bottom row, half a turn away
    {-1, 5, 4095, 5},         // left of column 0: the last column of the period
    {4096, 5, 0, 5},          // the closed panorama's last column is never read
    {3000, -1, 952, 0},       // half a turn past the seam
    {2048, 1024, 2048, 1024},
    {100, 4098, 100, 0},           // over both poles: back on the same meridian
    {-4097, -3, 2047, 2},          // far left and over the top
    {8192 + 7, 6147, 2055, 2048},  // two turns right and over three poles
};

TEST_F(SphereMapGeometry, WrapFoldsEveryPositionOntoThePicture) {
    for (const TWrapCase& c : WrapCases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        std::int32_t x1 = -1, y1 = -1;
        EXPECT_TRUE(pano->WrapBitmapCoordinates(c.x, c.y, x1, y1));
        EXPECT_EQ(x1, c.x1);
        EXPECT_EQ(y1, c.y1);
    }
}

TEST_F(SphereMapGeometry, WrapStaysInsideForExtremePositions) {
    const std::int32_t big = 2147483647;
    for (const auto& [x, y] : {std::pair{big, big}, std::pair{-big - 1, -big - 1},
                               std::pair{big, -big - 1}, std::pair{-big - 1, 3}}) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        std::int32_t x1 = -1, y1 = -1;
        EXPECT_TRUE(pano->WrapBitmapCoordinates(x, y, x1, y1));
        EXPECT_GE(x1, 0);
        EXPECT_LT(x1, 4096);
        EXPECT_GE(y1, 0);
        EXPECT_LT(y1, 2049);
    }
}

TEST_F(SphereMapGeometry, PixelDirectionProjectsBackToThePixel) {
    for (float y : {1.0f, 300.0f, 1024.0f, 1500.5f, 2047.0f}) {
        for (float x : {0.0f, 1.0f, 1023.5f, 2048.0f, 3000.0f, 4095.0f}) {
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            TVector3f v;
            pano->BitmapToProjectVector(x, y, v);
            EXPECT_NEAR(v.x * v.x + v.y * v.y + v.z * v.z, 1.0f, 1e-6f);
            float x1 = 0, y1 = 0;
            ASSERT_TRUE(pano->UnprojectVectorToBitmap(v, x1, y1));
            // The projection lands in [P / 4, 5 P / 4); compare modulo the period.
            const float dx = std::remainder(x1 - x, 4096.0f);
            // The arcsine of a value next to 1 is steep: the longitude is coarse a quarter turn
            // either side of straight ahead (up to a quarter column of 4096), and the latitude
            // next to a pole.
            EXPECT_NEAR(dx, 0, 0.25f);
            EXPECT_NEAR(y1, y, y < 2 || y > 2046 ? 0.1f : 0.005f);
        }
    }
}

TEST_F(SphereMapGeometry, ConeWidthIsOneOverTheLargerSide) {
    EXPECT_EQ(pano->VectorToPixelConeWidth({0, 0, -1}), static_cast<float>(1.0 / 4097));
}

// Every pixel's own direction reads that pixel back through the filter: the pole rows of a real
// panorama are uniform (every column there is the same direction), the rest is arbitrary.
TEST(SphereMapFilter, PixelDirectionsReadTheirPixels) {
    TPictureProject project("[pano]\n");
    const auto paint = [](std::int32_t x, std::int32_t y) {
        if (y == 0 || y == 16) {
            return TColorFPRec{0.5f, 0.25f, static_cast<float>(y) / 16, 1};
        }
        const auto h = static_cast<std::uint32_t>((x % 32) * 2654435761u) ^
                       static_cast<std::uint32_t>(y * 40503u);
        return TColorFPRec{static_cast<float>(h % 256) / 255,
                           static_cast<float>(h / 256 % 256) / 255,
                           static_cast<float>(h / 65536 % 256) / 255, 1};
    };
    auto pano = project.Build<TSphereMapLayer>("pano", MakePicture(33, 17, paint));
    for (std::int32_t y = 0; y < 17; ++y) {
        for (std::int32_t x = 0; x < 33; ++x) {
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            TVector3f v;
            pano->BitmapToProjectVector(static_cast<float>(x), static_cast<float>(y), v);
            float px = 0, py = 0;
            ASSERT_TRUE(pano->UnprojectVectorToBitmap(v, px, py));
            TColorFPRec color;
            pano->GetInterpolatedPixel(px, py, color);
            const TColorFPRec expected = paint(x, y);
            // A quarter turn from straight ahead the longitude's arcsine is coarse: a position
            // off by about 0.002 columns moves a colour by at most a few thousandths.
            EXPECT_NEAR(color.B, expected.B, 5e-3f);
            EXPECT_NEAR(color.G, expected.G, 5e-3f);
            EXPECT_NEAR(color.R, expected.R, 5e-3f);
            EXPECT_NEAR(color.A, 1.0f, 1e-6f);
        }
    }
}

// Rows near the top: the taps above row 0 read the upper half on the opposite meridian, never
// the lower half that a plain periodic wrap would bring in.
TEST(SphereMapFilter, TapsOverThePoleStayOnTheSameHemisphere) {
    TPictureProject project("[pano]\n");
    auto pano = project.Build<TSphereMapLayer>(
        "pano", MakePicture(33, 17, [](std::int32_t, std::int32_t y) {
            return y < 8 ? TColorFPRec{1, 1, 1, 1} : TColorFPRec{0, 0, 0, 1};
        }));
    for (float y : {0.0f, 0.4f, 1.0f, 2.5f, 3.0f}) {
        for (float x : {0.0f, 0.5f, 16.0f, 31.75f, 32.0f}) {
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            TColorFPRec color;
            pano->GetInterpolatedPixel(x, y, color);
            EXPECT_NEAR(color.R, 1.0f, 1e-6f);
            EXPECT_NEAR(color.A, 1.0f, 1e-6f);
        }
    }
}

// Every tap of a panorama has a pixel, so a picture of one colour reads that colour everywhere:
// across the seam, at the poles and past them.
TEST(SphereMapFilter, UniformPanoramaReadsItsColourEverywhere) {
    TPictureProject project("[pano]\n");
    const TColorFPRec teal{0.75f, 0.5f, 0.0f, 1.0f};
    auto pano = project.Build<TSphereMapLayer>("pano", UniformPicture(21, 11, teal));
    for (const TVector3f& v : {TVector3f{0, 1, 0}, TVector3f{0, -1, 0}, TVector3f{0, 0, 1},
                               TVector3f{-0.3f, 0.9f, 0.1f}, TVector3f{0.01f, -1, 0.02f}}) {
        float x = 0, y = 0;
        ASSERT_TRUE(pano->UnprojectVectorToBitmap(v, x, y));
        TColorFPRec color;
        pano->GetInterpolatedPixel(x, y, color);
        EXPECT_NEAR(color.B, teal.B, 1e-6f);
        EXPECT_NEAR(color.G, teal.G, 1e-6f);
        EXPECT_NEAR(color.R, teal.R, 1e-6f);
        EXPECT_NEAR(color.A, teal.A, 1e-6f);
    }
}

// The seam of a closed panorama: its last column repeats the first and is never read, so a
// sample just left of the seam blends the columns before it with column 0.
TEST(SphereMapFilter, ClosedPanoramaNeverReadsItsLastColumn) {
    TPictureProject project("[pano]\n");
    auto pano = project.Build<TSphereMapLayer>(
        "pano", MakePicture(9, 7, [](std::int32_t x, std::int32_t) {
            return x == 8 ? TColorFPRec{1, 1, 1, 1} : TColorFPRec{0, 0, 0, 1};
        }));
    for (float x : {6.5f, 7.0f, 7.5f, 8.0f, 8.5f, -0.5f}) {
        SCOPED_TRACE(x);
        TColorFPRec color;
        pano->GetInterpolatedPixel(x, 3.0f, color);
        EXPECT_NEAR(color.R, 0.0f, 1e-6f);
    }
}

TEST(SphereMapBuild, RefusesAClosedPanoramaOfOneColumn) {
    TPictureProject project("[narrow]\n");
    try {
        project.Build<TSphereMapLayer>("narrow", BlankPicture(1, 8));
        ADD_FAILURE() << "accepted";
    } catch (const EOrvelDie& e) {
        EXPECT_STREQ(e.what(), "[narrow]:bitmap must be at least 2 pixels wide for a sphere map!");
    }
    // The smallest closed panorama, and one that is not closed: its period is its full width.
    EXPECT_EQ(project.Build<TSphereMapLayer>("narrow", BlankPicture(2, 2))->Period(), 1);
    EXPECT_EQ(project.Build<TSphereMapLayer>("narrow", BlankPicture(1, 2), true)->Period(), 1);
}

// One row has no row spacing: the row stands for every latitude, so the panorama is a band of
// colours by longitude, and y_shift cannot be measured on it.
TEST(SphereMapBuild, PictureOfOneRowIsABandByLongitude) {
    TPictureProject project("[band]\n[shifted]\ny_shift=3\n");
    auto band = project.Build<TSphereMapLayer>(
        "band", MakePicture(9, 1, [](std::int32_t x, std::int32_t) {
            return TColorFPRec{0, 0, static_cast<float>(x % 8) / 8, 1};
        }));
    for (const TVector3f& v :
         {TVector3f{0, 0, -1}, TVector3f{0, 0.9f, -0.1f}, TVector3f{0, -1, -0.2f}}) {
        float x = 0, y = -1;
        ASSERT_TRUE(band->UnprojectVectorToBitmap(v, x, y));
        EXPECT_EQ(y, 0.0f);
        TColorFPRec color;
        band->GetInterpolatedPixel(x, y, color);
        EXPECT_NEAR(color.R, 0.5f, 1e-6f);  // column 4, straight ahead
    }
    TVector3f v;
    band->BitmapToProjectVector(4.0f, 0.0f, v);
    EXPECT_NEAR(v.z, -1.0f, 1e-6f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_THROW(project.Build<TSphereMapLayer>("shifted", BlankPicture(9, 1)), EOrvelDie);
}

}  // namespace
}  // namespace orvel
