/*
 * Checks the floating-point fault helpers. Divide makes a real division happen at run time, so the
 * hardware raises its exception flags. FpClear resets those flags and FpFaulted reports whether
 * one is set. FpCheck turns a set flag into an EOrvelFault that names the fault and the caller's
 * line, and clears the flag. A TFpQuiet scope leaves the flags as they were when it began.
 */
#include "math/fpenv.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <string>

namespace orvel {
namespace {

float Divide(float a, float b) {
    volatile float x = a, y = b;  // keep the division at run time
    // The result is volatile as well, so the division still runs when the caller throws the value
    // away, as the calls at 39 and 63 do.
    volatile float r = x / y;
    return r;
}

TEST(FpCheck, ReportsARealDivisionByZeroWithItsLocation) {
    FpClear();
    const float r = Divide(1.0f, 0.0f);
    EXPECT_TRUE(std::isinf(r));
    EXPECT_TRUE(FpFaulted());
    // The location must be the line of the FpCheck() call two lines down, not a line inside
    // FpCheck.
    const int line = __LINE__ + 2;
    try {
        FpCheck();
        FAIL() << "no fault reported";
    } catch (const EOrvelFault& e) {
        EXPECT_EQ(e.type, "EZeroDivide");
        EXPECT_EQ(std::string(e.what()), "Floating point division by zero");
        EXPECT_EQ(e.location.line(), static_cast<unsigned>(line));
        EXPECT_NE(std::string(e.location.file_name()).find("fpenv_test.cpp"), std::string::npos);
    }
    EXPECT_FALSE(FpFaulted());  // the check clears what it reports
}

TEST(FpCheck, NamesInvalidOperationAndOverflow) {
    FpClear();
    // 0/0 gives NaN and raises the invalid-operation flag.
    Divide(0.0f, 0.0f);
    // The inner catch checks the type and then rethrows, so EXPECT_THROW still sees an
    // EOrvelFault.
    EXPECT_THROW(
        {
            try {
                FpCheck();
            } catch (const EOrvelFault& e) {
                EXPECT_EQ(e.type, "EInvalidOp");
                throw;
            }
        },
        EOrvelFault);
    // 1e300 is far above the largest float (about 3.4e38), so narrowing it raises overflow. The
    // FpCheck above has already cleared the invalid flag, so only overflow is reported.
    volatile double big = 1e300;
    volatile float narrowed = static_cast<float>(big);
    (void)narrowed;
    try {
        FpCheck();
        FAIL() << "no fault reported";
    } catch (const EOrvelFault& e) {
        EXPECT_EQ(e.type, "EOverflow");
    }
}

TEST(FpCheck, UnderflowAndInexactAreSilent) {
    FpClear();
    // 1e-30 / 1e30 = 1e-60, below the smallest float, so it underflows to zero. 1/3 is only
    // inexact.
    Divide(1e-30f, 1e30f);
    Divide(1.0f, 3.0f);
    EXPECT_NO_THROW(FpCheck());
}

TEST(FpQuiet, KeepsFlagsAsTheyWereAcrossItsScope) {
    FpClear();
    {
        TFpQuiet quiet;
        Divide(1.0f, 0.0f);
    }
    EXPECT_FALSE(FpFaulted());
    Divide(0.0f, 0.0f);
    {
        TFpQuiet quiet;
        // The invalid flag from the division at 75 survives this clear because the scope restores
        // the flags it found.
        std::feclearexcept(FE_ALL_EXCEPT);
    }
    EXPECT_TRUE(FpFaulted());  // a fault from before the scope is not lost
    FpClear();
}

}  // namespace
}  // namespace orvel
