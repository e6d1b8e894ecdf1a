// Writes the benchmark inputs into a folder: panorama.png, a 4096 x 2048 RGB8 equirectangular
// picture with detail at every scale (noise octaves down to single pixels, gradients, thin
// lines), and sprite.png, a 512 x 256 RGBA8 picture with a soft alpha edge. The pictures are
// procedural and decided by integer hashing, so every run writes the same files; detail
// everywhere keeps the filter's work (and the PNG decoder's) representative of real skies.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imagefile/image_data.h"

namespace {

using orvel::TColorFPRec;
using orvel::TImageData;
using orvel::TImageFormat;

constexpr std::int32_t PanoramaWidth = 4096;
constexpr std::int32_t PanoramaHeight = 2048;
constexpr std::int32_t SpriteWidth = 512;
constexpr std::int32_t SpriteHeight = 256;

// A well-mixed 32-bit hash of a lattice point and a seed.
std::uint32_t Hash(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8da6b343u ^
                      static_cast<std::uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

// In [0, 1).
float HashUnit(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    return static_cast<float>(Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

float Smooth(float t) {
    return t * t * (3.0f - 2.0f * t);
}

// Value noise with a lattice of `cell` pixels; columns wrap at `period` so that the panorama's
// left and right edges meet without a seam.
float ValueNoise(std::int32_t x, std::int32_t y, std::int32_t cell, std::int32_t period,
                 std::uint32_t seed) {
    const std::int32_t cells = period / cell;
    const std::int32_t cx = x / cell;
    const std::int32_t cy = y / cell;
    const float fx = Smooth(static_cast<float>(x % cell) / static_cast<float>(cell));
    const float fy = Smooth(static_cast<float>(y % cell) / static_cast<float>(cell));
    const std::int32_t cx1 = (cx + 1) % cells;
    const float v00 = HashUnit(cx, cy, seed);
    const float v10 = HashUnit(cx1, cy, seed);
    const float v01 = HashUnit(cx, cy + 1, seed);
    const float v11 = HashUnit(cx1, cy + 1, seed);
    const float top = v00 + (v10 - v00) * fx;
    const float bottom = v01 + (v11 - v01) * fx;
    return top + (bottom - top) * fy;
}

// Octaves from 512-pixel cells down to 2-pixel cells plus per-pixel grain; about 0..1.
float Fractal(std::int32_t x, std::int32_t y, std::int32_t period, std::uint32_t seed) {
    float sum = 0.0f;
    float amplitude = 0.5f;
    for (std::int32_t cell = 512; cell >= 2; cell /= 2) {
        sum += amplitude * ValueNoise(x, y, cell, period, seed + static_cast<std::uint32_t>(cell));
        amplitude *= 0.6f;
    }
    return sum + 0.08f * HashUnit(x, y, seed ^ 0x5bd1e995u);
}

float Clamp01(float v) {
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// Distance in pixels to the nearest multiple of `spacing`, for thin grid lines.
float LineDistance(std::int32_t v, std::int32_t spacing) {
    const std::int32_t r = v % spacing;
    return static_cast<float>(r < spacing - r ? r : spacing - r);
}

bool WritePanorama(const std::string& file) {
    TImageData image;
    if (!orvel::NewImage(PanoramaWidth, PanoramaHeight, TImageFormat::ifR8G8B8, image)) {
        return false;
    }
    for (std::int32_t y = 0; y < PanoramaHeight; ++y) {
        // Sky blue at the top fading to earth brown at the bottom.
        const float lat = static_cast<float>(y) / static_cast<float>(PanoramaHeight - 1);
        for (std::int32_t x = 0; x < PanoramaWidth; ++x) {
            const float n1 = Fractal(x, y, PanoramaWidth, 17u);
            const float n2 = Fractal(x, y, PanoramaWidth, 91u);
            const float line =
                LineDistance(x, 128) < 1.0f || LineDistance(y, 128) < 1.0f ? 0.35f : 0.0f;
            const float stripe = 0.1f * static_cast<float>((x / 7 + y / 5) % 2);
            TColorFPRec c;
            c.R = Clamp01(0.25f + 0.45f * lat + 0.5f * (n1 - 0.5f) + line + stripe);
            c.G = Clamp01(0.45f + 0.1f * lat + 0.5f * (n2 - 0.5f) + line);
            c.B = Clamp01(0.9f - 0.6f * lat + 0.4f * (n1 - n2) + line - stripe);
            c.A = 1.0f;
            orvel::SetPixelFP(image, x, y, c);
        }
    }
    return orvel::SaveImageToFile(file, image);
}

bool WriteSprite(const std::string& file) {
    TImageData image;
    if (!orvel::NewImage(SpriteWidth, SpriteHeight, TImageFormat::ifA8R8G8B8, image)) {
        return false;
    }
    const float cx = static_cast<float>(SpriteWidth - 1) * 0.5f;
    const float cy = static_cast<float>(SpriteHeight - 1) * 0.5f;
    for (std::int32_t y = 0; y < SpriteHeight; ++y) {
        for (std::int32_t x = 0; x < SpriteWidth; ++x) {
            // Elliptic distance from the centre: 1 on the ellipse touching the borders.
            const float dx = (static_cast<float>(x) - cx) / cx;
            const float dy = (static_cast<float>(y) - cy) / cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float n = Fractal(x, y, SpriteWidth, 7u);
            const float ring = 0.5f + 0.5f * std::sin(d * 40.0f);
            TColorFPRec c;
            c.R = Clamp01(0.9f * n + 0.2f * ring);
            c.G = Clamp01(0.8f * n + 0.1f);
            c.B = Clamp01(0.5f * ring + 0.3f * n);
            c.A = Clamp01((1.0f - d) * 8.0f) * (0.6f + 0.4f * n);
            orvel::SetPixelFP(image, x, y, c);
        }
    }
    return orvel::SaveImageToFile(file, image);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_inputs <folder>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    if (!WritePanorama(dir + "panorama.png")) {
        std::fprintf(stderr, "make_inputs: cannot write %spanorama.png\n", dir.c_str());
        return 1;
    }
    if (!WriteSprite(dir + "sprite.png")) {
        std::fprintf(stderr, "make_inputs: cannot write %ssprite.png\n", dir.c_str());
        return 1;
    }
    return 0;
}
