// BC7 blocks: 4 x 4 texels of 8-bit RGBA in 16 bytes. Written by hand: no packaged library
// encodes BC7, and the decoder is small. Both are pure functions of one block, so a level can be
// compressed in any order and on any number of threads with the same bytes.
#pragma once

#include <cstdint>

namespace orvel {

// How hard an encoder searches: `fast` tries the one-region modes only, `normal` adds the
// two-region modes over the partitions that fit best, `best` searches further and refines more.
enum class TBlockQuality : std::int32_t { bqFast = 0, bqNormal = 1, bqBest = 2 };

// `rgba`: 16 texels in row order, R, G, B, A each. `block`: 16 bytes out.
void EncodeBc7Block(const std::uint8_t rgba[64], TBlockQuality quality, std::uint8_t block[16]);

// Any 16 bytes decode: the reserved mode gives transparent black, as the format defines.
void DecodeBc7Block(const std::uint8_t block[16], std::uint8_t rgba[64]);

// The partition tables the BC7 and BC6H two-region modes share: subset of texel i (row order).
std::int32_t Bc7Subset2(std::int32_t partition, std::int32_t texel);
// The texel whose index drops its top bit in subset 1 of a two-region partition.
std::int32_t Bc7Anchor2(std::int32_t partition);

}  // namespace orvel
