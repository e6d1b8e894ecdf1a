// The picture record of the image file library and the operations the renderer needs from it:
// load the first image of a picture file in its stored pixel format, read and write pixels as
// four floats, create zero-filled images, and save by extension. Images own their pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "math/color.h"
#include "math/fpenv.h"

namespace orvel {

class TThreadPool;

enum class TImageFormat : std::int32_t {
    ifUnknown = 0,
    ifDefault = 1,
    ifIndex8 = 10,
    ifGray8 = 40,
    ifA8Gray8 = 41,
    ifGray16 = 42,
    ifGray32 = 43,
    ifGray64 = 44,
    ifA16Gray16 = 45,
    ifX5R1G1B1 = 80,
    ifR3G3B2 = 81,
    ifR5G6B5 = 82,
    ifA1R5G5B5 = 83,
    ifA4R4G4B4 = 84,
    ifX1R5G5B5 = 85,
    ifX4R4G4B4 = 86,
    ifR8G8B8 = 87,
    ifA8R8G8B8 = 88,
    ifX8R8G8B8 = 89,
    ifR16G16B16 = 90,
    ifA16R16G16B16 = 91,
    ifB16G16R16 = 92,
    ifA16B16G16R16 = 93,
    ifR32F = 170,
    ifA32R32G32B32F = 171,
    ifA32B32G32R32F = 172,
    ifR16F = 173,
    ifA16R16G16B16F = 174,
    ifA16B16G16R16F = 175,
    ifDXT1 = 220,
    ifDXT3 = 221,
    ifDXT5 = 222,
    ifBTC = 223,
    ifATI1N = 224,
    ifATI2N = 225,
};

// One palette entry, bytes in memory order B, G, R, A.
struct TColor32Rec {
    std::uint8_t B = 0, G = 0, R = 0, A = 0;
};

// Pixels are stored row after row, top row first, with no padding between rows. Multi-byte
// channels are in native (little-endian) order; the name of a format lists its channels from
// the most significant end, so ifR8G8B8 keeps the bytes B, G, R in memory.
struct TImageData {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    TImageFormat Format = TImageFormat::ifUnknown;
    std::size_t Size = 0;  // bytes of pixel data; may exceed 32 bits for large float images
    std::vector<std::uint8_t> Bits;
    std::vector<TColor32Rec> Palette;  // 256 entries for ifIndex8, empty otherwise
};

// Largest picture accepted from a file or created: 2^28 pixels.
inline constexpr std::uint64_t MaxPixelCount = std::uint64_t{1} << 28;

// An error raised inside the library; its message is complete as the user reads it.
struct EImagingError : EOrvelFault {
    explicit EImagingError(const std::string& message,
                           std::source_location where = std::source_location::current())
        : EOrvelFault("EImagingError", message, where) {}
};

// Memory ran out while a named thing was loaded or created; the message says what, as the user
// reads it ("Out of memory while creating output bitmap sky (8192 x 4096, RGBA32F, 512 MiB)").
// A std::bad_alloc, so that every handler of running out of memory also handles it.
class EOutOfMemory : public std::bad_alloc {
public:
    explicit EOutOfMemory(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Printed name of a pixel format; formats not in the table print as their number.
std::string VyFormatName(TImageFormat format);

// Bytes per pixel of an uncompressed format, 0 for block-compressed and unknown ones.
int BytesPerPixel(TImageFormat format);

// A record that the library can work with: size within the cap, as many pixel bytes as the
// format needs (Size == Bits.size()), and 256 palette entries for ifIndex8. Block-compressed
// formats need a non-empty pixel block. Loaded images are checked with it, and so are images to
// be saved.
bool IsImageValid(const TImageData& image);

// Formats with an alpha channel; ifIndex8 counts, since its palette entries carry alpha.
bool HasAlphaChannel(TImageFormat format);

// ifR32F to ifA16B16G16R16F: channels stored as 32-bit or 16-bit floats.
bool IsFloatFormat(TImageFormat format);

// Recognises the format by content. False when no format accepts the file or the decoded image
// is not valid; a decoder that finds the file damaged raises EImagingError with the message
// "Error while loading images from file ...". A decoder may share its work with the workers of
// `pool` (nullptr: the calling thread does it all).
bool LoadImageFromFile(const std::string& file_name, TImageData& image,
                       TThreadPool* pool = nullptr);

// A zero-filled image; false for sizes below 1 or above MaxPixelCount and for formats it
// cannot create.
bool NewImage(std::int32_t width, std::int32_t height, TImageFormat format, TImageData& image);

// The caller guarantees 0 <= x < Width and 0 <= y < Height.
TColorFPRec GetPixelFP(const TImageData& image, std::int32_t x, std::int32_t y);
void SetPixelFP(TImageData& image, std::int32_t x, std::int32_t y, const TColorFPRec& color);

// Chooses the writer by the file name's extension and converts to a format it can store. False
// when no writer takes the extension or the writer cannot store the image; an error while
// writing raises EImagingError ("Error while saving images to file ...").
bool SaveImageToFile(const std::string& file_name, const TImageData& image);

}  // namespace orvel
