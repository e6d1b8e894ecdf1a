// BC6H blocks, unsigned (BC6H_UF16): 4 x 4 texels of RGB half floats in 16 bytes. Written by
// hand: no packaged library encodes BC6H. Pure functions of one block, like the BC7 pair.
#pragma once

#include <cstdint>

#include "imagefile/bc7.h"

namespace orvel {

// `rgb`: 16 texels in row order, R, G, B each, as half-float bit patterns. Negative values,
// infinities and NaNs are not representable: the encoder takes negatives (and NaNs) as 0 and
// anything above the largest half as the largest half. `fast` tries the one-region modes,
// `normal` adds the two-region modes over the partitions that fit best, `best` searches all 32.
void EncodeBc6hBlock(const std::uint16_t rgb[48], TBlockQuality quality, std::uint8_t block[16]);

// Half-float bit patterns out. Any 16 bytes decode; the reserved modes give black.
void DecodeBc6hBlock(const std::uint8_t block[16], std::uint16_t rgb[48]);

}  // namespace orvel
