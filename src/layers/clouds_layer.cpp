#include "layers/clouds_layer.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/orvel.h"
#include "layers/layer_keys.h"
#include "layers/orientation.h"
#include "layers/sunlight.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

// The Earth's mean radius (IUGG), m.
constexpr double EarthRadius = 6371000;
// Extinction of the densest cloud, per m: a cumulus's visibility of some tens of metres.
constexpr double Extinction = 0.01;
// The width of the fractal values over which density rises from none to full (as the square of
// the way across): the clouds' soft edges.
constexpr double EdgeWidth = 0.12;
// Forward scattering of cloud droplets for visible light; the multiple-scattering octaves each
// keep a fraction of the energy, see deeper (less extinction along the light) and scatter wider.
constexpr double Asymmetry = 0.6;
constexpr int ScatterOctaves = 4;
constexpr double OctaveEnergy = 0.6;
constexpr double OctaveExtinction = 0.3;
constexpr double OctaveAsymmetry = 0.5;
// Depth of the powder term's darkening of thin cloud seen away from the sun, m.
constexpr double PowderDepth = 40;
// How much a thick cloud's base loses of the skylight that lights its top.
constexpr double AmbientShade = 0.55;
// Distances of the haze: colours turn to the ambient colour over HazeColorDistance, alpha fades
// over HazeFadeDistance (a Gaussian, so near clouds keep their opacity).
constexpr double HazeColorDistance = 40000;
constexpr double HazeFadeDistance = 60000;
// An octave whose wavelength looks smaller than this (radians, about a pixel of a 4096-wide
// panorama) towards the horizon is faded out rather than left to alias.
constexpr double FinestAngle = 0.0015;
// Coverage is measured over the sky above this elevation (degrees), with this many directions.
constexpr double CoverageElevation = 10;
constexpr int CoverageSamples = 4096;
// Erosion: cellular noise this many times finer than the pattern's features, moving the fractal
// value by up to ErosionDepth (about an edge's width) towards rounded puffs.
constexpr double ErosionFrequency = 3;
constexpr double ErosionDepth = 0.15;
// The deck's pattern is a plane through the noise, off its lattice.
constexpr double PatternSlice = 0.5;

double SafeExp(double x) {
    return x > -700 ? std::exp(x) : 0.0;
}

// The light `auto` stands for. For `sun_color`: the Sun's light transmitted by the clear air of
// the atmosphere layer (the shared sunlight helper) at the sun's elevation, divided by the
// luminance of the Sun overhead, so a high sun gives about 1 and a low one a dimmer, redder
// light. `ambient_color` would need the sky's own colour, which only a built atmosphere layer
// knows; it is refused with the colour to give instead.
TColorFPRec AtmosphereLight(TOrvel& orvel, const std::string& section, const char* key,
                            const double (&sun)[3]) {
    if (std::string_view(key) != "sun_color") {
        orvel.Die("[" + section + "]:" + key +
                  " = auto is available for sun_color only: give a colour (red, green, blue)!");
    }
    const double elevation = std::asin(std::clamp(sun[1], -1.0, 1.0));  // radians
    const TSunlight light = TransmittedSunlight(elevation, 0);
    const TSunlight overhead = TransmittedSunlight(Pi / 2, 0);
    const double norm = overhead.luminance > 0 ? 1000 / overhead.luminance : 0;  // per kcd/m^2
    TColorFPRec color;
    color.R = static_cast<float>(light.rgb[0] * norm);
    color.G = static_cast<float>(light.rgb[1] * norm);
    color.B = static_cast<float>(light.rgb[2] * norm);
    color.A = 1;
    return color;
}

// A light colour key: a colour, `auto` (the atmosphere's light, see AtmosphereLight) or absent
// (`fallback`, with the line naming `assumed`).
TColorFPRec ReadLightColor(TOrvel& orvel, const std::string& section, const char* key,
                           const char* label, const TColorFPRec& fallback, const char* assumed,
                           const double (&sun)[3]) {
    const std::optional<std::string> text = orvel.ReadSetting("  ", section, key, assumed);
    if (!text) {
        return fallback;
    }
    if (LowerAscii(*text) == "auto") {
        const TColorFPRec color = AtmosphereLight(orvel, section, key, sun);
        orvel.OutStr(std::string("  ") + label + " (auto): " + FormatColorChannels(color));
        return color;
    }
    const TColorFPRec color = orvel.ParseColorDefinition(section, key);
    orvel.OutStr(std::string("  ") + label + ": " + FormatColorChannels(color));
    return color;
}

}  // namespace

double HenyeyGreenstein4Pi(double cos_angle, double g) {
    const double denom = 1 + g * g - 2 * g * cos_angle;
    return (1 - g * g) / (denom * std::sqrt(denom));
}

double SlabScattering(double view_depth, double light_depth, bool from_above) {
    const double a = view_depth;
    const double b = light_depth;
    if (!(a > 0)) {
        return 0;
    }
    if (!from_above) {
        // Light enters through the bottom: at depth u it has crossed b u, the view a u.
        return a * (1 - SafeExp(-(a + b))) / (a + b);
    }
    // At depth u from the bottom the light has crossed b (1 - u), the view a u.
    const double d = b - a;
    if (std::fabs(d) < 1e-9 * (a + b)) {
        return a * SafeExp(-a);
    }
    return a * (SafeExp(-a) - SafeExp(-b)) / d;
}

TCloudsLayer::TCloudsLayer(std::string name_, TOrvel& orvel_)
    : TAbstractLayer(std::move(name_), orvel_) {}

void TCloudsLayer::Construct() {
    orvel.OutStr("  Clouds.");
    ParseOpacityDefinition();
    const TSectionReader keys(orvel, name);
    noise_ = TPerlinNoise(ReadSeedKey(keys, "0"));
    height_ = keys.Number("cloud_height", 1500, "1500 m", {10, 20000}, " m");
    scale_ = keys.Number("cloud_scale", 3000, "3000 m", {10, 1e6}, " m");
    thickness_ = keys.Number("thickness", 600, "600 m", {1, 10000}, " m");
    const double coverage = keys.Number("coverage", 0.5, "0.5", {0, 1});
    const double octaves = keys.Number("octaves", 6, "6", {1, 16});
    if (octaves != std::floor(octaves)) {
        orvel.Die(keys.Where("octaves") + " must be a whole number!");
    }
    fractal_.octaves = static_cast<std::int32_t>(octaves);
    erosion_ = keys.Number("erosion", 0, "0 (plain fractal noise)", {0, 1});

    // The sun lies where a gradient with the same pitch and yaw points its axis: the direction
    // whose turned image is straight ahead.
    TMatrix4f matrix;
    LoadIdentity(matrix);
    ReadOrientation(orvel, name, matrix, nullptr, TDegreesQuotient::Double);
    const TVector3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double length = 0;
    for (int i = 0; i < 3; ++i) {
        sun_[i] = static_cast<double>(DotProduct(axes[i] * matrix, ForwardVector));
        length += sun_[i] * sun_[i];
    }
    length = std::sqrt(length);
    for (double& c : sun_) {
        c /= length;
    }
    const double elevation = std::asin(std::clamp(sun_[1], -1.0, 1.0)) * 180 / Pi;
    const double azimuth = std::atan2(sun_[0], -sun_[2]) * 180 / Pi;
    std::string where = "straight ahead";
    if (std::fabs(azimuth) >= 0.0005) {
        where = FormatGeneral(std::fabs(azimuth), 3) + " degrees to the " +
                (azimuth > 0 ? "right" : "left");
    }
    orvel.OutStr("  Sun direction: " + FormatGeneral(elevation, 3) + " degrees " +
                 (elevation >= 0 ? "above" : "below") + " the horizon, " + where);

    TColorFPRec sun;
    sun.R = 1;
    sun.G = 0.97f;
    sun.B = 0.92f;
    sun.A = 1;
    sun_color_ = ReadLightColor(orvel, name, "sun_color", "Sun color", sun, "1, 0.97, 0.92", sun_);
    TColorFPRec sky;
    sky.R = 0.42f;
    sky.G = 0.52f;
    sky.B = 0.68f;
    sky.A = 1;
    ambient_color_ = ReadLightColor(orvel, name, "ambient_color", "Ambient color", sky,
                                    "0.42, 0.52, 0.68", sun_);

    const std::vector<double> wind =
        keys.NumberList("wind", 2, {0, 0}, "0, 0 m (no shift)", {-1e9, 1e9});
    wind_[0] = wind[0];
    wind_[1] = wind[1];
    const std::size_t haze =
        keys.Keyword("haze", {"on", "off", "yes", "no", "true", "false", "1", "0"}, 0, "on");
    haze_ = haze % 2 == 0;

    FindThreshold(coverage);
}

bool TCloudsLayer::Hit(double dx, double dy, double dz, THit& hit) const {
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(length > 0) || !std::isfinite(length)) {
        return false;
    }
    dx /= length;
    dy /= length;
    dz /= length;
    // A viewer on the ground sees the ground along every ray at or below the horizon.
    if (!(dy > 0)) {
        return false;
    }
    // The root of |(0, R, 0) + t d| = R + h, written so that nothing cancels.
    const double r = EarthRadius;
    const double c = 2 * r * height_ + height_ * height_;
    const double t = c / (r * dy + std::sqrt(r * r * dy * dy + c));
    hit.distance = t;
    hit.x = t * dx;
    hit.y = r + t * dy;
    hit.z = t * dz;
    hit.mu_view = (t + r * dy) / (r + height_);
    return true;
}

double TCloudsLayer::PathLength(double mu) const {
    // A slab seen edge-on is not endless: clouds are about cloud_scale wide.
    const double floor_mu = thickness_ / (2 * scale_);
    const double m = std::fabs(mu);
    return thickness_ / (m > floor_mu ? m : floor_mu);
}

double TCloudsLayer::HazeFade(double distance) const {
    if (!haze_) {
        return 1;
    }
    const double q = distance / HazeFadeDistance;
    return SafeExp(-q * q);
}

double TCloudsLayer::Pattern(const THit& hit, bool windless) const {
    double weights[16];
    const double wavelength_angle = scale_ * hit.mu_view / hit.distance;
    double factor = 1;
    for (std::int32_t i = 0; i < fractal_.octaves; ++i) {
        const double f = wavelength_angle * factor / FinestAngle - 1;
        weights[i] = i == 0 ? 1.0 : f <= 0 ? 0.0 : f >= 1 ? 1.0 : f;
        factor /= fractal_.lacunarity;
    }
    const double u = (hit.x - (windless ? 0.0 : wind_[0])) / scale_;
    const double v = (-hit.z - (windless ? 0.0 : wind_[1])) / scale_;
    double value = (FractalSum(noise_, fractal_, u, v, PatternSlice, weights) + 1) / 2;
    if (erosion_ > 0) {
        // Puffs round the cellular noise's points: 1 on a point, falling to about 0 between.
        const double f = wavelength_angle / ErosionFrequency / FinestAngle - 1;
        const double fade = f <= 0 ? 0.0 : f >= 1 ? 1.0 : f;
        const double puff = 1 - noise_.Cellular(u * ErosionFrequency, v * ErosionFrequency);
        value += fade * erosion_ * ErosionDepth * (puff - 0.5);
    }
    return value;
}

void TCloudsLayer::FindThreshold(double coverage) {
    // Measured on the pattern as it lies without wind: the pattern's statistics are the same
    // everywhere, and a threshold that followed the wind would make drifting clouds pulse.
    // Directions spread evenly over the solid angle above CoverageElevation (a golden-angle
    // spiral). For each, the fractal value above which the cloud there is more than half
    // opaque is value - (what density needs to add): the coverage-quantile of those is the
    // threshold that makes that fraction of the sky at least half opaque.
    const double low = std::sin(CoverageElevation * Pi / 180);
    const double golden = Pi * (3 - std::sqrt(5.0));
    std::vector<double> keys;
    keys.reserve(CoverageSamples);
    for (int i = 0; i < CoverageSamples; ++i) {
        const double y = low + (1 - low) * (i + 0.5) / CoverageSamples;
        const double ring = std::sqrt(1 - y * y);
        const double phi = golden * i;
        THit hit;
        if (!Hit(ring * std::cos(phi), y, ring * std::sin(phi), hit)) {
            continue;
        }
        const double fade = HazeFade(hit.distance);
        // alpha = fade (1 - e^-depth) > 0.5 needs this optical depth along the view.
        double key = -1e9;
        if (fade > 0.5) {
            const double depth = -std::log(1 - 0.5 / fade);
            const double density = depth / (Extinction * PathLength(hit.mu_view));
            if (density < 1) {
                key = Pattern(hit, true) - std::sqrt(density) * EdgeWidth;
            }
        }
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    const auto n = static_cast<double>(keys.size());
    if (coverage <= 0 || keys.empty()) {
        threshold_ = 2;  // above every value: a clear sky
    } else if (coverage >= 1) {
        threshold_ = -1;
    } else {
        const auto index = static_cast<std::size_t>(std::clamp((1 - coverage) * n, 0.0, n - 1));
        threshold_ = keys[index];
    }
}

TColorFPRec TCloudsLayer::OwnColor(const TVector3f& vector) const {
    TColorFPRec none;
    const auto dx = static_cast<double>(vector.x);
    const auto dy = static_cast<double>(vector.y);
    const auto dz = static_cast<double>(vector.z);
    THit hit;
    if (!Hit(dx, dy, dz, hit)) {
        return none;
    }
    const double value = Pattern(hit, false);
    // Density grows with the square of the way into the edge: thin wisps at first, so the
    // clouds' outlines stay soft.
    double edge = (value - threshold_) / EdgeWidth;
    if (!(edge > 0)) {
        return none;
    }
    edge = edge < 1 ? edge : 1.0;
    const double density = edge * edge;
    const double view_depth = Extinction * density * PathLength(hit.mu_view);
    const double alpha = 1 - SafeExp(-view_depth);

    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double r = EarthRadius + height_;
    const double mu_sun = (sun_[0] * hit.x + sun_[1] * hit.y + sun_[2] * hit.z) / r;
    const double cos_angle = (sun_[0] * dx + sun_[1] * dy + sun_[2] * dz) / length;
    const double light_depth = Extinction * density * PathLength(mu_sun);
    double direct = 0;
    double energy = 1;
    double depth_scale = 1;
    double g = Asymmetry;
    for (int k = 0; k < ScatterOctaves; ++k) {
        direct += energy * HenyeyGreenstein4Pi(cos_angle, g) *
                  SlabScattering(view_depth, light_depth * depth_scale, mu_sun >= 0);
        energy *= OctaveEnergy;
        depth_scale *= OctaveExtinction;
        g *= OctaveAsymmetry;
    }
    // Thin cloud seen away from the sun scatters little of it back: darker edges there, while
    // towards the sun the edges stay bright.
    const double powder = 1 - SafeExp(-2 * Extinction * density * PowderDepth);
    direct *= 1 - (1 - powder) * (1 - cos_angle) / 2;
    const double ambient =
        alpha * (1 - AmbientShade * (1 - SafeExp(-Extinction * density * thickness_ * 0.1)));

    // Straight colour: the normal mode weights it by alpha again.
    double rgb[3] = {(static_cast<double>(sun_color_.R) * direct +
                      static_cast<double>(ambient_color_.R) * ambient) /
                         alpha,
                     (static_cast<double>(sun_color_.G) * direct +
                      static_cast<double>(ambient_color_.G) * ambient) /
                         alpha,
                     (static_cast<double>(sun_color_.B) * direct +
                      static_cast<double>(ambient_color_.B) * ambient) /
                         alpha};
    double a = alpha;
    if (haze_) {
        const double h = 1 - SafeExp(-hit.distance / HazeColorDistance);
        rgb[0] += h * (static_cast<double>(ambient_color_.R) - rgb[0]);
        rgb[1] += h * (static_cast<double>(ambient_color_.G) - rgb[1]);
        rgb[2] += h * (static_cast<double>(ambient_color_.B) - rgb[2]);
        a *= HazeFade(hit.distance);
    }
    TColorFPRec c;
    c.R = static_cast<float>(rgb[0]);
    c.G = static_cast<float>(rgb[1]);
    c.B = static_cast<float>(rgb[2]);
    c.A = static_cast<float>(a);
    return c;
}

bool TCloudsLayer::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    return SampleNextAndBlend(OwnColor(vector), next, vector, Color);
}

void TCloudsLayer::OwnColors(const TVector3f* vectors, std::int32_t count,
                             TColorFPRec* colors) const {
    for (std::int32_t i = 0; i < count; ++i) {
        colors[i] = OwnColor(vectors[i]);
    }
}

}  // namespace orvel
