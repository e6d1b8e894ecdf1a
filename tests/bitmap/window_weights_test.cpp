// The filter's window weights are computed side by side with a sine of its own; they must be the
// straightforward kernel's, bit for bit, for every offset, or pictures would change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bitmap/lanczos.h"

namespace orvel {
namespace {

float FloatOfBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint32_t BitsOfFloat(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Counts the windows whose weights differ from twelve LanczosWeight calls; the first few are
// reported.
class TWeightChecker {
public:
    void Check(float fx, float fy) {
        float w[12];
        WindowWeights(fx, fy, w);
        for (int i = 0; i < 6; ++i) {
            Compare(w[i], LanczosWeight(static_cast<float>(i - 2) - fx), fx, i);
            Compare(w[6 + i], LanczosWeight(static_cast<float>(i - 2) - fy), fy, i);
        }
        ++windows_;
    }
    std::int64_t Windows() const { return windows_; }
    std::int64_t Mismatches() const { return mismatches_; }

private:
    void Compare(float fast, float plain, float offset, int tap) {
        if (BitsOfFloat(fast) != BitsOfFloat(plain)) {
            if (++mismatches_ <= 5) {
                ADD_FAILURE() << "offset " << std::hexfloat << offset << " tap " << tap << ": "
                              << fast << " instead of " << plain;
            }
        }
    }
    std::int64_t windows_ = 0;
    std::int64_t mismatches_ = 0;
};

// Every float offset from 0.5 to 1 (where the kernel's values and signs change fastest), every
// 64th below it down to 2^-24, the edges, and a million random ones in between: about 80
// million weights from 160 million sine evaluations.
TEST(WindowWeights, BitForBitTheStraightforwardKernel) {
    TWeightChecker checker;
    const std::uint32_t half = BitsOfFloat(0.5f);
    const std::uint32_t one = BitsOfFloat(1.0f);
    for (std::uint32_t bits = half; bits <= one; bits += 2) {
        checker.Check(FloatOfBits(bits), FloatOfBits(bits + 1 <= one ? bits + 1 : bits));
    }
    for (std::uint32_t bits = BitsOfFloat(0x1p-24f); bits < half; bits += 128) {
        checker.Check(FloatOfBits(bits), FloatOfBits(bits + 64));
    }
    const float edges[] = {0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::min(),
                           0x1p-30f,
                           0x1p-100f,
                           std::nextafter(0x1p-100f, 0.0f),
                           0x1p-126f * 3,
                           std::nextafter(0.5f, 0.0f),
                           0.5f,
                           std::nextafter(0.5f, 1.0f),
                           std::nextafter(1.0f, 0.0f),
                           1.0f};
    for (float fx : edges) {
        for (float fy : edges) {
            checker.Check(fx, fy);
        }
    }
    std::mt19937 random(20261215);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 1000000; ++i) {
        checker.Check(unit(random), unit(random));
    }
    EXPECT_GT(checker.Windows(), 5000000);
    EXPECT_EQ(checker.Mismatches(), 0);
}

// A whole position leaves a window whose far tap sits at exactly 3 pixels, where the weight is
// exactly 0 (the filter skips it), and whose other whole taps are tiny but not 0.
TEST(WindowWeights, WholePositionsKeepTheKernelsZerosAndTinyValues) {
    float w[12];
    WindowWeights(0.0f, 1.0f, w);
    EXPECT_EQ(w[5], 0.0f);  // x: tap 3 at distance 3
    EXPECT_EQ(w[6], 0.0f);  // y: tap -2 at distance 3
    EXPECT_EQ(w[2], 1.0f);  // x: tap 0 at distance 0
    EXPECT_EQ(w[9], 1.0f);  // y: tap 1 at distance 0
    for (int i : {0, 1, 3, 4, 7, 8, 10, 11}) {
        SCOPED_TRACE(i);
        EXPECT_NE(w[i], 0.0f);
        EXPECT_LT(std::fabs(w[i]), 1e-7f);
    }
}

}  // namespace
}  // namespace orvel
