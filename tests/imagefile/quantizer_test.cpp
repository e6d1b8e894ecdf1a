// The palette quantiser behind the GIF writer: exact for few colours, nearest-entry mapping for
// many, one transparent entry for pixels below half alpha.
#include "imagefile/quantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>

#include "imagefile/file_fixtures.h"

namespace orvel {
namespace {

TColor32Rec SourcePixel(const TImageData& image, std::size_t i) {
    const std::size_t step = image.Format == TImageFormat::ifA8R8G8B8 ? 4 : 3;
    const std::uint8_t* p = &image.Bits[i * step];
    return {p[0], p[1], p[2], step == 4 ? p[3] : std::uint8_t{255}};
}

int Distance(const TColor32Rec& a, const TColor32Rec& b) {
    const int r = a.R - b.R, g = a.G - b.G, bl = a.B - b.B;
    return r * r + g * g + bl * bl;
}

TEST(Quantizer, ExactWhenTheColoursFitIncludingTheTransparentEntry) {
    // 255 opaque colours plus transparent pixels: exactly the 256 entries.
    TImageData image;
    ASSERT_TRUE(NewImage(32, 16, TImageFormat::ifA8R8G8B8, image));
    for (std::size_t i = 0; i < 512; ++i) {
        const auto c = static_cast<std::uint8_t>(i % 255);
        image.Bits[i * 4] = c;
        image.Bits[i * 4 + 1] = static_cast<std::uint8_t>(c * 7);
        image.Bits[i * 4 + 2] = static_cast<std::uint8_t>(255 - c);
        image.Bits[i * 4 + 3] = i >= 510 ? 127 : 128;  // the last two pixels transparent
    }
    TImageData indexed;
    ASSERT_EQ(QuantizeImage(image, 256, true, indexed), 256);
    ASSERT_EQ(indexed.Format, TImageFormat::ifIndex8);
    for (std::size_t i = 0; i < 512; ++i) {
        SCOPED_TRACE(i);
        const TColor32Rec want = SourcePixel(image, i);
        const TColor32Rec got = indexed.Palette[indexed.Bits[i]];
        if (i >= 510) {
            EXPECT_EQ(got.A, 0);
        } else {
            EXPECT_EQ(got.A, 255);
            EXPECT_EQ(Distance(got, want), 0);
        }
    }
}

// Without dithering every pixel takes its nearest palette entry, checked against a search of
// all entries; with any number of colours the palette stays within the limit.
TEST(Quantizer, ManyColoursMapToTheirNearestEntryWithinTheLimit) {
    for (const int limit : {2, 16, 255}) {
        SCOPED_TRACE(limit);
        const TImageData image = testing_support::NoiseImage(64, 48, TImageFormat::ifR8G8B8, 9);
        TImageData indexed;
        const int used = QuantizeImage(image, limit, false, indexed);
        ASSERT_GE(used, 2);
        ASSERT_LE(used, limit);
        for (std::size_t i = 0; i < indexed.Bits.size(); ++i) {
            ASSERT_LT(indexed.Bits[i], used);
            const TColor32Rec want = SourcePixel(image, i);
            int best = Distance(indexed.Palette[0], want);
            for (int e = 1; e < used; ++e) {
                best = std::min(best, Distance(indexed.Palette[static_cast<std::size_t>(e)], want));
            }
            ASSERT_EQ(Distance(indexed.Palette[indexed.Bits[i]], want), best) << i;
        }
    }
}

// A few well separated colours with slight noise each: the cut finds one entry per cluster.
TEST(Quantizer, ClustersGetAnEntryEach) {
    const TColor32Rec centres[] = {
        {20, 30, 200, 255}, {200, 30, 20, 255}, {30, 200, 30, 255}, {240, 240, 240, 255}};
    const TImageData noise = testing_support::NoiseImage(40, 40, TImageFormat::ifR8G8B8, 3);
    TImageData image;
    ASSERT_TRUE(NewImage(40, 40, TImageFormat::ifR8G8B8, image));
    for (std::size_t i = 0; i < 1600; ++i) {
        const TColor32Rec& c = centres[i % 4];
        image.Bits[i * 3] = static_cast<std::uint8_t>(c.B + noise.Bits[i * 3] % 8);
        image.Bits[i * 3 + 1] = static_cast<std::uint8_t>(c.G + noise.Bits[i * 3 + 1] % 8);
        image.Bits[i * 3 + 2] = static_cast<std::uint8_t>(c.R + noise.Bits[i * 3 + 2] % 8);
    }
    TImageData indexed;
    ASSERT_EQ(QuantizeImage(image, 4, false, indexed), 4);
    for (std::size_t i = 0; i < 1600; ++i) {
        ASSERT_LE(Distance(indexed.Palette[indexed.Bits[i]], centres[i % 4]), 3 * 8 * 8) << i;
    }
}

// A ramp between two colours quantised to a few entries: without dithering it shows bands whose
// means are many levels off, while Floyd-Steinberg dithering spreads each pixel's whole error to
// its neighbours, so every 16 x 16 block within the ends keeps its mean within 2 levels in every
// channel.
constexpr int RampWidth = 256, RampHeight = 32;

TImageData Ramp() {
    TImageData image;
    EXPECT_TRUE(NewImage(RampWidth, RampHeight, TImageFormat::ifR8G8B8, image));
    for (int y = 0; y < RampHeight; ++y) {
        for (int x = 0; x < RampWidth; ++x) {
            std::uint8_t* p = &image.Bits[static_cast<std::size_t>(y * RampWidth + x) * 3];
            p[0] = static_cast<std::uint8_t>(200 - x / 2);  // blue
            p[1] = static_cast<std::uint8_t>(40 + x / 2);   // green
            p[2] = static_cast<std::uint8_t>(60 + x / 4);   // red
        }
    }
    return image;
}

TEST(Quantizer, DitheredRampKeepsItsBlockMeans) {
    constexpr int W = RampWidth, H = RampHeight, Block = 16;
    const TImageData image = Ramp();
    TImageData indexed;
    ASSERT_GT(QuantizeImage(image, 8, true, indexed), 0);
    double worst = 0;
    for (int by = 0; by < H; by += Block) {
        // The two ends are left out: their colours lie beyond the outermost entries, which are
        // the means of boxes of colours, so no mixture of entries reaches them.
        for (int bx = Block; bx < W - Block; bx += Block) {
            int diff[3] = {0, 0, 0};
            for (int y = by; y < by + Block; ++y) {
                for (int x = bx; x < bx + Block; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y * W + x);
                    const TColor32Rec want = SourcePixel(image, i);
                    const TColor32Rec got = indexed.Palette[indexed.Bits[i]];
                    diff[0] += got.B - want.B;
                    diff[1] += got.G - want.G;
                    diff[2] += got.R - want.R;
                }
            }
            for (const int d : diff) {
                worst = std::max(worst, std::abs(d) / double{Block * Block});
            }
        }
    }
    EXPECT_LE(worst, 2.0) << "a 16 x 16 block's mean moved too far, in 8-bit levels";
}

// Block means barely notice weights that still sum to about 16, so the dithered indices are
// compared with Floyd-Steinberg error diffusion written out here from its published form, over
// the palette the quantiser chose: each pixel's error (the wanted colour minus the entry taken)
// goes 7/16 to the next pixel in the row, 3/16, 5/16 and 1/16 to the pixels below behind, below
// and below ahead; even rows run left to right, odd rows right to left. Errors are kept in
// sixteenths and added to a pixel rounded half away from zero, the sum limited to 0..255; the
// nearest entry is the one of least squared distance, the lowest index among equals.
TEST(Quantizer, DitheringSpreadsTheErrorByFloydSteinbergWeights) {
    const TImageData image = Ramp();
    TImageData indexed;
    const int used = QuantizeImage(image, 6, true, indexed);
    ASSERT_EQ(used, 6);
    constexpr int W = RampWidth, H = RampHeight;
    // Errors per channel (B, G, R) in sixteenths, with a margin column on either side.
    std::vector<std::array<int, 3>> current(W + 2), next(W + 2);
    int mismatches = 0;
    for (int y = 0; y < H; ++y) {
        std::fill(next.begin(), next.end(), std::array<int, 3>{});
        const bool forward = y % 2 == 0;
        for (int step = 0; step < W; ++step) {
            const int x = forward ? step : W - 1 - step;
            const std::size_t i = static_cast<std::size_t>(y * W + x);
            const std::size_t slot = static_cast<std::size_t>(x) + 1;
            const TColor32Rec source = SourcePixel(image, i);
            const int channels[3] = {source.B, source.G, source.R};
            int wanted[3];
            for (int k = 0; k < 3; ++k) {
                const int e = current[slot][static_cast<std::size_t>(k)];
                const int rounded = e >= 0 ? (e + 8) / 16 : -((-e + 8) / 16);
                wanted[k] = std::clamp(channels[k] + rounded, 0, 255);
            }
            int best = 0;
            int best_distance = -1;
            for (int entry = 0; entry < used; ++entry) {
                const TColor32Rec& p = indexed.Palette[static_cast<std::size_t>(entry)];
                const int d = (p.B - wanted[0]) * (p.B - wanted[0]) +
                              (p.G - wanted[1]) * (p.G - wanted[1]) +
                              (p.R - wanted[2]) * (p.R - wanted[2]);
                if (best_distance < 0 || d < best_distance) {
                    best = entry;
                    best_distance = d;
                }
            }
            if (indexed.Bits[i] != best && ++mismatches <= 3) {
                ADD_FAILURE() << "pixel " << x << ", " << y << ": entry " << int{indexed.Bits[i]}
                              << " instead of " << best;
            }
            const TColor32Rec& got = indexed.Palette[static_cast<std::size_t>(best)];
            const int taken[3] = {got.B, got.G, got.R};
            const std::size_t ahead = forward ? slot + 1 : slot - 1;
            const std::size_t behind = forward ? slot - 1 : slot + 1;
            for (std::size_t k = 0; k < 3; ++k) {
                const int error = wanted[k] - taken[k];
                current[ahead][k] += 7 * error;
                next[behind][k] += 3 * error;
                next[slot][k] += 5 * error;
                next[ahead][k] += 1 * error;
            }
        }
        std::swap(current, next);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Quantizer, RefusesFormatsItDoesNotRead) {
    TImageData image;
    ASSERT_TRUE(NewImage(4, 4, TImageFormat::ifA16B16G16R16, image));
    TImageData indexed;
    EXPECT_EQ(QuantizeImage(image, 256, true, indexed), 0);
}

}  // namespace
}  // namespace orvel
