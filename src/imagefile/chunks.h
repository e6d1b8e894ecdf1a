// The chunk layout shared by PNG, MNG and JNG files (4-byte big-endian length, 4-byte type,
// data, CRC-32 over type and data), for the decoders and encoders that take such files apart
// or put them together around embedded PNG and JPEG streams.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvel {

struct TChunk {
    char type[5] = {};  // four letters and a terminating zero
    std::span<const std::uint8_t> data;
    std::span<const std::uint8_t> whole;  // length, type, data and CRC as stored

    bool Is(const char* name) const;
};

// Walks the chunks of a file from a given offset. Next raises EDecodeError ("Error when
// reading <type> chunk data. File may be corrupted.") for a chunk that runs past the end of the
// data or, if it is critical (upper-case first letter), whose CRC does not match.
class TChunkReader {
public:
    TChunkReader(std::span<const std::uint8_t> file, std::size_t offset)
        : file_(file), at_(offset) {}
    // False at the end of the data.
    bool Next(TChunk& chunk);

private:
    std::span<const std::uint8_t> file_;
    std::size_t at_;
};

// The CRC-32 a chunk stores, over its type and data.
std::uint32_t ChunkCrc(std::span<const std::uint8_t> type_and_data);
std::uint32_t ReadBigEndian32(std::span<const std::uint8_t> data, std::size_t at);
void AppendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value);
// Appends a complete chunk with its length and CRC; data above 2^31 - 1 bytes is not allowed.
void AppendChunk(std::vector<std::uint8_t>& out, const char* type,
                 std::span<const std::uint8_t> data);

inline constexpr std::uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
inline constexpr std::uint8_t MngSignature[8] = {0x8a, 'M', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
inline constexpr std::uint8_t JngSignature[8] = {0x8b, 'J', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

bool StartsWith(std::span<const std::uint8_t> data, std::span<const std::uint8_t> prefix);

}  // namespace orvel
