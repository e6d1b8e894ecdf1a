// Block-compressed pixel formats (DXT1, DXT3, DXT5). The blocks stay in TImageData::Bits as the
// file stored them; a pixel read decodes only the one texel it needs, so a compressed sky can
// be sampled without keeping a decoded copy beside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagefile/image_data.h"

namespace orvel {

bool IsDxtFormat(TImageFormat format);

// Bytes of the 4 x 4 blocks that cover a width x height picture; 0 for other formats.
std::uint64_t DxtDataSize(TImageFormat format, std::uint64_t width, std::uint64_t height);

// The texel at column x, row y as 8-bit channels. The caller guarantees 0 <= x < Width,
// 0 <= y < Height and Bits holding DxtDataSize bytes.
TColor32Rec DxtTexel(const TImageData& image, std::int32_t x, std::int32_t y);

}  // namespace orvel
