#include "layers/moon_layer.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "app/orvel.h"
#include "astro/sky.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

constexpr double MoonRadiusKm = 1737.4;      // IAU mean radius
constexpr double MeanDistanceKm = 384400.0;  // where the full Moon gives FullMoonLux
constexpr double FullMoonLux = 0.25;
constexpr double DefaultScale = 0.025;  // channel value per kcd/m^2, as on daylight

void Unit(const TVector3f& v, double (&out)[3]) {
    const double x = v.x, y = v.y, z = v.z;
    const double n = std::sqrt(x * x + y * y + z * z);
    out[0] = x / n;
    out[1] = y / n;
    out[2] = z / n;
}

}  // namespace

double MoonIlluminanceLux(double phase_deg, double distance_km) {
    const double i = std::fabs(phase_deg);
    const double magnitudes = 0.026 * i + 4e-9 * i * i * i * i;
    const double d = MeanDistanceKm / distance_km;
    return FullMoonLux * std::pow(10.0, -0.4 * magnitudes) * d * d;
}

TMoonLayer::TMoonLayer(std::string name_, TOrvel& orvel_)
    : TAbstractLayer(std::move(name_), orvel_) {}

double TMoonLayer::ReadKey(const char* key, double fallback, const std::string& assumed, double low,
                           double high) const {
    const std::optional<std::string> text = orvel.ReadSetting("  ", name, key, assumed);
    if (!text) {
        return fallback;
    }
    double value = 0;
    if (!ParseFloatText(*text, value) || !(value >= low && value <= high)) {
        orvel.Die("[" + name + "]:" + key + " must be a number from " + FormatGeneral(low, 6) +
                  " to " + FormatGeneral(high, 6) + ", not " + *text + "!");
    }
    orvel.OutStr("  " + std::string(key) + " = " + FormatGeneral(value, 6));
    return value;
}

void TMoonLayer::Construct() {
    orvel.OutStr("  Moon.");
    ParseOpacityDefinition();
    const TSky* sky = orvel.Sky();
    if (sky == nullptr) {
        orvel.Die("[" + name +
                  "]: the Moon needs the place and time of the sky: [project]:time, latitude and "
                  "longitude!");
    }
    const double size = ReadKey("size", 1, "1 (true size)", 0, 100);
    const double earthshine = ReadKey("earthshine", 0, "0", 0, 1);
    const double brightness = ReadKey("brightness", 1, "1", 0, 1e30);
    const double scale = ReadKey("scale", DefaultScale,
                                 "0.025 (1 in a channel is 40 kcd/m^2, as on daylight)", 0, 1e30);

    const THorizontal moon = sky->Moon();
    Unit(sky->Direction(moon), centre_);
    // The light falls along the line from the Moon to the Sun, both unrefracted.
    const THorizontal moon_true = sky->Moon(false);
    const THorizontal sun_true = sky->Sun(false);
    double m[3], s[3], l[3];
    Unit(sky->Direction(moon_true), m);
    Unit(sky->Direction(sun_true), s);
    for (int i = 0; i < 3; ++i) {
        l[i] = s[i] * sun_true.distance_au - m[i] * moon_true.distance_au;
    }
    const double ln = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
    for (int i = 0; i < 3; ++i) {
        light_[i] = l[i] / ln;
    }
    const double distance_km = moon.distance_au * 149597870.7;
    const double radius = std::asin(MoonRadiusKm / distance_km) * size;
    sin_radius_ = std::sin(radius);
    cos_radius_ = std::cos(radius);

    // The phase angle seen from this place, and the part of the disc that is lit.
    const double cos_phase = -(light_[0] * m[0] + light_[1] * m[1] + light_[2] * m[2]);
    const double phase_deg = std::acos(std::fmax(-1.0, std::fmin(1.0, cos_phase))) * 180 / Pi;
    const double fraction = (1 + cos_phase) / 2;
    const double lux = MoonIlluminanceLux(phase_deg, distance_km);
    // A flat disc (the Moon shows no darkening to its limb): the lit part's luminance spreads
    // the illuminance over the lit part of the true disc's solid angle, so the total stays
    // right whatever `size` draws.
    const double true_radius = std::asin(MoonRadiusKm / distance_km);
    const double disc_sr = 2 * Pi * (1 - std::cos(true_radius));
    const double per_lux = brightness * scale / 1000;  // channel value x sr per lux
    const double lit_luminance = fraction > 1e-9 ? lux / (fraction * disc_sr) : 0;
    const double size2 = size * size;
    lit_ = static_cast<float>(lit_luminance * per_lux / size2);
    dark_ = static_cast<float>(earthshine * FullMoonLux / disc_sr * per_lux / size2);
    char text[200];
    std::snprintf(text, sizeof text,
                  "  Moon: %s, %.1f%% lit (phase angle %.2f degrees), %.0f km away, %.4f lux",
                  DescribePlace(moon).c_str(), 100 * fraction, phase_deg, distance_km, lux);
    orvel.OutStr(text);
}

TColorFPRec TMoonLayer::OwnColor(const TVector3f& vector) const {
    const double d[3] = {vector.x, vector.y, vector.z};
    const double along = d[0] * centre_[0] + d[1] * centre_[1] + d[2] * centre_[2];
    if (along < cos_radius_) {
        return TColorFPRec{};
    }
    // Where the line of sight meets the sphere, as the outward normal there: the offset across
    // the disc in radii, and the depth towards the viewer.
    double o[3];
    for (int i = 0; i < 3; ++i) {
        o[i] = (d[i] - along * centre_[i]) / sin_radius_;
    }
    const double rho2 = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    if (rho2 > 1) {
        return TColorFPRec{};
    }
    const double depth = std::sqrt(1 - rho2);
    double lit = 0;
    for (int i = 0; i < 3; ++i) {
        lit += (o[i] - depth * centre_[i]) * light_[i];
    }
    const float value = lit > 0 ? lit_ : dark_;
    return TColorFPRec{.B = value, .G = value, .R = value, .A = 1};
}

bool TMoonLayer::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    return SampleNextAndBlend(OwnColor(vector), next, vector, Color);
}

void TMoonLayer::OwnColors(const TVector3f* vectors, std::int32_t count,
                           TColorFPRec* colors) const {
    for (std::int32_t i = 0; i < count; ++i) {
        colors[i] = OwnColor(vectors[i]);
    }
}

}  // namespace orvel
