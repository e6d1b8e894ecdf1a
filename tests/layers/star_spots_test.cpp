#include "layers/star_spots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace orvel {
namespace {

TVector3f FromAngles(double yaw, double pitch) {
    return {static_cast<float>(std::cos(pitch) * std::sin(yaw)),
            static_cast<float>(std::sin(pitch)),
            static_cast<float>(-std::cos(pitch) * std::cos(yaw))};
}

// The sums a renderer would make of one star: flux (value x pixel solid angle), its centroid in
// pixel coordinates and, summed as vectors, on the sphere.
struct TSums {
    double flux = 0, x = 0, y = 0, peak = 0;
    double v[3] = {0, 0, 0};
};

// Equirectangular rows 0..h-1 from zenith to nadir, columns across 2 pi starting at yaw -pi;
// only the window around (cx, cy) is sampled.
TSums Panorama(const TStarSpots& spots, int w, int h, double cx, double cy, int half) {
    TSums s;
    const double dlon = 2 * Pi / w, dlat = Pi / (h - 1);
    for (int y = static_cast<int>(cy) - half; y <= static_cast<int>(cy) + half; ++y) {
        for (int x = static_cast<int>(cx) - half; x <= static_cast<int>(cx) + half; ++x) {
            const double pitch = Pi / 2 - y * dlat;
            const double yaw = -Pi + x * dlon;
            const TSpotColor c = spots.ColorAt(FromAngles(yaw, pitch), static_cast<float>(dlat));
            const double f = static_cast<double>(c.g) * dlon * dlat * std::cos(pitch);
            s.flux += f;
            const TVector3f d = FromAngles(yaw, pitch);
            s.v[0] += f * static_cast<double>(d.x);
            s.v[1] += f * static_cast<double>(d.y);
            s.v[2] += f * static_cast<double>(d.z);
            s.peak = std::max(s.peak, static_cast<double>(c.g));
        }
    }
    return s;
}

// A camera looking along -z with n x n pixels over the field `tan_half`; the pixel angle and
// solid angle are those of a pinhole's pixels.
TSums View(const TStarSpots& spots, int n, double tan_half, float angle_scale) {
    TSums s;
    const double p = 2 * tan_half / n;  // plane units per pixel
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double a = (x + 0.5) * p - tan_half, b = tan_half - (y + 0.5) * p;
            const double len = std::sqrt(a * a + b * b + 1);
            const TVector3f d{static_cast<float>(a / len), static_cast<float>(b / len),
                              static_cast<float>(-1 / len)};
            const double c = 1 / len;  // cosine to the axis
            const TSpotColor col = spots.ColorAt(d, static_cast<float>(c * c * p) * angle_scale);
            const double f = static_cast<double>(col.g) * p * p * c * c * c;
            s.flux += f;
            s.x += f * x;
            s.y += f * y;
        }
    }
    s.x /= s.flux;
    s.y /= s.flux;
    return s;
}

TEST(StarSpots, FluxAndCentroidInPanoramasOfAnySize) {
    // Stars at the equator, at mid latitude and close to the pole, each alone in its sky.
    const struct {
        double yaw_deg, pitch_deg;
    } places[] = {{30.3, 0.2}, {-120.7, 47.9}, {75.1, -83.3}};
    for (const auto& place : places) {
        for (const int w : {512, 4096}) {
            for (const double size : {1.5, 3.0}) {
                SCOPED_TRACE(testing::Message()
                             << place.pitch_deg << " deg, " << w << " wide, " << size << " px");
                const double yaw = place.yaw_deg * Pi / 180, pitch = place.pitch_deg * Pi / 180;
                TStarSpots spots({{FromAngles(yaw, pitch), 0, 1e-6f, 0}}, size);
                const int h = w / 2;
                const double cx = (yaw + Pi) / (2 * Pi) * w;
                const double cy = (Pi / 2 - pitch) / (Pi / (h - 1));
                // Near the pole a spot is stretched across columns by 1 / cos(latitude).
                const int half = 8 + static_cast<int>(6 * size / std::cos(pitch));
                const TSums s = Panorama(spots, w, h, cx, cy, half);
                EXPECT_NEAR(s.flux / 1e-6, 1, 0.005);
                // The centroid on the sphere, in rows (pixel heights) from the star.
                const double d[3] = {std::cos(pitch) * std::sin(yaw), std::sin(pitch),
                                     -std::cos(pitch) * std::cos(yaw)};
                const double cross[3] = {s.v[1] * d[2] - s.v[2] * d[1],
                                         s.v[2] * d[0] - s.v[0] * d[2],
                                         s.v[0] * d[1] - s.v[1] * d[0]};
                const double off = std::atan2(std::hypot(cross[0], cross[1], cross[2]),
                                              s.v[0] * d[0] + s.v[1] * d[1] + s.v[2] * d[2]);
                EXPECT_LT(off / (Pi / (h - 1)), 0.01);
            }
        }
    }
}

TEST(StarSpots, SameFluxInAViewAsInAPanorama) {
    // Off the axis by 20 degrees both ways, where the view's pixels have shrunk.
    const double yaw = 20 * Pi / 180, pitch = 20 * Pi / 180;
    const TVector3f d = FromAngles(yaw, pitch);
    TStarSpots spots({{d, 2e-7f, 2e-7f, 2e-7f}}, 1.5);
    const double tan_half = std::tan(35 * Pi / 180);
    const TSums s = View(spots, 400, tan_half, 1);
    EXPECT_NEAR(s.flux / 2e-7, 1, 0.005);
    // The centroid lies where the pinhole projects the star.
    const double p = 2 * tan_half / 400;
    const double px = (static_cast<double>(d.x) / -static_cast<double>(d.z) + tan_half) / p - 0.5;
    const double py = (tan_half - static_cast<double>(d.y) / -static_cast<double>(d.z)) / p - 0.5;
    EXPECT_NEAR(s.x, px, 0.02);
    EXPECT_NEAR(s.y, py, 0.02);
}

TEST(StarSpots, SpotWidthIsStarSizePixels) {
    // Along a row through the centre of a star on the equator, the value falls to half at
    // star_size / 2 pixels from the peak.
    for (const double size : {1.5, 4.0}) {
        TStarSpots spots({{FromAngles(0, 0), 1, 1, 1}}, size);
        const float angle = 0.001f;
        const float peak = spots.ColorAt(FromAngles(0, 0), angle).r;
        const float half = spots.ColorAt(FromAngles(size / 2 * 0.001, 0), angle).r;
        EXPECT_NEAR(half / peak, 0.5, 0.001) << size;
    }
}

TEST(StarSpots, ManyStarsAddUpAndFarPixelsAreBlack) {
    // Every star of a dense random sky is found: the sum over all directions of a coarse
    // panorama equals the total flux, including stars on the seam and at the poles.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<TStarSpot> stars;
    double total = 0;
    for (int i = 0; i < 3000; ++i) {
        const double z = u(rng), yaw = Pi * u(rng);
        const float f = static_cast<float>(1e-5 * (1.5 + u(rng)));
        stars.push_back({FromAngles(yaw, std::asin(z)), f, f, f});
        total += static_cast<double>(f);
    }
    stars.push_back({{0, 1, 0}, 1e-5f, 1e-5f, 1e-5f});
    stars.push_back({FromAngles(Pi, 0.3), 1e-5f, 1e-5f, 1e-5f});
    total += 2e-5;
    TStarSpots spots(stars, 2.0);
    const int w = 1024, h = 512;
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        const double pitch = Pi / 2 - y * Pi / (h - 1);
        double row = 0;
        for (int x = 0; x < w; ++x) {
            const TSpotColor c = spots.ColorAt(FromAngles(-Pi + x * 2 * Pi / w, pitch),
                                               static_cast<float>(Pi / (h - 1)));
            row += static_cast<double>(c.b);
        }
        // The pole rows are single points: weigh each by its cap.
        const double weight = (y == 0 || y == h - 1) ? 2 * Pi * (1 - std::cos(Pi / (h - 1) / 2)) / w
                                                     : 2 * Pi / w * Pi / (h - 1) * std::cos(pitch);
        sum += row * weight;
    }
    EXPECT_NEAR(sum / total, 1, 0.01);
    TStarSpots one({{FromAngles(0, 0), 1, 1, 1}}, 1.5);
    const TSpotColor far = one.ColorAt(FromAngles(0.01, 0), 0.001f);
    EXPECT_EQ(far.r, 0.0f);
    EXPECT_THROW(TStarSpots({}, 0.0), std::invalid_argument);
}

}  // namespace
}  // namespace orvel
