#include "bitmap/filter_copy.h"

#include <cstring>
#include <new>

namespace orvel {

namespace {

// Whether `source` reads pixels of `format` in place exactly as GetPixelFP reads them. A row of
// the 256 byte values (every channel of a pixel the same byte) is read both ways: the conversion
// is exact by construction, and this keeps it so whatever GetPixelFP becomes.
bool ReadsLikeGetPixelFP(TTapSource source, TImageFormat format) {
    TImageData probe;
    if (!NewImage(256, 1, format, probe)) {
        return false;
    }
    const std::size_t step = static_cast<std::size_t>(BytesPerPixel(format));
    for (std::size_t i = 0; i < probe.Bits.size(); ++i) {
        probe.Bits[i] = static_cast<std::uint8_t>(i / step);
    }
    for (std::int32_t i = 0; i < 256; ++i) {
        const TColorFPRec expected = GetPixelFP(probe, i, 0);
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                       static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)};
        const TColorFPRec read = ReadTap(source, bytes);
        const float want[4] = {expected.B, expected.G, expected.R, expected.A};
        const float got[4] = {read.B, read.G, read.R, read.A};
        if (std::memcmp(got, want, sizeof want) != 0) {
            return false;
        }
    }
    return true;
}

// The byte source for pictures of `format`, if one reads them in place.
TTapSource ByteSource(TImageFormat format) {
    switch (format) {
        case TImageFormat::ifR8G8B8:
            return TTapSource::tsRgb;
        case TImageFormat::ifX8R8G8B8:
            return TTapSource::tsXrgb;
        case TImageFormat::ifA8R8G8B8:
            return TTapSource::tsArgb;
        default:
            return TTapSource::tsNone;
    }
}

}  // namespace

bool TFilterCopy::ReadsInPlace(TImageFormat format) {
    const TTapSource bytes = ByteSource(format);
    return (bytes != TTapSource::tsNone && ReadsLikeGetPixelFP(bytes, format)) ||
           format == TImageFormat::ifA32R32G32B32F;
}

TFilterCopy TFilterCopy::Prepare(const TImageData& pixels, std::shared_ptr<float[]>* shared,
                                 const std::string& layer) {
    TFilterCopy copy;
    // 8-bit pictures are read in place: no copy, nothing to prepare.
    const TTapSource bytes = ByteSource(pixels.Format);
    if (bytes != TTapSource::tsNone && ReadsLikeGetPixelFP(bytes, pixels.Format)) {
        copy.source_ = bytes;
        copy.step_ = static_cast<std::size_t>(BytesPerPixel(pixels.Format));
        return copy;
    }

    // Four floats B, G, R, A are what a copy would hold, bit for bit: no copy.
    if (pixels.Format == TImageFormat::ifA32R32G32B32F) {
        copy.source_ = TTapSource::tsFloat;
        copy.step_ = 4;
        copy.in_place_ = true;
        return copy;
    }

    // The copy takes 16 bytes a pixel. Up to 2^26 pixels (1 GiB) that buys about twice the speed;
    // the largest pictures the library accepts (2^28 pixels) are read through GetPixelFP instead
    // of needing 4 GiB more.
    constexpr std::uint64_t MaxCopiedPixels = std::uint64_t{1} << 26;
    if (static_cast<std::uint64_t>(pixels.Width) * static_cast<std::uint64_t>(pixels.Height) >
        MaxCopiedPixels) {
        return copy;
    }
    copy.source_ = TTapSource::tsFloat;
    copy.step_ = 4;
    if (shared != nullptr && *shared) {
        copy.floats_ = *shared;
        return copy;
    }
    const std::size_t width = static_cast<std::size_t>(pixels.Width);
    const std::size_t height = static_cast<std::size_t>(pixels.Height);
    // Every element is written below, so the copy is not zero-filled first.
    try {
        copy.floats_.reset(new float[width * height * 4]);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory while preparing the picture of layer " + layer +
                           " for filtering (" + std::to_string(width) + " x " +
                           std::to_string(height) + ", " +
                           std::to_string(width * height * 16 >> 20) + " MiB)");
    }
    for (std::int32_t y = 0; y < pixels.Height; ++y) {
        float* row = copy.floats_.get() + static_cast<std::size_t>(y) * width * 4;
        for (std::int32_t x = 0; x < pixels.Width; ++x) {
            const TColorFPRec c = GetPixelFP(pixels, x, y);
            row[4 * x + 0] = c.B;
            row[4 * x + 1] = c.G;
            row[4 * x + 2] = c.R;
            row[4 * x + 3] = c.A;
        }
    }
    if (shared != nullptr) {
        *shared = copy.floats_;
    }
    return copy;
}

TColorFPRec TFilterCopy::Pixel(const TImageData& pixels, std::int32_t x, std::int32_t y) const {
    if (source_ != TTapSource::tsFloat || in_place_) {
        return GetPixelFP(pixels, x, y);
    }
    return ReadTap(source_, floats_.get() + (static_cast<std::size_t>(y) *
                                                 static_cast<std::size_t>(pixels.Width) +
                                             static_cast<std::size_t>(x)) *
                                                4);
}

}  // namespace orvel
