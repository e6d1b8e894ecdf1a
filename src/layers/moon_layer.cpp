#include "layers/moon_layer.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/orvel.h"
#include "astro/sky.h"
#include "layers/layer_keys.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

constexpr double MoonRadiusKm = 1737.4;      // IAU mean radius
constexpr double MeanDistanceKm = 384400.0;  // where the full Moon gives FullMoonLux
constexpr double FullMoonLux = 0.25;
constexpr double DefaultScale = 0.025;  // channel value per kcd/m^2, as on daylight

void Unit(const TVector3f& v, double (&out)[3]) {
    const auto x = static_cast<double>(v.x), y = static_cast<double>(v.y),
               z = static_cast<double>(v.z);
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

void TMoonLayer::Construct() {
    orvel.OutStr("  Moon.");
    ParseOpacityDefinition();
    const TSectionReader keys(orvel, name);
    const TSky* sky = orvel.Sky();
    if (sky == nullptr) {
        orvel.Die("[" + name +
                  "]: the Moon needs the place and time of the sky: [project]:time, latitude and "
                  "longitude!");
    }
    const double size = keys.Number("size", 1, "1 (true size)", {0, 100});
    const double earthshine = keys.Number("earthshine", 0, "0", {0, 1});
    const double brightness = keys.Number("brightness", 1, "1", {0, 1e30});
    const double scale = keys.Number(
        "scale", DefaultScale, "0.025 (1 in a channel is 40 kcd/m^2, as on daylight)", {0, 1e30});

    LoadSurface();
    const THorizontal moon = sky->Moon();
    Unit(sky->Direction(moon), centre_);
    // The Moon's axis stays within a degree and a half of the ecliptic's pole (J2000: RA 270,
    // Dec 66.56 degrees): its projection across the disc is the Moon's north.
    double pole[3];
    Unit(sky->Direction(sky->Star(270, 66.560708, false)), pole);
    const double along_pole = pole[0] * centre_[0] + pole[1] * centre_[1] + pole[2] * centre_[2];
    double north_length = 0;
    for (int i = 0; i < 3; ++i) {
        north_[i] = pole[i] - along_pole * centre_[i];
        north_length += north_[i] * north_[i];
    }
    north_length = std::sqrt(north_length);
    for (int i = 0; i < 3; ++i) {
        north_[i] /= north_length;
    }
    // Facing the Moon with its north up, its east is on the right: centre x north.
    east_[0] = centre_[1] * north_[2] - centre_[2] * north_[1];
    east_[1] = centre_[2] * north_[0] - centre_[0] * north_[2];
    east_[2] = centre_[0] * north_[1] - centre_[1] * north_[0];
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

void TMoonLayer::LoadSurface() {
    std::string file(TrimBlanks(orvel.ReadString(name, "bitmap", "")));
    if (file.empty()) {
        return;
    }
    orvel.RefuseControlCharacters(name, "bitmap", file);
    if (IsRelativePath(ExtractFileDir(file))) {
        file = orvel.inpath + file;
    }
    orvel.OutStr("  Loading bitmap " + file);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        orvel.Die("File not found!");
    }
    if (!LoadImageFromFile(file, surface_, &orvel.Pool()) || surface_.Width < 2 ||
        surface_.Height < 2) {
        orvel.Die("Failed to load the image!");
    }
    orvel.OutStr("  width=" + std::to_string(surface_.Width) + "; height=" +
                 std::to_string(surface_.Height) + "; format=" + VyFormatName(surface_.Format));
    // The mean luminance over the sphere (rows weighted by the cosine of their latitude), so
    // that the map shapes the light without changing its total.
    double sum = 0, weights = 0;
    for (std::int32_t y = 0; y < surface_.Height; ++y) {
        const double latitude = Pi * (0.5 - (y + 0.5) / surface_.Height);
        const double w = std::cos(latitude);
        for (std::int32_t x = 0; x < surface_.Width; ++x) {
            const TColorFPRec c = GetPixelFP(surface_, x, y);
            sum += w * (0.2126 * static_cast<double>(c.R) + 0.7152 * static_cast<double>(c.G) +
                        0.0722 * static_cast<double>(c.B));
            weights += w;
        }
    }
    surface_mean_ = sum > 0 ? sum / weights : 1;
}

TColorFPRec TMoonLayer::Surface(const double (&n)[3]) const {
    if (surface_.Width == 0) {
        return TColorFPRec{.B = 1, .G = 1, .R = 1, .A = 1};
    }
    // Longitude from the point facing us (n = -centre), growing to the east; latitude north.
    const double front = -(n[0] * centre_[0] + n[1] * centre_[1] + n[2] * centre_[2]);
    const double east = n[0] * east_[0] + n[1] * east_[1] + n[2] * east_[2];
    const double north = n[0] * north_[0] + n[1] * north_[1] + n[2] * north_[2];
    const double longitude = std::atan2(east, front);
    const double latitude = std::asin(std::fmax(-1.0, std::fmin(1.0, north)));
    const double fx = (longitude / (2 * Pi) + 0.5) * surface_.Width;
    const double fy = (0.5 - latitude / Pi) * surface_.Height;
    const auto x =
        static_cast<std::int32_t>(std::fmin(std::fmax(std::floor(fx), 0.0), surface_.Width - 1.0));
    const auto y =
        static_cast<std::int32_t>(std::fmin(std::fmax(std::floor(fy), 0.0), surface_.Height - 1.0));
    const TColorFPRec c = GetPixelFP(surface_, x, y);
    const auto k = static_cast<float>(1 / surface_mean_);
    return TColorFPRec{.B = c.B * k, .G = c.G * k, .R = c.R * k, .A = 1};
}

TColorFPRec TMoonLayer::OwnColor(const TVector3f& vector) const {
    const double d[3] = {static_cast<double>(vector.x), static_cast<double>(vector.y),
                         static_cast<double>(vector.z)};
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
    double normal[3];
    for (int i = 0; i < 3; ++i) {
        normal[i] = o[i] - depth * centre_[i];
        lit += normal[i] * light_[i];
    }
    const float value = lit > 0 ? lit_ : dark_;
    const TColorFPRec s = Surface(normal);
    return TColorFPRec{.B = value * s.B, .G = value * s.G, .R = value * s.R, .A = 1};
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
