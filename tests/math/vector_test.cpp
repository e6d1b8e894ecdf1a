/*
 * Tests the 3D math helpers. Rotate builds a rotation matrix, and a row vector times a matrix
 * transforms it. The tests also cover the order of matrix products, clamped inverse trig,
 * Normalize, and the order in which DotProduct sums its terms.
 */
#include "math/vector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvel {
namespace {

// Compares each component against an absolute tolerance. The default 1e-6 fits unit-length
// results.
void ExpectNear(const TVector3f& actual, const TVector3f& expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

struct TRotateCase {
    const char* label;  // becomes the test name
    TVector3f axis, in, expected;
};

// Each case turns `in` a quarter turn about `axis`. For example, about +z, x (1,0,0) goes to
// (0,-1,0). The -y case turns the opposite way to a turn about +y.
const TRotateCase QuarterTurns[] = {
    {"AboutZ_XToMinusY", {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
    {"AboutZ_YToX", {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
    {"AboutX_YToMinusZ", {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
    {"AboutX_MinusZToMinusY", {1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
    {"AboutMinusY_XToMinusZ", {0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
};

class RotateTest : public testing::TestWithParam<TRotateCase> {};

TEST_P(RotateTest, QuarterTurnIsClockwiseSeenFromAxisTip) {
    const TRotateCase& c = GetParam();
    TMatrix4f m;
    Rotate(m, static_cast<float>(Pi / 2), c.axis);
    ExpectNear(c.in * m, c.expected);  // cos(pi / 2) is not 0 in float
}

INSTANTIATE_TEST_SUITE_P(Rotate, RotateTest, testing::ValuesIn(QuarterTurns),
                         [](const auto& test) { return std::string(test.param.label); });

// Filling every entry with 7 first shows that Rotate writes all 16 entries, not only the 3x3
// block.
TEST(Rotate, ZeroAngleIsIdentityAndOverwrites) {
    TMatrix4f m;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            m[i][j] = 7;
        }
    }
    // The axis (0.6, 0, 0.8) already has length 1.
    Rotate(m, 0, {0.6f, 0, 0.8f});
    TMatrix4f identity;
    LoadIdentity(identity);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(m[i][j], identity[i][j]) << i << "," << j;
        }
    }
}

// Replacing row 3 leaves the result unchanged, so v * m never reads that row. Setting m[0][3] adds
// exactly 1 to x, so that entry acts as an unscaled offset.
TEST(VectorTransform, IgnoresRowThreeAndAddsTranslation) {
    TMatrix4f m;
    Rotate(m, 0.3f, {0, 1, 0});
    TMatrix4f odd = m;
    odd[3] = TVector4f{{5, 5, 5, 5}};
    const TVector3f v{0.2f, -0.7f, 0.4f};
    const TVector3f a = v * m, b = v * odd;
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    m[0][3] = 1;
    EXPECT_EQ((v * m).x, a.x + 1);
}

// m ends up as I * r1 * r2, and v * m must equal (v * r2) * r1. So r2, multiplied last, is applied
// to v first.
TEST(MatrixProduct, FactorMultipliedLastActsFirst) {
    TMatrix4f m, r1, r2;
    LoadIdentity(m);
    Rotate(r1, 0.4f, {0, 0, -1});
    Rotate(r2, 1.1f, {1, 0, 0});
    m = m * r1;
    m = m * r2;
    const TVector3f v{0.3f, 0.5f, -0.8f};
    ExpectNear(v * m, (v * r2) * r1);
}

TEST(InverseTrig, ClampsOutOfRangeArguments) {
    // 1.0000001f is just above 1. It is clamped to 1, which gives exactly 0 instead of NaN. A NaN
    // argument still comes back as NaN (175).
    EXPECT_EQ(arccos(1.0000001f), 0.0f);
    EXPECT_EQ(arccos(-1.5f), static_cast<float>(Pi));
    EXPECT_EQ(arcsin(2.0f), static_cast<float>(Pi / 2));
    EXPECT_EQ(arcsin(-2.0f), static_cast<float>(-Pi / 2));
    // An argument in range gives the double asin rounded to float.
    EXPECT_EQ(arcsin(0.5f), static_cast<float>(std::asin(0.5)));
    EXPECT_TRUE(std::isnan(arccos(std::nanf(""))));
}

TEST(Normalize, ScalesToUnitLength) {
    // A 3-4-5 triangle: the length is 5, so the result is (0.6, 0, 0.8).
    TVector3f v{3, 0, 4};
    Normalize(v);
    ExpectNear(v, {0.6f, 0, 0.8f});
}

TEST(DotProduct, SumsInComponentOrder) {
    // (1e8 + 1) - 1e8 in float: order decides whether the 1 survives.
    const TVector3f a{1e8f, 1, -1e8f}, b{1, 1, 1};
    // Floats near 1e8 are spaced 8 apart, so 1e8f + 1 rounds back to 1e8f. Summing x, then y, then
    // z therefore gives exactly 0.
    EXPECT_EQ(DotProduct(a, b), (1e8f + 1.0f) + -1e8f);
}

}  // namespace
}  // namespace orvel
