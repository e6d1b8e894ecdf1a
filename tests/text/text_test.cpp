/*
 * Checks the ASCII text helpers: trimming, case folding and comparison, and the integer and
 * floating-point parsers, which report success through their result and write the number through a
 * reference.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace orvel {
namespace {

TEST(TrimBlanks, EveryByteUpTo32IsABlank) {
    // Both ends lose every byte up to 32, controls such as \x01 included; blanks inside stay.
    EXPECT_EQ(TrimBlanks(" \t\r\n a b \x01\x20"), "a b");
    // \x7f is 127, above 32, so it stays; \x21 is '!'.
    EXPECT_EQ(TrimBlanks("\x7f!\x21"), "\x7f!!");
    EXPECT_EQ(TrimBlanks("   "), "");
    EXPECT_EQ(TrimBlanks(""), "");
}

TEST(LowerAscii, OnlyAToZFold) {
    // '@', '[', '`' and '{' border the letter ranges and stay unchanged, as does the byte \xC4.
    EXPECT_EQ(LowerAscii("AbZ@[`{09\xC4"), "abz@[`{09\xC4");
    EXPECT_TRUE(SameTextAscii("Sky_Map", "sKY_mAP"));
    EXPECT_FALSE(SameTextAscii("\xC4", "\xE4"));  // no folding beyond ASCII
    EXPECT_FALSE(SameTextAscii("ab", "abc"));
}

struct TIntegerCase {
    const char* text;
    bool ok;
    std::int32_t value;
};

// $, 0x, x and a bare X mark hex, % binary and & octal, after an optional sign. Hex fills 32 bits,
// so $FFFFFFFF is -1, while decimal must fit the signed range.
const TIntegerCase IntegerCases[] = {
    {"16", true, 16},
    {"$10", true, 16},
    {"0x10", true, 16},
    {"0X1f", true, 31},
    {"x10", true, 16},
    {"X10", true, 16},
    {"%101", true, 5},
    {"&17", true, 15},
    {"-3", true, -3},
    {"+3", true, 3},
    {" \t7", true, 7},
    {"2147483647", true, 2147483647},
    {"-2147483648", true, std::numeric_limits<std::int32_t>::min()},
    {"2147483648", false, 0},
    {"$FFFFFFFF", true, -1},
    {"$100000000", false, 0},
    {"-$1", true, -1},
    {"7.5", false, 0},
    {"1e3", false, 0},
    {"", false, 0},
    {"-", false, 0},
    {"$", false, 0},
    {"12a", false, 0},
    {"%102", false, 0},
    {"&8", false, 0},
    {"99999999999999999999", false, 0},
};

TEST(ParseIntegerText, SyntaxAndLimits) {
    for (const TIntegerCase& c : IntegerCases) {
        SCOPED_TRACE(c.text);
        // Starting from 12345 makes a success that leaves v untouched fail the value check.
        std::int32_t v = 12345;
        ASSERT_EQ(ParseIntegerText(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
    std::int32_t v = 0;
    EXPECT_FALSE(ParseIntegerText("7 ", v));  // nothing may follow the digits
}

struct TFloatCase {
    const char* text;
    bool ok;
    double value;
};

// A digit on one side of the point is enough. Unlike integers, trailing blanks pass. Overflow and
// underflow still succeed, as infinity and zero.
const TFloatCase FloatCases[] = {
    {".5", true, 0.5},
    {"5.", true, 5.0},
    {"-2.5e2", true, -250},
    {"+1E-2", true, 0.01},
    {"3e+1", true, 30},
    {" 1.25 ", true, 1.25},
    {"1,0", false, 0},
    {"1.0.0", false, 0},
    {"1 0", false, 0},
    {"10deg", false, 0},
    {"", false, 0},
    {"-", false, 0},
    {".", false, 0},
    {"1e", false, 0},
    {"e5", false, 0},
    {"0x10", false, 0},
    {"1e999", true, HUGE_VAL},
    {"1e-999", true, 0.0},
};

TEST(ParseFloatText, Syntax) {
    for (const TFloatCase& c : FloatCases) {
        SCOPED_TRACE(c.text);
        double v = 0;
        ASSERT_EQ(ParseFloatText(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(ParseFloatText, InfinityAndNanInAnyCase) {
    double v = 0;
    ASSERT_TRUE(ParseFloatText("inf", v));
    EXPECT_EQ(v, HUGE_VAL);
    ASSERT_TRUE(ParseFloatText("-INF", v));
    EXPECT_EQ(v, -HUGE_VAL);
    ASSERT_TRUE(ParseFloatText("NaN", v));
    EXPECT_TRUE(std::isnan(v));
    // Only the short spelling is taken.
    EXPECT_FALSE(ParseFloatText("infinity", v));
}

}  // namespace
}  // namespace orvel
