// Entry points of the codecs that other formats embed: MNG frames are PNG streams, JNG colour
// data is a JPEG stream and its alpha channel a PNG or JPEG stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imagefile/image_data.h"

namespace orvel {

// A whole PNG stream, signature included; false if it is not one, EDecodeError if damaged.
bool LoadPngStream(std::span<const std::uint8_t> data, TImageData& image);
// Image in ifR8G8B8, ifA8R8G8B8, ifGray8, ifA8Gray8, ifIndex8, ifGray16, ifR16G16B16,
// ifA16B16G16R16 (and their R/B swapped twins) to a PNG stream.
bool SavePngStream(const TImageData& image, std::vector<std::uint8_t>& data);

// A whole JPEG stream; grey pictures load as ifGray8, colour pictures as ifR8G8B8.
bool LoadJpegStream(std::span<const std::uint8_t> data, TImageData& image);
// ifR8G8B8 or ifGray8 image, baseline.
bool SaveJpegStream(const TImageData& image, int quality, std::vector<std::uint8_t>& data);

}  // namespace orvel
