/*
 * Exercises the gradient layer through project text. TTestProject parses the text, List builds the
 * named layer list, Transcript returns the construction log and DieMessage returns the fatal
 * message a call raised. The tests cover the logged settings and their defaults, the clamping of
 * angles into 0 to 360 degrees before the equal-angle check, and rejected colours. They also check
 * the colour sampled for each direction, including how yaw, pitch and roll turn the axis and how
 * the layer blends over a chain behind it. The unrotated axis is {0, 0, -1}.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "layers/gradient_layer.h"
#include "layers/project_fixture.h"

namespace orvel {
namespace {

// A red-to-blue gradient (both opaque) named grad, with extra keys; sampled alone, its colour
// comes out unchanged.
std::string Gradient(const std::string& keys) {
    // Only out and out2 sample grad. The behind list holds the colour layer back alone, so tests
    // can compare against the chain behind grad, and keys land after start_color so they stay
    // inside [grad].
    return "[out]\nlayers=grad\n[behind]\nlayers=back\n[back]\ntype=color\ncolor=0.2,0.4,0.6,0.7\n"
           "[grad]\ntype=gradient\nstart_color=1, 0, 0\n" +
           keys;
}

constexpr float Deg45 = 0.70710678f;

TEST(GradientTest, ReportLines) {
    // Opacity 0.5 shows up halved in both logged alphas (start 1 to 0.5, end 0.5 to 0.25); an
    // explicit mode logs no line, negative pitch reads as downwards and positive yaw as rightwise.
    TTestProject p(
        Gradient("end_color=0, 0, 1, 0.5\nopacity=0.5\nmode=Screen\npower=2\nstart_angle=10\n"
                 "end_angle=100\nroll=15\npitch=-30\nyaw=45.5\n"));
    p.List("out");
    EXPECT_EQ(p.Transcript(),
              "Constructing layer grad ...\n"
              "  Gradient.\n"
              "  opacity = 0.5\n"
              "  Start color: red = 1, greeng = 0, blue = 0, alpha = 0.5\n"
              "  End color: red = 0, greeng = 0, blue = 1, alpha = 0.25\n"
              "  power = 2\n"
              "  start angle = 10 degrees\n"
              "  end angle = 100 degrees\n"
              "  roll = 15 degrees clockwise\n"
              "  pitch = 30 degrees downwards\n"
              "  yaw = 45.5 degrees rightwise\n"
              "..finished constructing grad ...\n");
}

TEST(GradientTest, DefaultsAndClampedAngles) {
    // start_angle -10 clamps to 0, and a blank end_color and power -1 fall back to defaults. The
    // equal-angle check ends construction before roll, pitch and yaw are logged, so the expected
    // transcript stops at the end angle.
    TTestProject p(
        Gradient("start_angle=-10\nend_angle=abc\nend_color=\" \t\"\npower=-1\n"
                 "roll=-20\npitch=0.0\nyaw=-1e-3\n"));
    // An unreadable end angle reads as 0, which equals the clamped start angle.
    EXPECT_EQ(p.DieMessage([&] { p.List("out"); }),
              "[grad]:start_angle and [grad]:end_angle must not be equal!");
    EXPECT_EQ(p.Transcript(),
              "Constructing layer grad ...\n"
              "  [grad]:mode is not specified, assuming normal\n"
              "  Gradient.\n"
              "  [grad]:opacity is not specified, assuming 1.0\n"
              "  Start color: red = 1, greeng = 0, blue = 0, alpha = 1\n"
              "  [grad]:end_color not specified. Assuming the same as the start color but with "
              "zero alpha.\n"
              "  [grad]:power not specified, assuming 1\n"
              "  start angle = 0 degrees\n"
              "  end angle = 0 degrees\n");
}

TEST(GradientTest, RotationWordsAndSkippedZeroAngles) {
    // end_angle 90 keeps the angles apart so construction reaches the rotations; the magnitude is
    // logged with the sign turned into a word, and a zero pitch writes no line.
    TTestProject p(Gradient("end_angle=90\nroll=-20\npitch=0.0\nyaw=-1e-3\n"));
    p.List("out");
    const std::string t = p.Transcript();
    EXPECT_NE(t.find("  roll = 20 degrees counterclockwise\n  yaw = 0.001 degrees leftwise\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("pitch"), std::string::npos);
}

TEST(GradientTest, PowerBelowTheFloorMeansLinear) {
    // Missing, zero, negative, unreadable and 0.00009 all fall back to 1, while 0.0001 is kept, so
    // the accepted floor lies above 0.00009. end_angle 90 is needed because both angles otherwise
    // default to 0 and construction would die.
    const char* powers[] = {"", "power=0\n", "power=-1\n", "power=abc\n", "power=0.00009\n"};
    for (const char* power : powers) {
        SCOPED_TRACE(power);
        TTestProject p(Gradient(std::string(power) + "end_angle=90\n"));
        p.List("out");
        EXPECT_NE(p.Transcript().find("  [grad]:power not specified, assuming 1\n"),
                  std::string::npos);
    }
    TTestProject floor(Gradient("power=0.0001\nend_angle=90\n"));
    floor.List("out");
    EXPECT_NE(floor.Transcript().find("  power = 0.0001\n"), std::string::npos);
}

TEST(GradientTest, EqualAnglesAfterClampingAreRefused) {
    // Both missing default to 0; 400 and 500 both clamp to 360; -5 and -90 both clamp to 0; 30 and
    // 30 are equal as written.
    const char* angles[] = {"", "start_angle=400\nend_angle=500\n",
                            "start_angle=-5\nend_angle=-90\n", "start_angle=30\nend_angle=30\n"};
    for (const char* keys : angles) {
        SCOPED_TRACE(keys);
        TTestProject p(Gradient(keys));
        EXPECT_EQ(p.DieMessage([&] { p.List("out"); }),
                  "[grad]:start_angle and [grad]:end_angle must not be equal!");
    }
    // The clamped values are logged before the refusal, showing the comparison happens after
    // clamping.
    TTestProject clamped(Gradient("start_angle=400\nend_angle=500\n"));
    EXPECT_NE(clamped.DieMessage([&] { clamped.List("out"); }), "");
    EXPECT_NE(clamped.Transcript().find("  start angle = 360 degrees\n  end angle = 360 degrees\n"),
              std::string::npos);
}

TEST(GradientTest, ColourErrors) {
    // Built without the helper, since the helper always supplies start_color; the bad end colour
    // has two numbers.
    TTestProject missing("[out]\nlayers=grad\n[grad]\ntype=gradient\nend_color=1,1,1\n");
    EXPECT_EQ(missing.DieMessage([&] { missing.List("out"); }),
              "[grad]:start_color not specified!");
    TTestProject bad(Gradient("end_color=1, 2\n"));
    EXPECT_EQ(bad.DieMessage([&] { bad.List("out"); }),
              "[grad]:end_color invalid color definition, must have 3 or 4 floating point "
              "numbers separated by commas!");
}

struct TDirectionCase {
    const char* label;
    const char* keys;
    TVector3f direction;
    float red;  // blue is 1 - red: the colour is (1 - p) of the end colour plus p of the start
    // Zero makes EXPECT_NEAR demand exact equality.
    float tolerance;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const TDirectionCase& c, std::ostream* os) {
    *os << c.label;
}

// With start 0 and end 90, the axis gives red 1, 90 degrees gives 0 and 180 degrees stays 0. 45
// degrees gives 0.5, or 0.25 at power 2 and 0.7071 at power 0.5. Swapping the angles swaps the
// colours, pitch 90 lifts the axis to {0, 1, 0} and yaw 90 turns it to {1, 0, 0}.
const TDirectionCase DirectionCases[] = {
    {"AxisGetsStartColour", "end_angle=90\n", {0, 0, -1}, 1, 0},
    {"EndAngleGetsEndColour", "end_angle=90\n", {1, 0, 0}, 0, 0},
    {"BeyondEndAngleHoldsEndColour", "end_angle=90\n", {0, 0, 1}, 0, 0},
    {"HalfwayIsLinear", "end_angle=90\n", {Deg45, 0, -Deg45}, 0.5f, 1e-6f},
    {"PowerTwo", "end_angle=90\npower=2\n", {Deg45, 0, -Deg45}, 0.25f, 1e-6f},
    {"PowerHalf", "end_angle=90\npower=0.5\n", {0, -Deg45, -Deg45}, 0.70710678f, 1e-6f},
    {"InsideStartAngleHoldsStartColour",
     "start_angle=60\nend_angle=120\n",
     {Deg45, 0, -Deg45},
     1,
     0},
    {"ReversedAxisGetsEndColour", "start_angle=90\nend_angle=0\n", {0, 0, -1}, 0, 0},
    {"ReversedStartAngleGetsStartColour", "start_angle=90\nend_angle=0\n", {0, 1, 0}, 1, 0},
    {"ReversedBeyondHoldsStartColour", "start_angle=90\nend_angle=0\n", {0, 0, 1}, 1, 0},
    {"ReversedHalfway", "start_angle=90\nend_angle=0\n", {Deg45, 0, -Deg45}, 0.5f, 1e-6f},
    {"FullTurnIsHalfwayBehind", "end_angle=360\n", {0, 0, 1}, 0.5f, 0},
    {"PitchTurnsUpOntoTheAxis", "end_angle=90\npitch=90\n", {0, 1, 0}, 1, 1e-6f},
    {"PitchAwayFromTheAxis", "end_angle=90\npitch=90\n", {0, 0, -1}, 0, 1e-6f},
    {"YawTurnsRightOntoTheAxis", "end_angle=90\nyaw=90\n", {1, 0, 0}, 1, 1e-6f},
    // Near the axis arccos magnifies the rounding of the rotations.
    {"YawAndPitchAimTheAxisLikeAView",
     "end_angle=90\nyaw=90\npitch=45\n",
     {Deg45, Deg45, 0},
     1,
     1e-3f},
    {"RollKeepsTheAxis", "end_angle=90\nroll=90\n", {0, 0, -1}, 1, 0},
    // Yaw acts first, then pitch, then roll: the pairs below find the axis only in that order.
    {"YawBeforePitch", "end_angle=90\nyaw=90\npitch=90\n", {0, 1, 0}, 1, 1e-6f},
    {"YawBeforePitchNotPitchFirst", "end_angle=90\nyaw=90\npitch=90\n", {1, 0, 0}, 0, 1e-6f},
    {"PitchBeforeRoll", "end_angle=90\npitch=90\nroll=90\n", {0, 1, 0}, 1, 1e-6f},
    {"PitchBeforeRollNotRollFirst", "end_angle=90\npitch=90\nroll=90\n", {1, 0, 0}, 0, 1e-6f},
};

class GradientDirectionTest : public testing::TestWithParam<TDirectionCase> {};

TEST_P(GradientDirectionTest, GivesTheColourOfItsAngle) {
    const TDirectionCase& c = GetParam();
    // Opaque blue as end colour keeps green exactly 0 and alpha exactly 1 while red and blue split
    // the weight.
    TTestProject p(Gradient(std::string("end_color=0, 0, 1\n") + c.keys));
    const TColorFPRec color = SampleList(p.List("out"), c.direction);
    EXPECT_NEAR(color.R, c.red, c.tolerance);
    EXPECT_NEAR(color.B, 1 - c.red, c.tolerance);
    EXPECT_EQ(color.G, 0.0f);
    EXPECT_EQ(color.A, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Gradient, GradientDirectionTest, testing::ValuesIn(DirectionCases),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(GradientTest, WithoutEndColourTheChainBehindShowsBeyondTheEndAngle) {
    // Without end_color the end colour is red with alpha 0, so at 180 degrees, beyond end angle
    // 90, out2 must equal the behind list exactly.
    TTestProject p(Gradient("end_angle=90\n") + "[out2]\nlayers=grad, back\n");
    const TColorFPRec behind = SampleList(p.List("behind"), {0, 0, 1});
    const TColorFPRec color = SampleList(p.List("out2"), {0, 0, 1});
    EXPECT_EQ(color.R, behind.R);
    EXPECT_EQ(color.G, behind.G);
    EXPECT_EQ(color.B, behind.B);
    EXPECT_EQ(color.A, behind.A);
    // Halfway the fading start colour still covers it.
    const TColorFPRec halfway = SampleList(p.List("out2"), {Deg45, 0, -Deg45});
    EXPECT_NEAR(halfway.A, 0.7f, 1e-6f);
    EXPECT_GT(halfway.R, behind.R);
}

TEST(GradientTest, OpacityActsSquared) {
    // Start and end are both opaque red, so only opacity acts: over opaque black, red comes out
    // 0.25, which is 0.5 times 0.5, and alpha stays 1.
    TTestProject p(Gradient("end_angle=90\nend_color=1,0,0\nopacity=0.5\n") +
                   "[out2]\nlayers=grad, black\n[black]\ntype=color\ncolor=0,0,0\n");
    const TColorFPRec color = SampleList(p.List("out2"), {0, 0, -1});
    EXPECT_EQ(color.R, 0.25f);
    EXPECT_EQ(color.A, 1.0f);
}

}  // namespace
}  // namespace orvel
