// The invented star field's stars, read from the list the layer draws: their counts per magnitude
// against the law they follow, their spread over the sphere, their temperatures, and their
// generator against SplitMix64's published first output for seed 0.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "layers/starfield_layer.h"

namespace orvel {
namespace {

// Stars brighter than m over the whole sphere: 4 pi x density x 10^(0.35 (m - 6)), written out
// here on its own.
double LawCount(double density, double magnitude) {
    return 4 * 3.14159265358979323846 * density * std::pow(10.0, 0.35 * (magnitude - 6));
}

TEST(Starfield, CountsPerMagnitudeFollowTheLaw) {
    for (const std::uint64_t seed : {1ULL, 20261215ULL}) {
        TStarfieldSettings settings;
        settings.seed = seed;
        settings.density = 400;
        settings.magnitude_limit = 9;
        const std::vector<TStarfieldStar> stars = MakeStarfield(settings);
        EXPECT_NEAR(static_cast<double>(stars.size()), LawCount(400, 9), 1);
        // Bins one magnitude wide from 4 to 9; the faintest star is at the limit.
        std::array<double, 5> counts{};
        for (const TStarfieldStar& star : stars) {
            ASSERT_LE(star.magnitude, 9);
            const int bin = static_cast<int>(std::floor(star.magnitude)) - 4;
            if (bin >= 0 && bin < 5) {
                ++counts[static_cast<std::size_t>(bin)];
            }
        }
        for (int bin = 0; bin < 5; ++bin) {
            const double expected = LawCount(400, 5 + bin) - LawCount(400, 4 + bin);
            EXPECT_NEAR(counts[static_cast<std::size_t>(bin)] / expected, 1, 0.05)
                << "seed " << seed << ", magnitudes " << 4 + bin << " to " << 5 + bin;
        }
    }
}

TEST(Starfield, StarsAreEvenOverTheSphere) {
    TStarfieldSettings settings;
    settings.seed = 5;
    settings.density = 2000;  // about 34000 stars to magnitude 6.5
    const std::vector<TStarfieldStar> stars = MakeStarfield(settings);
    const double n = static_cast<double>(stars.size());
    std::array<double, 8> octants{};
    double cap = 0;  // within about 26 degrees of the zenith: 1 - cos = 0.1 of the half-sphere
    double sx = 0, sy = 0, sz = 0;
    for (const TStarfieldStar& star : stars) {
        const TVector3f& d = star.direction;
        ASSERT_NEAR(static_cast<double>(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z)), 1, 1e-6);
        octants[(d.x > 0 ? 1 : 0) + (d.y > 0 ? 2 : 0) + (d.z > 0 ? 4 : 0)] += 1;
        cap += d.y > 0.9f ? 1 : 0;
        sx += static_cast<double>(d.x);
        sy += static_cast<double>(d.y);
        sz += static_cast<double>(d.z);
    }
    for (const double octant : octants) {
        EXPECT_NEAR(octant / n, 0.125, 0.125 * 0.05);
    }
    EXPECT_NEAR(cap / n, 0.05, 0.05 * 0.06);
    // The mean direction of N random unit vectors is about 1 / sqrt(3 N) long on each axis.
    for (const double s : {sx, sy, sz}) {
        EXPECT_LT(std::abs(s / n), 4 / std::sqrt(3 * n));
    }
}

TEST(Starfield, SeedAloneChoosesTheStarsAndTemperaturesStayInRange) {
    TStarfieldSettings settings;
    settings.seed = 42;
    settings.temperature_min_k = 4000;
    settings.temperature_max_k = 5000;
    const std::vector<TStarfieldStar> a = MakeStarfield(settings);
    const std::vector<TStarfieldStar> b = MakeStarfield(settings);
    settings.seed = 43;
    const std::vector<TStarfieldStar> c = MakeStarfield(settings);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), c.size());
    std::size_t same_as_c = 0;
    double low = 1e9, high = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].direction.x, b[i].direction.x);
        EXPECT_EQ(a[i].magnitude, b[i].magnitude);
        EXPECT_EQ(a[i].kelvin, b[i].kelvin);
        same_as_c += a[i].direction.x == c[i].direction.x ? 1 : 0;
        low = std::min(low, a[i].kelvin);
        high = std::max(high, a[i].kelvin);
    }
    EXPECT_EQ(same_as_c, 0U);
    EXPECT_GE(low, 4000);
    EXPECT_LE(high, 5000);
    EXPECT_LT(low, 4010);
    EXPECT_GT(high, 4990);
}

TEST(Starfield, FirstDrawIsSplitMix64sPublishedFirstOutput) {
    // SplitMix64 from state 0 first returns 0xE220A8397B1DCDAF; the first star's height is
    // 1 - 2 u with u its top 53 bits over 2^53.
    const double u = static_cast<double>(0xE220A8397B1DCDAFULL >> 11) / 9007199254740992.0;
    TStarfieldSettings settings;
    settings.seed = 0;
    settings.density = 1;
    const std::vector<TStarfieldStar> stars = MakeStarfield(settings);
    ASSERT_FALSE(stars.empty());
    EXPECT_EQ(stars[0].direction.y, static_cast<float>(1 - 2 * u));
}

}  // namespace
}  // namespace orvel
