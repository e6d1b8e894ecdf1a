// The gradient noise against Perlin's published reference values, the seeded permutations, the
// shaping of fractal values, and the noise layer's look on the sphere: no pinching at the poles,
// and the keys' definition errors.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "layers/noise_layer.h"
#include "layers/perlin_noise.h"
#include "layers/project_fixture.h"

namespace orvel {
namespace {

TEST(PerlinNoise, ReferencePermutationGivesThePublishedValues) {
    // The values the reference implementation prints for these points.
    const TPerlinNoise noise(0);
    EXPECT_NEAR(noise.Noise(3.14, 42, 7), 0.13691995878400012, 1e-12);
    EXPECT_NEAR(noise.Noise(-4.2, 10, 6), 0.14208000000000043, 1e-12);
    // Zero on every lattice point, whatever the permutation.
    EXPECT_EQ(noise.Noise(5, -7, 300), 0.0);
    EXPECT_EQ(TPerlinNoise(9).Noise(-1, 2, 3), 0.0);
}

TEST(PerlinNoise, SplitMix64MatchesItsPublishedFirstOutputs) {
    // The generator's reference code started at state 0.
    std::uint64_t state = 0;
    // SplitMix64 advances the state it is given by reference, so two calls on one variable yield
    // the first and second outputs.
    EXPECT_EQ(SplitMix64(state), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(SplitMix64(state), 0x6E789E6AA1B965F4ULL);
}

TEST(PerlinNoise, SeedsGiveRepeatableDifferentFieldsOfTheSameRange) {
    // The fixed seed keeps the 20000 sample points the same on every run.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> coordinate(-50, 50);
    const TPerlinNoise a(1), a2(1), b(2), reference(0);
    int differ = 0;
    double lowest = 0, highest = 0;
    for (int i = 0; i < 20000; ++i) {
        const double x = coordinate(random), y = coordinate(random), z = coordinate(random);
        const double n = a.Noise(x, y, z);
        EXPECT_EQ(n, a2.Noise(x, y, z));
        // A point counts only when seed 1 differs from both seed 2 and seed 0; up to 100 of the
        // 20000 may coincide.
        differ += n != b.Noise(x, y, z) && n != reference.Noise(x, y, z);
        lowest = std::min(lowest, n);
        highest = std::max(highest, n);
    }
    EXPECT_GT(differ, 19900);
    // The extremes must pass ±0.6 yet stay within ±1.1, so every seed spans the same range.
    EXPECT_LT(lowest, -0.6);
    EXPECT_GT(highest, 0.6);
    EXPECT_GE(lowest, -1.1);
    EXPECT_LE(highest, 1.1);
}

TEST(PerlinNoise, CellularIsADistanceToOnePointPerCell) {
    // A distance to a set of points changes no faster than the point moves (a fault in the
    // search of neighbouring cells shows as a jump at cell borders), lies within a cell's
    // diagonal, and reaches 0 once in every cell.
    const TPerlinNoise noise(4);
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> coordinate(-300, 300), step(-0.02, 0.02);
    for (int i = 0; i < 200000; ++i) {
        const double x = coordinate(random), y = coordinate(random);
        const double dx = step(random), dy = step(random);
        const double a = noise.Cellular(x, y), b = noise.Cellular(x + dx, y + dy);
        // The 1e-12 slack absorbs rounding; each step is at most 0.02 per axis.
        ASSERT_LE(std::fabs(a - b), std::sqrt(dx * dx + dy * dy) + 1e-12) << x << " " << y;
        ASSERT_GE(a, 0.0);
        ASSERT_LE(a, std::sqrt(2.0));
    }
    // Each cell's corner is (cell·7, -cell·3) and a 64 by 64 grid samples it at spacing 1/64. The
    // nearest sample therefore lies at most √2/128 ≈ 0.011 from the cell's point, under the 0.012
    // bound.
    for (int cell = 0; cell < 20; ++cell) {
        double lowest = 9;
        for (int i = 0; i < 64; ++i) {
            for (int j = 0; j < 64; ++j) {
                lowest = std::min(
                    lowest, noise.Cellular(cell * 7 + (i + 0.5) / 64, -cell * 3 + (j + 0.5) / 64));
            }
        }
        EXPECT_LT(lowest, 0.012) << cell;
    }
}

TEST(PerlinNoise, FractalSumIsNormalisedByTheOctavesAmplitudes) {
    const TPerlinNoise noise(3);
    TFractalParams p;
    p.octaves = 3;
    p.gain = 0.5;
    p.lacunarity = 2;
    const double x = 0.3, y = 1.7, z = -2.2;
    // Octave k samples at 2^k times the coordinates with weight 0.5^k, and the weights 1 + 0.5 +
    // 0.25 = 1.75 normalise the sum.
    const double expected = (noise.Noise(x, y, z) + 0.5 * noise.Noise(2 * x, 2 * y, 2 * z) +
                             0.25 * noise.Noise(4 * x, 4 * y, 4 * z)) /
                            1.75;
    EXPECT_NEAR(FractalSum(noise, p, x, y, z), expected, 1e-15);
    p.fractal = TFractal::Billow;
    p.octaves = 1;
    // With one octave, billow maps |n| from 0..1 onto -1..1 as 2|n| - 1, and ridged does the same
    // with the square of 1 - |n|.
    EXPECT_NEAR(FractalSum(noise, p, x, y, z), 2 * std::fabs(noise.Noise(x, y, z)) - 1, 1e-15);
    p.fractal = TFractal::Ridged;
    const double r = 1 - std::fabs(noise.Noise(x, y, z));
    EXPECT_NEAR(FractalSum(noise, p, x, y, z), 2 * r * r - 1, 1e-15);
}

TEST(NoiseShaping, ContrastAndThreshold) {
    struct TCase {
        double v, contrast, threshold, expected;
    };
    // With threshold 0 the expectations fit (v·contrast + 1)/2 clamped to 0..1; for example, v 0.2
    // at contrast 2 gives 0.7 and v -0.8 at contrast 0.5 gives 0.3. With threshold 0.6, v 0 drops
    // to 0, v 0.6 lands at 0.5 and v 1 stays 1.
    const TCase cases[] = {
        {0, 1, 0, 0.5}, {-1, 1, 0, 0},       {1, 1, 0, 1},     {0.2, 2, 0, 0.7},
        {0.8, 2, 0, 1}, {-0.8, 0.5, 0, 0.3}, {0, 1, 0.6, 0},   {0.6, 1, 0.6, 0.5},
        {1, 1, 0.6, 1}, {-2, 1, 0, 0},       {0.5, 0, 0, 0.5}, {1, 1, 1, 1},
    };
    for (const TCase& c : cases) {
        EXPECT_NEAR(ShapeNoiseValue(c.v, c.contrast, c.threshold), c.expected, 1e-12)
            << c.v << " " << c.contrast << " " << c.threshold;
    }
}

// Latitude 0, longitude 0 gives {0, 0, -1}; longitude 90 turns right to {1, 0, 0} and latitude 90
// points up to {0, 1, 0}.
TVector3f Direction(double latitude_deg, double longitude_deg) {
    const double la = latitude_deg * Pi / 180, lo = longitude_deg * Pi / 180;
    return {static_cast<float>(std::cos(la) * std::sin(lo)), static_cast<float>(std::sin(la)),
            static_cast<float>(-std::cos(la) * std::cos(lo))};
}

// The mean over many small patches (1 degree across) of the standard deviation inside each.
double LocalDeviation(const TNoiseLayer& layer, double latitude) {
    double total = 0;
    int patches = 0;
    // 72 patches 5 degrees apart go once round the latitude circle.
    for (int k = 0; k < 72; ++k) {
        // A patch centred on the latitude, sampled on a small grid of great-circle offsets.
        const double lon = k * 5.0;
        const TVector3f c = Direction(latitude, lon);
        // east lies on the equator 90 degrees of longitude further on and is perpendicular to c;
        // north is east × c, so at longitude 0 on the equator {1, 0, 0} × {0, 0, -1} = {0, 1, 0}.
        const TVector3f east = Direction(0, lon + 90);
        TVector3f north = {east.y * c.z - east.z * c.y, east.z * c.x - east.x * c.z,
                           east.x * c.y - east.y * c.x};
        double sum = 0, sum2 = 0;
        int n = 0;
        for (int i = -4; i <= 4; ++i) {
            for (int j = -4; j <= 4; ++j) {
                // Offsets run from -4 to 4 eighths of a degree in radians, so each 9 by 9 grid
                // spans one degree; d is not renormalised here.
                const float s = static_cast<float>(i * Pi / 180 / 8);
                const float t = static_cast<float>(j * Pi / 180 / 8);
                const TVector3f d = {c.x + s * east.x + t * north.x, c.y + s * east.y + t * north.y,
                                     c.z + s * east.z + t * north.z};
                const double v = layer.Value(d);
                sum += v;
                sum2 += v * v;
                ++n;
            }
        }
        const double mean = sum / n;
        // Clamping at 0 keeps rounding from producing a negative variance under the square root.
        total += std::sqrt(std::max(0.0, sum2 / n - mean * mean));
        ++patches;
    }
    return total / patches;
}

TEST(NoiseLayer, NoPinchingAtThePoles) {
    TTestProject p("[o]\nlayers=n\n[n]\ntype=noise\nseed=5\nfrequency=6\noctaves=8\n");
    const TLayerArray list = p.List("o");
    const auto& layer = dynamic_cast<const TNoiseLayer&>(*list[0]);
    const double equator = LocalDeviation(layer, 0);
    for (const double latitude : {85.0, -85.0}) {
        const double pole = LocalDeviation(layer, latitude);
        // The deviation at ±85 degrees must stay within 20% of the equator's; a field stretched or
        // squeezed near the poles would change it there.
        EXPECT_NEAR(pole / equator, 1.0, 0.2) << latitude;
    }
}

TEST(NoiseLayer, RampColoursTheShapedValue) {
    TTestProject p(
        "[o]\nlayers=n\n[n]\ntype=noise\nthreshold=0.5\n"
        "ramp=0: 0, 0, 0, 0; 0.5: 1, 0, 0, 1; 1: 1, 1, 1, 1\n");
    const TLayerArray list = p.List("o");
    const auto& layer = dynamic_cast<const TNoiseLayer&>(*list[0]);
    int transparent = 0, opaque = 0;
    for (int i = 0; i < 2000; ++i) {
        // Latitudes step by 4 degrees from -80 to 76 while longitude advances 7.3 degrees per
        // sample, spreading the directions over the sphere.
        const TVector3f d = Direction(-80 + (i % 40) * 4.0, i * 7.3);
        TColorFPRec c;
        layer.OwnColors(&d, 1, &c);
        const double v = layer.Value(d);
        // A shaped value of exactly 0 must be fully transparent; otherwise alpha follows the ramp
        // from 0 at position 0 to 1 at 0.5 and stays 1.
        if (v == 0) {
            EXPECT_EQ(c.A, 0.0f);
            ++transparent;
        } else {
            const double t = v;
            const double expected_alpha = t < 0.5 ? 2 * t : 1;
            EXPECT_NEAR(c.A, expected_alpha, 1e-6);
            ++opaque;
        }
    }
    // The threshold at the median blanks about half the sky.
    EXPECT_GT(transparent, 600);
    EXPECT_GT(opaque, 600);
    // The transcript logs how many ramp stops were parsed.
    EXPECT_NE(p.Transcript().find("  ramp: 3 stops"), std::string::npos);
}

TEST(NoiseLayer, DefinitionErrors) {
    struct TCase {
        const char* keys;
        const char* message;
    };
    const TCase cases[] = {
        {"octaves=17", "[n]:octaves = 17 is out of range: it must lie between 1 and 16!"},
        {"octaves=2.5", "[n]:octaves must be a whole number!"},
        {"fractal=turbulent", "[n]:fractal = turbulent is not one of fbm, ridged, billow!"},
        {"seed=-1", "[n]:seed = -1 is not a whole number from 0 to 4294967295!"},
        {"frequency=abc", "[n]:frequency = abc is not a finite number!"},
        {"offset=1, 2", "[n]:offset = 1, 2 must hold 3 numbers separated by commas!"},
        {"offset=0, 2e9, 0",
         "[n]:offset = 0, 2e9, 0 is out of range: every number must lie between -1E9 and 1E9!"},
        {"ramp=0: 1, 1, 1", "[n]:ramp needs at least two stops!"},
        {"ramp=0.5: 1, 1, 1; 0.2: 0, 0, 0",
         "[n]:ramp: stop positions must lie between 0 and 1 and never decrease!"},
        {"ramp=0 1, 1, 1; 1: 0, 0, 0",
         "[n]:ramp: the stop \"0 1, 1, 1\" must read position: red, green, blue[, alpha]!"},
    };
    for (const TCase& c : cases) {
        // Each case gets a fresh project whose [n] holds only its type and the faulty key, so the
        // fatal message concerns that key alone.
        TTestProject p(std::string("[o]\nlayers=n\n[n]\ntype=noise\n") + c.keys + "\n");
        EXPECT_EQ(p.DieMessage([&] { p.List("o"); }), c.message) << c.keys;
    }
}

}  // namespace
}  // namespace orvel
