/*
 * Reads and writes the chunk framing of PNG-style files. TChunkReader::Next walks the chunks in
 * order from a starting offset and hands out spans into the caller's buffer, so that buffer must
 * outlive the spans. It checks each chunk's length and, for critical chunks, its CRC through
 * ChunkCrc. AppendChunk builds the same framing with the same CRC function, so writer and reader
 * agree on the bytes the CRC covers.
 */
#include "imagefile/chunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "imagefile/formats.h"

namespace orvel {

// Compares exactly four bytes, so name must hold at least four characters; because Next replaces
// non-letters with '?', a stored type holding other bytes never matches a name made of letters.
bool TChunk::Is(const char* name) const {
    return std::memcmp(type, name, 4) == 0;
}

// The caller guarantees at + 4 <= data.size(); bytes 00 00 00 0D give 13.
std::uint32_t ReadBigEndian32(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) << 24 |
           static_cast<std::uint32_t>(data[at + 1]) << 16 |
           static_cast<std::uint32_t>(data[at + 2]) << 8 | static_cast<std::uint32_t>(data[at + 3]);
}

void AppendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

namespace {

[[noreturn]] void ChunkDamaged(const char* type) {
    throw EDecodeError(std::string("Error when reading ") + type +
                       " chunk data. File may be corrupted.");
}

}  // namespace

bool TChunkReader::Next(TChunk& chunk) {
    if (at_ >= file_.size()) {
        return false;
    }
    // Resetting first leaves type[4] zero, so the type can go to ChunkDamaged as a C string even
    // when the chunk fails early.
    chunk = TChunk{};
    const std::size_t left = file_.size() - at_;
    if (left >= 8) {
        for (std::size_t i = 0; i < 4; ++i) {
            // Printable in messages whatever the file holds.
            const auto c = static_cast<char>(file_[at_ + 4 + i]);
            chunk.type[i] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? c : '?';
        }
    } else {
        std::memcpy(chunk.type, "????", 4);
    }
    if (left < 12) {
        ChunkDamaged(chunk.type);
    }
    const std::uint32_t length = ReadBigEndian32(file_, at_);
    // left >= 12 here, so left - 12 cannot wrap; the length must leave room for the type, the data
    // and the 4-byte CRC.
    if (length > 0x7fffffffu || length > left - 12) {
        ChunkDamaged(chunk.type);
    }
    chunk.data = file_.subspan(at_ + 8, length);
    chunk.whole = file_.subspan(at_, std::size_t{length} + 12);
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzzing builds skip the check so mutated inputs reach the decoders behind it.
    const bool critical = chunk.type[0] >= 'A' && chunk.type[0] <= 'Z';
    if (critical && ChunkCrc(file_.subspan(at_ + 4, std::size_t{length} + 4)) !=
                        ReadBigEndian32(file_, at_ + 8 + length)) {
        ChunkDamaged(chunk.type);
    }
#endif
    at_ += std::size_t{length} + 12;
    return true;
}

std::uint32_t ChunkCrc(std::span<const std::uint8_t> type_and_data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t at = 0;
    // zlib takes at most 4 GiB minus one per call.
    while (at < type_and_data.size()) {
        const std::size_t piece = std::min<std::size_t>(type_and_data.size() - at, 1u << 30);
        crc = crc32(crc, type_and_data.data() + at, static_cast<uInt>(piece));
        at += piece;
    }
    return static_cast<std::uint32_t>(crc);
}

void AppendChunk(std::vector<std::uint8_t>& out, const char* type,
                 std::span<const std::uint8_t> data) {
    AppendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    AppendBigEndian32(out, ChunkCrc(std::span(out).subspan(start)));
}

bool StartsWith(std::span<const std::uint8_t> data, std::span<const std::uint8_t> prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

}  // namespace orvel
