// The registry of picture file formats: one row per format, each row offered by the format's
// own source file. Loading takes the first row whose probe accepts the file's first bytes
// (rows whose extensions match the file name are tried first); saving takes the row whose
// extensions hold the output's extension.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "imagefile/file_writer.h"
#include "imagefile/image_data.h"

namespace orvel {

struct TFileFormat {
    std::string_view name;                         // display name, "Portable Network Graphics"
    std::span<const std::string_view> extensions;  // lower case, without the dot; first is shown
    bool (*probe)(std::span<const std::uint8_t> head);
    // False for a file this format does not hold or an invalid image; throws EDecodeError for
    // damaged data.
    bool (*load)(std::span<const std::uint8_t> file, TImageData& image);
    // The pixel format the writer stores a given image format in (ifUnknown: cannot be
    // written); nullptr: read-only format.
    TImageFormat (*save_format)(TImageFormat source);
    // Encodes an image already in a format that save_format accepts. False: cannot store it.
    bool (*save)(const TImageData& image, std::vector<std::uint8_t>& file);
    // Loads like `load`, sharing the work with `pool`'s workers (a null pool: none); nullptr:
    // `load` is used whatever the pool.
    bool (*load_with_pool)(std::span<const std::uint8_t> file, TThreadPool* pool,
                           TImageData& image) = nullptr;
    // Writes what `save` encodes straight to a file, piece by piece, so the file is never held
    // whole beside the picture; nullptr: `save` is used.
    bool (*stream)(const TImageData& image, TFileSink& sink) = nullptr;
};

// A sink that appends every piece to `bytes`: a streamed writer's file in memory.
class TByteSink final : public TFileSink {
public:
    explicit TByteSink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) { bytes_.clear(); }
    void Write(std::span<const std::uint8_t> piece) override {
        bytes_.insert(bytes_.end(), piece.begin(), piece.end());
    }

private:
    std::vector<std::uint8_t>& bytes_;
};

// The rows, each defined in its format's own source file. All are declared here, so that a new
// format is its source file plus one line in the list of formats.cpp.
extern const TFileFormat PngFormat;   // png_format.cpp
extern const TFileFormat JpegFormat;  // jpeg_format.cpp
extern const TFileFormat BmpFormat;   // bmp_format.cpp
extern const TFileFormat TgaFormat;   // tga_format.cpp
extern const TFileFormat PbmFormat;   // pnm_format.cpp, as are the next four
extern const TFileFormat PgmFormat;
extern const TFileFormat PpmFormat;
extern const TFileFormat PamFormat;
extern const TFileFormat PfmFormat;
extern const TFileFormat GifFormat;  // gif_format.cpp
extern const TFileFormat DdsFormat;  // dds_format.cpp
extern const TFileFormat MngFormat;  // mng_format.cpp
extern const TFileFormat JngFormat;  // jng_format.cpp
extern const TFileFormat HdrFormat;  // hdr_format.cpp
extern const TFileFormat ExrFormat;  // exr_format.cpp

// All rows, in probe order.
std::span<const TFileFormat* const> FileFormats();

// The row whose extensions hold `extension` (lower case, without the dot), or nullptr.
const TFileFormat* FindFormatByExtension(std::string_view extension);

// The format a writer that stores only 8-bit colour takes for an image: ifA8R8G8B8 when the
// source has alpha, ifR8G8B8 otherwise.
TImageFormat EightBitColorFormat(TImageFormat source);

// LoadImageFromFile on bytes already in memory: the format is recognised by content, rows whose
// extensions match `file_name` being tried first; `file_name` also names the file in the error
// message. Fuzz targets and tests enter here. A decoder may share its work with `pool`'s workers.
bool LoadImageFromMemory(std::span<const std::uint8_t> data, const std::string& file_name,
                         TImageData& image, TThreadPool* pool = nullptr);

// Converts an image to another uncompressed pixel format through the float pixel reads and the
// 8-bit/16-bit storing rules of SetPixelFP (float to 8 bits clamps first).
bool ConvertImage(const TImageData& source, TImageFormat format, TImageData& target);

// Checks width and height against the pixel cap before a decoder allocates.
void CheckDimensions(std::int64_t width, std::int64_t height);

}  // namespace orvel
