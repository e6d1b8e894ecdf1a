#include "output/prefilter.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "math/cube_faces.h"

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

// Bilinear within one face of level `level`, texel centres at (i + 0.5) / s; clamped at the
// face's edges.
void ReadLevel(const TFilterSource& source, std::int32_t level, std::int32_t face, double a,
               double b, double (&rgb)[3]) {
    const std::int32_t s = std::max(1, source.size >> level);
    const std::vector<float>& texels = source.levels[static_cast<std::size_t>(level)];
    const double u = std::clamp((a + 1) / 2 * s - 0.5, 0.0, static_cast<double>(s - 1));
    const double v = std::clamp((b + 1) / 2 * s - 0.5, 0.0, static_cast<double>(s - 1));
    const auto x0 = static_cast<std::int32_t>(u), y0 = static_cast<std::int32_t>(v);
    const std::int32_t x1 = std::min(x0 + 1, s - 1), y1 = std::min(y0 + 1, s - 1);
    const double fx = u - x0, fy = v - y0;
    const std::size_t base =
        static_cast<std::size_t>(face) * static_cast<std::size_t>(s) * static_cast<std::size_t>(s);
    const auto at = [&](std::int32_t x, std::int32_t y, std::size_t c) {
        return static_cast<double>(
            texels[(base + static_cast<std::size_t>(y) * static_cast<std::size_t>(s) +
                    static_cast<std::size_t>(x)) *
                       3 +
                   c]);
    };
    for (std::size_t c = 0; c < 3; ++c) {
        const double top = at(x0, y0, c) * (1 - fx) + at(x1, y0, c) * fx;
        const double bottom = at(x0, y1, c) * (1 - fx) + at(x1, y1, c) * fx;
        rgb[c] = top * (1 - fy) + bottom * fy;
    }
}

// The sky along `d` (not necessarily unit) at fractional source level `lod`.
void ReadSource(const TFilterSource& source, const double (&d)[3], double lod, double (&rgb)[3]) {
    std::int32_t face = 0;
    double a = 0, b = 0;
    CubeFaceOf(
        TVector3f{static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])},
        face, a, b);
    const auto top = static_cast<double>(source.levels.size() - 1);
    lod = std::clamp(lod, 0.0, top);
    const auto l0 = static_cast<std::int32_t>(lod);
    const double f = lod - l0;
    ReadLevel(source, l0, face, a, b, rgb);
    if (f > 0) {
        double upper[3];
        ReadLevel(source, l0 + 1, face, a, b, upper);
        for (std::size_t c = 0; c < 3; ++c) {
            rgb[c] = rgb[c] * (1 - f) + upper[c] * f;
        }
    }
}

}  // namespace

TFilterSource BuildFilterSource(const TCubeFaces& faces) {
    TFilterSource source;
    const std::int32_t n = faces[0].Width;
    source.size = n;
    std::vector<float> level(static_cast<std::size_t>(6) * static_cast<std::size_t>(n) *
                             static_cast<std::size_t>(n) * 3);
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
                                  static_cast<std::size_t>(s) * 3);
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

TPrefilterKernel MakePrefilterKernel(const TFilterSource& source, TPrefilter kind, double roughness,
                                     std::int32_t samples) {
    TPrefilterKernel kernel;
    const double alpha = roughness * roughness;
    const double alpha2 = alpha * alpha;
    // The solid angle of one texel of the source's level 0, averaged over the sphere.
    const double texel_angle = 4 * Pi / (6.0 * source.size * source.size);
    const auto top = static_cast<double>(source.levels.size() - 1);
    for (std::int32_t i = 0; i < samples; ++i) {
        const double u1 = (i + 0.5) / samples;
        const double u2 = RadicalInverse(static_cast<std::uint32_t>(i));
        const double phi = 2 * Pi * u1;
        TKernelSample k;
        double pdf = 0;
        if (kind == TPrefilter::pfLambert) {
            // Cosine-weighted directions: the plain mean of the samples is irradiance / pi.
            const double cos_theta = std::sqrt(1 - u2);
            const double sin_theta = std::sqrt(u2);
            k.l[0] = sin_theta * std::cos(phi);
            k.l[1] = sin_theta * std::sin(phi);
            k.l[2] = cos_theta;
            pdf = cos_theta / Pi;
            k.weight = 1;
        } else {
            // Half vectors by the GGX distribution; the light direction is n mirrored about h.
            const double cos_h = std::sqrt((1 - u2) / (1 + (alpha2 - 1) * u2));
            const double sin_h = std::sqrt(1 - cos_h * cos_h);
            const double cos_l = 2 * cos_h * cos_h - 1;
            if (cos_l <= 0) {
                continue;
            }
            k.l[0] = 2 * cos_h * sin_h * std::cos(phi);
            k.l[1] = 2 * cos_h * sin_h * std::sin(phi);
            k.l[2] = cos_l;
            const double q = cos_h * cos_h * (alpha2 - 1) + 1;
            const double distribution = alpha2 / (Pi * q * q);
            // With n = v, the pdf of the light direction is D(h) / 4.
            pdf = distribution / 4;
            k.weight = cos_l;
        }
        if (pdf > 0) {
            const double sample_angle = 1 / (samples * pdf);
            k.lod = sample_angle > texel_angle ? 0.5 * std::log2(sample_angle / texel_angle) : 0.0;
        } else {
            k.lod = top;
        }
        kernel.samples.push_back(k);
    }
    return kernel;
}

void ApplyPrefilterKernel(const TFilterSource& source, const TPrefilterKernel& kernel,
                          const double (&n)[3], double (&rgb)[3]) {
    // A frame about n: t and b perpendicular to it and to each other.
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
    double sum[3] = {0, 0, 0};
    double weight = 0;
    for (const TKernelSample& k : kernel.samples) {
        double d[3];
        for (std::size_t i = 0; i < 3; ++i) {
            d[i] = t[i] * k.l[0] + b[i] * k.l[1] + n[i] * k.l[2];
        }
        double c[3];
        ReadSource(source, d, k.lod, c);
        for (std::size_t i = 0; i < 3; ++i) {
            sum[i] += c[i] * k.weight;
        }
        weight += k.weight;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        rgb[i] = weight > 0 ? sum[i] / weight : 0.0;
    }
}

void PrefilterTexel(const TFilterSource& source, TPrefilter kind, double roughness,
                    std::int32_t samples, const double (&n)[3], double (&rgb)[3]) {
    ApplyPrefilterKernel(source, MakePrefilterKernel(source, kind, roughness, samples), n, rgb);
}

}  // namespace orvel

namespace orvel {

void PrefilterFace(const TFilterSource& source, TPrefilter kind, double roughness,
                   std::int32_t samples, std::int32_t face, TThreadPool& pool, TImageData& image) {
    const std::int32_t size = image.Width;
    // Each row depends only on its own texels' directions: any thread may take any row.
    const TPrefilterKernel kernel = MakePrefilterKernel(source, kind, roughness, samples);
    std::atomic<std::int32_t> next{0};
    const auto work = [&] {
        for (std::int32_t y = next.fetch_add(1); y < size; y = next.fetch_add(1)) {
            for (std::int32_t x = 0; x < size; ++x) {
                double n[3], rgb[3];
                CubeTexelDirection(face, x, y, size, n);
                ApplyPrefilterKernel(source, kernel, n, rgb);
                SetPixelFP(image, x, y,
                           TColorFPRec{.B = static_cast<float>(rgb[2]),
                                       .G = static_cast<float>(rgb[1]),
                                       .R = static_cast<float>(rgb[0]),
                                       .A = 1});
            }
        }
    };
    // Helpers that no worker takes up before the rows run out find none left.
    TTaskGroup group(pool);
    for (std::int32_t i = 0; i < std::min(pool.Workers(), size - 1); ++i) {
        group.Run(work);
    }
    work();
    group.Wait();
}

}  // namespace orvel
