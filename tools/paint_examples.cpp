// Paints the pictures that the example skies use, so the repository carries no binary pictures:
// two closed equirectangular panoramas, a night sky and hills with a transparent sky, and a moon
// with a transparent margin. Everything is procedural and deterministic; the files are written
// through our image library.
//
//   orvel_paint_examples <folder>   writes sky.png, hills.png and moon.png into <folder>
//   orvel_paint_examples --help     says so
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "imagefile/image_data.h"

namespace {

using orvel::TColorFPRec;
using orvel::TImageData;
using orvel::TImageFormat;

constexpr double Pi = 3.14159265358979323846;

struct TRgb {
    double r = 0, g = 0, b = 0;
};

TRgb Mix(const TRgb& a, const TRgb& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

double Clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

double SmoothStep(double edge0, double edge1, double v) {
    const double t = Clamp01((v - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

// A well-mixed 32-bit hash of two integers, as a number in [0, 1).
double Hash(std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return static_cast<double>(h) / 4294967296.0;
}

TColorFPRec ToColor(const TRgb& c, double alpha = 1) {
    return {static_cast<float>(Clamp01(c.b)), static_cast<float>(Clamp01(c.g)),
            static_cast<float>(Clamp01(c.r)), static_cast<float>(Clamp01(alpha))};
}

// Elevation of the ridge line in radians at a longitude; whole frequencies keep it seamless.
double Ridge(double lon) {
    return 0.07 + 0.035 * std::sin(3 * lon + 1.0) + 0.022 * std::sin(7 * lon + 2.3) +
           0.009 * std::sin(17 * lon + 0.4) + 0.004 * std::sin(41 * lon);
}

// Both panoramas are closed, 1025 x 513: the last column repeats the first, so every feature is
// periodic in longitude and the stars are hashed on the column modulo the period. Longitude 0 is
// straight ahead, growing to the right; latitude pi / 2 is straight up.
constexpr std::int32_t PanoWidth = 1025, PanoHeight = 513;

double Longitude(std::int32_t x) {
    return (static_cast<double>(x) / (PanoWidth - 1) - 0.5) * 2 * Pi;
}
double Latitude(std::int32_t y) {
    return (0.5 - static_cast<double>(y) / (PanoHeight - 1)) * Pi;
}

// The night sky down to the horizon: dark at the zenith, lighter towards the horizon, the last
// glow of the sunset a little to the right of straight ahead, and stars.
bool PaintSky(const std::string& file) {
    TImageData image;
    if (!orvel::NewImage(PanoWidth, PanoHeight, TImageFormat::ifR8G8B8, image)) {
        return false;
    }
    const TRgb zenith{0.015, 0.025, 0.09}, horizon{0.32, 0.36, 0.55}, glow{1.0, 0.55, 0.25};
    const double glow_lon = Pi / 3;
    for (std::int32_t y = 0; y < PanoHeight; ++y) {
        const double lat = Latitude(y);
        for (std::int32_t x = 0; x < PanoWidth; ++x) {
            const double lon = Longitude(x);
            TRgb c = Mix(horizon, zenith, std::pow(Clamp01(lat / (Pi / 2)), 0.45));
            const double dlon = std::remainder(lon - glow_lon, 2 * Pi);
            c = Mix(c, glow, 0.8 * std::exp(-(dlon * dlon) / 0.35 - (lat * lat) / 0.02));
            const double star = Hash(static_cast<std::uint32_t>(x % (PanoWidth - 1)),
                                     static_cast<std::uint32_t>(y));
            if (star > 0.9965 && lat > 0.25) {
                const double shine = (star - 0.9965) / 0.0035 * SmoothStep(0.25, 0.7, lat);
                c = Mix(c, TRgb{1, 1, 0.95}, shine);
            }
            orvel::SetPixelFP(image, x, y, ToColor(c));
        }
    }
    return orvel::SaveImageToFile(file, image);
}

// Hills below a ridge line, transparent above it (the ridge anti-aliased over one row), so the
// layers behind the hills show the sky.
bool PaintHills(const std::string& file) {
    TImageData image;
    if (!orvel::NewImage(PanoWidth, PanoHeight, TImageFormat::ifA8R8G8B8, image)) {
        return false;
    }
    const TRgb far_hills{0.10, 0.12, 0.20}, near_ground{0.04, 0.07, 0.05};
    const double row_angle = Pi / (PanoHeight - 1);
    for (std::int32_t y = 0; y < PanoHeight; ++y) {
        const double lat = Latitude(y);
        for (std::int32_t x = 0; x < PanoWidth; ++x) {
            const double below = Ridge(Longitude(x)) - lat;  // radians below the ridge
            const double alpha = Clamp01(below / row_angle + 0.5);
            if (alpha <= 0) {
                continue;  // stays transparent black
            }
            // Far hills are hazy, the foreground dark.
            TRgb c = Mix(far_hills, near_ground, std::sqrt(Clamp01(below / 0.6)));
            c = Mix(c, TRgb{0.05, 0.05, 0.06},
                    0.35 * Hash(static_cast<std::uint32_t>(x % (PanoWidth - 1)) / 3,
                                static_cast<std::uint32_t>(y) / 3));
            orvel::SetPixelFP(image, x, y, ToColor(c, alpha));
        }
    }
    return orvel::SaveImageToFile(file, image);
}

// A full moon 140 pixels across on a 160-pixel square: the transparent margin keeps the filter's
// fade at the picture's border out of sight.
bool PaintMoon(const std::string& file) {
    constexpr std::int32_t S = 160;
    constexpr double C = (S - 1) / 2.0, R = 70;
    TImageData image;
    if (!orvel::NewImage(S, S, TImageFormat::ifA8R8G8B8, image)) {
        return false;
    }
    struct TSpot {
        double x, y, radius, depth;
    };
    // Dark plains (soft blobs) and craters (a dark floor inside a bright rim), in disc units.
    const TSpot plains[] = {{-0.25, -0.30, 0.35, 0.30},
                            {0.20, -0.15, 0.28, 0.25},
                            {-0.10, 0.20, 0.22, 0.20},
                            {0.35, 0.30, 0.18, 0.15}};
    const TSpot craters[] = {{0.10, 0.55, 0.12, 0.25},
                             {-0.45, 0.35, 0.08, 0.20},
                             {0.55, -0.35, 0.07, 0.20},
                             {-0.60, -0.10, 0.05, 0.15},
                             {0.30, 0.05, 0.05, 0.15}};
    for (std::int32_t y = 0; y < S; ++y) {
        for (std::int32_t x = 0; x < S; ++x) {
            const double dx = (x - C) / R, dy = (y - C) / R;
            const double r = std::sqrt(dx * dx + dy * dy);
            const double alpha = Clamp01((1 - r) * R + 0.5);  // one pixel of anti-aliased edge
            if (alpha <= 0) {
                continue;  // stays transparent black
            }
            double v = 0.88;
            for (const TSpot& p : plains) {
                const double d2 =
                    ((dx - p.x) * (dx - p.x) + (dy - p.y) * (dy - p.y)) / (p.radius * p.radius);
                v -= p.depth * std::exp(-d2 * 1.5);
            }
            for (const TSpot& c : craters) {
                const double d =
                    std::sqrt((dx - c.x) * (dx - c.x) + (dy - c.y) * (dy - c.y)) / c.radius;
                v -= c.depth * (1 - SmoothStep(0.7, 0.9, d));
                v += 0.5 * c.depth * std::exp(-(d - 1) * (d - 1) * 40);
            }
            v += 0.06 * (Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) - 0.5);
            v *= 0.75 + 0.25 * std::sqrt(Clamp01(1 - r * r));  // slightly darker limb
            orvel::SetPixelFP(image, x, y, ToColor({v, v * 0.98, v * 0.93}, alpha));
        }
    }
    return orvel::SaveImageToFile(file, image);
}

}  // namespace

constexpr const char* Usage =
    "usage: orvel_paint_examples <folder>\n"
    "Paints the pictures the example skies read (sky.png, hills.png, moon.png) into <folder>,\n"
    "which must exist. -h, --help: print this and exit.\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    std::string folder = argv[1];
    if (!folder.empty() && folder.back() != '/') {
        folder.push_back('/');
    }
    bool ok = true;
    for (const auto& [name, paint] :
         {std::pair{"sky.png", &PaintSky}, std::pair{"hills.png", &PaintHills},
          std::pair{"moon.png", &PaintMoon}}) {
        const std::string file = folder + name;
        if (!paint(file)) {
            std::fprintf(stderr, "could not write %s\n", file.c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
