#include "output/prefilter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "math/cube_faces.h"
#include "output/row_schedule.h"

namespace orvel {

namespace {

// i / 2^32 with the bits of i mirrored: the second coordinate of the Hammersley set.
double RadicalInverse(std::uint32_t i) {
    i = (i << 16) | (i >> 16);
    i = ((i & 0x55555555u) << 1) | ((i & 0xaaaaaaaau) >> 1);
    i = ((i & 0x33333333u) << 2) | ((i & 0xccccccccu) >> 2);
    i = ((i & 0x0f0f0f0fu) << 4) | ((i & 0xf0f0f0f0u) >> 4);
    i = ((i & 0x00ff00ffu) << 8) | ((i & 0xff00ff00u) >> 8);
    return static_cast<double>(i) / 4294967296.0;
}

typedef float TFloats4 __attribute__((vector_size(16)));

// Four floats from anywhere: a texel's R, G, B and one float past it (the next texel's R, or
// the padding after a level's last texel), which the sums carry along and nobody reads.
TFloats4 LoadTexel(const float* p) {
    TFloats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One source level as the texel loop reads it.
struct TLevelView {
    const float* texels = nullptr;
    std::int32_t size = 1;
    float half = 0.5f;  // size / 2: face coordinate a in [-1, 1] to texel position a * half +
                        // half - 0.5, texel centres at (i + 0.5) / size
    float last = 0;     // size - 1, the last texel position
};

// Bilinear within one face, clamped at the face's edges.
TFloats4 ReadLevel(const TLevelView& level, std::int32_t face, float a, float b) {
    const float offset = level.half - 0.5f;
    const float u = std::clamp(a * level.half + offset, 0.0f, level.last);
    const float v = std::clamp(b * level.half + offset, 0.0f, level.last);
    const auto x0 = static_cast<std::int32_t>(u), y0 = static_cast<std::int32_t>(v);
    const std::int32_t s = level.size;
    // Steps to the right and lower neighbours, none on the last column or row.
    const std::ptrdiff_t right = x0 < s - 1 ? 3 : 0;
    const std::ptrdiff_t down = y0 < s - 1 ? static_cast<std::ptrdiff_t>(s) * 3 : 0;
    const float fx = u - static_cast<float>(x0), fy = v - static_cast<float>(y0);
    const float* p = level.texels + ((static_cast<std::ptrdiff_t>(face) * s + y0) * s + x0) *
                                        static_cast<std::ptrdiff_t>(3);
    const TFloats4 top = LoadTexel(p) * (1 - fx) + LoadTexel(p + right) * fx;
    const TFloats4 bottom = LoadTexel(p + down) * (1 - fx) + LoadTexel(p + down + right) * fx;
    return top * (1 - fy) + bottom * fy;
}

// The face of a direction (not necessarily unit) and its coordinates in [-1, 1] there, as
// math/cube_faces.h's CubeFaceOf gives them, in float.
void FaceOf(float x, float y, float z, std::int32_t& face, float& a, float& b) {
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    if (ax >= ay && ax >= az) {
        const float m = 1 / (ax > 0 ? ax : 1);
        face = x >= 0 ? 0 : 1;
        a = (x >= 0 ? -z : z) * m;
        b = -y * m;
    } else if (ay >= az) {
        const float m = 1 / ay;
        face = y >= 0 ? 2 : 3;
        a = x * m;
        b = (y >= 0 ? z : -z) * m;
    } else {
        const float m = 1 / az;
        face = z >= 0 ? 4 : 5;
        a = (z >= 0 ? x : -x) * m;
        b = -y * m;
    }
}

}  // namespace

TPrefilterSource BuildFilterSource(const TCubeFaces& faces) {
    TPrefilterSource source;
    const std::int32_t n = faces[0].Width;
    source.size = n;
    // One float past the last texel: see LoadTexel.
    std::vector<float> level(static_cast<std::size_t>(6) * static_cast<std::size_t>(n) *
                                 static_cast<std::size_t>(n) * 3 +
                             1);
    for (std::int32_t face = 0; face < 6; ++face) {
        for (std::int32_t y = 0; y < n; ++y) {
            for (std::int32_t x = 0; x < n; ++x) {
                const TColorFPRec c = GetPixelFP(faces[static_cast<std::size_t>(face)], x, y);
                const std::size_t i =
                    ((static_cast<std::size_t>(face) * n + static_cast<std::size_t>(y)) * n +
                     static_cast<std::size_t>(x)) *
                    3;
                level[i] = c.R;
                level[i + 1] = c.G;
                level[i + 2] = c.B;
            }
        }
    }
    source.levels.push_back(std::move(level));
    for (std::int32_t s = n / 2; s >= 1; s /= 2) {
        const std::vector<float>& fine = source.levels.back();
        const std::size_t fs = static_cast<std::size_t>(s) * 2;
        std::vector<float> coarse(static_cast<std::size_t>(6) * static_cast<std::size_t>(s) *
                                      static_cast<std::size_t>(s) * 3 +
                                  1);
        for (std::size_t face = 0; face < 6; ++face) {
            for (std::size_t y = 0; y < static_cast<std::size_t>(s); ++y) {
                for (std::size_t x = 0; x < static_cast<std::size_t>(s); ++x) {
                    for (std::size_t c = 0; c < 3; ++c) {
                        const auto f = [&](std::size_t fx, std::size_t fy) {
                            return fine[((face * fs + fy) * fs + fx) * 3 + c];
                        };
                        coarse[((face * static_cast<std::size_t>(s) + y) * s + x) * 3 + c] =
                            (f(2 * x, 2 * y) + f(2 * x + 1, 2 * y) + f(2 * x, 2 * y + 1) +
                             f(2 * x + 1, 2 * y + 1)) /
                            4;
                    }
                }
            }
        }
        source.levels.push_back(std::move(coarse));
    }
    return source;
}

double LevelRoughness(std::int32_t level, std::int32_t levels) {
    return levels > 1 ? static_cast<double>(level) / (levels - 1) : 0.0;
}

void CubeTexelDirection(std::int32_t face, std::int32_t x, std::int32_t y, std::int32_t size,
                        double (&n)[3]) {
    const double a = 2 * (x + 0.5) / size - 1;
    const double b = 2 * (y + 0.5) / size - 1;
    const TVector3f d = CubeFaceDirection(face, a, b);
    const double dx = static_cast<double>(d.x), dy = static_cast<double>(d.y),
                 dz = static_cast<double>(d.z);
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    n[0] = dx / length;
    n[1] = dy / length;
    n[2] = dz / length;
}

TPrefilterKernel MakePrefilterKernel(const TPrefilterSource& source, TPrefilter kind,
                                     double roughness, std::int32_t samples) {
    TPrefilterKernel kernel;
    const double alpha = roughness * roughness;
    const double alpha2 = alpha * alpha;
    // The solid angle of one texel of the source's level 0, averaged over the sphere.
    const double texel_angle = 4 * Pi / (6.0 * source.size * source.size);
    const auto top = static_cast<double>(source.levels.size() - 1);
    double total = 0;
    for (std::int32_t i = 0; i < samples; ++i) {
        const double u1 = (i + 0.5) / samples;
        const double u2 = RadicalInverse(static_cast<std::uint32_t>(i));
        const double phi = 2 * Pi * u1;
        double l[3] = {0, 0, 1};
        double weight = 0;
        double pdf = 0;
        if (kind == TPrefilter::pfLambert) {
            // Cosine-weighted directions: the plain mean of the samples is irradiance / pi.
            const double cos_theta = std::sqrt(1 - u2);
            const double sin_theta = std::sqrt(u2);
            l[0] = sin_theta * std::cos(phi);
            l[1] = sin_theta * std::sin(phi);
            l[2] = cos_theta;
            pdf = cos_theta / Pi;
            weight = 1;
        } else {
            // Half vectors by the GGX distribution; the light direction is n mirrored about h.
            const double cos_h = std::sqrt((1 - u2) / (1 + (alpha2 - 1) * u2));
            const double sin_h = std::sqrt(1 - cos_h * cos_h);
            const double cos_l = 2 * cos_h * cos_h - 1;
            if (cos_l <= 0) {
                continue;
            }
            l[0] = 2 * cos_h * sin_h * std::cos(phi);
            l[1] = 2 * cos_h * sin_h * std::sin(phi);
            l[2] = cos_l;
            const double q = cos_h * cos_h * (alpha2 - 1) + 1;
            const double distribution = alpha2 / (Pi * q * q);
            // With n = v, the pdf of the light direction is D(h) / 4.
            pdf = distribution / 4;
            weight = cos_l;
        }
        double lod = top;
        if (pdf > 0) {
            const double sample_angle = 1 / (samples * pdf);
            lod = sample_angle > texel_angle ? 0.5 * std::log2(sample_angle / texel_angle) : 0.0;
        }
        lod = std::clamp(lod, 0.0, top);
        TKernelTap tap;
        for (std::size_t c = 0; c < 3; ++c) {
            tap.l[c] = static_cast<float>(l[c]);
        }
        tap.weight = static_cast<float>(weight);
        tap.level = static_cast<std::int32_t>(lod);
        tap.upper = static_cast<float>(lod - tap.level);
        total += weight;
        kernel.taps.push_back(tap);
    }
    // Weights that sum to 1 leave the texel loop a plain sum.
    for (TKernelTap& tap : kernel.taps) {
        tap.weight = static_cast<float>(static_cast<double>(tap.weight) / total);
    }
    // The taps in the order the texel loop reads them best: those of one level before those
    // blending two, each group by level. In the order of the sample set, whether a tap blends two
    // levels, and which, changes from tap to tap without a pattern the processor can follow;
    // sorted, the branch and the level change a few times per texel. Only the order of the sum
    // changes, which moves a texel by a few units in the last place of float.
    std::stable_sort(kernel.taps.begin(), kernel.taps.end(),
                     [](const TKernelTap& p, const TKernelTap& q) {
                         const bool p_blends = p.upper > 0, q_blends = q.upper > 0;
                         return p_blends != q_blends ? q_blends : p.level < q.level;
                     });
    return kernel;
}

namespace {

// The texel's frame in float: t and b perpendicular to n and to each other.
struct TTexelFrame {
    float t[3], b[3], n[3];
};

TTexelFrame MakeTexelFrame(const double (&n)[3]) {
    const double up[3] = {std::fabs(n[2]) < 0.999 ? 0.0 : 1.0, 0.0,
                          std::fabs(n[2]) < 0.999 ? 1.0 : 0.0};
    double t[3] = {up[1] * n[2] - up[2] * n[1], up[2] * n[0] - up[0] * n[2],
                   up[0] * n[1] - up[1] * n[0]};
    const double tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (double& v : t) {
        v /= tl;
    }
    const double b[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2],
                         n[0] * t[1] - n[1] * t[0]};
    TTexelFrame f;
    for (std::size_t i = 0; i < 3; ++i) {
        f.t[i] = static_cast<float>(t[i]);
        f.b[i] = static_cast<float>(b[i]);
        f.n[i] = static_cast<float>(n[i]);
    }
    return f;
}

// At most 32 levels: a face of 2^31 texels is far beyond any size a definition may ask for.
constexpr std::size_t MaxViews = 32;

std::size_t MakeLevelViews(const TPrefilterSource& source, TLevelView (&views)[MaxViews]) {
    const std::size_t count = std::min(source.levels.size(), MaxViews);
    for (std::size_t m = 0; m < count; ++m) {
        views[m].texels = source.levels[m].data();
        views[m].size = std::max(1, source.size >> m);
        views[m].half = static_cast<float>(views[m].size) / 2;
        views[m].last = static_cast<float>(views[m].size - 1);
    }
    return count;
}

}  // namespace

void ApplyPrefilterKernel(const TPrefilterSource& source, const TPrefilterKernel& kernel,
                          const double (&n)[3], double (&rgb)[3]) {
    const TTexelFrame f = MakeTexelFrame(n);
    TLevelView views[MaxViews];
    MakeLevelViews(source, views);
    TFloats4 sum = {0, 0, 0, 0};
    for (const TKernelTap& k : kernel.taps) {
        const float x = f.t[0] * k.l[0] + f.b[0] * k.l[1] + f.n[0] * k.l[2];
        const float y = f.t[1] * k.l[0] + f.b[1] * k.l[1] + f.n[1] * k.l[2];
        const float z = f.t[2] * k.l[0] + f.b[2] * k.l[1] + f.n[2] * k.l[2];
        std::int32_t face = 0;
        float a = 0, c = 0;
        FaceOf(x, y, z, face, a, c);
        TFloats4 color = ReadLevel(views[k.level], face, a, c);
        if (k.upper > 0) {
            color = color * (1 - k.upper) + ReadLevel(views[k.level + 1], face, a, c) * k.upper;
        }
        sum += color * k.weight;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        rgb[i] = static_cast<double>(sum[i]);
    }
}

namespace {

// `Lanes` texels through one kernel. Each tap's direction, face, face coordinates and texel
// positions are worked out for all texels side by side, in the same operations, in the same
// order, as ApplyPrefilterKernel's (so the same floats); the texels are then read and summed
// one texel after the other. Inlined into each processor-specific caller below.
template <std::size_t Lanes>
struct TLaneTypes;
template <>
struct TLaneTypes<4> {
    typedef float TFloats __attribute__((vector_size(16)));
    typedef std::int32_t TInts __attribute__((vector_size(16)));
};
template <>
struct TLaneTypes<8> {
    typedef float TFloats __attribute__((vector_size(32)));
    typedef std::int32_t TInts __attribute__((vector_size(32)));
};

template <std::size_t Lanes>
struct TLaneKernel {
    using TLaneFloats = typename TLaneTypes<Lanes>::TFloats;
    using TLaneInts = typename TLaneTypes<Lanes>::TInts;

    // Where the lanes read one level: the first texel of each lane's 2 x 2 (in floats from the
    // level's start), the steps to its right and lower neighbours, and the bilinear weights.
    struct TPositions {
        TLaneInts first, right, down, diagonal;
        TLaneFloats fx, gx, fy, gy;  // gx = 1 - fx, gy = 1 - fy
    };

    // ReadLevel's positions for every lane; the offsets fit 32 bits (see
    // ApplyPrefilterKernels).
    [[gnu::always_inline]] static TPositions Positions(const TLevelView& level,
                                                       const TLaneInts& face, const TLaneFloats& a,
                                                       const TLaneFloats& c) {
        const TLaneFloats zero = {};
        const TLaneInts none = {};
        const float offset = level.half - 0.5f;
        TLaneFloats u = a * level.half + offset;
        TLaneFloats v = c * level.half + offset;
        u = u < 0 ? zero : u;
        u = level.last < u ? zero + level.last : u;
        v = v < 0 ? zero : v;
        v = level.last < v ? zero + level.last : v;
        const TLaneInts x0 = __builtin_convertvector(u, TLaneInts);
        const TLaneInts y0 = __builtin_convertvector(v, TLaneInts);
        const std::int32_t s = level.size;
        TPositions p;
        p.fx = u - __builtin_convertvector(x0, TLaneFloats);
        p.fy = v - __builtin_convertvector(y0, TLaneFloats);
        p.gx = 1 - p.fx;
        p.gy = 1 - p.fy;
        p.first = ((face * s + y0) * s + x0) * 3;
        p.right = x0 < s - 1 ? none + 3 : none;
        p.down = y0 < s - 1 ? none + s * 3 : none;
        p.diagonal = p.down + p.right;
        return p;
    }

    // ReadLevel for lane i.
    [[gnu::always_inline]] static TFloats4 Read(const float* texels, const TPositions& p,
                                                std::size_t i) {
        const float* q = texels + p.first[i];
        const TFloats4 top = LoadTexel(q) * p.gx[i] + LoadTexel(q + p.right[i]) * p.fx[i];
        const TFloats4 bottom =
            LoadTexel(q + p.down[i]) * p.gx[i] + LoadTexel(q + p.diagonal[i]) * p.fx[i];
        return top * p.gy[i] + bottom * p.fy[i];
    }

    [[gnu::always_inline]] static void Apply(const TLevelView* views,
                                             const TPrefilterKernel& kernel,
                                             const TTexelFrame* frames, TFloats4* sums) {
        TLaneFloats t[3], b[3], n[3];
        for (std::size_t i = 0; i < Lanes; ++i) {
            for (std::size_t c = 0; c < 3; ++c) {
                t[c][i] = frames[i].t[c];
                b[c][i] = frames[i].b[c];
                n[c][i] = frames[i].n[c];
            }
        }
        TFloats4 sum[Lanes];
        for (TFloats4& s : sum) {
            s = TFloats4{0, 0, 0, 0};
        }
        const TLaneFloats zero = {};
        const TLaneFloats one = zero + 1;
        const TLaneInts none = {};
        for (const TKernelTap& k : kernel.taps) {
            const TLaneFloats x = t[0] * k.l[0] + b[0] * k.l[1] + n[0] * k.l[2];
            const TLaneFloats y = t[1] * k.l[0] + b[1] * k.l[1] + n[1] * k.l[2];
            const TLaneFloats z = t[2] * k.l[0] + b[2] * k.l[1] + n[2] * k.l[2];
            // FaceOf's choices as masks.
            const TLaneFloats ax = x < 0 ? -x : x, ay = y < 0 ? -y : y, az = z < 0 ? -z : z;
            const TLaneInts on_x = (ax >= ay) & (ax >= az);
            const TLaneInts on_y = ~on_x & (ay >= az);
            const TLaneFloats across = on_x ? (ax > 0 ? ax : one) : on_y ? ay : az;
            const TLaneFloats m = one / across;
            const TLaneInts face = on_x   ? (x >= 0 ? none : none + 1)
                                   : on_y ? (y >= 0 ? none + 2 : none + 3)
                                          : (z >= 0 ? none + 4 : none + 5);
            const TLaneFloats a = (on_x ? (x >= 0 ? -z : z) : on_y ? x : (z >= 0 ? x : -x)) * m;
            const TLaneFloats c = (on_x ? -y : on_y ? (y >= 0 ? z : -z) : -y) * m;
            const TLevelView& level = views[k.level];
            const TPositions p = Positions(level, face, a, c);
            if (k.upper > 0) {
                const TLevelView& next = views[k.level + 1];
                const TPositions q = Positions(next, face, a, c);
                const float lower = 1 - k.upper;
#pragma GCC unroll 8
                for (std::size_t i = 0; i < Lanes; ++i) {
                    const TFloats4 color =
                        Read(level.texels, p, i) * lower + Read(next.texels, q, i) * k.upper;
                    sum[i] += color * k.weight;
                }
            } else {
#pragma GCC unroll 8
                for (std::size_t i = 0; i < Lanes; ++i) {
                    sum[i] += Read(level.texels, p, i) * k.weight;
                }
            }
        }
        for (std::size_t i = 0; i < Lanes; ++i) {
            sums[i] = sum[i];
        }
    }
};

// PrefilterLanes texels in eight-lane vectors where the processor has them, otherwise in two
// runs of four: narrower units split an eight-lane vector's selections lane by lane.
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) void ApplyKernelLanes8(const TLevelView* views,
                                                       const TPrefilterKernel& kernel,
                                                       const TTexelFrame* frames, TFloats4* sums) {
    TLaneKernel<8>::Apply(views, kernel, frames, sums);
}
#endif

void ApplyKernelLanes(const TLevelView* views, const TPrefilterKernel& kernel,
                      const TTexelFrame* frames, TFloats4* sums, bool runs_of_four) {
    static_assert(PrefilterLanes == 8);
#if defined(__GNUC__) && defined(__x86_64__)
    if (!runs_of_four && __builtin_cpu_supports("avx2")) {
        ApplyKernelLanes8(views, kernel, frames, sums);
        return;
    }
#endif
    TLaneKernel<4>::Apply(views, kernel, frames, sums);
    TLaneKernel<4>::Apply(views, kernel, frames + 4, sums + 4);
}

}  // namespace

void ApplyPrefilterKernels(const TPrefilterSource& source, const TPrefilterKernel& kernel,
                           std::span<const TTexelDirection> directions,
                           std::span<TTexelColor> colors, bool runs_of_four) {
    // The lanes keep a texel's place in 32 bits; a source too large for that (far beyond any
    // face size a definition may ask for) takes the single-texel path.
    if (static_cast<double>(source.size) * source.size * 18 >= 0x1p31) {
        for (std::size_t i = 0; i < directions.size(); ++i) {
            ApplyPrefilterKernel(source, kernel, directions[i].n, colors[i].rgb);
        }
        return;
    }
    TLevelView views[MaxViews];
    MakeLevelViews(source, views);
    for (std::size_t first = 0; first < directions.size(); first += PrefilterLanes) {
        const std::size_t count = std::min(PrefilterLanes, directions.size() - first);
        // A short run fills its spare lanes with its last texel.
        TTexelFrame frames[PrefilterLanes];
        for (std::size_t i = 0; i < PrefilterLanes; ++i) {
            frames[i] = MakeTexelFrame(directions[first + std::min(i, count - 1)].n);
        }
        TFloats4 sums[PrefilterLanes];
        ApplyKernelLanes(views, kernel, frames, sums, runs_of_four);
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t c = 0; c < 3; ++c) {
                colors[first + i].rgb[c] = static_cast<double>(sums[i][c]);
            }
        }
    }
}

void PrefilterTexel(const TPrefilterSource& source, TPrefilter kind, double roughness,
                    std::int32_t samples, const double (&n)[3], double (&rgb)[3]) {
    ApplyPrefilterKernel(source, MakePrefilterKernel(source, kind, roughness, samples), n, rgb);
}

}  // namespace orvel

namespace orvel {

void PrefilterFace(const TPrefilterSource& source, TPrefilter kind, double roughness,
                   std::int32_t samples, std::int32_t face, TThreadPool& pool, TImageData& image,
                   const std::function<void(float)>& progress) {
    const std::int32_t size = image.Width;
    // Each texel depends only on its own direction: any thread may take any step. A step is a
    // run of texels in row order, a whole row once the face has enough rows.
    const TPrefilterKernel kernel = MakePrefilterKernel(source, kind, roughness, samples);
    const std::int64_t texels = static_cast<std::int64_t>(size) * size;
    const auto steps = static_cast<std::int32_t>(
        std::min<std::int64_t>(texels, std::max(size, PrefilterFaceSteps)));
    const auto first_texel = [&](std::int32_t step) { return texels * step / steps; };
    RenderRows(
        steps, pool,
        [&](std::int32_t step) {
            // The step's texels go through the kernel a batch at a time.
            TTexelDirection directions[PrefilterLanes];
            TTexelColor colors[PrefilterLanes];
            const std::int64_t end = first_texel(step + 1);
            for (std::int64_t first = first_texel(step); first < end;
                 first += static_cast<std::int64_t>(PrefilterLanes)) {
                const auto count = static_cast<std::size_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(PrefilterLanes), end - first));
                for (std::size_t j = 0; j < count; ++j) {
                    const std::int64_t i = first + static_cast<std::int64_t>(j);
                    CubeTexelDirection(face, static_cast<std::int32_t>(i % size),
                                       static_cast<std::int32_t>(i / size), size, directions[j].n);
                }
                ApplyPrefilterKernels(source, kernel, std::span(directions, count),
                                      std::span(colors, count));
                for (std::size_t j = 0; j < count; ++j) {
                    const std::int64_t i = first + static_cast<std::int64_t>(j);
                    const double(&rgb)[3] = colors[j].rgb;
                    SetPixelFP(image, static_cast<std::int32_t>(i % size),
                               static_cast<std::int32_t>(i / size),
                               TColorFPRec{.B = static_cast<float>(rgb[2]),
                                           .G = static_cast<float>(rgb[1]),
                                           .R = static_cast<float>(rgb[0]),
                                           .A = 1});
                }
            }
        },
        [&](std::int32_t step) {
            if (progress) {
                progress(static_cast<float>(static_cast<double>(step + 1) / steps));
            }
        });
}

}  // namespace orvel
