// The camera view output: its frame, its pixels' directions measured as angles, its reference
// size, and the definition errors of its keys.
#include "output/view_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "output/output_fixture.h"

namespace orvel {
namespace {

// One frame per case: yaw, pitch and roll are given in degrees and turned to radians by the test,
// and the three expected axes are unit vectors compared within 1e-12.
struct TFrameCase {
    const char* label;        // becomes the test name
    double yaw, pitch, roll;  // degrees
    TVector3f right, up, forward;
};
// Only quarter and half turns are used, so every expected component is exactly -1, 0 or 1. In
// YawRightQuarter, yaw 90 swings forward from -Z to +X and right from +X to +Z. In YawThenPitch,
// forward ends at +Y and up at -X.
const TFrameCase Frames[] = {
    {"Straight", 0, 0, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
    {"YawRightQuarter", 90, 0, 0, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
    {"YawHalf", 180, 0, 0, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    {"PitchUp", 0, 90, 0, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {"PitchDown", 0, -90, 0, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
    // Turned clockwise a quarter: the camera's top points where its right did.
    {"RollClockwise", 0, 0, 90, {0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
    {"YawThenPitch", 90, 90, 0, {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
};
class CameraFrameTest : public testing::TestWithParam<TFrameCase> {};
TEST_P(CameraFrameTest, AxesOfQuarterTurns) {
    const TFrameCase& c = GetParam();
    const TCameraFrame f = CameraFrame(c.yaw * Pi / 180, c.pitch * Pi / 180, c.roll * Pi / 180);
    // Taking a reference to a double[3] makes the compiler check the frame's arrays have three
    // elements; each is compared with the float components of the wanted axis.
    const auto expect = [](const double(&got)[3], const TVector3f& want) {
        EXPECT_NEAR(got[0], want.x, 1e-12);
        EXPECT_NEAR(got[1], want.y, 1e-12);
        EXPECT_NEAR(got[2], want.z, 1e-12);
    };
    expect(f.right, c.right);
    expect(f.up, c.up);
    expect(f.forward, c.forward);
}
INSTANTIATE_TEST_SUITE_P(View, CameraFrameTest, testing::ValuesIn(Frames),
                         [](const auto& test) { return std::string(test.param.label); });

// A dynamic_cast on a reference throws std::bad_cast if the first output is not a view, and at(0)
// throws std::out_of_range when there is none, so a wrong definition fails loudly.
const TOutViewLayer& ViewOf(const TOrvel& orvel) {
    return dynamic_cast<const TOutViewLayer&>(*orvel.Outputs().at(0));
}

// atan2 of the cross and dot products: accurate at small angles too, where acos is not.
double AngleBetween(const TVector3f& a, const TVector3f& b) {
    // The inputs are widened to double before the products. |a x b| and a . b carry the same
    // factor |a||b|, so atan2 needs no normalising and yields the angle in degrees, from 0 to 180.
    const auto ax = static_cast<double>(a.x), ay = static_cast<double>(a.y),
               az = static_cast<double>(a.z), bx = static_cast<double>(b.x),
               by = static_cast<double>(b.y), bz = static_cast<double>(b.z);
    const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), ax * bx + ay * by + az * bz) * 180 /
           Pi;
}

// The width and height are pixels; fov, yaw, pitch and roll are degrees, as written into the
// definition.
struct TAngleCase {
    const char* label;
    std::int32_t width, height;
    double fov, yaw, pitch, roll;
};
// The cases cover a square, a wide and a tall picture, a roll, and a 1 degree field pitched near
// straight up, where the atan2 form keeps the small angles accurate.
const TAngleCase Angles[] = {
    {"Square90", 40, 40, 90, 0, 0, 0},
    {"Wide30", 64, 20, 30, 45, 10, 0},
    {"Tall120Rolled", 20, 50, 120, -70, -30, 33},
    {"Narrow1", 9, 7, 1, 200, 80, -120},
};
class ViewAngleTest : public testing::TestWithParam<TAngleCase> {};
// The picture's outer edges, through its centre, span the field of view across and
// 2 atan(tan(fov / 2) H / W) down; its centre looks straight along the camera's axis.
TEST_P(ViewAngleTest, EdgesSpanTheFieldOfView) {
    const TAngleCase& c = GetParam();
    std::ostringstream log;
    std::ostringstream text;
    text << "[project]\noutput=cam\n[cam]\ntype=view\nwidth=" << c.width << "\nheight=" << c.height
         << "\nfov=" << c.fov << "\nyaw=" << c.yaw << "\npitch=" << c.pitch << "\nroll=" << c.roll
         << "\nlayers=air\n[air]\ntype=color\ncolor=0,0,0\n";
    const auto orvel = testing_support::BuildProject(text.str(), log);
    const TOutViewLayer& view = ViewOf(*orvel);
    // Pixel centres sit on whole numbers, so the outer edges lie half a pixel beyond the first and
    // last centres. For width 40 they are -0.5 and 39.5, with the middle at 19.5.
    const float right = static_cast<float>(c.width) - 0.5f;
    const float bottom = static_cast<float>(c.height) - 0.5f;
    const float mid_x = static_cast<float>(c.width - 1) / 2;
    const float mid_y = static_cast<float>(c.height - 1) / 2;
    TVector3f left_edge, right_edge, top_edge, bottom_edge, centre;
    view.BitmapToProjectVector(-0.5f, mid_y, left_edge);
    view.BitmapToProjectVector(right, mid_y, right_edge);
    view.BitmapToProjectVector(mid_x, -0.5f, top_edge);
    view.BitmapToProjectVector(mid_x, bottom, bottom_edge);
    view.BitmapToProjectVector(mid_x, mid_y, centre);
    EXPECT_NEAR(AngleBetween(left_edge, right_edge), c.fov, 1e-3);
    // The half width at unit distance is tan(fov / 2); the height scales it by H / W. For Wide30:
    // tan 15 degrees = 0.268, times 20 / 64 = 0.084, atan = 4.79 degrees, doubled about 9.57
    // degrees.
    const double down = 2 * std::atan(std::tan(c.fov * Pi / 360) * c.height / c.width) * 180 / Pi;
    EXPECT_NEAR(AngleBetween(top_edge, bottom_edge), down, 1e-3);
    // The centre pixel is checked against the forward axis of the same CameraFrame tested above,
    // which ties the pixel mapping to those frames.
    const TCameraFrame f = CameraFrame(c.yaw * Pi / 180, c.pitch * Pi / 180, c.roll * Pi / 180);
    const TVector3f axis{static_cast<float>(f.forward[0]), static_cast<float>(f.forward[1]),
                         static_cast<float>(f.forward[2])};
    EXPECT_LT(AngleBetween(centre, axis), 1e-3);
    // The value is compared exactly: the output is expected to report the fov key unchanged.
    EXPECT_EQ(view.FieldOfView(), c.fov);
}
INSTANTIATE_TEST_SUITE_P(View, ViewAngleTest, testing::ValuesIn(Angles),
                         [](const auto& test) { return std::string(test.param.label); });

// Unrolled at yaw 0 and pitch 0 the picture's right is +X and its top +Y; rolled a quarter turn
// clockwise, +X shows at the top: the sky appears turned counterclockwise.
TEST(View, UprightUnmirroredAndRolledCounterclockwise) {
    for (const char* roll : {"0", "90"}) {
        SCOPED_TRACE(roll);
        std::ostringstream log;
        const auto orvel = testing_support::BuildProject(
            std::string("[project]\noutput=cam\n[cam]\ntype=view\nwidth=21\nheight=21\nroll=") +
                roll + "\nlayers=air\n[air]\ntype=color\ncolor=0,0,0\n",
            log);
        TVector3f top, right;
        // In a 21 by 21 picture, (10, 0) is the centre of the top row and (20, 10) the centre of
        // the right column, both about 44 degrees off the axis at the default 90 degree field.
        ViewOf(*orvel).BitmapToProjectVector(10, 0, top);
        ViewOf(*orvel).BitmapToProjectVector(20, 10, right);
        // The 0.5 bounds leave room for the off-axis tilt: a direction 44 degrees from the axis
        // has a component of about 0.69 along that side.
        if (std::string(roll) == "0") {
            EXPECT_GT(top.y, 0.5f);
            EXPECT_GT(right.x, 0.5f);
        } else {
            EXPECT_GT(top.x, 0.5f);
            EXPECT_LT(right.y, -0.5f);
        }
    }
}

// With no keys given, the view is 1024 x 576 with a 90 degree field. At that field tan 45 = 1, so
// 512 pixels span one unit and a central pixel spans 2 / 1024 radians. A full turn at that density
// is 2 pi x 512 = 1024 pi columns, and its height is half of that.
TEST(View, DefaultsAndReferenceSize) {
    std::ostringstream log;
    const auto orvel = testing_support::BuildProject(
        "[project]\noutput=cam\n[cam]\ntype=view\nlayers=air\n[air]\ntype=color\ncolor=0,0,0\n",
        log);
    const TOutViewLayer& view = ViewOf(*orvel);
    EXPECT_EQ(view.Image().Width, 1024);
    EXPECT_EQ(view.Image().Height, 576);
    EXPECT_EQ(view.FieldOfView(), 90);
    // At 90 degrees a central pixel spans 2 / 1024 radians: a sphere map of that density is
    // 1024 pi columns wide.
    EXPECT_NEAR(orvel->equwidth, 1024 * Pi, 1e-3);
    EXPECT_NEAR(orvel->equheight, 512 * Pi, 1e-3);
    // Requiring an index of 0 or more asks only that the report line is present somewhere in the
    // log.
    EXPECT_GE(
        testing_support::LineIndex(log.str(), "  Camera view, horizontal field of view 90 degrees"),
        0);
    EXPECT_GE(testing_support::LineIndex(log.str(), "  width=1024; height=576; format=RGB8"), 0);
}

// The height is width x 9 / 16 rounded to the nearest whole number: 100 gives 56.25, so 56; 8
// gives 4.5, so 5; 17 gives 9.56, so 10; and 1 still gives 1.
TEST(View, HeightFollowsWidthRounded) {
    for (const auto& [width, height] : {std::pair{1024, 576}, std::pair{100, 56}, std::pair{8, 5},
                                        std::pair{1, 1}, std::pair{17, 10}}) {
        SCOPED_TRACE(width);
        std::ostringstream log;
        const auto orvel = testing_support::BuildProject(
            "[project]\noutput=cam\n[cam]\ntype=view\nwidth=" + std::to_string(width) +
                "\nlayers=air\n[air]\ntype=color\ncolor=0,0,0\n",
            log);
        EXPECT_EQ(ViewOf(*orvel).Image().Height, height);
    }
}

// The keys are placed in the [cam] section; the message must equal the whole text of the
// exception.
struct TErrorCase {
    const char* label;
    const char* keys;
    const char* message;
};
// The fov must lie strictly inside 0 to 180, and the angles within 36000 degrees, a hundred turns.
// Width and height run from 1 to 8192, and the pixel cap 33554432 is 8192 x 4096, so a height of
// 4097 is one row over.
const TErrorCase Errors[] = {
    {"FovZero", "fov=0", "[cam]:fov must be more than 0 and less than 180 degrees, not 0!"},
    {"FovHalfTurn", "fov=180", "[cam]:fov must be more than 0 and less than 180 degrees, not 180!"},
    {"FovNegative", "fov=-10", "[cam]:fov must be more than 0 and less than 180 degrees, not -10!"},
    {"FovText", "fov=wide", "[cam]:fov = wide is not a finite number!"},
    {"FovNan", "fov=nan", "[cam]:fov = nan is not a finite number!"},
    {"FovInfinite", "fov=-inf", "[cam]:fov = -inf is not a finite number!"},
    {"YawNan", "yaw=NaN", "[cam]:yaw = NaN is not a finite number!"},
    {"PitchInfinite", "pitch=inf", "[cam]:pitch = inf is not a finite number!"},
    {"RollText", "roll=left", "[cam]:roll = left is not a finite number!"},
    {"YawAbsurd", "yaw=1e30",
     "[cam]:yaw = 1e30 is out of range: it must lie between -36000 and 36000!"},
    {"RollJustBeyond", "roll=-36000.5",
     "[cam]:roll = -36000.5 is out of range: it must lie between -36000 and 36000!"},
    {"WidthZero", "width=0", "[cam]:width must be a whole number from 1 to 8192!"},
    {"WidthHuge", "width=8193", "[cam]:width must be a whole number from 1 to 8192!"},
    {"HeightText", "height=tall", "[cam]:height must be a whole number from 1 to 8192!"},
    {"TooManyPixels", "width=8192\nheight=4097",
     "[cam]:width x height must be at most 33554432 pixels!"},
};
class ViewErrorTest : public testing::TestWithParam<TErrorCase> {};
// FAIL returns from the test body, so a definition that builds is reported once and the catch is
// not reached.
TEST_P(ViewErrorTest, DiesWithMessage) {
    const TErrorCase& c = GetParam();
    std::ostringstream log;
    try {
        testing_support::BuildProject(std::string("[project]\noutput=cam\n[cam]\ntype=view\n") +
                                          c.keys + "\nlayers=air\n[air]\ntype=color\ncolor=0,0,0\n",
                                      log);
        FAIL() << "no error";
    } catch (const EOrvelDie& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}
// Each case's label becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(View, ViewErrorTest, testing::ValuesIn(Errors),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace orvel
