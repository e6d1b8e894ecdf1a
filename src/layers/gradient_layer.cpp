#include "layers/gradient_layer.h"

#include <algorithm>
#include <cmath>

#include "app/orvel.h"
#include "layers/orientation.h"
#include "text/number_format.h"

namespace orvel {

namespace {

constexpr float TwoPi = static_cast<float>(2 * Pi);

}  // namespace

TGradientLayer::TGradientLayer(std::string name_, TOrvel& orvel_)
    : TPointwiseLayer(std::move(name_), orvel_) {}

void TGradientLayer::Construct() {
    orvel.OutStr("  Gradient.");
    ParseOpacityDefinition();

    // Both alphas carry the opacity here and Blend applies it again: a gradient's opacity acts
    // squared, like a solid colour's.
    Color1 = orvel.ParseColorDefinition(name, "start_color");
    Color1.A = Color1.A * opacity;
    orvel.OutStr("  Start color: " + FormatColorChannels(Color1));

    if (!orvel.ReadSetting("  ", name, "end_color",
                           "the same as the start color but with zero alpha.",
                           TAbsentWording::NotSpecifiedPeriod)) {
        Color2 = Color1;
        Color2.A = 0;
    } else {
        Color2 = orvel.ParseColorDefinition(name, "end_color");
        Color2.A = Color2.A * opacity;
        orvel.OutStr("  End color: " + FormatColorChannels(Color2));
    }

    // Zero, negative, missing and unreadable powers all mean a linear transition.
    pow = static_cast<float>(orvel.ReadFloat(name, "power", 0));
    if (pow < 0.0001f) {
        orvel.EchoAssumed("  ", name, "power", "1", TAbsentWording::NotSpecified);
        pow = 1;
    } else {
        orvel.OutStr("  power = " + FormatGeneral(pow, 3));
    }

    // Clamped to 0 .. 2 pi, the upper bound first; the report shows the clamped value.
    const auto read_angle = [this](const char* key, const char* label) {
        float angle = DegToRad(orvel.ReadFloat(name, key, 0));
        angle = angle < TwoPi ? angle : TwoPi;
        angle = angle > 0 ? angle : 0.0f;
        orvel.OutStr(std::string(label) + DegreesText(angle, TDegreesQuotient::Float) + " degrees");
        return angle;
    };
    angle1 = read_angle("start_angle", "  start angle = ");
    angle2 = read_angle("end_angle", "  end angle = ");
    if (std::fabs(angle1 - angle2) < 0.0001f) {
        orvel.Die("[" + name + "]:start_angle and [" + name + "]:end_angle must not be equal!");
    }

    LoadIdentity(matrix);
    ReadOrientation(orvel, name, matrix, nullptr, TDegreesQuotient::Float);

    // The arccosine is rounded to float, well within Margin; thresholds are rounded towards the
    // safe side. theta never exceeds pi, so a smaller angle beyond pi holds every direction.
    constexpr double Margin = 1e-4;
    const auto low = static_cast<double>(std::min(angle1, angle2));
    const auto high = static_cast<double>(std::max(angle1, angle2));
    high_f_ = angle1 < angle2 ? 0.0f : 1.0f;
    low_f_ = angle1 < angle2 ? 1.0f : 0.0f;
    if (high + Margin < Pi) {
        beyond_high_ = std::nextafter(static_cast<float>(std::cos(high + Margin)), -2.0f);
    }
    if (low - Margin >= Pi) {
        within_low_ = -2;
    } else if (low - Margin > 0) {
        within_low_ = std::nextafter(static_cast<float>(std::cos(low - Margin)), 2.0f);
    }
}

TColorFPRec TGradientLayer::OwnColor(const TVector3f& vector) const {
    TVector3f v = vector * matrix;
    Normalize(v);
    const float cosine = DotProduct(v, ForwardVector);
    // f is 1 on the start side and 0 on the end side; the divisors are at least 0.0001.
    float f;
    if (cosine < beyond_high_) {
        f = high_f_;
    } else if (cosine > within_low_) {
        f = low_f_;
    } else {
        const float theta = arccos(cosine);  // 0 .. pi
        if (angle1 < angle2) {
            if (theta < angle1) {
                f = 1;
            } else if (theta > angle2) {
                f = 0;
            } else {
                f = 1 - (theta - angle1) / (angle2 - angle1);
            }
        } else {
            if (theta < angle2) {
                f = 0;
            } else if (theta > angle1) {
                f = 1;
            } else {
                f = (theta - angle2) / (angle1 - angle2);
            }
        }
    }
    // f lies in 0 .. 1 (float subtraction and division are monotonic), so the power is defined.
    // 1 to any power is 1, and +0 to a positive power is +0 (a NaN power still goes through pow).
    float p;
    if (f == 1) {
        p = 1;
    } else if (f == 0 && !std::signbit(f) && std::isgreater(pow, 0.0f)) {
        p = 0;
    } else {
        p = static_cast<float>(std::pow(static_cast<double>(f), static_cast<double>(pow)));
    }
    TColorFPRec c;
    c.R = (1 - p) * Color2.R + Color1.R * p;
    c.G = (1 - p) * Color2.G + Color1.G * p;
    c.B = (1 - p) * Color2.B + Color1.B * p;
    c.A = (1 - p) * Color2.A + Color1.A * p;
    return c;
}

}  // namespace orvel
