#include "bitmap/filter_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace orvel {
namespace {

struct TSourceCase {
    TImageFormat format;
    TTapSource source;
    std::size_t step;
};

// 8-bit colour pictures and floats in B, G, R, A order are read in place; every other format
// through the float copy.
const TSourceCase SourceCases[] = {
    {TImageFormat::ifR8G8B8, TTapSource::tsRgb, 3},
    {TImageFormat::ifX8R8G8B8, TTapSource::tsXrgb, 4},
    {TImageFormat::ifA8R8G8B8, TTapSource::tsArgb, 4},
    {TImageFormat::ifGray8, TTapSource::tsFloat, 4},
    {TImageFormat::ifR5G6B5, TTapSource::tsFloat, 4},
    {TImageFormat::ifA16R16G16B16, TTapSource::tsFloat, 4},
    {TImageFormat::ifA32R32G32B32F, TTapSource::tsFloat, 4},
    {TImageFormat::ifA32B32G32R32F, TTapSource::tsFloat, 4},
};

bool SameBits(const TColorFPRec& a, const TColorFPRec& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every pixel the source can read, read both through the source and through GetPixelFP, gives
// the same floats bit for bit: the filter's sums cannot depend on where its taps come from.
TEST(FilterCopy, EverySourceReadsLikeGetPixelFP) {
    for (const TSourceCase& c : SourceCases) {
        SCOPED_TRACE(VyFormatName(c.format));
        TImageData picture;
        ASSERT_TRUE(NewImage(7, 3, c.format, picture));
        std::uint32_t state = 12345;
        for (std::uint8_t& byte : picture.Bits) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        if (c.format == TImageFormat::ifA32R32G32B32F ||
            c.format == TImageFormat::ifA32B32G32R32F) {
            // Bytes of random floats may spell NaNs, which compare by bits only by luck.
            auto* floats = reinterpret_cast<float*>(picture.Bits.data());
            for (std::size_t i = 0; i < picture.Bits.size() / 4; ++i) {
                floats[i] = static_cast<float>(i % 17) / 16.0f;
            }
        }
        const TFilterCopy copy = TFilterCopy::Prepare(picture, nullptr, "layer");
        ASSERT_EQ(copy.Source(), c.source);
        EXPECT_EQ(copy.Step(), c.step);
        // A 3-byte tap reads a byte of the next pixel: the last row is left to GetPixelFP.
        EXPECT_EQ(copy.ReadableRows(picture), c.step == 3 ? 2 : 3);
        const auto* base = static_cast<const std::uint8_t*>(copy.Base(picture));
        const std::size_t element = c.source == TTapSource::tsFloat ? sizeof(float) : 1;
        for (std::int32_t y = 0; y < picture.Height; ++y) {
            for (std::int32_t x = 0; x < picture.Width; ++x) {
                const TColorFPRec expected = GetPixelFP(picture, x, y);
                EXPECT_TRUE(SameBits(copy.Pixel(picture, x, y), expected)) << x << "," << y;
                if (y < copy.ReadableRows(picture)) {
                    const std::size_t tap =
                        (static_cast<std::size_t>(y) * 7 + static_cast<std::size_t>(x)) * c.step;
                    EXPECT_TRUE(SameBits(ReadTap(c.source, base + tap * element), expected))
                        << x << "," << y;
                }
            }
        }
    }
}

// Layers of one picture file share one float copy: the second is handed the first's.
TEST(FilterCopy, FloatCopyIsMadeOnceAndShared) {
    TImageData picture;
    ASSERT_TRUE(NewImage(4, 4, TImageFormat::ifGray8, picture));
    std::shared_ptr<float[]> shared;
    const TFilterCopy first = TFilterCopy::Prepare(picture, &shared, "a");
    ASSERT_TRUE(shared);
    const TFilterCopy second = TFilterCopy::Prepare(picture, &shared, "b");
    EXPECT_EQ(first.Base(picture), shared.get());
    EXPECT_EQ(second.Base(picture), shared.get());
    // A picture read in place leaves the slot alone.
    std::shared_ptr<float[]> untouched;
    TImageData bytes;
    ASSERT_TRUE(NewImage(4, 4, TImageFormat::ifA8R8G8B8, bytes));
    const TFilterCopy in_place = TFilterCopy::Prepare(bytes, &untouched, "c");
    EXPECT_FALSE(untouched);
    EXPECT_EQ(in_place.Base(bytes), bytes.Bits.data());
    // So is a float picture whose pixels are B, G, R, A already (a cube map input's faces).
    TImageData floats;
    ASSERT_TRUE(NewImage(4, 4, TImageFormat::ifA32R32G32B32F, floats));
    const TFilterCopy floats_in_place = TFilterCopy::Prepare(floats, &untouched, "d");
    EXPECT_FALSE(untouched);
    EXPECT_EQ(floats_in_place.Source(), TTapSource::tsFloat);
    EXPECT_EQ(floats_in_place.Base(floats), floats.Bits.data());
}

}  // namespace
}  // namespace orvel
