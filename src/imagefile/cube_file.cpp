// KTX2 cube maps and flat textures, and what the DDS and KTX2 texture files share.
#include "imagefile/cube_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "imagefile/compressed_cube.h"
#include "imagefile/formats.h"

namespace orvel {

namespace {

// The twelve bytes that open every KTX2 file; LoadCubeKtx2 answers false instead of throwing when
// they differ, so LoadCubeFile can go on to its other readers.
constexpr std::uint8_t Ktx2Identifier[12] = {0xab, 'K',  'T',  'X',  ' ',  '2',
                                             '0',  0xbb, '\r', '\n', 0x1a, '\n'};
// 12 identifier bytes, plus nine 4-byte words, plus four 4-byte offsets and lengths for the
// descriptor and key/value data, plus two 8-byte words for supercompression data, gives 12 + 36 +
// 16 + 16 = 80.
constexpr std::size_t Ktx2HeaderBytes = 80;  // identifier, nine words, the index
// Level i's index entry starts at 80 + 24 * i, as three 8-byte words.
constexpr std::size_t Ktx2LevelBytes = 24;   // offset, length, uncompressed length
// The vkFormat values written for the three texel kinds; LoadCubeKtx2 accepts exactly these four.
constexpr std::uint32_t VkR8G8B8A8Unorm = 37, VkR8G8B8A8Srgb = 43, VkR16G16B16A16Sfloat = 97,
                        VkR32G32B32A32Sfloat = 109;
// The basic data format descriptor block of a four-channel texel: 24 bytes and 16 per channel.
constexpr std::uint32_t DfdBlockBytes = 24 + 4 * 16;
// Bytes for the colour model, primaries and transfer fields of the basic descriptor block.
constexpr std::uint8_t DfModelRgbsda = 1, DfPrimariesBt709 = 1, DfTransferLinear = 1,
                       DfTransferSrgb = 2;
// Qualifier bits OR'd into a sample's channel byte.
constexpr std::uint8_t DfSampleLinear = 0x10, DfSampleSigned = 0x40, DfSampleFloat = 0x80;
// The channel id of the fourth sample; the colour samples use ids 0, 1 and 2.
constexpr std::uint8_t DfChannelAlpha = 15;
constexpr std::uint8_t DfFlagAlphaPremultiplied = 1;
// Always the first key/value entry, ahead of the caller's: 9 + 1 + 8 + 1 = 19 bytes, padded to 20.
constexpr std::string_view WriterKey = "KTXwriter";
constexpr std::string_view WriterValue = "orvelgen";
// More levels than a 2^31-pixel side has: a header that claims them is damaged.
constexpr std::uint32_t MaxMipLevels = 32;

// Writes the low `bytes` bytes of value little-endian, in place, so `out` must already be long
// enough; 0x1234 with 2 bytes stores 0x34 then 0x12.
void Put(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Builds the little-endian value from the last byte back to the first, shifting each earlier byte
// in below.
std::uint64_t Get(std::span<const std::uint8_t> data, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | data[at + static_cast<std::size_t>(i)];
    }
    return value;
}

// Rounds n up to a multiple of `to`, which must not be 0: AlignUp(19, 4) is 20 and AlignUp(20, 4)
// stays 20.
std::size_t AlignUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// Four channels of 1, 2 or 4 bytes; ctFloat, and any other value, gives 16.
std::uint32_t BytesPerTexel(TCubeTexels texels) {
    return texels == TCubeTexels::ctRgba8 ? 4 : texels == TCubeTexels::ctHalf ? 8 : 16;
}

// The face's bytes as the file stores them: R, G, B, A in memory.
bool StoredBytes(const TImageData& face, TCubeTexels texels, std::vector<std::uint8_t>& bytes) {
    // A failed conversion goes back to the saver as false.
    TImageData converted;
    if (!ConvertImage(face, CubeStorageFormat(texels), converted)) {
        return false;
    }
    // Swapping each texel's first and third bytes turns the ifA8R8G8B8 order into R, G, B, A; half
    // and float texels are kept as converted.
    if (texels == TCubeTexels::ctRgba8) {
        for (std::size_t at = 0; at + 3 < converted.Bits.size(); at += 4) {
            std::swap(converted.Bits[at], converted.Bits[at + 2]);
        }
    }
    // Replaces the caller's buffer on each call, so the saver can reuse one vector for every face.
    bytes = std::move(converted.Bits);
    return true;
}

}  // namespace

ECubeFileOutOfMemory::ECubeFileOutOfMemory(std::uint64_t bytes_)
    : EOutOfMemory("Out of memory while assembling a cube file of " + std::to_string(bytes_) +
                   " bytes"),
      bytes(bytes_) {}

// Reserving the whole file first keeps the later inserts from reallocating. A size beyond max_size
// and a failed allocation both become ECubeFileOutOfMemory, which carries the byte count.
void ReserveCubeFile(std::vector<std::uint8_t>& out, std::uint64_t bytes) {
    if (bytes > out.max_size()) {
        throw ECubeFileOutOfMemory(bytes);
    }
    try {
        out.reserve(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        throw ECubeFileOutOfMemory(bytes);
    }
}

// `half` wins over the format, so even 8-bit faces are then stored as ctHalf.
TCubeTexels CubeTexelsFor(TImageFormat faces, bool half) {
    if (half) {
        return TCubeTexels::ctHalf;
    }
    return IsFloatFormat(faces) ? TCubeTexels::ctFloat : TCubeTexels::ctRgba8;
}

// The default covers ctRgba8 and any other value.
TImageFormat CubeStorageFormat(TCubeTexels texels) {
    switch (texels) {
        case TCubeTexels::ctHalf:
            return TImageFormat::ifA16B16G16R16F;
        case TCubeTexels::ctFloat:
            return TImageFormat::ifA32B32G32R32F;
        default:
            return TImageFormat::ifA8R8G8B8;
    }
}

// The span converts to TTextureLevels, so cube chains get exactly the same checks.
bool CubeLevelsFit(std::span<const TCubeFaces> levels) {
    return TextureLevelsFit(levels);
}

bool TextureLevelsFit(const TTextureLevels& levels) {
    // A chain needs at least one level and at most 32.
    if (levels.Count() == 0 || levels.Count() > MaxMipLevels) {
        return false;
    }
    // Level 0's first face sets the size that every other picture is checked against. Each side
    // must be 1 to 65536, and cube faces must be square.
    const std::int32_t width = levels.At(0, 0).Width, height = levels.At(0, 0).Height;
    if (width < 1 || width > 65536 || height < 1 || height > 65536 ||
        (levels.IsCube() && width != height)) {
        return false;
    }
    // Each level halves the sides, clamped at 1: a 10 x 4 base gives 5 x 2, then 2 x 1, then 1 x
    // 1.
    for (std::size_t level = 0; level < levels.Count(); ++level) {
        const std::int32_t w = std::max(1, width >> level), h = std::max(1, height >> level);
        // The level before was already 1 x 1.
        if (level > 0 && (width >> (level - 1)) <= 1 && (height >> (level - 1)) <= 1) {
            return false;
        }
        for (std::uint32_t face = 0; face < levels.Faces(); ++face) {
            const TImageData& picture = levels.At(level, face);
            // Every face of a level must match the expected size exactly and be a valid image.
            if (picture.Width != w || picture.Height != h || !IsImageValid(picture)) {
                return false;
            }
        }
    }
    return true;
}

// Has no extra key/value entries.
bool SaveCubeKtx2(std::span<const TCubeFaces> levels, TCubeTexels texels, bool srgb,
                  std::vector<std::uint8_t>& file) {
    return SaveCubeKtx2(levels, texels, srgb, {}, file);
}

bool SaveCubeKtx2(std::span<const TCubeFaces> levels, TCubeTexels texels, bool srgb,
                  std::span<const std::pair<std::string, std::string>> entries,
                  std::vector<std::uint8_t>& file) {
    // Not premultiplied.
    return SaveCubeKtx2(levels, texels, srgb, false, entries, file);
}

bool SaveCubeKtx2(std::span<const TCubeFaces> levels, TCubeTexels texels, bool srgb,
                  bool premultiplied, std::span<const std::pair<std::string, std::string>> entries,
                  std::vector<std::uint8_t>& file) {
    return SaveTextureKtx2(levels, texels, srgb, premultiplied, entries, file);
}

bool SaveTextureKtx2(const TTextureLevels& levels, TCubeTexels texels, bool srgb,
                     bool premultiplied,
                     std::span<const std::pair<std::string, std::string>> entries,
                     std::vector<std::uint8_t>& file) {
    // Every false return leaves `file` untouched, because the finished vector is moved into it
    // only at the end.
    if (!TextureLevelsFit(levels)) {
        return false;
    }
    const std::size_t count = levels.Count();
    const auto width = static_cast<std::uint32_t>(levels.At(0, 0).Width);
    const auto height = static_cast<std::uint32_t>(levels.At(0, 0).Height);
    const std::uint32_t texel = BytesPerTexel(texels);
    const bool eight = texels == TCubeTexels::ctRgba8;
    // Layout: header, level index, descriptor (a 4-byte total, then the block), key/value data,
    // then texels. With one level, dfd_at is 104 and kvd_at is 104 + 4 + 88 = 196.
    const std::size_t dfd_at = Ktx2HeaderBytes + Ktx2LevelBytes * count;
    const std::size_t kvd_at = dfd_at + 4 + DfdBlockBytes;
    const std::size_t entry = WriterKey.size() + 1 + WriterValue.size() + 1;
    // Each entry is a 4-byte length, then key, NUL, value, NUL, padded to 4; the writer entry
    // alone takes 4 + 20 = 24 bytes.
    std::size_t kvd_bytes = 4 + AlignUp(entry, 4);
    for (const auto& [key, value] : entries) {
        kvd_bytes += 4 + AlignUp(key.size() + 1 + value.size() + 1, 4);
    }
    // The zero fill supplies the NUL terminators, the padding and every header field not written
    // below.
    std::vector<std::uint8_t> out(kvd_at + kvd_bytes, 0);
    std::memcpy(out.data(), Ktx2Identifier, sizeof Ktx2Identifier);
    // `srgb` matters only for 8-bit texels; half and float formats have a single choice each.
    const std::uint32_t format = eight ? (srgb ? VkR8G8B8A8Srgb : VkR8G8B8A8Unorm)
                                 : texels == TCubeTexels::ctHalf ? VkR16G16B16A16Sfloat
                                                                 : VkR32G32B32A32Sfloat;
    Put(out, 12, format, 4);
    // This is 1, 2 or 4.
    Put(out, 16, texel / 4, 4);  // typeSize: the bytes of one channel
    Put(out, 20, width, 4);
    Put(out, 24, height, 4);
    Put(out, 28, 0, 4);  // pixelDepth: not a volume
    Put(out, 32, 0, 4);  // layerCount: not an array
    Put(out, 36, levels.Faces(), 4);
    Put(out, 40, count, 4);
    Put(out, 44, 0, 4);  // no supercompression
    Put(out, 48, dfd_at, 4);
    Put(out, 52, 4 + DfdBlockBytes, 4);
    Put(out, 56, kvd_at, 4);
    Put(out, 60, kvd_bytes, 4);
    // No supercompression global data: offset and length 0.

    // The data format descriptor: its total size, then one basic block.
    Put(out, dfd_at, 4 + DfdBlockBytes, 4);
    const std::size_t block = dfd_at + 4;
    // Bytes block to block + 3 stay zero from the fill.
    Put(out, block + 4, 2, 2);  // version
    Put(out, block + 6, DfdBlockBytes, 2);
    out[block + 8] = DfModelRgbsda;
    out[block + 9] = DfPrimariesBt709;
    // The sRGB transfer is used only for 8-bit texels with `srgb`.
    out[block + 10] = eight && srgb ? DfTransferSrgb : DfTransferLinear;
    out[block + 11] = premultiplied ? DfFlagAlphaPremultiplied : 0;
    // Only the first plane's byte count is set; the other plane bytes stay zero.
    out[block + 16] = static_cast<std::uint8_t>(texel);
    // Bits per channel are texel * 8 / 4: 8, 16 or 32.
    const std::uint32_t bits = texel * 2;
    for (std::uint32_t c = 0; c < 4; ++c) {
        // Samples follow the block's 24-byte head, 16 bytes each.
        const std::size_t sample = block + 24 + 16 * c;
        std::uint8_t channel = static_cast<std::uint8_t>(c == 3 ? DfChannelAlpha : c);
        if (!eight) {
            channel |= DfSampleFloat | DfSampleSigned;
        } else if (srgb && c == 3) {
            channel |= DfSampleLinear;  // alpha is never sRGB-encoded
        }
        // The bit offset is c * bits, so 0, 8, 16, 24 for 8-bit; the length is stored minus one,
        // as 7.
        Put(out, sample, c * bits, 2);
        out[sample + 2] = static_cast<std::uint8_t>(bits - 1);
        out[sample + 3] = channel;
        // The range that maps to 0 to 1 (-1 to 1 for floats, given as 32-bit floats).
        Put(out, sample + 8, eight ? 0 : 0xbf800000u, 4);
        Put(out, sample + 12, eight ? 255 : 0x3f800000u, 4);
    }

    // The writer entry comes first; its terminators and padding come from the zero fill.
    Put(out, kvd_at, entry, 4);
    std::memcpy(out.data() + kvd_at + 4, WriterKey.data(), WriterKey.size());
    std::memcpy(out.data() + kvd_at + 4 + WriterKey.size() + 1, WriterValue.data(),
                WriterValue.size());
    std::size_t at_entry = kvd_at + 4 + AlignUp(entry, 4);
    // The caller's entries follow in the order given.
    for (const auto& [key, value] : entries) {
        const std::size_t length = key.size() + 1 + value.size() + 1;
        Put(out, at_entry, length, 4);
        std::memcpy(out.data() + at_entry + 4, key.data(), key.size());
        std::memcpy(out.data() + at_entry + 4 + key.size() + 1, value.data(), value.size());
        at_entry += 4 + AlignUp(length, 4);
    }

    // Levels are stored smallest first, each aligned to a whole texel and to 4 bytes.
    std::uint64_t total = out.size();
    for (std::size_t level = 0; level < count; ++level) {
        total = AlignUp(total, std::max<std::size_t>(texel, 4)) +
                levels.Faces() * std::uint64_t{texel} *
                    static_cast<std::uint64_t>(levels.At(level, 0).Width) *
                    static_cast<std::uint64_t>(levels.At(level, 0).Height);
    }
    ReserveCubeFile(out, total);
    std::vector<std::uint8_t> bytes;
    // Counts from count - 1 down to 0, so the smallest level is written first. Each index entry
    // still goes to its own level's slot, so level 0 leads the index although its texels come
    // last.
    for (std::size_t level = count; level-- > 0;) {
        // Zero padding up to a multiple of 4, 8 or 16 bytes, depending on the texel size.
        out.resize(AlignUp(out.size(), std::max<std::size_t>(texel, 4)), 0);
        const std::size_t start = out.size();
        for (std::uint32_t face = 0; face < levels.Faces(); ++face) {
            // A face that fails to convert aborts the save.
            if (!StoredBytes(levels.At(level, face), texels, bytes)) {
                return false;
            }
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        const std::size_t at = Ktx2HeaderBytes + Ktx2LevelBytes * level;
        // The length is written twice, as the stored and uncompressed sizes, since nothing is
        // supercompressed.
        Put(out, at, start, 8);
        Put(out, at + 8, out.size() - start, 8);
        Put(out, at + 16, out.size() - start, 8);
    }
    file = std::move(out);
    return true;
}

bool LoadCubeKtx2(std::span<const std::uint8_t> file, TCubeFaces& faces) {
    // Data that is not KTX2 gives false, so other readers may try it.
    if (file.size() < sizeof Ktx2Identifier ||
        std::memcmp(file.data(), Ktx2Identifier, sizeof Ktx2Identifier) != 0) {
        return false;
    }
    // The smallest readable file is the header plus one index entry.
    if (file.size() < Ktx2HeaderBytes + Ktx2LevelBytes) {
        throw EDecodeError("KTX2 file is truncated");
    }
    const std::uint64_t format = Get(file, 12, 4);
    const std::uint64_t width = Get(file, 20, 4);
    const std::uint64_t height = Get(file, 24, 4);
    const std::uint64_t depth = Get(file, 28, 4);
    const std::uint64_t face_count = Get(file, 36, 4);
    const std::uint64_t level_count = Get(file, 40, 4);
    const std::uint64_t scheme = Get(file, 44, 4);
    TImageFormat image_format = TImageFormat::ifUnknown;
    std::uint64_t texel = 0;
    // Both 8-bit formats load as ifA8R8G8B8; the sRGB distinction is dropped.
    if (format == VkR8G8B8A8Unorm || format == VkR8G8B8A8Srgb) {
        image_format = TImageFormat::ifA8R8G8B8;
        texel = 4;
    } else if (format == VkR16G16B16A16Sfloat) {
        image_format = TImageFormat::ifA16B16G16R16F;
        texel = 8;
    } else if (format == VkR32G32B32A32Sfloat) {
        image_format = TImageFormat::ifA32B32G32R32F;
        texel = 16;
    }
    // Other formats, non-cube textures, volumes and supercompressed files give false rather than
    // an error, leaving them to the other readers.
    if (image_format == TImageFormat::ifUnknown || face_count != 6 || depth > 1 || scheme != 0) {
        return false;
    }
    if (level_count > MaxMipLevels) {
        throw EDecodeError("KTX2 file has too many mip levels");
    }
    if (width != height) {
        throw EDecodeError("KTX2 cube map faces are not square");
    }
    CheckDimensions(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height));
    // Level 0 leads the index; in an array texture the first layer's six faces lead the level.
    const std::uint64_t offset = Get(file, Ktx2HeaderBytes, 8);
    const std::uint64_t length = Get(file, Ktx2HeaderBytes + 8, 8);
    // For example, a 256 x 256 half-float face is 256 * 256 * 8 = 524288 bytes.
    const std::uint64_t face_bytes = width * height * texel;
    // Checked before allocating: a header alone cannot make us reserve memory.
    if (length < 6 * face_bytes || offset > file.size() || file.size() - offset < 6 * face_bytes) {
        throw EDecodeError("KTX2 file is truncated");
    }
    // Texels start after the header and the level index: a level there would read them as faces.
    if (offset < Ktx2HeaderBytes + Ktx2LevelBytes * std::max<std::uint64_t>(level_count, 1)) {
        throw EDecodeError("KTX2 level 0 lies inside the header or the level index");
    }
    // Faces are built in a separate set and moved in at the end, so `faces` is untouched if
    // anything throws.
    TCubeFaces fresh;
    for (std::size_t face = 0; face < 6; ++face) {
        TImageData& image = fresh[face];
        image.Width = static_cast<std::int32_t>(width);
        image.Height = static_cast<std::int32_t>(height);
        image.Format = image_format;
        image.Size = static_cast<std::size_t>(face_bytes);
        // Level 0's six faces lie back to back from `offset`.
        const auto start = file.begin() + static_cast<std::ptrdiff_t>(offset + face_bytes * face);
        image.Bits.assign(start, start + static_cast<std::ptrdiff_t>(face_bytes));
        // Swaps bytes back into ifA8R8G8B8 order, mirroring StoredBytes.
        if (texel == 4) {
            for (std::size_t at = 0; at + 3 < image.Bits.size(); at += 4) {
                std::swap(image.Bits[at], image.Bits[at + 2]);
            }
        }
    }
    faces = std::move(fresh);
    return true;
}

bool LoadCubeFile(std::span<const std::uint8_t> data, TCubeFaces& faces) {
    // Tried in order: plain KTX2, then block-compressed files, then DDS. A false means "not this
    // kind" and passes the data on; an exception from any reader ends the chain.
    return LoadCubeKtx2(data, faces) || LoadCompressedCube(data, faces) || LoadCubeDds(data, faces);
}

}  // namespace orvel
