#include "layers/daylight_layer.h"

#include <cmath>
#include <optional>

#include "app/orvel.h"
#include "layers/layer_keys.h"
#include "layers/orientation.h"
#include "layers/sunlight.h"
#include "text/message_value.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

constexpr double DefaultTurbidity = 3;
constexpr double MinTurbidity = 1.7;
constexpr double MaxTurbidity = 10;
// The sun's mean apparent diameter seen from the earth.
constexpr double DefaultSunAngle = 0.53;

// Below this exponent e^x is below the smallest normal double; taking it as 0 there changes no
// result (it is added to 1) and keeps the underflow flag down.
constexpr double ExpFloor = -700;

std::string Degrees(double degrees) {
    return FormatGeneral(degrees, 3);
}

// The rows of the sRGB standard's matrix from CIE XYZ to linear sRGB (D65).
constexpr double XyzToRgb[3][3] = {
    {3.2406, -1.5372, -0.4986},
    {-0.9689, 1.8758, 0.0415},
    {0.0557, -0.2040, 1.0570},
};

}  // namespace

TDaylightModel DaylightModel(double T, double sun_theta) {
    TDaylightModel m;
    m.perez_luminance = {0.1787 * T - 1.4630, -0.3554 * T + 0.4275, -0.0227 * T + 5.3251,
                         0.1206 * T - 2.5771, -0.0670 * T + 0.3703};
    m.perez_x = {-0.0193 * T - 0.2592, -0.0665 * T + 0.0008, -0.0004 * T + 0.2125,
                 -0.0641 * T - 0.8989, -0.0033 * T + 0.0452};
    m.perez_y = {-0.0167 * T - 0.2608, -0.0950 * T + 0.0092, -0.0079 * T + 0.2102,
                 -0.0441 * T - 1.6537, -0.0109 * T + 0.0529};

    // chi stays below pi / 2 for every accepted turbidity (at most (4/9 - 1.7/120) pi, 1.35),
    // so the tangent is finite.
    const double chi = (4.0 / 9.0 - T / 120.0) * (Pi - 2 * sun_theta);
    m.zenith_luminance = (4.0453 * T - 4.9710) * std::tan(chi) - 0.2155 * T + 2.4192;

    const double t1 = sun_theta;
    const double t2 = sun_theta * sun_theta;
    const double t3 = t2 * sun_theta;
    const double T2 = T * T;
    m.zenith_x = T2 * (0.00166 * t3 - 0.00375 * t2 + 0.00209 * t1) +
                 T * (-0.02903 * t3 + 0.06377 * t2 - 0.03202 * t1 + 0.00394) +
                 (0.11693 * t3 - 0.21196 * t2 + 0.06052 * t1 + 0.25886);
    m.zenith_y = T2 * (0.00275 * t3 - 0.00610 * t2 + 0.00317 * t1) +
                 T * (-0.04214 * t3 + 0.08970 * t2 - 0.04153 * t1 + 0.00516) +
                 (0.15346 * t3 - 0.26756 * t2 + 0.06670 * t1 + 0.26688);
    return m;
}

double Perez(const TPerezCoefficients& c, double cos_theta, double gamma, double cos_gamma) {
    const double exponent = c.B / cos_theta;
    const double horizon = exponent > ExpFloor ? std::exp(exponent) : 0.0;
    return (1 + c.A * horizon) * (1 + c.C * std::exp(c.D * gamma) + c.E * cos_gamma * cos_gamma);
}

TDaylightLayer::TDaylightLayer(std::string name_, TOrvel& orvel_)
    : TPointwiseLayer(std::move(name_), orvel_) {}

void TDaylightLayer::Construct() {
    orvel.OutStr("  Daylight.");
    // As for picture layers: applied once, by Blend.
    ParseOpacityDefinition();
    const TSectionReader keys(orvel, name);
    // The published coefficients were fitted on this range only; outside it the model gives
    // negative luminances.
    const double turbidity =
        keys.Number("turbidity", DefaultTurbidity, "3", {MinTurbidity, MaxTurbidity}, "", 4);

    // The sun's elevation: below the horizon the model is undefined, above 90 degrees the sun
    // would pass the zenith (a yaw of 180 says that).
    const TSunPlacement sun = ReadSunPlacement(keys, 0);
    const double elevation = sun.elevation_deg;
    const double elevation_rad = elevation * Pi / 180;
    sun_x_ = sun.x;
    sun_y_ = sun.y;
    sun_z_ = sun.z;

    scale_ = ReadSkyScale(keys);

    // theta_s from the degrees, so that an elevation of 90 gives exactly 0.
    const double sun_theta = (90 - elevation) * Pi / 180;
    model_ = DaylightModel(turbidity, sun_theta);
    const double cos_sun_theta = std::cos(sun_theta);
    zenith_perez_luminance_ = Perez(model_.perez_luminance, 1, sun_theta, cos_sun_theta);
    zenith_perez_x_ = Perez(model_.perez_x, 1, sun_theta, cos_sun_theta);
    zenith_perez_y_ = Perez(model_.perez_y, 1, sun_theta, cos_sun_theta);
    orvel.OutStr("  Zenith: luminance " + FormatGeneral(model_.zenith_luminance, 4) +
                 " kcd/m2, chromaticity x = " + FormatGeneral(model_.zenith_x, 4) +
                 ", y = " + FormatGeneral(model_.zenith_y, 4));

    if (orvel.ReadSetting("  ", name, "ground_color",
                          "transparent (the layers behind show below the horizon)")) {
        ground_ = orvel.ParseColorDefinition(name, "ground_color");
        orvel.OutStr("  Ground color: " + FormatColorChannels(ground_));
    }

    has_sun_ = orvel.ReadSetting("  ", name, "sun_color", "none (no sun disc)").has_value();
    if (has_sun_ && TrimBlanks(orvel.ReadString(name, "sun_color", "")) == "auto") {
        // The Sun's own light through the clear air at this elevation, in the sky's units.
        const TSunlight light = TransmittedSunlight(elevation_rad, 0);
        sun_color_.R = static_cast<float>(light.rgb[0] * scale_);
        sun_color_.G = static_cast<float>(light.rgb[1] * scale_);
        sun_color_.B = static_cast<float>(light.rgb[2] * scale_);
        sun_color_.A = 1;
        orvel.OutStr("  Sun color: auto, the sunlight transmitted by the air: " +
                     FormatColorChannels(sun_color_));
    } else if (has_sun_) {
        sun_color_ = orvel.ParseColorDefinition(name, "sun_color");
        orvel.OutStr("  Sun color: " + FormatColorChannels(sun_color_));
    }
    const std::optional<double> sun_angle_key = keys.Finite("sun_angle");
    const double sun_angle = sun_angle_key.value_or(DefaultSunAngle);
    if (!sun_angle_key) {
        orvel.EchoAssumed("  ", name, "sun_angle", "0.53 degrees");
    } else if (sun_angle < 0 || sun_angle > 180) {
        keys.Refuse("sun_angle", TrimBlanks(orvel.ReadString(name, "sun_angle", "")),
                    "is out of range: the disc's diameter must lie between 0 and 180 degrees");
    } else {
        orvel.OutStr("  sun angle = " + Degrees(sun_angle) + " degrees");
    }
    sun_cos_half_ = std::cos(sun_angle * Pi / 360);
}

TColorFPRec TDaylightLayer::OwnColor(const TVector3f& vector) const {
    const auto vx = static_cast<double>(vector.x);
    const auto vy = static_cast<double>(vector.y);
    const auto vz = static_cast<double>(vector.z);
    // Squares of floats cannot overflow a double; a zero or non-finite length has no direction.
    const double length = std::sqrt(vx * vx + vy * vy + vz * vz);
    if (!(length > 0) || !std::isfinite(length)) {
        return ground_;
    }
    // theta >= 90 degrees (the horizon included) is ground; above it cos_theta > 0, and the
    // division by it inside Perez at worst sends the exponent far below ExpFloor.
    const double cos_theta = vy / length;
    if (!(cos_theta > 0)) {
        return ground_;
    }
    double cos_gamma = (vx * sun_x_ + vy * sun_y_ + vz * sun_z_) / length;
    cos_gamma = cos_gamma > 1 ? 1.0 : cos_gamma < -1 ? -1.0 : cos_gamma;
    const double gamma = std::acos(cos_gamma);

    // Every quantity is its zenith value times F(theta, gamma) / F(0, theta_s); y stays positive
    // (both factors of F exceed 0 for every accepted turbidity), so X and Z are defined.
    const double Y = model_.zenith_luminance *
                     Perez(model_.perez_luminance, cos_theta, gamma, cos_gamma) /
                     zenith_perez_luminance_;
    const double x =
        model_.zenith_x * Perez(model_.perez_x, cos_theta, gamma, cos_gamma) / zenith_perez_x_;
    const double y =
        model_.zenith_y * Perez(model_.perez_y, cos_theta, gamma, cos_gamma) / zenith_perez_y_;
    const double X = x * Y / y;
    const double Z = (1 - x - y) * Y / y;

    double rgb[3];
    for (int i = 0; i < 3; ++i) {
        rgb[i] = (XyzToRgb[i][0] * X + XyzToRgb[i][1] * Y + XyzToRgb[i][2] * Z) * scale_;
    }
    if (has_sun_ && cos_gamma >= sun_cos_half_) {
        // The disc over the sky as the normal mode lays a colour over another; no clamping, so
        // a disc brighter than 1 stays so in hdr outputs.
        const auto a = static_cast<double>(sun_color_.A);
        rgb[0] = static_cast<double>(sun_color_.R) * a + (1 - a) * rgb[0];
        rgb[1] = static_cast<double>(sun_color_.G) * a + (1 - a) * rgb[1];
        rgb[2] = static_cast<double>(sun_color_.B) * a + (1 - a) * rgb[2];
    }
    TColorFPRec c;
    c.R = static_cast<float>(rgb[0]);
    c.G = static_cast<float>(rgb[1]);
    c.B = static_cast<float>(rgb[2]);
    c.A = 1;
    return c;
}

}  // namespace orvel
