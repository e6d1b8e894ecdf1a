// The palette quantiser behind the GIF writer: exact for few colours, nearest-entry mapping for
// many, one transparent entry for pixels below half alpha.
#include "imagefile/quantizer.h"

#include <gtest/gtest.h>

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

TEST(Quantizer, RefusesFormatsItDoesNotRead) {
    TImageData image;
    ASSERT_TRUE(NewImage(4, 4, TImageFormat::ifA16B16G16R16, image));
    TImageData indexed;
    EXPECT_EQ(QuantizeImage(image, 256, true, indexed), 0);
}

}  // namespace
}  // namespace orvel
