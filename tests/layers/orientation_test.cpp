/*
 * Tests ReadOrientation, which reads the roll, pitch and yaw keys of a section and, when a picture
 * grid is given, falls back to x_shift and y_shift. It writes one report line per turn and dies
 * with a quoted message on a value that is not finite or is out of range. Each test builds a
 * project from section text, starts from an identity matrix and compares either the transcript or
 * the die message with the expected text.
 */
#include "layers/orientation.h"

#include <gtest/gtest.h>

#include <string>

#include "project_fixture.h"

namespace orvel {
namespace {

struct TOrientationCase {
    const char* keys;    // the lines of section [l]
    bool with_grid;      // a 200 x 101 picture for the shifts
    const char* report;  // the lines written
};

// With the 200 x 101 grid, y_shift=25 reads as 45 degrees upwards and x_shift=-50 as 45 degrees
// leftwise; an angle given in the section suppresses its shift.
const TOrientationCase OrientationCases[] = {
    {"", true, ""},
    {"roll=-30\n", false, "  roll = 30 degrees counterclockwise\n"},
    {"pitch=12.5\nyaw=90\n", false,
     "  pitch = 12.5 degrees upwards\n  yaw = 90 degrees rightwise\n"},
    {"y_shift=25\nx_shift=-50\n", true,
     "  pitch is defined from [l]:y_shift = 25 pixels\n  pitch = 45 degrees upwards\n"
     "  yaw is defined from [l]:x_shift = -50 pixels\n  yaw = 45 degrees leftwise\n"},
    {"y_shift=25\nx_shift=-50\n", false, ""},  // no picture: the shifts are not read
    {"pitch=10\ny_shift=25\n", true, "  pitch = 10 degrees upwards\n"},  // the angle wins
};

TEST(ReadOrientation, ReportsEachTurnInTableOrder) {
    for (const TOrientationCase& c : OrientationCases) {
        SCOPED_TRACE(c.keys);
        TTestProject project(std::string("[l]\n") + c.keys);
        TMatrix4f matrix;
        LoadIdentity(matrix);
        const TShiftGrid grid{200, 101};
        ReadOrientation(*project.orvel, "l", matrix, c.with_grid ? &grid : nullptr,
                        TDegreesQuotient::Double);
        // Transcript keeps only the lines written after loading, so an empty report means
        // ReadOrientation itself wrote nothing.
        EXPECT_EQ(project.Transcript(), c.report);
    }
}

TEST(ReadOrientation, ARowlessPictureCannotMeasureAShift) {
    TTestProject project("[l]\ny_shift=1\n");
    TMatrix4f matrix;
    LoadIdentity(matrix);
    // One row gives no row spacing, so y_shift cannot be converted and the read must die.
    const TShiftGrid grid{8, 1};
    EXPECT_EQ(project.DieMessage([&] {
        ReadOrientation(*project.orvel, "l", matrix, &grid, TDegreesQuotient::Double);
    }),
              "[l]:y_shift needs a picture at least 2 rows high, a single row has no row spacing!");
}

TEST(ReadOrientation, RefusesWhatWouldTurnDirectionsIntoNaN) {
    struct {
        const char* keys;
        const char* message;
    } const cases[] = {
        {"yaw=nan\n", "[l]:yaw = nan is not a finite number!"},
        {"pitch=+INF\n", "[l]:pitch = +INF is not a finite number!"},
        {"yaw=36000.001\n",
         "[l]:yaw = 36000.001 is out of range: it must lie between -36000 and 36000!"},
        // A zero angle hands over to its shift, which is held to the same rule.
        {"x_shift=nan\n", "[l]:x_shift = nan is not a finite number!"},
        {"pitch=0\ny_shift=1e9\n",
         "[l]:y_shift = 1e9 is out of range: it must lie between -16777216 and 16777216!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        TTestProject project(std::string("[l]\n") + c.keys);
        TMatrix4f matrix;
        LoadIdentity(matrix);
        const TShiftGrid grid{200, 101};
        EXPECT_EQ(project.DieMessage([&] {
            ReadOrientation(*project.orvel, "l", matrix, &grid, TDegreesQuotient::Double);
        }),
                  c.message);
    }
    // A word counts as 0 on a picture layer, as it always has; outputs ask for numbers only.
    for (const bool numbers_only : {false, true}) {
        TTestProject project("[l]\nroll=12 degrees\n");
        TMatrix4f matrix;
        LoadIdentity(matrix);
        // Without numbers_only the word is read as 0 and nothing dies; with it, the text is
        // refused as not finite.
        const std::string message = project.DieMessage([&] {
            ReadOrientation(*project.orvel, "l", matrix, nullptr, TDegreesQuotient::Double,
                            numbers_only);
        });
        EXPECT_EQ(message, numbers_only ? "[l]:roll = 12 degrees is not a finite number!" : "");
    }

    // The limits themselves are turns like any other.
    TTestProject project("[l]\nyaw=-36000\nroll=36000\n");
    TMatrix4f matrix;
    LoadIdentity(matrix);
    const TOrientation read =
        ReadOrientation(*project.orvel, "l", matrix, nullptr, TDegreesQuotient::Double);
    // Angles are stored in radians without being reduced: 36000 degrees is kept, not folded to 0.
    EXPECT_FLOAT_EQ(read.yaw, DegToRad(-36000.0));
    EXPECT_FLOAT_EQ(read.roll, DegToRad(36000.0));
}

TEST(DegreesText, MagnitudeToThreeDigits) {
    EXPECT_EQ(DegreesText(DegToRad(-45.0)), "45");
    EXPECT_EQ(DegreesText(DegToRad(0.5)), "0.5");
    // Three significant digits: 123.456 loses its decimals, 0.5 keeps one, and the sign of -45 is
    // dropped.
    EXPECT_EQ(DegreesText(DegToRad(123.456)), "123");
    EXPECT_EQ(DegreesText(DegToRad(90.0), TDegreesQuotient::Float), "90");
}

}  // namespace
}  // namespace orvel
