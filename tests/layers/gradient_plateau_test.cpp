// The gradient answers directions on the flat parts of its curve without measuring their angle;
// every direction must still get the colour the angle gives it, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "layers/project_fixture.h"

namespace orvel {
namespace {

struct TPlateauCase {
    const char* label;
    double start, end, power;  // degrees, as the section gives them
};

const TPlateauCase PlateauCases[] = {
    {"Rising", 20, 60, 2},
    {"Falling", 60, 20, 0.5},
    {"FromTheAxis", 0, 90, 1},
    {"TinyStart", 0.001, 35, 3},
    {"NearlyBehind", 10, 179.999, 1},
    {"StartBeyondBehind", 200, 10, 1.5},
    {"BothBeyondBehind", 350, 190, 1},
};

class GradientPlateauTest : public testing::TestWithParam<TPlateauCase> {};

// The curve's value for the angle, as the gradient's definition computes it.
float Curve(float theta, float angle1, float angle2, float power) {
    float f;
    if (angle1 < angle2) {
        f = theta < angle1 ? 1 : theta > angle2 ? 0 : 1 - (theta - angle1) / (angle2 - angle1);
    } else {
        f = theta < angle2 ? 0 : theta > angle1 ? 1 : (theta - angle2) / (angle1 - angle2);
    }
    return static_cast<float>(std::pow(static_cast<double>(f), static_cast<double>(power)));
}

TEST_P(GradientPlateauTest, EveryDirectionGetsTheColourOfItsAngle) {
    const TPlateauCase& c = GetParam();
    TTestProject p(
        "[out]\nlayers=g\n[g]\ntype=gradient\nstart_color=1, 0.25, 0, 1\n"
        "end_color=0, 0.5, 1, 0.5\nstart_angle=" +
        std::to_string(c.start) + "\nend_angle=" + std::to_string(c.end) +
        "\npower=" + std::to_string(c.power) + "\n");
    const TLayerArray list = p.List("out");
    const float angle1 = DegToRad(std::min(std::max(c.start, 0.0), 360.0));
    const float angle2 = DegToRad(std::min(std::max(c.end, 0.0), 360.0));
    const auto power = static_cast<float>(c.power);
    const TColorFPRec start{0, 0.25f, 1, 1}, end{1, 0.5f, 0, 0.5f};
    // Every hundredth of a degree from the axis round to behind it, and close around each angle.
    std::vector<double> degrees;
    for (double d = 0; d <= 180; d += 0.01) {
        degrees.push_back(d);
    }
    for (double edge : {c.start, c.end}) {
        for (double step = -0.02; step <= 0.02; step += 1e-5) {
            degrees.push_back(edge + step);
        }
    }
    for (double d : degrees) {
        const double r = d * Pi / 180;
        TVector3f v{static_cast<float>(std::sin(r) * 0.6), static_cast<float>(std::sin(r) * 0.8),
                    static_cast<float>(-std::cos(r))};
        TColorFPRec got;
        list[0]->Sample(list.data() + 1, v, got);

        Normalize(v);
        const float q = Curve(arccos(DotProduct(v, ForwardVector)), angle1, angle2, power);
        TColorFPRec mine;
        mine.R = (1 - q) * end.R + start.R * q;
        mine.G = (1 - q) * end.G + start.G * q;
        mine.B = (1 - q) * end.B + start.B * q;
        mine.A = (1 - q) * end.A + start.A * q;
        TColorFPRec expected;
        list[0]->SampleNextAndBlend(mine, list.data() + 1, v, expected);
        ASSERT_EQ(got.R, expected.R) << d << " degrees";
        ASSERT_EQ(got.G, expected.G) << d << " degrees";
        ASSERT_EQ(got.B, expected.B) << d << " degrees";
        ASSERT_EQ(got.A, expected.A) << d << " degrees";
    }
}

INSTANTIATE_TEST_SUITE_P(Gradient, GradientPlateauTest, testing::ValuesIn(PlateauCases),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace orvel
