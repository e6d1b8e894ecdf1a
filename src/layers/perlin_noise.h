// Seeded three-dimensional gradient noise and the fractal sums built on it, shared by the noise
// and cloud layers. The noise is the improved gradient noise Perlin published in 2002 ("Improving
// Noise", SIGGRAPH 2002): a quintic fade and twelve edge gradients picked through a permutation
// of 0 .. 255. Written here rather than taken from a library because it is forty lines, and the
// layers need its exact reference form (seed 0 reproduces the published values) evaluated in
// double, identically on every machine.
#pragma once

#include <array>
#include <cstdint>

namespace orvel {

// The permutation's generator for seeds other than 0: SplitMix64 (Steele, Lea and Flood, 2014)
// started at the seed, one 64-bit draw per step of a Fisher-Yates shuffle of the reference
// permutation from its last entry down, the entry swapped with draw mod (i + 1).
std::uint64_t SplitMix64(std::uint64_t& state);

class TPerlinNoise {
public:
    // Seed 0 keeps the reference permutation.
    explicit TPerlinNoise(std::uint64_t seed = 0);

    // The noise at a point, in about -1 .. 1; 0 at every lattice point.
    double Noise(double x, double y, double z) const;

    // Cellular (Worley) noise on a plane: the distance from (x, y) to the nearest of one feature
    // point per unit cell, placed in its cell by the permutation (so the seed moves them too).
    // 0 at a feature point, below about 1.1 everywhere.
    double Cellular(double x, double y) const;

private:
    std::array<std::uint8_t, 512> p_{};  // the permutation, repeated once so p[p[x] + y] stays in
};

enum class TFractal : std::uint8_t { Fbm = 0, Ridged = 1, Billow = 2 };

// A fractal sum of octaves: octave i samples the noise at the point times lacunarity^i, weighted
// by gain^i. Each octave contributes a value in about -1 .. 1: the noise itself (fbm), 1 - 2|n|
// squared and moved back to -1 .. 1 (ridged), or 2|n| - 1 (billow).
struct TFractalParams {
    TFractal fractal = TFractal::Fbm;
    std::int32_t octaves = 6;  // 1 .. 16
    double lacunarity = 2;
    double gain = 0.5;
};

// The sum divided by the sum of the weights that took part, so about -1 .. 1. `weights`, when
// given, scales octave i's weight by weights[i] (0 leaves the octave out, which spares its noise).
double FractalSum(const TPerlinNoise& noise, const TFractalParams& params, double x, double y,
                  double z, const double* weights = nullptr);

}  // namespace orvel
