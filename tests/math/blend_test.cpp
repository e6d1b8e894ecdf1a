#include "math/blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "math/fpenv.h"

namespace orvel {
namespace {

TColorFPRec Grey(float level, float alpha) {
    TColorFPRec c;
    c.R = c.G = c.B = level;
    c.A = alpha;
    return c;
}

// One channel rule: the layer's channel a over the channel b behind, with the layer's alpha and
// opacity. The colours are greys, so all three channels must give the same result.
struct TChannelCase {
    const char* label;
    TLayerMode mode;
    float a, b, alpha, opacity;
    float expected;
    float tolerance;  // 0: bit for bit
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const TChannelCase& c, std::ostream* os) {
    *os << c.label;
}

const TChannelCase ChannelCases[] = {
    // Normal weights the colour by alpha and never divides it back.
    {"Normal_HalfAlphaOverBlack", TLayerMode::lmNormal, 1, 0, 0.5f, 1, 0.5f, 0},
    {"Normal_OpacityScalesAlpha", TLayerMode::lmNormal, 1, 0, 1, 0.25f, 0.25f, 0},
    {"Multiply", TLayerMode::lmMultiply, 0.5f, 0.25f, 1, 1, 0.125f, 0},
    {"Multiply_HalfAlpha", TLayerMode::lmMultiply, 0.5f, 0.25f, 0.5f, 1, 0.1875f, 0},
    {"Divide_FloorOnZero", TLayerMode::lmDivide, 0, 0.5f, 1, 1, 5000, 0},
    {"Divide_FloorOnNegative", TLayerMode::lmDivide, -1, 0.5f, 1, 1, 5000, 0},
    {"Divide_BehindOverOwn", TLayerMode::lmDivide, 0.5f, 0.25f, 1, 1, 0.5f, 0},
    {"Screen", TLayerMode::lmScreen, 0.25f, 0.5f, 1, 1, 0.625f, 0},
    {"Overlay_OwnBelowHalf", TLayerMode::lmOverlay, 0.25f, 0.75f, 1, 1, 0.375f, 0},
    {"Overlay_OwnAtHalfTakesSecondRule", TLayerMode::lmOverlay, 0.5f, 0.3f, 1, 1, 0.3f, 1e-7f},
    {"Overlay_TestsOwnChannel", TLayerMode::lmOverlay, 0.75f, 0.25f, 1, 1, 0.625f, 0},
    {"Dodge_FloorOnWhite", TLayerMode::lmDodge, 1, 0.5f, 1, 1, 5000, 0},
    {"Dodge", TLayerMode::lmDodge, 0.5f, 0.25f, 1, 1, 0.5f, 0},
    {"Burn_WhiteBehindStaysWhite", TLayerMode::lmBurn, 0, 1, 1, 1, 1, 0},
    {"Burn_Unclamped", TLayerMode::lmBurn, 0, 0.9f, 1, 1, -999.0f, 1e-3f},
    {"Burn", TLayerMode::lmBurn, 0.5f, 0.75f, 1, 1, 0.5f, 0},
    {"HardLight_TestsChannelBehind", TLayerMode::lmHard_Light, 0.75f, 0.25f, 1, 1, 0.375f, 0},
    {"HardLight_BehindAboveHalf", TLayerMode::lmHard_Light, 0.5f, 0.75f, 1, 1, 0.75f, 0},
    {"SoftLight_Gw3cCubicBranch", TLayerMode::lmSoft_Light, 0.16f, 0.75f, 1, 1, 0.279168f, 1e-6f},
    {"SoftLight_BehindBelowHalf", TLayerMode::lmSoft_Light, 0.5f, 0.25f, 1, 1, 0.375f, 0},
    {"SoftLight_BehindAtHalfGivesOwn", TLayerMode::lmSoft_Light, 0.3f, 0.5f, 1, 1, 0.3f, 0},
    {"SoftLight_Gw3cRootBranch", TLayerMode::lmSoft_Light, 0.25f, 1, 1, 1, 0.5f, 0},
    {"GrainExtract_Unclamped", TLayerMode::lmGrain_Extract, 1, 0, 1, 1, -0.5f, 0},
    {"GrainMerge", TLayerMode::lmGrain_Merge, 0.75f, 0.5f, 1, 1, 0.75f, 0},
    {"Difference", TLayerMode::lmDifference, 0.25f, 0.75f, 1, 1, 0.5f, 0},
    {"Difference_Equal", TLayerMode::lmDifference, 0.5f, 0.5f, 1, 1, 0, 0},
    {"Addition_Unclamped", TLayerMode::lmAddition, 0.75f, 0.5f, 1, 1, 1.25f, 0},
    {"Substract_BehindMinusOwn", TLayerMode::lmSubstract, 0.75f, 0.5f, 1, 1, -0.25f, 0},
    {"DarkenOnly", TLayerMode::lmDarken_Only, 0.25f, 0.75f, 1, 1, 0.25f, 0},
    {"LightenOnly", TLayerMode::lmLighten_Only, 0.25f, 0.75f, 1, 1, 0.75f, 0},
};

class ChannelModeTest : public testing::TestWithParam<TChannelCase> {};

TEST_P(ChannelModeTest, GivesTabledChannel) {
    const TChannelCase& c = GetParam();
    TColorFPRec result;
    ASSERT_TRUE(BlendColors(Grey(c.a, c.alpha), Grey(c.b, 1), c.mode, c.opacity, result));
    EXPECT_NEAR(result.R, c.expected, c.tolerance);
    // Every channel goes through the same rule.
    EXPECT_EQ(result.G, result.R);
    EXPECT_EQ(result.B, result.R);
}

INSTANTIATE_TEST_SUITE_P(Blend, ChannelModeTest, testing::ValuesIn(ChannelCases),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(BlendTest, ChannelsAreComputedIndependently) {
    TColorFPRec my, next;
    my.R = 1, my.G = 0.5f, my.B = 0, my.A = 1;
    next.R = 0.25f, next.G = 0.5f, next.B = 0.75f, next.A = 1;
    TColorFPRec result;
    ASSERT_TRUE(BlendColors(my, next, TLayerMode::lmSubstract, 1, result));
    EXPECT_EQ(result.R, -0.75f);
    EXPECT_EQ(result.G, 0.0f);
    EXPECT_EQ(result.B, 0.75f);
}

TEST(BlendTest, Gw3cSwitchesToTheRootAtAQuarter) {
    EXPECT_NEAR(gw3c(0.16f), 0.398336f, 1e-6f);
    EXPECT_EQ(gw3c(0.25f), 0.5f);
    EXPECT_EQ(gw3c(0), 0.0f);
    EXPECT_EQ(gw3c(-1), -32.0f);  // the cubic, never a root of a negative
}

TEST(BlendTest, DarkenAndLightenOnEqualOperandsGiveTheChannelBehind) {
    // +0 and -0 compare equal, so only the sign shows which operand was taken.
    EXPECT_TRUE(std::signbit(BlendFunc(0.0f, -0.0f, TLayerMode::lmDarken_Only)));
    EXPECT_TRUE(std::signbit(BlendFunc(0.0f, -0.0f, TLayerMode::lmLighten_Only)));
    EXPECT_FALSE(std::signbit(BlendFunc(-0.0f, 0.0f, TLayerMode::lmLighten_Only)));
}

TEST(BlendTest, NanDivisorIsNotFloored) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(BlendFunc(nan, 0.5f, TLayerMode::lmDivide)));
    EXPECT_TRUE(std::isnan(BlendFunc(1 - nan, 0.5f, TLayerMode::lmDodge)));
    EXPECT_TRUE(std::isnan(BlendFunc(nan, 0.5f, TLayerMode::lmBurn)));
    FpClear();  // comparing a NaN is an invalid operation; the renderer would stop on it
}

TEST(BlendTest, NormalAlphaIsTheGreaterOfBothAlphas) {
    TColorFPRec result;
    ASSERT_TRUE(BlendColors(Grey(1, 0.25f), Grey(0, 0.8f), TLayerMode::lmNormal, 1, result));
    EXPECT_EQ(result.A, 0.8f);
    ASSERT_TRUE(BlendColors(Grey(1, 0.25f), Grey(0, 0.1f), TLayerMode::lmNormal, 1, result));
    EXPECT_EQ(result.A, 0.25f);
    // On a tie the layer's alpha is taken.
    ASSERT_TRUE(BlendColors(Grey(1, 0), Grey(0, -0.0f), TLayerMode::lmNormal, 1, result));
    EXPECT_FALSE(std::signbit(result.A));
    // So it is when the alpha behind is NaN.
    ASSERT_TRUE(BlendColors(Grey(1, 0.5f), Grey(0, std::numeric_limits<float>::quiet_NaN()),
                            TLayerMode::lmNormal, 1, result));
    EXPECT_EQ(result.A, 0.5f);
    FpClear();
}

TEST(BlendTest, EveryModeButNormalKeepsTheAlphaBehind) {
    for (int m = 1; m < LayerModeCount; ++m) {
        SCOPED_TRACE(LayerModeNames[m]);
        TColorFPRec result;
        ASSERT_TRUE(
            BlendColors(Grey(0.5f, 1), Grey(0.25f, 0.3f), static_cast<TLayerMode>(m), 1, result));
        EXPECT_EQ(result.A, 0.3f);
        // Over transparent black too: a layer cannot make the chain behind it opaque.
        ASSERT_TRUE(
            BlendColors(Grey(0.5f, 1), TColorFPRec{}, static_cast<TLayerMode>(m), 1, result));
        EXPECT_EQ(result.A, 0.0f);
    }
}

TEST(BlendTest, ZeroOpacityLetsTheColourBehindThroughInEveryMode) {
    TColorFPRec my, next;
    my.R = 0.9f, my.G = 0.1f, my.B = 0.6f, my.A = 1;
    next.R = 0.2f, next.G = 0.7f, next.B = 0.4f, next.A = 0.6f;
    for (int m = 0; m < LayerModeCount; ++m) {
        SCOPED_TRACE(LayerModeNames[m]);
        TColorFPRec result;
        ASSERT_TRUE(BlendColors(my, next, static_cast<TLayerMode>(m), 0, result));
        EXPECT_EQ(result.R, next.R);
        EXPECT_EQ(result.G, next.G);
        EXPECT_EQ(result.B, next.B);
        EXPECT_EQ(result.A, next.A);
    }
}

TEST(BlendTest, ModeOutsideTheTwentyIsRefused) {
    TColorFPRec result;
    EXPECT_FALSE(BlendColors(Grey(1, 1), Grey(0, 1), static_cast<TLayerMode>(20), 1, result));
    EXPECT_FALSE(BlendColors(Grey(1, 1), Grey(0, 1), static_cast<TLayerMode>(-1), 1, result));
}

TEST(BlendTest, ModeKeywordsAreTheEnumeratorNamesInLowerCase) {
    for (int m = 0; m < LayerModeCount; ++m) {
        std::string lowered;
        for (char ch : LayerModeNames[m].substr(2)) {
            lowered.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
        }
        EXPECT_EQ(LayerModeKeywords[m], lowered);
    }
}

// The HSV modes: full colours, since the hue vector mixes the channels.
struct THsvCase {
    const char* label;
    TLayerMode mode;
    TColorFPRec my, next;
    float opacity;
    float r, g, b;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const THsvCase& c, std::ostream* os) {
    *os << c.label;
}

constexpr float Q = 0.57735026f;

// Written in the order R, G, B, A; the record stores B first.
constexpr TColorFPRec Rgba(float r, float g, float b, float a) {
    return {b, g, r, a};
}

const THsvCase HsvCases[] = {
    // A grey layer has the grey hue vector: the result is a grey darker than the value behind.
    {"Hue_GreyOverSaturated", TLayerMode::lmHue, Rgba(0.5f, 0.5f, 0.5f, 1), Rgba(0, 0.5f, 1, 1), 1,
     Q, Q, Q},
    {"Hue_TakesHueKeepsSaturationAndValue", TLayerMode::lmHue, Rgba(0, 0, 1, 1),
     Rgba(0.25f, 0.5f, 0.5f, 1), 1, 0.25f, 0.25f, 0.5f},
    {"Saturation_GreyLayerMakesGrey", TLayerMode::lmSaturation, Rgba(0.2f, 0.2f, 0.2f, 1),
     Rgba(0, 0.5f, 1, 1), 1, 1, 1, 1},
    // A saturated red layer over a half-saturated cyan: the cyan's hue and value, the red's
    // saturation.
    {"Saturation_TakesSaturationKeepsHueAndValue", TLayerMode::lmSaturation, Rgba(1, 0, 0, 1),
     Rgba(0.25f, 0.5f, 0.5f, 1), 1, 0, 0.5f, 0.5f},
    {"Color_TakesHueAndSaturation", TLayerMode::lmColor, Rgba(0, 0, 1, 1),
     Rgba(0.5f, 0.5f, 0.5f, 1), 1, 0, 0, 0.5f},
    {"Value_TakesValueOnly", TLayerMode::lmValue, Rgba(0.2f, 0.2f, 0.2f, 1), Rgba(1, 0, 0, 1), 1,
     0.2f, 0, 0},
    {"Value_HalfOpacity", TLayerMode::lmValue, Rgba(0.2f, 0.2f, 0.2f, 1), Rgba(1, 0, 0, 1), 0.5f,
     0.6f, 0, 0},
};

class HsvModeTest : public testing::TestWithParam<THsvCase> {};

TEST_P(HsvModeTest, RecombinesHueSaturationAndValue) {
    const THsvCase& c = GetParam();
    TColorFPRec result;
    ASSERT_TRUE(BlendColors(c.my, c.next, c.mode, c.opacity, result));
    EXPECT_NEAR(result.R, c.r, 1e-6f);
    EXPECT_NEAR(result.G, c.g, 1e-6f);
    EXPECT_NEAR(result.B, c.b, 1e-6f);
    EXPECT_EQ(result.A, c.next.A);
}

INSTANTIATE_TEST_SUITE_P(Blend, HsvModeTest, testing::ValuesIn(HsvCases),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(BlendTest, HsvRoundTripGivesTheColourBack) {
    const TColorFPRec colours[] = {Rgba(0.1f, 0.6f, 0.9f, 1), Rgba(0.3f, 0.3f, 0.3f, 1),
                                   Rgba(1, 0, 0.5f, 1), Rgba(0, 0, 0, 1), Rgba(2, -0.5f, 0.25f, 1)};
    for (const TColorFPRec& c : colours) {
        TVector3f h;
        float s = 0, v = 0, r = 0, g = 0, b = 0;
        RGBtoHSV(c, h, s, v);
        HSVtoRGB(h, s, v, r, g, b);
        EXPECT_NEAR(r, c.R, 1e-6f);
        EXPECT_NEAR(g, c.G, 1e-6f);
        EXPECT_NEAR(b, c.B, 1e-6f);
    }
}

TEST(BlendTest, HsvOfAColourWithoutChromaIsTheGreyHue) {
    TVector3f h;
    float s = 1, v = 0;
    RGBtoHSV(Rgba(0.4f, 0.4f, 0.4f, 1), h, s, v);
    EXPECT_EQ(h[0], Q);
    EXPECT_EQ(h[1], Q);
    EXPECT_EQ(h[2], Q);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(v, 0.4f);
    // Black: the value is below the floor, so the saturation is 0 rather than 0 / 0.
    RGBtoHSV(Rgba(0, 0, 0, 1), h, s, v);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace orvel
