// BC1 and BC3 blocks come from libsquish, which is made for them; BC7 and BC6H from our own
// encoders.
#include "imagefile/compressed_cube.h"

#include <squish.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "imagefile/bc6h.h"
#include "imagefile/formats.h"
#include "math/fpenv.h"
#include "threads/thread_pool.h"

namespace orvel {

namespace {

// What a compressed format is called in each container, and its block's size.
struct TBlockFormat {
    // The key FindFormat looks up; cmAstc and cmNone have no entry, so lookups for them yield
    // nullptr.
    TCompression kind;
    // Bytes per 4x4 block: 8 for BC1 and 16 for the others; every level size and block offset is a
    // multiple of it.
    std::uint32_t block_bytes;
    // The srgb flag picks which of the two goes into the DDS extended header; KindOfDxgi accepts
    // either code when reading.
    std::uint32_t dxgi_unorm, dxgi_srgb;
    // The KTX2 vkFormat pair; LoadCompressedCube accepts either code, and BC6H's two equal codes
    // make srgb irrelevant for it.
    std::uint32_t vk_unorm, vk_srgb;
    // Copied into the colour model byte of the KTX2 data format descriptor.
    std::uint8_t df_model;
};

constexpr TBlockFormat BlockFormats[] = {
    {TCompression::cmBc7, 16, 98, 99, 145, 146, 134},
    {TCompression::cmBc1, 8, 71, 72, 131, 132, 128},
    {TCompression::cmBc3, 16, 77, 78, 137, 138, 130},
    {TCompression::cmBc6h, 16, 95, 95, 143, 143, 133},  // linear light: no sRGB form
};

// ASTC's Vulkan formats follow AstcBlocks' order: UNORM and SRGB pairs from 157, SFLOAT from
// 1000066000; its data format descriptor model is KHR_DF_MODEL_ASTC.
constexpr std::uint32_t VkAstcFirst = 157, VkAstcSfloatFirst = 1000066000;
constexpr std::uint8_t DfModelAstc = 162;

// Looks the footprint up as a "WxH" string in AstcBlocks, so a 6x6 footprint matches "6x6"; a
// footprint absent from the list yields 0, the first entry.
std::uint32_t AstcIndex(const TCubeCompression& compression) {
    const std::string name =
        std::to_string(compression.astc_width) + "x" + std::to_string(compression.astc_height);
    for (std::uint32_t i = 0; i < std::size(AstcBlocks); ++i) {
        if (name == AstcBlocks[i]) {
            return i;
        }
    }
    return 0;
}

// A linear search of BlockFormats; callers that dereference the result without a check pass only
// kinds present in the table.
const TBlockFormat* FindFormat(TCompression kind) {
    for (const TBlockFormat& format : BlockFormats) {
        if (format.kind == kind) {
            return &format;
        }
    }
    return nullptr;
}

// Writes the low `bytes` bytes of value little-endian at a position already inside out, so the
// vector must be sized first; Put(out, 4, 124, 4) stores 7C 00 00 00.
void Put(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A little-endian read that starts at the highest byte and shifts down; callers check that the
// span is long enough, since span indexing is unchecked.
std::uint64_t Get(std::span<const std::uint8_t> data, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | data[at + static_cast<std::size_t>(i)];
    }
    return value;
}

// Rounds n up to a multiple of `to`, which must be nonzero: AlignUp(13, 4) is 16, and AlignUp(16,
// 4) stays 16.
std::size_t AlignUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// The number of 4x4 blocks that cover a side, rounding up: a side of 5 needs 2, and a side of 1
// needs 1.
std::uint64_t Blocks(std::uint64_t side) {
    return (side + 3) / 4;
}

// One block's texels in R, G, B, A order, texels beyond the picture repeating its last row and
// column.
void GatherRgba8(const std::vector<std::uint8_t>& rgba, std::int32_t width, std::int32_t height,
                 std::int32_t bx, std::int32_t by, std::uint8_t texels[64]) {
    // rgba must hold R, G, B, A per texel, and width and height must be at least 1; with width 5,
    // block column 1 covers x 4 to 7, and all of these clamp to 4.
    for (std::int32_t i = 0; i < 16; ++i) {
        const std::int32_t x = std::min(bx * 4 + i % 4, width - 1);
        const std::int32_t y = std::min(by * 4 + i / 4, height - 1);
        std::memcpy(texels + 4 * i, rgba.data() + 4 * (static_cast<std::size_t>(y) * width + x), 4);
    }
}

void EncodeBlock(TCompression kind, TBlockQuality quality, const std::uint8_t texels[64],
                 std::uint8_t* block) {
    // Kinds other than BC7, BC1 and BC3 leave the block as it was; BC6H is encoded by
    // CompressHalfPicture instead.
    switch (kind) {
        case TCompression::cmBc7:
            EncodeBc7Block(texels, quality, block);
            break;
        case TCompression::cmBc1:
        case TCompression::cmBc3: {
            // libsquish divides by zero on some blocks and recovers: not a fault of ours.
            const TFpQuiet quiet;
            int flags = kind == TCompression::cmBc1 ? squish::kDxt1 : squish::kDxt5;
            // bqFast maps to range fit, bqNormal to cluster fit, and any other quality to
            // iterative cluster fit.
            flags |= quality == TBlockQuality::bqFast     ? squish::kColourRangeFit
                     : quality == TBlockQuality::bqNormal ? squish::kColourClusterFit
                                                          : squish::kColourIterativeClusterFit;
            // Reads 16 RGBA texels (64 bytes) and writes 8 bytes for DXT1 or 16 for DXT5; the
            // braces limit the TFpQuiet object's lifetime to this call.
            squish::Compress(texels, block, flags);
            break;
        }
        default:
            break;
    }
}

// Any kind other than BC7 decodes as DXT1 when it is BC1 and as DXT5 otherwise, so only BC7, BC1
// and BC3 belong here.
void DecodeBlock(TCompression kind, const std::uint8_t* block, std::uint8_t texels[64]) {
    if (kind == TCompression::cmBc7) {
        DecodeBc7Block(block, texels);
    } else {
        const TFpQuiet quiet;
        squish::Decompress(texels, block,
                           kind == TCompression::cmBc1 ? squish::kDxt1 : squish::kDxt5);
    }
}

// BC6H blocks back to ifA16B16G16R16F texels (R, G, B, A halves in memory, alpha 1).
TImageData DecodeHalfPicture(std::span<const std::uint8_t> blocks, std::int32_t width,
                             std::int32_t height) {
    TImageData image;
    image.Width = width;
    image.Height = height;
    image.Format = TImageFormat::ifA16B16G16R16F;
    image.Size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 8;
    image.Bits.assign(image.Size, 0);
    // Partial blocks at the right and bottom edges count as whole ones, which matches how the
    // blocks were stored.
    const auto across = static_cast<std::int32_t>(Blocks(static_cast<std::uint64_t>(width)));
    const auto down = static_cast<std::int32_t>(Blocks(static_cast<std::uint64_t>(height)));
    std::uint16_t rgb[48];
    for (std::int32_t by = 0; by < down; ++by) {
        for (std::int32_t bx = 0; bx < across; ++bx) {
            // Blocks are stored row by row: in a 10x6 picture (3 blocks across), block (2, 1)
            // starts at (1 * 3 + 2) * 16 = 80.
            const std::size_t at =
                (static_cast<std::size_t>(by) * static_cast<std::size_t>(across) +
                 static_cast<std::size_t>(bx)) *
                16;
            DecodeBc6hBlock(blocks.data() + at, rgb);
            for (std::int32_t i = 0; i < 16; ++i) {
                const std::int32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                // Texels of a partial block that fall outside the picture are dropped.
                if (x >= width || y >= height) {
                    continue;
                }
                std::uint8_t* pixel =
                    image.Bits.data() + 8 * (static_cast<std::size_t>(y) * width + x);
                const std::uint16_t texel[4] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0x3c00};
                // Each half goes low byte first: R takes bytes 0-1 and A takes bytes 6-7.
                for (std::size_t c = 0; c < 4; ++c) {
                    pixel[2 * c] = static_cast<std::uint8_t>(texel[c]);
                    pixel[2 * c + 1] = static_cast<std::uint8_t>(texel[c] >> 8);
                }
            }
        }
    }
    return image;
}

// The blocks of a w x h level back to texels (B, G, R, A in memory, as ifA8R8G8B8 holds them).
TImageData DecodePicture(TCompression kind, std::span<const std::uint8_t> blocks,
                         std::int32_t width, std::int32_t height) {
    // BC6H texels are half floats, so they cannot share the 8-bit path below.
    if (kind == TCompression::cmBc6h) {
        return DecodeHalfPicture(blocks, width, height);
    }
    // Dereferenced without a check, so kind must be BC7, BC1 or BC3 here.
    const TBlockFormat& format = *FindFormat(kind);
    TImageData image;
    image.Width = width;
    image.Height = height;
    image.Format = TImageFormat::ifA8R8G8B8;
    image.Size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    image.Bits.assign(image.Size, 0);
    const auto across = static_cast<std::int32_t>(Blocks(static_cast<std::uint64_t>(width)));
    const auto down = static_cast<std::int32_t>(Blocks(static_cast<std::uint64_t>(height)));
    std::uint8_t texels[64];
    for (std::int32_t by = 0; by < down; ++by) {
        for (std::int32_t bx = 0; bx < across; ++bx) {
            const std::size_t at =
                (static_cast<std::size_t>(by) * static_cast<std::size_t>(across) +
                 static_cast<std::size_t>(bx)) *
                format.block_bytes;
            DecodeBlock(kind, blocks.data() + at, texels);
            for (std::int32_t i = 0; i < 16; ++i) {
                const std::int32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                if (x >= width || y >= height) {
                    continue;
                }
                std::uint8_t* pixel =
                    image.Bits.data() + 4 * (static_cast<std::size_t>(y) * width + x);
                pixel[0] = texels[4 * i + 2];
                pixel[1] = texels[4 * i + 1];
                pixel[2] = texels[4 * i];
                pixel[3] = texels[4 * i + 3];
            }
        }
    }
    return image;
}

constexpr std::uint8_t Ktx2Identifier[12] = {0xab, 'K',  'T',  'X',  ' ',  '2',
                                             '0',  0xbb, '\r', '\n', 0x1a, '\n'};
// The level index begins right after this 80-byte header.
constexpr std::size_t Ktx2HeaderBytes = 80;
// Each level's index entry holds three 8-byte values: byte offset, byte length and uncompressed
// byte length.
constexpr std::size_t Ktx2LevelBytes = 24;
// Caps the level counts taken from a file before they drive any loop or size sum.
constexpr std::uint32_t MaxMipLevels = 32;
// A basic data format descriptor block with one sample (two for BC3's alpha and colour halves).
constexpr std::uint32_t DfdBlockHead = 24, DfdSampleBytes = 16;
constexpr std::uint8_t DfPrimariesBt709 = 1, DfTransferLinear = 1, DfTransferSrgb = 2;
constexpr std::uint8_t DfChannelBc3Alpha = 15, DfSampleFloat = 0x80, DfSampleSigned = 0x40;
constexpr std::uint8_t DfFlagAlphaPremultiplied = 1;
// Written as the first key/value entry of each KTX2 file saved here, ahead of the caller's
// entries.
constexpr std::string_view WriterKey = "KTXwriter";
constexpr std::string_view WriterValue = "orvelgen";

// The 4-byte magic plus the 124-byte header; the 20-byte DX10 extension follows it when present.
constexpr std::size_t DdsHeaderBytes = 128, DdsDx10Bytes = 20;
constexpr std::uint32_t DdsdCaps = 0x1, DdsdHeight = 0x2, DdsdWidth = 0x4, DdsdPixelFormat = 0x1000,
                        DdsdMipMapCount = 0x20000, DdsdLinearSize = 0x80000;
constexpr std::uint32_t DdsCapsComplex = 0x8, DdsCapsTexture = 0x1000, DdsCapsMipMap = 0x400000;
constexpr std::uint32_t DdsCaps2CubeMap = 0x200, DdsCaps2AllFaces = 0xfc00;
constexpr std::uint32_t PfFourCC = 0x4, D3d10Texture2d = 3, D3d10MiscTextureCube = 0x4;
constexpr std::uint32_t DdsAlphaModeStraight = 1, DdsAlphaModePremultiplied = 2,
                        DdsAlphaModeOpaque = 3;

}  // namespace

// ASTC accepts any texels, BC6H accepts anything but 8-bit RGBA, and BC7, BC1 and BC3 accept only
// 8-bit RGBA; cmBc7 with float texels gives false, while cmNone accepts anything.
bool CompressionFits(TCompression kind, TCubeTexels texels) {
    if (kind == TCompression::cmAstc) {
        return true;
    }
    if (kind == TCompression::cmBc6h) {
        return texels != TCubeTexels::ctRgba8;
    }
    return kind == TCompression::cmNone || texels == TCubeTexels::ctRgba8;
}

namespace {

// Converts the picture to RGBA half floats and gathers each block's R, G and B halves, clamping at
// the edges as GatherRgba8 does. It also counts the texels that hold a negative component, for the
// caller.
bool CompressHalfPicture(const TImageData& picture, const TCubeCompression& compression,
                         std::vector<std::uint8_t>& blocks) {
    TImageData converted;
    if (!ConvertImage(picture, TImageFormat::ifA16B16G16R16F, converted)) {
        return false;
    }
    const std::uint8_t* halves = converted.Bits.data();
    const std::int32_t width = picture.Width, height = picture.Height;
    const auto across = static_cast<std::int32_t>(Blocks(static_cast<std::uint64_t>(width)));
    const auto down = static_cast<std::int32_t>(Blocks(static_cast<std::uint64_t>(height)));
    blocks.assign(static_cast<std::size_t>(across) * static_cast<std::size_t>(down) * 16, 0);
    // Atomic because rows may run on several threads; each row adds its local total once, at its
    // end.
    std::atomic<std::uint64_t> negatives{0};
    const auto row = [&](std::int32_t by) {
        std::uint16_t rgb[48];
        std::uint64_t negative = 0;
        for (std::int32_t bx = 0; bx < across; ++bx) {
            for (std::int32_t i = 0; i < 16; ++i) {
                const std::int32_t x = std::min(bx * 4 + i % 4, width - 1);
                const std::int32_t y = std::min(by * 4 + i / 4, height - 1);
                const std::uint8_t* p = halves + 8 * (static_cast<std::size_t>(y) * width + x);
                bool below = false;
                for (std::size_t c = 0; c < 3; ++c) {
                    const auto h = static_cast<std::uint16_t>(p[2 * c] | p[2 * c + 1] << 8);
                    rgb[3 * i + c] = h;
                    // The sign bit is set and the magnitude is nonzero, so negative zero (0x8000)
                    // is not counted.
                    below = below || ((h & 0x8000) != 0 && (h & 0x7fff) != 0);
                }
                // Padding texels repeat real ones: count each texel of the picture once.
                if (below && bx * 4 + i % 4 < width && by * 4 + i / 4 < height) {
                    ++negative;
                }
            }
            const std::size_t at =
                (static_cast<std::size_t>(by) * static_cast<std::size_t>(across) +
                 static_cast<std::size_t>(bx)) *
                16;
            EncodeBc6hBlock(rgb, compression.quality, blocks.data() + at);
        }
        negatives += negative;
    };
    // With a pool the rows go to RunTasks; without one they run in order on this thread.
    if (compression.pool != nullptr) {
        RunTasks(*compression.pool, down, row);
    } else {
        for (std::int32_t by = 0; by < down; ++by) {
            row(by);
        }
    }
    // Adds to the caller's counter rather than replacing it, so totals accumulate across faces and
    // levels.
    if (compression.negatives != nullptr) {
        *compression.negatives += negatives;
    }
    return true;
}

}  // namespace

// Returns false for kinds without a table entry (cmNone, cmAstc) or when conversion to ifA8R8G8B8
// fails; blocks is resized to exactly the picture's blocks.
bool CompressPicture(const TImageData& picture, const TCubeCompression& compression,
                     std::vector<std::uint8_t>& blocks) {
    if (compression.kind == TCompression::cmBc6h) {
        return CompressHalfPicture(picture, compression, blocks);
    }
    const TBlockFormat* format = FindFormat(compression.kind);
    TImageData converted;
    if (format == nullptr || !ConvertImage(picture, TImageFormat::ifA8R8G8B8, converted)) {
        return false;
    }
    std::vector<std::uint8_t>& rgba = converted.Bits;
    // Swaps bytes 0 and 2 of each pixel, turning the B, G, R, A memory order into the R, G, B, A
    // that GatherRgba8 and libsquish read.
    for (std::size_t at = 0; at + 3 < rgba.size(); at += 4) {
        std::swap(rgba[at], rgba[at + 2]);
    }
    const std::int32_t width = picture.Width, height = picture.Height;
    const auto across = static_cast<std::int32_t>(Blocks(static_cast<std::uint64_t>(width)));
    const auto down = static_cast<std::int32_t>(Blocks(static_cast<std::uint64_t>(height)));
    // Zero-filled and sized before the tasks start, so no task resizes the vector the others write
    // into.
    blocks.assign(
        static_cast<std::size_t>(across) * static_cast<std::size_t>(down) * format->block_bytes, 0);
    // A task per row of blocks: each writes only its own bytes.
    const auto row = [&](std::int32_t by) {
        std::uint8_t texels[64];
        for (std::int32_t bx = 0; bx < across; ++bx) {
            GatherRgba8(rgba, width, height, bx, by, texels);
            const std::size_t at =
                (static_cast<std::size_t>(by) * static_cast<std::size_t>(across) +
                 static_cast<std::size_t>(bx)) *
                format->block_bytes;
            EncodeBlock(compression.kind, compression.quality, texels, blocks.data() + at);
        }
    };
    if (compression.pool != nullptr) {
        RunTasks(*compression.pool, down, row);
    } else {
        for (std::int32_t by = 0; by < down; ++by) {
            row(by);
        }
    }
    return true;
}

bool SaveCompressedCubeDds(std::span<const TCubeFaces> levels, const TCubeCompression& compression,
                           bool srgb, std::vector<std::uint8_t>& file) {
    return SaveCompressedTextureDds(levels, compression, srgb, file);
}

// Returns false for ASTC or cmNone, for levels that TextureLevelsFit rejects, or when a face fails
// to compress; file is replaced only at the end, so it stays as it was on failure.
bool SaveCompressedTextureDds(const TTextureLevels& levels, const TCubeCompression& compression,
                              bool srgb, std::vector<std::uint8_t>& file) {
    const TBlockFormat* format = FindFormat(compression.kind);
    if (format == nullptr || !TextureLevelsFit(levels)) {
        return false;
    }
    const bool cube = levels.IsCube();
    const auto width = static_cast<std::uint32_t>(levels.At(0, 0).Width);
    const auto height = static_cast<std::uint32_t>(levels.At(0, 0).Height);
    const auto count = static_cast<std::uint32_t>(levels.Count());
    // BC1 and BC3 keep the legacy header's DXT1 and DXT5 codes, which every DDS reader knows
    // (and which carry no sRGB label); BC7 and BC6H need the extended header.
    const bool extended =
        compression.kind == TCompression::cmBc7 || compression.kind == TCompression::cmBc6h;
    std::vector<std::uint8_t> out(DdsHeaderBytes + (extended ? DdsDx10Bytes : 0), 0);
    std::memcpy(out.data(), "DDS ", 4);
    // The header's own size, without the magic.
    Put(out, 4, 124, 4);
    Put(out, 8,
        DdsdCaps | DdsdHeight | DdsdWidth | DdsdPixelFormat | DdsdLinearSize |
            (count > 1 ? DdsdMipMapCount : 0),
        4);
    Put(out, 12, height, 4);
    Put(out, 16, width, 4);
    // The linear size of the top level: a 256x256 BC1 picture gives 64 * 64 * 8 = 32768 bytes.
    Put(out, 20, Blocks(width) * Blocks(height) * format->block_bytes, 4);
    Put(out, 28, count, 4);
    // The pixel format structure's size, stored at its start, offset 76.
    Put(out, 76, 32, 4);
    Put(out, 80, PfFourCC, 4);
    const char* code = extended                                  ? "DX10"
                       : compression.kind == TCompression::cmBc1 ? "DXT1"
                                                                 : "DXT5";
    std::memcpy(out.data() + 84, code, 4);
    // A flat texture is complex only for its chain of levels.
    Put(out, 108,
        DdsCapsTexture | (cube || count > 1 ? DdsCapsComplex : 0) | (count > 1 ? DdsCapsMipMap : 0),
        4);
    // A cube sets the caps2 cube-map bit and all six face bits.
    Put(out, 112, cube ? DdsCaps2CubeMap | DdsCaps2AllFaces : 0, 4);
    if (extended) {
        Put(out, DdsHeaderBytes, srgb ? format->dxgi_srgb : format->dxgi_unorm, 4);
        Put(out, DdsHeaderBytes + 4, D3d10Texture2d, 4);
        Put(out, DdsHeaderBytes + 8, cube ? D3d10MiscTextureCube : 0, 4);
        Put(out, DdsHeaderBytes + 12, 1, 4);  // one cube or one picture
        // The alpha mode: BC6H holds no alpha (opaque); BC7 says how its alpha is to be read.
        Put(out, DdsHeaderBytes + 16,
            compression.kind == TCompression::cmBc6h ? DdsAlphaModeOpaque
            : compression.premultiplied              ? DdsAlphaModePremultiplied
                                                     : DdsAlphaModeStraight,
            4);
    }
    // Face after face, each with its whole chain of levels.
    std::uint64_t total = out.size();
    // The exact file size is the headers plus each level's blocks for every face, and it is handed
    // to ReserveCubeFile; one 8x8 BC7 level of a cube adds 6 * 2 * 2 * 16 = 384.
    for (std::size_t level = 0; level < count; ++level) {
        total += levels.Faces() * Blocks(static_cast<std::uint64_t>(levels.At(level, 0).Width)) *
                 Blocks(static_cast<std::uint64_t>(levels.At(level, 0).Height)) *
                 format->block_bytes;
    }
    ReserveCubeFile(out, total);
    std::vector<std::uint8_t> blocks;
    // Face is the outer loop, so each face's whole chain of levels lies together, as DDS stores
    // them and as LoadCompressedCube's stride assumes.
    for (std::uint32_t face = 0; face < levels.Faces(); ++face) {
        for (std::size_t level = 0; level < count; ++level) {
            if (!CompressPicture(levels.At(level, face), compression, blocks)) {
                return false;
            }
            out.insert(out.end(), blocks.begin(), blocks.end());
        }
    }
    file = std::move(out);
    return true;
}

bool SaveCompressedCubeKtx2(std::span<const TCubeFaces> levels, const TCubeCompression& compression,
                            bool srgb, std::span<const std::pair<std::string, std::string>> entries,
                            std::vector<std::uint8_t>& file) {
    return SaveCompressedTextureKtx2(levels, compression, srgb, entries, file);
}

// Works like the DDS saver but also takes ASTC. It stores levels smallest first in the file while
// the level index stays in level order, and it writes a data format descriptor and key/value data
// after the index.
bool SaveCompressedTextureKtx2(const TTextureLevels& levels, const TCubeCompression& compression,
                               bool srgb,
                               std::span<const std::pair<std::string, std::string>> entries,
                               std::vector<std::uint8_t>& file) {
    const bool astc = compression.kind == TCompression::cmAstc;
    const TBlockFormat* format = FindFormat(compression.kind);
    if ((format == nullptr && !astc) || !TextureLevelsFit(levels)) {
        return false;
    }
    // ASTC takes its numbers from the footprint and the texels: HDR for float faces.
    const bool astc_hdr = astc && IsFloatFormat(levels.At(0, 0).Format);
    const std::uint32_t astc_index = AstcIndex(compression);
    // The DXGI codes stay 0 because only KTX2 uses this entry. LDR footprints take UNORM at 157 +
    // 2 * index and SRGB just after it, so index 3 gives 163 and 164; HDR uses one SFLOAT code for
    // both.
    const TBlockFormat astc_format{
        TCompression::cmAstc,
        16,
        0,
        0,
        astc_hdr ? VkAstcSfloatFirst + astc_index : VkAstcFirst + 2 * astc_index,
        astc_hdr ? VkAstcSfloatFirst + astc_index : VkAstcFirst + 2 * astc_index + 1,
        DfModelAstc};
    if (astc) {
        format = &astc_format;
    }
    const auto block_w = static_cast<std::uint32_t>(astc ? compression.astc_width : 4);
    const auto block_h = static_cast<std::uint32_t>(astc ? compression.astc_height : 4);
    const std::size_t count = levels.Count();
    const auto width = static_cast<std::uint32_t>(levels.At(0, 0).Width);
    const auto height = static_cast<std::uint32_t>(levels.At(0, 0).Height);
    const std::uint32_t samples = compression.kind == TCompression::cmBc3 ? 2 : 1;
    const std::uint32_t dfd_block = DfdBlockHead + DfdSampleBytes * samples;
    // The layout is the header, a 24-byte index entry per level, the descriptor with its 4-byte
    // total size, then the key/value data. With 3 levels and BC1, dfd_at is 80 + 72 = 152 and
    // kvd_at is 152 + 4 + 40 = 196.
    const std::size_t dfd_at = Ktx2HeaderBytes + Ktx2LevelBytes * count;
    const std::size_t kvd_at = dfd_at + 4 + dfd_block;
    // The writer entry is "KTXwriter", NUL, "orvelgen", NUL: 9 + 1 + 8 + 1 = 19 bytes, padded to
    // 20 after its 4-byte length, so kvd_bytes starts at 24.
    const std::size_t entry = WriterKey.size() + 1 + WriterValue.size() + 1;
    std::size_t kvd_bytes = 4 + AlignUp(entry, 4);
    for (const auto& [key, value] : entries) {
        kvd_bytes += 4 + AlignUp(key.size() + 1 + value.size() + 1, 4);
    }
    // Zero-filled, so the header fields that are never written (pixel depth, layer count,
    // supercompression and the global data fields) and all padding stay zero.
    std::vector<std::uint8_t> out(kvd_at + kvd_bytes, 0);
    std::memcpy(out.data(), Ktx2Identifier, sizeof Ktx2Identifier);
    Put(out, 12, srgb ? format->vk_srgb : format->vk_unorm, 4);
    Put(out, 16, 1, 4);  // typeSize: 1 for block-compressed formats
    Put(out, 20, width, 4);
    Put(out, 24, height, 4);
    Put(out, 36, levels.Faces(), 4);
    Put(out, 40, count, 4);
    Put(out, 48, dfd_at, 4);
    Put(out, 52, 4 + dfd_block, 4);
    Put(out, 56, kvd_at, 4);
    Put(out, 60, kvd_bytes, 4);

    // The descriptor's total size, repeating the header's dfdByteLength.
    Put(out, dfd_at, 4 + dfd_block, 4);
    // Bytes 0 to 3 of the block (vendor and descriptor type) stay zero from the fill.
    const std::size_t block = dfd_at + 4;
    Put(out, block + 4, 2, 2);  // version
    Put(out, block + 6, dfd_block, 2);
    out[block + 8] = format->df_model;
    out[block + 9] = DfPrimariesBt709;
    const bool floats = compression.kind == TCompression::cmBc6h || astc_hdr;
    // Float data declares linear transfer even when srgb is requested.
    out[block + 10] = srgb && !floats ? DfTransferSrgb : DfTransferLinear;
    const bool holds_alpha =
        compression.kind == TCompression::cmBc7 || compression.kind == TCompression::cmBc3 || astc;
    out[block + 11] = holds_alpha && compression.premultiplied ? DfFlagAlphaPremultiplied : 0;
    // A 6x5 ASTC footprint stores 5 and 4; the BC formats store 3 and 3.
    out[block + 12] = static_cast<std::uint8_t>(block_w - 1);  // the texel block, less one
    out[block + 13] = static_cast<std::uint8_t>(block_h - 1);
    out[block + 16] = static_cast<std::uint8_t>(format->block_bytes);
    for (std::uint32_t s = 0; s < samples; ++s) {
        const std::size_t sample = block + DfdBlockHead + DfdSampleBytes * s;
        // BC1 has one 64-bit sample at bit 0; BC3 has two 64-bit samples, at bits 0 and 64.
        const std::uint32_t bits = format->block_bytes * 8 / samples;
        Put(out, sample, s * bits, 2);
        out[sample + 2] = static_cast<std::uint8_t>(bits - 1);
        // BC3 stores its alpha half first, then the colour half (channel 0).
        std::uint8_t channel = samples == 2 && s == 0 ? DfChannelBc3Alpha : 0;
        if (floats) {
            channel |= astc_hdr ? DfSampleFloat | DfSampleSigned : DfSampleFloat;
        }
        out[sample + 3] = channel;
        // Unsigned normalised blocks span 0 to 2^32 - 1; BC6H's floats 0 to 1.0, ASTC HDR's
        // (signed) -1.0 to 1.0, given as floats.
        Put(out, sample + 8, astc_hdr ? 0xbf800000u : 0, 4);
        Put(out, sample + 12, floats ? 0x3f800000u : 0xffffffffu, 4);
    }

    // The 4-byte length counts the entry without its padding; the padding bytes remain zero.
    Put(out, kvd_at, entry, 4);
    std::memcpy(out.data() + kvd_at + 4, WriterKey.data(), WriterKey.size());
    std::memcpy(out.data() + kvd_at + 4 + WriterKey.size() + 1, WriterValue.data(),
                WriterValue.size());
    std::size_t at_entry = kvd_at + 4 + AlignUp(entry, 4);
    for (const auto& [key, value] : entries) {
        const std::size_t length = key.size() + 1 + value.size() + 1;
        Put(out, at_entry, length, 4);
        std::memcpy(out.data() + at_entry + 4, key.data(), key.size());
        std::memcpy(out.data() + at_entry + 4 + key.size() + 1, value.data(), value.size());
        at_entry += 4 + AlignUp(length, 4);
    }

    // Levels smallest first, each aligned to a whole block (a multiple of 4 bytes).
    std::uint64_t total = out.size();
    for (std::size_t level = 0; level < count; ++level) {
        const auto w = static_cast<std::uint64_t>(levels.At(level, 0).Width);
        const auto h = static_cast<std::uint64_t>(levels.At(level, 0).Height);
        total = AlignUp(total, format->block_bytes) +
                levels.Faces() * ((w + block_w - 1) / block_w) * ((h + block_h - 1) / block_h) *
                    format->block_bytes;
    }
    ReserveCubeFile(out, total);
    std::vector<std::uint8_t> blocks;
    // Counts down from count - 1 to 0, so the smallest level is written first; each level's index
    // entry is still found at its own level number.
    for (std::size_t level = count; level-- > 0;) {
        out.resize(AlignUp(out.size(), format->block_bytes), 0);
        const std::size_t start = out.size();
        for (std::uint32_t f = 0; f < levels.Faces(); ++f) {
            const TImageData& face = levels.At(level, f);
            // A per-face copy that carries srgb, so the encoders see the flag passed here rather
            // than the one in compression.
            TCubeCompression settings = compression;
            settings.srgb = srgb;
            if (!(astc ? CompressAstcPicture(face, settings, astc_hdr, blocks)
                       : CompressPicture(face, settings, blocks))) {
                return false;
            }
            out.insert(out.end(), blocks.begin(), blocks.end());
        }
        const std::size_t at = Ktx2HeaderBytes + Ktx2LevelBytes * level;
        // Offset, length and uncompressed length; the last two are equal because no
        // supercompression is used.
        Put(out, at, start, 8);
        Put(out, at + 8, out.size() - start, 8);
        Put(out, at + 16, out.size() - start, 8);
    }
    file = std::move(out);
    return true;
}

namespace {

// Level 0's six faces from `face_bytes` apart at `offset`, after checking the data holds them.
void DecodeFaces(std::span<const std::uint8_t> data, TCompression kind, std::uint64_t side,
                 std::uint64_t offset, std::uint64_t face_stride, const char* what,
                 TCubeFaces& faces) {
    // CheckDimensions runs before any size is computed from side.
    CheckDimensions(static_cast<std::int64_t>(side), static_cast<std::int64_t>(side));
    const std::uint64_t face_bytes = Blocks(side) * Blocks(side) * FindFormat(kind)->block_bytes;
    // Checked before allocating: a header alone cannot make us reserve memory.
    if (offset > data.size() || face_stride < face_bytes ||
        (data.size() - offset) < 5 * face_stride + face_bytes) {
        throw EDecodeError(std::string(what) + " file is truncated");
    }
    // Decoded into a fresh set and moved out only when all six succeed, so a throw leaves the
    // caller's faces untouched.
    TCubeFaces fresh;
    for (std::size_t face = 0; face < 6; ++face) {
        fresh[face] =
            DecodePicture(kind, data.subspan(offset + face_stride * face, face_bytes),
                          static_cast<std::int32_t>(side), static_cast<std::int32_t>(side));
    }
    faces = std::move(fresh);
}

// Returns cmNone for any code not in BlockFormats.
TCompression KindOfDxgi(std::uint64_t dxgi) {
    for (const TBlockFormat& format : BlockFormats) {
        if (dxgi == format.dxgi_unorm || dxgi == format.dxgi_srgb) {
            return format.kind;
        }
    }
    return TCompression::cmNone;
}

}  // namespace

// Returns false for data it does not handle (other signatures or formats, or files that are not
// cubes) and throws EDecodeError for a recognised file that is damaged; only level 0 is decoded.
bool LoadCompressedCube(std::span<const std::uint8_t> data, TCubeFaces& faces) {
    if (data.size() >= Ktx2HeaderBytes + Ktx2LevelBytes &&
        std::memcmp(data.data(), Ktx2Identifier, sizeof Ktx2Identifier) == 0) {
        const std::uint64_t vk = Get(data, 12, 4);
        TCompression kind = TCompression::cmNone;
        for (const TBlockFormat& format : BlockFormats) {
            if (vk == format.vk_unorm || vk == format.vk_srgb) {
                kind = format.kind;
            }
        }
        const std::uint64_t width = Get(data, 20, 4), height = Get(data, 24, 4);
        // Requires six faces, a pixel depth of at most 1 and no supercompression; anything else is
        // left to other readers.
        if (kind == TCompression::cmNone || Get(data, 36, 4) != 6 || Get(data, 28, 4) > 1 ||
            Get(data, 44, 4) != 0) {
            return false;
        }
        if (Get(data, 40, 4) > MaxMipLevels) {
            throw EDecodeError("KTX2 file has too many mip levels");
        }
        if (width != height) {
            throw EDecodeError("KTX2 cube map faces are not square");
        }
        // Only the first level index entry, level 0's, is read.
        const std::uint64_t offset = Get(data, Ktx2HeaderBytes, 8);
        const std::uint64_t length = Get(data, Ktx2HeaderBytes + 8, 8);
        const std::uint64_t face_bytes =
            Blocks(width) * Blocks(width) * FindFormat(kind)->block_bytes;
        // face_bytes for a 64x64 BC7 face is 16 * 16 * 16 = 4096, so level 0 must hold at least
        // 24576 bytes.
        if (length < 6 * face_bytes) {
            throw EDecodeError("KTX2 file is truncated");
        }
        // Faces lie back to back within a level, so the stride equals one face's size.
        DecodeFaces(data, kind, width, offset, face_bytes, "KTX2", faces);
        return true;
    }
    // Only files with the DX10 extended header are handled here.
    if (data.size() < DdsHeaderBytes + DdsDx10Bytes || std::memcmp(data.data(), "DDS ", 4) != 0 ||
        Get(data, 4, 4) != 124 || (Get(data, 80, 4) & PfFourCC) == 0 ||
        std::memcmp(data.data() + 84, "DX10", 4) != 0) {
        return false;
    }
    // BC1 and BC3 cube maps are read as DXT surfaces by the plain DDS reader.
    const TCompression kind = KindOfDxgi(Get(data, DdsHeaderBytes, 4));
    // Either the caps2 cube-map bit or the DX10 cube flag marks a cube.
    const bool cube = (Get(data, 112, 4) & DdsCaps2CubeMap) != 0 ||
                      (Get(data, DdsHeaderBytes + 8, 4) & D3d10MiscTextureCube) != 0;
    if ((kind != TCompression::cmBc7 && kind != TCompression::cmBc6h) || !cube) {
        return false;
    }
    const std::uint64_t height = Get(data, 12, 4), width = Get(data, 16, 4);
    if (width != height) {
        throw EDecodeError("DDS cube map faces are not square");
    }
    // The stored count is used only when its flag is set and it exceeds 1; otherwise there is one
    // level.
    std::uint64_t levels = 1;
    if ((Get(data, 8, 4) & DdsdMipMapCount) != 0 && Get(data, 28, 4) > 1) {
        levels = Get(data, 28, 4);
    }
    if (levels > MaxMipLevels) {
        throw EDecodeError("DDS cube map has too many mip levels");
    }
    CheckDimensions(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height));
    // chain is one face with all its levels, which is the distance between faces: an 8x8 BC7 face
    // with 2 levels gives 2 * 2 * 16 + 1 * 1 * 16 = 80 bytes.
    std::uint64_t chain = 0;
    for (std::uint64_t level = 0; level < levels; ++level) {
        const std::uint64_t s = std::max<std::uint64_t>(1, width >> level);
        chain += Blocks(s) * Blocks(s) * FindFormat(kind)->block_bytes;
    }
    DecodeFaces(data, kind, width, DdsHeaderBytes + DdsDx10Bytes, chain, "DDS", faces);
    return true;
}

// Decodes only the top level of the first picture in a BC7 or BC6H DDS file with the DX10 header;
// any other file returns false.
bool LoadBlockDds(std::span<const std::uint8_t> data, TImageData& image) {
    if (data.size() < DdsHeaderBytes + DdsDx10Bytes || std::memcmp(data.data(), "DDS ", 4) != 0 ||
        (Get(data, 80, 4) & PfFourCC) == 0 || std::memcmp(data.data() + 84, "DX10", 4) != 0) {
        return false;
    }
    const std::uint64_t dxgi = Get(data, DdsHeaderBytes, 4);
    // BC7_TYPELESS and BC6H_TYPELESS read as their usual forms.
    const TCompression kind = dxgi == 97   ? TCompression::cmBc7
                              : dxgi == 94 ? TCompression::cmBc6h
                                           : KindOfDxgi(dxgi);
    if (kind != TCompression::cmBc7 && kind != TCompression::cmBc6h) {
        return false;
    }
    const std::uint64_t height = Get(data, 12, 4), width = Get(data, 16, 4);
    CheckDimensions(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height));
    // BC7 and BC6H both use 16-byte blocks.
    const std::uint64_t bytes = Blocks(width) * Blocks(height) * 16;
    // The size check above guarantees at least 148 bytes, so the subtraction cannot wrap.
    if (bytes > data.size() - DdsHeaderBytes - DdsDx10Bytes) {
        throw EDecodeError("DDS file is truncated");
    }
    image = DecodePicture(kind, data.subspan(DdsHeaderBytes + DdsDx10Bytes, bytes),
                          static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    return true;
}

}  // namespace orvel
