/*
 * Turns each viewing direction into a colour from fractal gradient noise. Construct reads the
 * layer's keys into the members and seeds two noise permutations from one seed. Value puts the
 * direction on the unit sphere, scales it by the frequency and shifts it by the offset. When warp
 * is set, it then displaces that point by three low-octave fBm samples of the second noise, and
 * shapes the fractal sum into 0 .. 1. OwnColor maps that value through the ramp; Sample blends it
 * with the next layer, and OwnColors fills an array.
 */
#include "layers/noise_layer.h"

#include <cmath>

#include "app/orvel.h"

namespace orvel {

namespace {

// The warp's own noise is shifted by these (in lattice units) for its three components, so they
// are three unrelated fields; any values far from each other and off the lattice do.
constexpr double WarpShift[3][3] = {
    {17.31, 5.27, 41.79}, {-23.83, 61.13, 9.41}, {37.67, -13.29, -53.11}};
// The warp field's octaves: smooth displacements are enough to swirl the pattern.
constexpr std::int32_t WarpOctaves = 3;

}  // namespace

// Worked example: v = 0.2, contrast 2, threshold 0.5 gives s = 0.6, then 0.7, then (0.7 - 0.5) /
// 0.5 = 0.4.
double ShapeNoiseValue(double v, double contrast, double threshold) {
    double s = (v + 1) / 2;
    s = (s - 0.5) * contrast + 0.5;
    s = s < 0 ? 0.0 : s > 1 ? 1.0 : s;
    if (threshold > 0) {
        // A threshold of exactly 1 would divide by zero, so it keeps only s = 1 as 1 and sends
        // everything else to 0.
        s = s < threshold ? 0.0 : threshold < 1 ? (s - threshold) / (1 - threshold) : 1.0;
    }
    return s;
}

TNoiseLayer::TNoiseLayer(std::string name_, TOrvel& orvel_)
    : TAbstractLayer(std::move(name_), orvel_) {}

void TNoiseLayer::Construct() {
    orvel.OutStr("  Noise.");
    ParseOpacityDefinition();
    const TSectionReader keys(orvel, name);
    const std::uint64_t seed = ReadSeedKey(keys, "0 (the reference permutation)");
    noise_ = TPerlinNoise(seed);
    // The warp field's permutation follows from the seed, so one seed fixes the whole pattern.
    warp_noise_ = TPerlinNoise(seed + 0x100000000ULL);

    frequency_ = keys.Number("frequency", 4, "4", {1e-6, 1e6});
    fractal_.fractal =
        static_cast<TFractal>(keys.Keyword("fractal", {"fbm", "ridged", "billow"}, 0, "fbm"));
    const double octaves = keys.Number("octaves", 6, "6", {1, 16});
    // The range check allows 1 .. 16 but passes fractions such as 6.5, which would be silently
    // truncated.
    if (octaves != std::floor(octaves)) {
        orvel.Die(keys.Where("octaves") + " must be a whole number!");
    }
    fractal_.octaves = static_cast<std::int32_t>(octaves);
    fractal_.lacunarity = keys.Number("lacunarity", 2, "2", {1, 16});
    fractal_.gain = keys.Number("gain", 0.5, "0.5", {0, 1});
    warp_ = keys.Number("warp", 0, "0 (no domain warping)", {0, 1e3});
    const std::vector<double> offset =
        keys.NumberList("offset", 3, {0, 0, 0}, "0, 0, 0", {-1e9, 1e9});
    for (int i = 0; i < 3; ++i) {
        offset_[i] = offset[static_cast<std::size_t>(i)];
    }
    contrast_ = keys.Number("contrast", 1, "1", {0, 1e3});
    threshold_ = keys.Number("threshold", 0, "0", {0, 1});
    TRampStop black;
    black.position = 0;
    black.color.A = 1;
    TRampStop white;
    white.position = 1;
    white.color.R = white.color.G = white.color.B = white.color.A = 1;
    // Without a ramp key, 0 maps to opaque black and 1 to opaque white.
    ramp_ = ReadRampKey(keys, "ramp", {black, white}, "0: 0, 0, 0; 1: 1, 1, 1");
}

double TNoiseLayer::Value(const TVector3f& vector) const {
    const auto vx = static_cast<double>(vector.x);
    const auto vy = static_cast<double>(vector.y);
    const auto vz = static_cast<double>(vector.z);
    const double length = std::sqrt(vx * vx + vy * vy + vz * vz);
    // Written as !(length > 0) so that a NaN length also returns 0 instead of dividing.
    if (!(length > 0) || !std::isfinite(length)) {
        return 0;
    }
    double p[3] = {vx / length * frequency_ + offset_[0], vy / length * frequency_ + offset_[1],
                   vz / length * frequency_ + offset_[2]};
    if (warp_ > 0) {
        TFractalParams warp_params = fractal_;
        warp_params.fractal = TFractal::Fbm;
        // Warping always uses fBm with at most 3 octaves, so ridged or billow patterns are still
        // swirled by a smooth field.
        warp_params.octaves = fractal_.octaves < WarpOctaves ? fractal_.octaves : WarpOctaves;
        double shift[3];
        for (int i = 0; i < 3; ++i) {
            // All three components sample the unshifted p; applying them in a second loop keeps
            // one shift from feeding the next.
            shift[i] = warp_ * FractalSum(warp_noise_, warp_params, p[0] + WarpShift[i][0],
                                          p[1] + WarpShift[i][1], p[2] + WarpShift[i][2]);
        }
        for (int i = 0; i < 3; ++i) {
            p[i] += shift[i];
        }
    }
    return ShapeNoiseValue(FractalSum(noise_, fractal_, p[0], p[1], p[2]), contrast_, threshold_);
}

TColorFPRec TNoiseLayer::OwnColor(const TVector3f& vector) const {
    return RampColor(ramp_, Value(vector));
}

bool TNoiseLayer::Sample(PLayer next, const TVector3f& vector, TColorFPRec& Color) const {
    return SampleNextAndBlend(OwnColor(vector), next, vector, Color);
}

void TNoiseLayer::OwnColors(const TVector3f* vectors, std::int32_t count,
                            TColorFPRec* colors) const {
    for (std::int32_t i = 0; i < count; ++i) {
        colors[i] = OwnColor(vectors[i]);
    }
}

}  // namespace orvel
