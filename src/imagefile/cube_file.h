// Cube maps held in one file: the six faces (in the order +X, -X, +Y, -Y, +Z, -Z) of every mip
// level in DDS or KTX2, written from rendered faces and read back (level 0 only). These files
// hold several pictures, so they live beside the registry of single-picture formats rather than
// in it; an ordinary picture layer still reads a DDS file's first surface through the registry.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imagefile/image_data.h"

namespace orvel {

// The six faces of one mip level: square, all of the same size and pixel format.
using TCubeFaces = std::array<TImageData, 6>;

// How the texels are stored: 8-bit RGBA, or four 16-bit or 32-bit floats.
enum class TCubeTexels : std::int32_t { ctRgba8 = 0, ctHalf = 1, ctFloat = 2 };

// The storage a set of rendered faces gets: floats when they are float pictures or `half` asks
// for 16-bit floats, 8-bit RGBA otherwise.
TCubeTexels CubeTexelsFor(TImageFormat faces, bool half);

// The pixel format a face is converted to before its bytes are stored: ifA8R8G8B8 (B, G, R, A in
// memory), ifA16B16G16R16F or ifA32B32G32R32F (R, G, B, A in memory).
TImageFormat CubeStorageFormat(TCubeTexels texels);

// Whether `levels` is a chain a cube file can hold: at least one level, level 0 square and within
// 2^16 pixels a side, each next level half the size of the one before (at least 1), six faces of
// that size in every level, no more levels than down to 1 x 1.
bool CubeLevelsFit(std::span<const TCubeFaces> levels);

// The surfaces a DDS or KTX2 texture file holds, level 0 first: the six faces of a cube map, or
// the one picture of a flat (2D) texture, per level. A view: the pictures stay where they are.
class TTextureLevels {
public:
    TTextureLevels(std::span<const TCubeFaces> cube) : cube_(cube) {}
    static TTextureLevels Flat(std::span<const TImageData> levels) {
        TTextureLevels view{std::span<const TCubeFaces>{}};
        view.flat_ = levels;
        view.is_flat_ = true;
        return view;
    }
    bool IsCube() const { return !is_flat_; }
    std::size_t Count() const { return is_flat_ ? flat_.size() : cube_.size(); }
    std::uint32_t Faces() const { return is_flat_ ? 1 : 6; }
    const TImageData& At(std::size_t level, std::size_t face) const {
        return is_flat_ ? flat_[level] : cube_[level][face];
    }

private:
    std::span<const TCubeFaces> cube_;
    std::span<const TImageData> flat_;
    bool is_flat_ = false;
};

// Whether `levels` is a chain a texture file can hold: at least one level, level 0 within 2^16
// pixels a side (square for a cube map), each next level half the size of the one before in
// each direction (at least 1), every face of a level that size, no more levels than down to
// 1 x 1.
bool TextureLevelsFit(const TTextureLevels& levels);

// Out of memory while a cube file's bytes were put together; `bytes` is the size of the file.
class ECubeFileOutOfMemory : public EOutOfMemory {
public:
    explicit ECubeFileOutOfMemory(std::uint64_t bytes_);
    std::uint64_t bytes;
};

// Takes the memory for a whole file of `bytes` at once, so that the file is never held twice
// while it grows; throws ECubeFileOutOfMemory when it cannot be had.
void ReserveCubeFile(std::vector<std::uint8_t>& out, std::uint64_t bytes);

// Level 0 first, each level half the size of the one before (at least 1). False when a level is
// not square or not of the expected size. DDS: the legacy header for 8-bit texels (B, G, R, A in
// memory), the extended header with R16G16B16A16_FLOAT or R32G32B32A32_FLOAT otherwise.
bool SaveCubeDds(std::span<const TCubeFaces> levels, TCubeTexels texels,
                 std::vector<std::uint8_t>& file);
// How the texels' values are to be read, for the labels the files carry: sRGB-encoded colour,
// and colour multiplied by alpha.
struct TCubeLabels {
    bool srgb = false;
    bool premultiplied = false;
};
// The same with labels: 8-bit sRGB texels get the extended header with R8G8B8A8_UNORM_SRGB (R,
// G, B, A in memory), and every extended header gives the alpha mode (premultiplied or
// straight).
bool SaveCubeDds(std::span<const TCubeFaces> levels, TCubeTexels texels, TCubeLabels labels,
                 std::vector<std::uint8_t>& file);
// KTX2 without supercompression: R8G8B8A8 (sRGB or UNORM by `srgb`), R16G16B16A16_SFLOAT or
// R32G32B32A32_SFLOAT, with its data format descriptor.
bool SaveCubeKtx2(std::span<const TCubeFaces> levels, TCubeTexels texels, bool srgb,
                  std::vector<std::uint8_t>& file);
// The same with key-value entries after the writer's, in the order given (keys must sort after
// "KTXwriter" and in byte order among themselves); values are stored NUL-terminated.
bool SaveCubeKtx2(std::span<const TCubeFaces> levels, TCubeTexels texels, bool srgb,
                  std::span<const std::pair<std::string, std::string>> entries,
                  std::vector<std::uint8_t>& file);

// The same, the data format descriptor flagging premultiplied alpha when `premultiplied`.
bool SaveCubeKtx2(std::span<const TCubeFaces> levels, TCubeTexels texels, bool srgb,
                  bool premultiplied, std::span<const std::pair<std::string, std::string>> entries,
                  std::vector<std::uint8_t>& file);

// The same for any texture: a flat one is written as a 2D texture (one face, no cube flags).
bool SaveTextureDds(const TTextureLevels& levels, TCubeTexels texels, TCubeLabels labels,
                    std::vector<std::uint8_t>& file);
bool SaveTextureKtx2(const TTextureLevels& levels, TCubeTexels texels, bool srgb,
                     bool premultiplied,
                     std::span<const std::pair<std::string, std::string>> entries,
                     std::vector<std::uint8_t>& file);

// Level 0 of a DDS or KTX2 cube map. False when the data is neither, or is a file of another
// kind (a flat DDS picture, a KTX2 texture with other than six faces or in a format we do not
// read); throws EDecodeError for damaged data. Sizes are checked against the data and the pixel
// cap before anything is allocated.
bool LoadCubeFile(std::span<const std::uint8_t> data, TCubeFaces& faces);
bool LoadCubeDds(std::span<const std::uint8_t> data, TCubeFaces& faces);
bool LoadCubeKtx2(std::span<const std::uint8_t> data, TCubeFaces& faces);

}  // namespace orvel
