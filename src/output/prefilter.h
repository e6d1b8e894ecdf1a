// Prefiltered cube maps for image-based lighting: the sky convolved with the GGX (Trowbridge-
// Reitz) lobe of a level's roughness, or with the clamped cosine (irradiance / pi). The sky is
// read from a float source cube and its box-filtered mip chain; every texel is an importance-
// sampled sum over a fixed Hammersley set, each sample read from the source level whose texels
// match its solid angle, so texels are independent and the same at every thread count.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "imagefile/cube_file.h"
#include "math/vector.h"
#include "threads/thread_pool.h"

namespace orvel {

enum class TPrefilter : std::int32_t { pfNone = 0, pfGgx = 1, pfLambert = 2 };

// The sky as float RGB, level 0 the rendered faces, each next level the mean of 2 x 2 texels.
struct TPrefilterSource {
    std::int32_t size = 0;  // level 0's face size
    // Per level: six faces of s x s texels, RGB, faces in order, rows top to bottom, then one
    // float more, so that a texel's colour may be loaded as four floats at once.
    std::vector<std::vector<float>> levels;
};

// From six square faces of one size (any pixel format); directions as math/cube_faces.h gives.
TPrefilterSource BuildFilterSource(const TCubeFaces& faces);

// The perceptual roughness level m of `levels` holds: m / (levels - 1) (0 for a single level).
double LevelRoughness(std::int32_t level, std::int32_t levels);

// The prefiltered RGB along the unit direction `n`: GGX of perceptual roughness r (alpha = r^2,
// n = v = r), or the cosine-weighted mean (irradiance / pi) for pfLambert. `samples` Hammersley
// points.
void PrefilterTexel(const TPrefilterSource& source, TPrefilter kind, double roughness,
                    std::int32_t samples, const double (&n)[3], double (&rgb)[3]);

// The samples of one filter, in the frame of the texel (n along the third axis), made once per
// level and read by every texel: the light direction in float, its weight (the weights sum to
// 1), and the source level it is read from, split into a whole level and the share of the next.
struct TKernelTap {
    float l[3] = {0, 0, 1};
    float weight = 0;
    std::int32_t level = 0;
    float upper = 0;  // the share of level + 1; 0 when `level` alone is read
};
struct TPrefilterKernel {
    std::vector<TKernelTap> taps;
};
TPrefilterKernel MakePrefilterKernel(const TPrefilterSource& source, TPrefilter kind,
                                     double roughness, std::int32_t samples);
void ApplyPrefilterKernel(const TPrefilterSource& source, const TPrefilterKernel& kernel,
                          const double (&n)[3], double (&rgb)[3]);

// Several texels through one kernel, each with the same result, bit for bit, as
// ApplyPrefilterKernel's, in a fraction of the time: the work of a tap that does not depend on
// what the texel reads is done for PrefilterLanes texels at once. Any number of texels, in any
// directions; neighbours (a run of one row) read the same source texels and share the cache.
constexpr std::size_t PrefilterLanes = 8;
struct TTexelDirection {
    double n[3];  // unit
};
struct TTexelColor {
    double rgb[3];
};
// Processors without AVX2 take the texels in runs of four; `runs_of_four` takes that path on
// every processor, so that it is tested where eight lanes exist too.
void ApplyPrefilterKernels(const TPrefilterSource& source, const TPrefilterKernel& kernel,
                           std::span<const TTexelDirection> directions,
                           std::span<TTexelColor> colors, bool runs_of_four = false);

// The direction of texel (x, y) of `face` in a face of `size` texels, normalised in double.
void CubeTexelDirection(std::int32_t face, std::int32_t x, std::int32_t y, std::int32_t size,
                        double (&n)[3]);

}  // namespace orvel

namespace orvel {

// Texels of one face in a progress step: its rows, or runs of fewer texels in a face with fewer
// than PrefilterFaceSteps rows, so that six faces fill a 64-mark bar mark by mark down to 4 x 4
// texels a face (a smaller face has fewer texels than that in all).
constexpr std::int32_t PrefilterFaceSteps = 11;

// Fills every texel of `image` (a square face of `face`, any pixel format, pixels allocated)
// with PrefilterTexel, alpha 1, rows shared among the calling thread and the pool's workers.
// `progress`, when given, is called on the calling thread with the part of the face done, in
// increasing order and the same at every thread count, after each step; the last call passes 1.
void PrefilterFace(const TPrefilterSource& source, TPrefilter kind, double roughness,
                   std::int32_t samples, std::int32_t face, TThreadPool& pool, TImageData& image,
                   const std::function<void(float)>& progress = {});

}  // namespace orvel
