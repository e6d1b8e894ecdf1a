/*
 * Checks FormatGeneral against a table of values and precisions, then float inputs and non-finite
 * values.
 */
#include "text/number_format.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvel {
namespace {

struct TFormatCase {
    double value;
    int precision;
    const char* expected;
};

// Each row is value, precision, expected text. The rows show precision 1 still giving two
// significant digits (0.125 gives 0.13), exact ties rounding away from zero, trailing zeros
// dropped, and the E form once the rounded exponent reaches the precision (99.9 at 2 rounds to
// 1E2) or falls below -5 (1e-6).
const TFormatCase FormatCases[] = {
    {0.75, 1, "0.75"},   {1, 1, "1"},           {7.03125, 3, "7.03"}, {1e-5, 3, "0.00001"},
    {1e-6, 3, "1E-6"},   {123456, 3, "1.23E5"}, {-0.5, 1, "-0.5"},    {-123456, 3, "-1.23E5"},
    {9.99, 2, "10"},     {99.9, 2, "1E2"},      {0.999, 2, "1"},      {45, 3, "45"},
    {254.558, 3, "255"}, {0, 1, "0"},           {100, 3, "100"},      {1000, 3, "1E3"},
    {20, 4, "20"},       {0.5, 1, "0.5"},       {321.99, 3, "322"},   {1.5e-5, 2, "0.000015"},
    {0.125, 1, "0.13"},  {2.5e10, 3, "2.5E10"}, {-0.125, 1, "-0.13"}, {0.0625, 1, "0.063"},
    {9.995, 3, "9.99"},  // 9.995 is stored as 9.99499999...: not a tie    {-1e-7, 1, "-1E-7"},
                         // {0.1, 1, "0.1"},
};

TEST(FormatGeneral, Table) {
    for (const TFormatCase& c : FormatCases) {
        SCOPED_TRACE(testing::Message() << c.value << " at " << c.precision);
        EXPECT_EQ(FormatGeneral(c.value, c.precision), c.expected);
    }
}

TEST(FormatGeneral, FloatInputsAreWrittenFromTheirExactValue) {
    // 0.1f is 0.100000001490116...: two significant digits give 0.1, not a long tail.
    EXPECT_EQ(FormatGeneral(0.1f, 1), "0.1");
    // 0.7f is 0.69999998..., which rounds to 0.700 at three digits, and the trailing zeros go.
    EXPECT_EQ(FormatGeneral(0.7f, 3), "0.7");
}

TEST(FormatGeneral, NonFiniteValuesAreNamed) {
    // Names are upper case and keep the sign.
    EXPECT_EQ(FormatGeneral(HUGE_VAL, 3), "INF");
    EXPECT_EQ(FormatGeneral(-HUGE_VAL, 3), "-INF");
    EXPECT_EQ(FormatGeneral(std::nan(""), 3), "NAN");
}

}  // namespace
}  // namespace orvel
