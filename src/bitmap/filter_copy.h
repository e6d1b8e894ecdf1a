// What the filter reads a picture's taps from, chosen once per picture: 8-bit B, G, R (and A or
// X) pictures are read in place, each byte converted in registers exactly as GetPixelFP converts
// it; float pictures that hold B, G, R, A already are read in place too; other formats get a copy
// of the picture as B, G, R, A floats in rows, every pixel exactly as GetPixelFP reads it, so the
// filter's sums do not depend on the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bitmap/lanczos.h"
#include "imagefile/image_data.h"
#include "math/color.h"

namespace orvel {

class TFilterCopy {
public:
    // No source: every tap is read through GetPixelFP.
    TFilterCopy() = default;

    // The source for `pixels`. A float copy, when one is made, is taken from `shared` if that
    // holds one already (it depends on the pixels alone), and left there otherwise; `shared` may
    // be null. Pictures above 2^26 pixels get no copy. Running out of memory for the copy throws
    // EOutOfMemory naming `layer`.
    static TFilterCopy Prepare(const TImageData& pixels, std::shared_ptr<float[]>* shared,
                               const std::string& layer);
    // Whether pictures of `format` are read where they are, with no copy.
    static bool ReadsInPlace(TImageFormat format);

    TTapSource Source() const { return source_; }
    // Elements of the source per pixel.
    std::size_t Step() const { return step_; }
    // The first element of the source: the float copy, or the picture's own bytes.
    const void* Base(const TImageData& pixels) const {
        return source_ == TTapSource::tsFloat && !in_place_
                   ? static_cast<const void*>(floats_.get())
                   : static_cast<const void*>(pixels.Bits.data());
    }
    // Rows of `pixels` whose taps the source can read: a 3-byte tap reads one byte of the next
    // pixel, which the last pixel of the picture does not have.
    std::int32_t ReadableRows(const TImageData& pixels) const {
        return source_ == TTapSource::tsRgb ? pixels.Height - 1 : pixels.Height;
    }
    // The pixel at (x, y), from the float copy when there is one.
    TColorFPRec Pixel(const TImageData& pixels, std::int32_t x, std::int32_t y) const;

private:
    TTapSource source_ = TTapSource::tsNone;
    std::size_t step_ = 0;
    std::shared_ptr<float[]> floats_;
    // Float pixels already B, G, R, A in memory (ifA32R32G32B32F) are read where they are.
    bool in_place_ = false;
};

}  // namespace orvel
