/*
 * Tests for the sprite layer, a picture placed on the sky by its angular size and orientation
 * keys. Each test writes a small definition text, builds the layer over a picture made in memory
 * and checks the report, the angles, the mapping of directions onto pixels and the colours
 * sampled. The reference size on the TOrvel must be set before Build, because Build runs Construct
 * at once. Sampling goes through a null-terminated layer array, so a direction the sprite misses
 * is handed to the layers behind it.
 */
#include "bitmap/sprite_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/picture_fixture.h"
#include "bitmap/sphere_map_layer.h"

namespace orvel {
namespace {

using test::BlankPicture;
using test::TPictureProject;
using test::UniformPicture;

// XAngle and YAngle are in radians, so expected extents written in degrees are converted here; for
// example, 40 degrees gives about 0.698.
float Rad(double degrees) {
    return static_cast<float>(degrees * Pi / 180);
}

// One way of sizing a sprite: picture size, key text, reference size, the expected end of the
// report and the expected extents in degrees.
struct TSizeCase {
    const char* label;
    std::int32_t width, height;
    const char* keys;                // the section [s]
    float equwidth, equheight;       // the output's reference size
    std::vector<std::string> lines;  // the sprite's own report lines, after the bitmap base's
    double xdegrees, ydegrees;
};

// Worked values: angle=40 sets the longer side, so 200 x 100 spans 40 x 20; 512 of 4096 reference
// columns is an eighth of 360, so 45 x 22.5; force_aspect=4 yields 10 x 40.
const TSizeCase SizeCases[] = {
    {"Angle_LongerSideIsTheWidth",
     200,
     100,
     "angle=40",
     4096,
     2048,
     {"  angle = 40 degrees"},
     40,
     20},
    {"Angle_LongerSideIsTheHeight",
     100,
     200,
     "angle=40",
     4096,
     2048,
     {"  angle = 40 degrees"},
     20,
     40},
    {"ForceAspect",
     200,
     100,
     "angle=40\nforce_aspect=1",
     4096,
     2048,
     {"  [s]:force_aspect in effect, 1", "  angle = 40 degrees"},
     40,
     40},
    {"AspectCorrection",
     200,
     100,
     "angle=40\naspect_correction=2",
     4096,
     2048,
     {"  [s]:aspect_correction in effect, resulting aspect = 1", "  angle = 40 degrees"},
     40,
     40},
    {"ForceAspectWinsOverCorrection",
     200,
     100,
     "angle=40\nforce_aspect=4\naspect_correction=2",
     4096,
     2048,
     {"  [s]:force_aspect in effect, 4", "  angle = 40 degrees"},
     10,
     40},
    {"TinyOrNegativeAspectsCountAsAbsent",
     200,
     100,
     "angle=40\nforce_aspect=0.0001\naspect_correction=-3",
     4096,
     2048,
     {"  angle = 40 degrees"},
     40,
     20},
    {"SizeFromTheLargerSide",
     512,
     256,
     "",
     4096,
     2048,
     {"  [s]:angle not specified, using size in pixels instead",
      "  [s]:size not specified, assuming 512 pixels", "  The derived angle is 45 degrees"},
     45,
     22.5},
    {"NegativeAngleMeansSize",
     512,
     256,
     "angle=-10",
     4096,
     2048,
     {"  [s]:angle not specified, using size in pixels instead",
      "  [s]:size not specified, assuming 512 pixels", "  The derived angle is 45 degrees"},
     45,
     22.5},
    // 256 of 1000 rows would span 46.08 degrees, 256 of 4000 columns 23.04: the smaller wins.
    {"SizeTakesTheSmallerAngle",
     512,
     256,
     "size=256",
     4000,
     1000,
     {"  [s]:angle not specified, using size in pixels instead",
      "  The derived angle is 23 degrees"},
     23.04,
     11.52},
};

class SpriteSizeTest : public testing::TestWithParam<TSizeCase> {};

TEST_P(SpriteSizeTest, AngularExtent) {
    const TSizeCase& c = GetParam();
    TPictureProject project("[s]\n" + std::string(c.keys) + "\n");
    // Set before Build, since the size key derives its angle from these values during Construct.
    project.Orvel().equwidth = c.equwidth;
    project.Orvel().equheight = c.equheight;
    auto sprite = project.Build<TSpriteLayer>("s", BlankPicture(c.width, c.height));
    // Only the last lines are compared, because the bitmap base writes its own report lines first.
    project.ExpectReportEndsWith(c.lines);
    EXPECT_NEAR(sprite->XAngle(), Rad(c.xdegrees), 1e-6f);
    EXPECT_NEAR(sprite->YAngle(), Rad(c.ydegrees), 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Sprite, SpriteSizeTest, testing::ValuesIn(SizeCases),
                         [](const auto& test) { return std::string(test.param.label); });

// Past the largest angle the corners of the picture would reach round to the point opposite
// its centre.
TEST(SpriteBuild, AngleBelowTheMaximumForTheAspect) {
    // The maximum depends on the aspect: 255 degrees for a square, 322 for 2:1, and the message
    // prints it rounded.
    const struct {
        std::int32_t width, height;
        const char* keys;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {100, 100, "angle=254.5", nullptr},
        {100, 100, "angle=254.6",
         "Angle is greater than maximum allowed angle for this sprite aspect, which is 255 "
         "degrees"},
        {200, 100, "angle=321.9", nullptr},
        {100, 200, "angle=322",
         "Angle is greater than maximum allowed angle for this sprite aspect, which is 322 "
         "degrees"},
        {100, 100, "size=1500",  // 1500 of 1024 rows: a derived angle is checked as well
         "Angle is greater than maximum allowed angle for this sprite aspect, which is 255 "
         "degrees"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        TPictureProject project("[s]\n" + std::string(c.keys) + "\n");
        // With size=1500, 1500 of 2048 columns is about 263.7 degrees, over the square's 255, so a
        // derived angle is refused too.
        project.Orvel().equwidth = 2048;
        project.Orvel().equheight = 1024;
        // Accepted cases skip the try block; only refusals must throw, with the exact message.
        if (c.error == nullptr) {
            EXPECT_NO_THROW(project.Build<TSpriteLayer>("s", BlankPicture(c.width, c.height)));
            continue;
        }
        try {
            project.Build<TSpriteLayer>("s", BlankPicture(c.width, c.height));
            // Reached only if Build returned, which means the refused angle was accepted.
            ADD_FAILURE() << "accepted";
        } catch (const EOrvelDie& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// A 200 x 100 picture spanning 40 x 20 degrees, centred straight ahead.
class SpriteGeometry : public testing::Test {
protected:
    TPictureProject project{"[s]\nangle=40\n[mirror]\nangle=40\nflip=1\n"};
    // 40 x 20 degrees over 200 x 100 pixels: the extent maps onto width - 1 and height - 1, so the
    // centre is at (99.5, 49.5).
    std::unique_ptr<TSpriteLayer> sprite = project.Build<TSpriteLayer>("s", BlankPicture(200, 100));
};

// The direction at `degrees` from straight ahead, turned from +x towards +y by `azimuth`.
TVector3f Towards(double degrees, double azimuth, float length = 1) {
    // Azimuth 90 gives +y, which is up: the expected row shrinks, as in Up5.
    const double d = degrees * Pi / 180, a = azimuth * Pi / 180;
    return {static_cast<float>(std::sin(d) * std::cos(a)) * length,
            static_cast<float>(std::sin(d) * std::sin(a)) * length,
            static_cast<float>(-std::cos(d)) * length};
}

struct TSpotCase {
    const char* label;
    TVector3f direction;
    bool covered;
    // Read only when covered is true.
    float x, y;
};

// Traced: Right15 gives (15/40 + 0.5) x 199 = 174.125, and Up5 gives (0.5 - 5/20) x 99 = 24.75.
// The half extents are 20 and 10 degrees, so Right20_1 and Up11 fall outside. Diagonal14_5 is
// about 10.25 degrees along each side.
const TSpotCase SpotCases[] = {
    {"Centre", {0, 0, -1}, true, 99.5f, 49.5f},
    {"Behind", {0, 0, 1}, false, 0, 0},
    {"Right15", Towards(15, 0), true, 174.125f, 49.5f},
    {"Right15_NotUnit", Towards(15, 0, 3.5f), true, 174.125f, 49.5f},
    {"Right19_9", Towards(19.9, 0), true, 198.5025f, 49.5f},
    {"Right20_1", Towards(20.1, 0), false, 0, 0},
    {"Right21", Towards(21, 0), false, 0, 0},
    {"Left15", Towards(15, 180), true, 24.875f, 49.5f},
    {"Up5", Towards(5, 90), true, 99.5f, 24.75f},
    {"Down5", Towards(5, -90), true, 99.5f, 74.25f},
    {"Up11", Towards(11, 90), false, 0, 0},
    // Equidistant, not a flat projection: 14 degrees along the diagonal is 9.9 along each side.
    {"Diagonal14", Towards(14, 45), true, 148.75f, 0.4975f},
    {"Diagonal14_5", Towards(14.5, 45), false, 0, 0},
    // Within 0.18 degrees of the axis the in-plane direction is not used.
    {"NearCentre", {0.001f, 0.001f, -1}, true, 99.5f, 49.5f},
    {"NearBehind", {0.001f, 0.001f, 1}, false, 0, 0},
    {"NotUnit_Centre", {0, 0, -0.01f}, true, 99.5f, 49.5f},
};

class SpriteProjectTest : public SpriteGeometry, public testing::WithParamInterface<TSpotCase> {};

TEST_P(SpriteProjectTest, DirectionLandsOnItsPixel) {
    const TSpotCase& c = GetParam();
    // Sentinels outside the picture, left unchecked when the direction is not covered.
    float x = -1000, y = -1000;
    ASSERT_EQ(sprite->UnprojectVectorToBitmap(c.direction, x, y), c.covered);
    if (c.covered) {
        EXPECT_NEAR(x, c.x, 0.001f);
        EXPECT_NEAR(y, c.y, 0.001f);
    }
}

INSTANTIATE_TEST_SUITE_P(Sprite, SpriteProjectTest, testing::ValuesIn(SpotCases),
                         [](const auto& test) { return std::string(test.param.label); });

// Flipped, x becomes 199 minus the unflipped x, for example 199 - 174.125 = 24.875; y is
// unchanged.
TEST_F(SpriteGeometry, FlipMirrorsLeftAndRight) {
    auto mirror = project.Build<TSpriteLayer>("mirror", BlankPicture(200, 100));
    ASSERT_TRUE(mirror->Flip());
    const struct {
        TVector3f direction;
        float x, y;
    } cases[] = {{Towards(15, 0), 24.875f, 49.5f},
                 {Towards(15, 180), 174.125f, 49.5f},
                 {Towards(5, 90), 99.5f, 24.75f},
                 {{0, 0, -1}, 99.5f, 49.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        float x = 0, y = 0;
        ASSERT_TRUE(mirror->UnprojectVectorToBitmap(c.direction, x, y));
        EXPECT_NEAR(x, c.x, 0.001f);
        EXPECT_NEAR(y, c.y, 0.001f);
    }
}

TEST_F(SpriteGeometry, OnlyPixelsOfThePictureAreTaps) {
    const struct {
        std::int32_t x, y;
        bool inside;
    } cases[] = {{0, 0, true},     {199, 99, true},  {100, 50, true},   {-1, 50, false},
                 {200, 50, false}, {100, -1, false}, {100, 100, false}, {-5, -5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        // -7 shows that a tap outside the picture leaves the outputs untouched.
        std::int32_t x1 = -7, y1 = -7;
        EXPECT_EQ(sprite->WrapBitmapCoordinates(c.x, c.y, x1, y1), c.inside);
        EXPECT_EQ(x1, c.inside ? c.x : -7);
        EXPECT_EQ(y1, c.inside ? c.y : -7);
    }
}

TEST_F(SpriteGeometry, ConeWidthAndInverseProjection) {
    // The cone width is the smaller of the radians per pixel across and down; here both are 0.2
    // degrees.
    EXPECT_EQ(sprite->VectorToPixelConeWidth({0, 0, -1}),
              std::min(sprite->XAngle() / 200.0f, sprite->YAngle() / 100.0f));
    TVector3f v;
    // The sprite has no inverse projection: the call must throw with this exact message rather
    // than return.
    try {
        sprite->BitmapToProjectVector(1, 1, v);
        ADD_FAILURE() << "returned";
    } catch (const EOrvelDie& e) {
        EXPECT_STREQ(
            e.what(),
            "Method BitmapToProjectVector() should never be called on TSpriteLayer class!");
    }
}

// A sprite in front of a panorama: where it covers the direction its own colour shows, elsewhere
// the panorama's colour passes through unchanged.
TEST(SpriteSample, CoversItsAreaAndLetsTheRestThrough) {
    TPictureProject project("[s]\nangle=40\n[pano]\n");
    // Colours are in B, G, R, A order: red tells which layer answered, while blue is 1 either way.
    const TColorFPRec white{1, 1, 1, 1}, blue{1, 0, 0, 1};
    auto sprite = project.Build<TSpriteLayer>("s", UniformPicture(20, 10, white));
    auto pano = project.Build<TSphereMapLayer>("pano", UniformPicture(16, 9, blue));
    // Sample is given the layers after the sprite, the panorama and then the null end, to fall
    // back on.
    const TLayerArray chain{sprite.get(), pano.get(), nullptr};
    const struct {
        TVector3f direction;
        float red;
    } cases[] = {
        {{0, 0, -1}, 1}, {Towards(15, 0), 1}, {Towards(30, 0), 0}, {{0, 0, 1}, 0}, {{0, 1, 0}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.red);
        TColorFPRec color;
        EXPECT_TRUE(sprite->Sample(chain.data() + 1, c.direction, color));
        EXPECT_NEAR(color.R, c.red, 1e-6f);
        EXPECT_NEAR(color.B, 1, 1e-6f);
        EXPECT_NEAR(color.A, 1, 1e-6f);
    }
}

// The orientation keys place the sprite: its centre moves to where the keys turn straight ahead.
TEST(SpriteSample, OrientationKeysPlaceTheCentre) {
    const struct {
        const char* keys;
        TVector3f centre;
    } cases[] = {{"yaw=90", {1, 0, 0}},
                 {"yaw=-90", {-1, 0, 0}},
                 {"pitch=90", {0, 1, 0}},
                 {"pitch=-30\nyaw=180", {0, -0.5f, 0.8660254f}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // angle=20 on a 20 x 10 picture spans 20 x 10 degrees.
        TPictureProject project("[s]\nangle=20\n" + std::string(c.keys) + "\n");
        auto sprite = project.Build<TSpriteLayer>("s", UniformPicture(20, 10, {1, 1, 1, 1}));
        const TLayerArray chain{sprite.get(), nullptr};
        TColorFPRec color;
        EXPECT_TRUE(sprite->Sample(chain.data() + 1, c.centre, color));
        EXPECT_NEAR(color.A, 1, 1e-6f);
        // The opposite direction is not covered, and with only the null entry behind, Sample
        // reports false and leaves alpha 0.
        EXPECT_FALSE(
            sprite->Sample(chain.data() + 1, {-c.centre.x, -c.centre.y, -c.centre.z}, color));
        EXPECT_EQ(color.A, 0);
        // Through the layer's matrix the centre direction is straight ahead.
        float x = 0, y = 0;
        // Multiplying the world direction by the layer's matrix undoes the orientation, landing on
        // the centre pixel (19/2, 9/2).
        ASSERT_TRUE(sprite->UnprojectVectorToBitmap(c.centre * sprite->Matrix(), x, y));
        EXPECT_NEAR(x, 9.5f, 1e-3f);
        EXPECT_NEAR(y, 4.5f, 1e-3f);
    }
}

}  // namespace
}  // namespace orvel

namespace orvel {
namespace {

// Directions far from a sprite are ruled out without measuring their angle; that must never rule
// out one the picture covers. Every direction of a dense sweep, at every size from a sliver to
// most of the sky, is covered exactly when the measured position lies within the borders, or
// lies within 0.18 degrees of the centre direction, where every direction shows the centre
// pixel (directions within a hair of a border are left out: rounding decides those).
TEST(SpriteCoverage, FarDirectionsAreRuledOutOnlyWhenTheyMiss) {
    // The sizes run from a sliver to 250 degrees, so the sweep meets both the cut-off near the
    // axis and the wide-angle cases.
    for (const char* angle : {"0.05", "3", "40", "150", "250"}) {
        SCOPED_TRACE(angle);
        test::TPictureProject project(std::string("[s]\nangle=") + angle + "\n");
        const auto sprite = project.Build<TSpriteLayer>("s", test::BlankPicture(60, 23));
        // In radians, comparable to ax and ay, because the mapping is equidistant: each axis
        // offset is the angle r times the cosine or sine of the azimuth.
        const double half_x = static_cast<double>(sprite->XAngle()) / 2;
        const double half_y = static_cast<double>(sprite->YAngle()) / 2;
        int covered = 0, missed = 0;
        // Distances grow by 0.3% from 0.01 to 180 degrees, about 3,300 steps, each at 50 azimuths.
        for (double d = 0.01; d < 180; d *= 1.003) {
            for (double azimuth = 0; azimuth < 360; azimuth += 7.3) {
                const double r = d * Pi / 180, a = azimuth * Pi / 180;
                const double ax = r * std::cos(a), ay = r * std::sin(a);
                // The float rounding of v grows with r, so the band skipped around each border
                // widens with it.
                const double slack = 1e-5 * (1 + r);
                if (std::fabs(std::fabs(ax) - half_x) < slack ||
                    std::fabs(std::fabs(ay) - half_y) < slack) {
                    continue;
                }
                // For a unit direction, sin squared r is x squared plus y squared; the threshold
                // 1e-5 is r of about 0.00316 radians, the 0.18 degrees of the centre rule.
                const double h = std::sin(r) * std::sin(r);
                // Directions this close to the centre threshold are left to rounding, like those
                // at the borders.
                if (std::fabs(h - 1e-5) < 1e-7) {
                    continue;
                }
                const bool inside = h < 1e-5 || (std::fabs(ax) < half_x && std::fabs(ay) < half_y);
                const TVector3f v{static_cast<float>(std::sin(r) * std::cos(a)),
                                  static_cast<float>(std::sin(r) * std::sin(a)),
                                  static_cast<float>(-std::cos(r))};
                float x = 0, y = 0;
                // Printing the distance and azimuth names the failing direction among the
                // thousands swept.
                ASSERT_EQ(sprite->UnprojectVectorToBitmap(v, x, y), inside)
                    << d << " degrees at " << azimuth;
                (inside ? covered : missed)++;
            }
        }
        // Both counts above zero show the sweep tested both outcomes at this size.
        EXPECT_GT(covered, 0);
        EXPECT_GT(missed, 0);
    }
}

}  // namespace
}  // namespace orvel
