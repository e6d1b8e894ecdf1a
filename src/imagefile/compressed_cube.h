// Block-compressed cube maps in DDS and KTX2: every face of every level is compressed on its own
// from the texels the output stored, with levels under one block padded by repeating their edge
// texels. The blocks of a level are independent, so the file is the same at any thread count.
// Also reads such files back (level 0, decoded to ordinary texels).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imagefile/bc7.h"
#include "imagefile/cube_file.h"

namespace orvel {

class TThreadPool;

enum class TCompression : std::int32_t {
    cmNone = 0,
    cmBc7 = 1,
    cmBc1 = 2,
    cmBc3 = 3,
    cmBc6h = 4,
    cmAstc = 5,
};

// The names the `compression` key takes, by TCompression value.
inline constexpr const char* CompressionNames[] = {"none", "bc7", "bc1", "bc3", "bc6h", "astc"};
inline constexpr const char* QualityNames[] = {"fast", "normal", "best"};

struct TCubeCompression {
    TCompression kind = TCompression::cmNone;
    TBlockQuality quality = TBlockQuality::bqNormal;
    TThreadPool* pool = nullptr;  // none: the blocks are compressed on the calling thread
    // Where given, counts the texels with a negative channel that BC6H stored as 0.
    std::uint64_t* negatives = nullptr;
    // ASTC: the block footprint (one of AstcBlocks), and whether 8-bit texels are sRGB-encoded
    // (the savers set it from their `srgb`).
    std::int32_t astc_width = 6, astc_height = 6;
    bool srgb = true;
    // Whether colour is multiplied by alpha, for the files' labels (DDS alpha mode, the KTX2
    // descriptor's flag) of the formats that hold alpha: BC7, BC3 and ASTC.
    bool premultiplied = false;
};

// The block footprints ASTC has in two dimensions, as `astc_block` names them.
inline constexpr const char* AstcBlocks[] = {"4x4",  "5x4",   "5x5",   "6x5",  "6x6",
                                             "8x5",  "8x6",   "8x8",   "10x5", "10x6",
                                             "10x8", "10x10", "12x10", "12x12"};

// Whether `kind` can hold texels stored as `texels`: BC6H takes float or half texels, ASTC
// either (LDR for 8-bit, HDR for floats), the others 8-bit texels.
bool CompressionFits(TCompression kind, TCubeTexels texels);

// The blocks of one picture (any format ConvertImage reads) in `kind`, row of blocks after row.
bool CompressPicture(const TImageData& picture, const TCubeCompression& compression,
                     std::vector<std::uint8_t>& blocks);
// The same for ASTC, with `float_texels` choosing the HDR profile and half-float input.
bool CompressAstcPicture(const TImageData& picture, const TCubeCompression& compression,
                         bool float_texels, std::vector<std::uint8_t>& blocks);

// The cube files. `srgb` picks the sRGB format of the 8-bit compressions. ASTC is written to
// KTX2 only: the DDS saver answers false for it.
bool SaveCompressedCubeDds(std::span<const TCubeFaces> levels, const TCubeCompression& compression,
                           bool srgb, std::vector<std::uint8_t>& file);
bool SaveCompressedCubeKtx2(std::span<const TCubeFaces> levels, const TCubeCompression& compression,
                            bool srgb, std::span<const std::pair<std::string, std::string>> entries,
                            std::vector<std::uint8_t>& file);

// The same for any texture: a flat one is written as a 2D texture (one face, no cube flags).
bool SaveCompressedTextureDds(const TTextureLevels& levels, const TCubeCompression& compression,
                              bool srgb, std::vector<std::uint8_t>& file);
bool SaveCompressedTextureKtx2(const TTextureLevels& levels, const TCubeCompression& compression,
                               bool srgb,
                               std::span<const std::pair<std::string, std::string>> entries,
                               std::vector<std::uint8_t>& file);

// Level 0 of a block-compressed DDS or KTX2 cube map, decoded to ifA8R8G8B8 (BC6H to
// ifA16B16G16R16F). False when the
// data is not such a file; throws EDecodeError for damaged data, checking sizes before
// allocating.
bool LoadCompressedCube(std::span<const std::uint8_t> data, TCubeFaces& faces);

// The main surface of a flat BC7 or BC6H DDS picture, decoded as above; false when it is not
// one.
bool LoadBlockDds(std::span<const std::uint8_t> data, TImageData& image);

}  // namespace orvel
