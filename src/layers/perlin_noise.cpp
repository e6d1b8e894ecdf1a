/*
 * Seeded gradient noise, cellular noise and fractal sums share one 512-entry permutation table.
 * The constructor builds the table once and the const methods only read it. Noise hashes the eight
 * corners of a point's lattice cell through the table and blends the corner gradients with faded
 * weights. Cellular uses the same table to place one feature point per cell and searches the
 * nearby cells for the closest one. FractalSum calls Noise once per octave that has a positive
 * weight and averages the results by weight.
 */
#include "layers/perlin_noise.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvel {

namespace {

// The permutation printed in the reference implementation.
constexpr std::uint8_t ReferencePermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103,
    30,  69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,
    197, 62,  94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174,
    20,  125, 136, 171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231,
    83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143,
    54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196,
    135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124,
    123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,
    182, 189, 28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101,
    155, 167, 43,  172, 9,   129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185,
    112, 104, 218, 246, 97,  228, 251, 34,  242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,
    51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,  181, 199, 106, 157, 184, 84,  204, 176,
    115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114, 67,  29,  24,  72,  243,
    141, 128, 195, 78,  66,  215, 61,  156, 180};

// Quintic 6t^5 - 15t^4 + 10t^3, which goes from 0 at t = 0 to 1 at t = 1 with zero first and
// second derivatives at both ends, so cell borders leave no crease; Fade(0.5) = 0.5.
inline double Fade(double t) {
    return t * t * t * (t * (t * 6 - 15) + 10);
}

// t = 0 gives a and t = 1 gives b; t is not clamped.
inline double Lerp(double t, double a, double b) {
    return a + t * (b - a);
}

// The dot product of the point's offset with one of twelve cube-edge gradients (four repeated to
// fill sixteen), chosen by the hash's low four bits, as in the reference code.
inline double Grad(int hash, double x, double y, double z) {
    // Example: hash 13 (binary 1101) gives u = y and v = z, because h is at least 4 and is neither
    // 12 nor 14; bit 0 is set and bit 1 is clear, so the result is -y + z.
    const int h = hash & 15;
    const double u = h < 8 ? x : y;
    const double v = h < 4 ? y : h == 12 || h == 14 ? x : z;
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

}  // namespace

// Advances the caller's state on every call, so successive calls from one state variable give a
// stream of values.
std::uint64_t SplitMix64(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

TPerlinNoise::TPerlinNoise(std::uint64_t seed) {
    std::array<std::uint8_t, 256> perm{};
    for (int i = 0; i < 256; ++i) {
        perm[static_cast<std::size_t>(i)] = ReferencePermutation[i];
    }
    // Seed 0 skips the shuffle and keeps the reference order.
    if (seed != 0) {
        std::uint64_t state = seed;
        // Counts down from 255 to 1, and each draw picks j in 0 .. i.
        for (std::uint64_t i = 255; i >= 1; --i) {
            const std::uint64_t j = SplitMix64(state) % (i + 1);
            std::swap(perm[i], perm[j]);
        }
    }
    // The second copy lets index sums reach 511 without masking; in Noise, A can reach 255 + 255 =
    // 510 and AA + 1 can reach 511.
    for (std::size_t i = 0; i < 512; ++i) {
        p_[i] = perm[i & 255];
    }
}

double TPerlinNoise::Noise(double x, double y, double z) const {
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const double fz = std::floor(z);
    // The lattice cell, wrapped to 0 .. 255 (two's complement keeps the low bits of negative
    // cells right); points too far for a 64-bit integer wrap through the double's remainder
    // first, so the conversion stays defined.
    const auto cell = [](double f) {
        // The negated test also catches NaN. For a huge finite f, fmod leaves a value in (-256,
        // 256) that is congruent to f mod 256, and adding 256 keeps it non-negative. Example: f =
        // -1 gives -1 & 255 = 255.
        if (!(std::fabs(f) < 4.0e18)) {
            if (!std::isfinite(f)) {
                return 0;
            }
            f = std::fmod(f, 256.0) + 256.0;
        }
        return static_cast<int>(static_cast<std::int64_t>(f) & 255);
    };
    const int X = cell(fx);
    const int Y = cell(fy);
    const int Z = cell(fz);
    // The coordinates become offsets within the cell, in [0, 1).
    x -= fx;
    y -= fy;
    z -= fz;
    const double u = Fade(x);
    const double v = Fade(y);
    const double w = Fade(z);
    // Each corner is hashed as p[p[p[X] + Y] + Z], and a +1 on any level selects the neighbouring
    // corner along that axis.
    const int A = p_[static_cast<std::size_t>(X)] + Y;
    const int AA = p_[static_cast<std::size_t>(A)] + Z;
    const int AB = p_[static_cast<std::size_t>(A + 1)] + Z;
    const int B = p_[static_cast<std::size_t>(X + 1)] + Y;
    const int BA = p_[static_cast<std::size_t>(B)] + Z;
    const int BB = p_[static_cast<std::size_t>(B + 1)] + Z;
    const auto P = [this](int i) { return p_[static_cast<std::size_t>(i)]; };
    // Blends along x with u, then y with v, then z with w. Each gradient is dotted with the offset
    // from its own corner, for example (x - 1, y, z) for corner X + 1, so at a lattice point the
    // only offset left is zero and the result is 0.
    return Lerp(
        w,
        Lerp(v, Lerp(u, Grad(P(AA), x, y, z), Grad(P(BA), x - 1, y, z)),
             Lerp(u, Grad(P(AB), x, y - 1, z), Grad(P(BB), x - 1, y - 1, z))),
        Lerp(v, Lerp(u, Grad(P(AA + 1), x, y, z - 1), Grad(P(BA + 1), x - 1, y, z - 1)),
             Lerp(u, Grad(P(AB + 1), x, y - 1, z - 1), Grad(P(BB + 1), x - 1, y - 1, z - 1))));
}

double TPerlinNoise::Cellular(double x, double y) const {
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    // Non-finite or huge coordinates return 0 rather than converting to an integer.
    if (!(std::fabs(fx) < 4.0e18) || !(std::fabs(fy) < 4.0e18)) {
        return 0;
    }
    const auto cx = static_cast<std::int64_t>(fx);
    const auto cy = static_cast<std::int64_t>(fy);
    const double dx = x - fx;
    const double dy = y - fy;
    // These are squared distances. Every feature point in the 3 x 3 block lies within 2 cells on
    // each axis, so within 8, which makes 9 larger than any real candidate.
    double nearest = 9;
    const auto visit = [&](int i, int j) {
        // Masking the 64-bit cell wraps negative cells. h is at most 255, so p_[h + 1] stays in
        // range.
        const auto X = static_cast<std::size_t>((cx + i) & 255);
        const auto Y = static_cast<std::size_t>((cy + j) & 255);
        const std::size_t h = p_[p_[X] + Y];
        // Two further lookups place the point anywhere in its cell, 1/256 apart.
        const double ex = i + (p_[h] + 0.5) / 256.0 - dx;
        const double ey = j + (p_[h + 1] + 0.5) / 256.0 - dy;
        const double d = ex * ex + ey * ey;
        nearest = d < nearest ? d : nearest;
    };
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            visit(i, j);
        }
    }
    // A point two cells away lies at least this far off; only when the nearest found so far is
    // farther can the outer ring hold a nearer one.
    const double ring = std::min(std::min(dx + 1, 2 - dx), std::min(dy + 1, 2 - dy));
    // ring is a distance, so it is squared here to compare with the squared nearest.
    if (nearest > ring * ring) {
        for (int j = -2; j <= 2; ++j) {
            for (int i = -2; i <= 2; ++i) {
                // Only the 16 border cells of the 5 x 5 block are visited, since the inner nine
                // were already searched.
                if (i == -2 || i == 2 || j == -2 || j == 2) {
                    visit(i, j);
                }
            }
        }
    }
    return std::sqrt(nearest);
}

// When weights is given, it must hold at least params.octaves entries. Example: gain 0.5 and three
// octaves give weights 1, 0.5 and 0.25, and the sum is divided by 1.75.
double FractalSum(const TPerlinNoise& noise, const TFractalParams& params, double x, double y,
                  double z, const double* weights) {
    double sum = 0;
    double total = 0;
    double amplitude = 1;
    double scale = 1;
    for (std::int32_t i = 0; i < params.octaves; ++i) {
        const double weight = weights != nullptr ? amplitude * weights[i] : amplitude;
        // An octave with a weight of 0 or below skips its noise call; a gain of 0 leaves only the
        // first octave.
        if (weight > 0) {
            const double n = noise.Noise(x * scale, y * scale, z * scale);
            double value = n;
            if (params.fractal == TFractal::Ridged) {
                // Ridged: n = 0 gives 1, and |n| = 1 gives -1.
                const double r = 1 - std::fabs(n);
                value = 2 * r * r - 1;
            } else if (params.fractal == TFractal::Billow) {
                // Billow: n = 0 gives -1, and |n| = 1 gives 1.
                value = 2 * std::fabs(n) - 1;
            }
            sum += weight * value;
            total += weight;
        }
        amplitude *= params.gain;
        scale *= params.lacunarity;
    }
    // With no positive weight, for example when octaves is 0 or below, the result is 0.
    return total > 0 ? sum / total : 0.0;
}

}  // namespace orvel
