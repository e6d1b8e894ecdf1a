#include "imagefile/formats.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace orvel {

// Probed in this order: long signatures first; TGA has only a plausibility test, so it is last.
// TODO(imagefile): the rows of every format.
std::span<const TFileFormat* const> FileFormats() { return {}; }

void CheckDimensions(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MaxPixelCount) {
        throw EDecodeError("Invalid image dimensions " + std::to_string(width) + "x" +
                           std::to_string(height) + " (at most 2^28 pixels are accepted)");
    }
}

bool ConvertImage(const TImageData& source, TImageFormat format, TImageData& target) {
    if (!NewImage(source.Width, source.Height, format, target)) {
        return false;
    }
    for (std::int32_t y = 0; y < source.Height; ++y) {
        for (std::int32_t x = 0; x < source.Width; ++x) {
            SetPixelFP(target, x, y, GetPixelFP(source, x, y));
        }
    }
    return true;
}

bool LoadImageFromFile(const std::string&, TImageData&) { return false; }

bool SaveImageToFile(const std::string&, const TImageData&) { return false; }

}  // namespace orvel
