/*
 * Loading and saving both pass through the rows of the format list. A load reads the whole file,
 * chooses a row by probing its bytes, decodes, and keeps the result only if it is a valid image. A
 * save chooses a row by extension alone and converts the image to the pixel format that row
 * stores. It then streams or encodes the bytes through WriteFileAtomically. Both paths run under
 * TFpQuiet, and both turn EDecodeError and std::bad_alloc into EImagingError naming the file and
 * format.
 */
#include "imagefile/formats.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>

#include "imagefile/file_writer.h"
#include "math/fpenv.h"
#include "threads/thread_pool.h"

namespace orvel {

namespace {

// Probed in this order: long signatures first (PNG, then MNG and JNG, JPEG, GIF, BMP, DDS), the
// portable maps with their two-byte magic after them; TGA has only a plausibility test, so it
// is last. Radiance HDR ("#?RADIANCE", "#?RGBE") and OpenEXR follow the long signatures.
const TFileFormat* const Formats[] = {
    &PngFormat, &MngFormat, &JngFormat, &JpegFormat, &GifFormat, &BmpFormat, &DdsFormat, &HdrFormat,
    &ExrFormat, &PbmFormat, &PgmFormat, &PpmFormat,  &PamFormat, &PfmFormat, &TgaFormat,
};

// Lets ReadWholeFile's unique_ptr close the stream on every return path, including the early
// failures.
struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The extension of the last path component, lower case, without the dot; empty if none.
std::string ExtensionOf(const std::string& file_name) {
    // Both slash kinds end a folder, so a dot inside a folder name does not count: "v1.2/photo"
    // gives an empty extension, while "photo.PNG" gives "png".
    const std::size_t slash = file_name.find_last_of("/\\");
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string::npos || dot < base) {
        return {};
    }
    // A trailing dot, as in "name.", gives an empty extension, which matches no row.
    std::string extension = file_name.substr(dot + 1);
    for (char& ch : extension) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return extension;
}

bool HasExtension(const TFileFormat& format, std::string_view extension) {
    for (const std::string_view e : format.extensions) {
        if (e == extension) {
            return true;
        }
    }
    return false;
}

// False when the file cannot be opened or read, or is not a regular file.
bool ReadWholeFile(const std::string& file_name, std::vector<std::uint8_t>& data) {
    const std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(file_name.c_str(), "rb"));
    if (!file) {
        return false;
    }
    struct stat info {};
    // Folders, FIFOs and devices are refused here, after opening. The size comes from fstat, so a
    // file that shrinks while being read fails the exact-count check below. An empty regular file
    // gives true with empty data.
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        return false;
    }
    data.resize(static_cast<std::size_t>(info.st_size));
    return std::fread(data.data(), 1, data.size(), file.get()) == data.size();
}

}  // namespace

std::span<const TFileFormat* const> FileFormats() {
    return Formats;
}

// When two rows share an extension, the earlier row in probe order wins.
const TFileFormat* FindFormatByExtension(std::string_view extension) {
    for (const TFileFormat* format : Formats) {
        if (HasExtension(*format, extension)) {
            return format;
        }
    }
    return nullptr;
}

TImageFormat EightBitColorFormat(TImageFormat source) {
    return HasAlphaChannel(source) ? TImageFormat::ifA8R8G8B8 : TImageFormat::ifR8G8B8;
}

void CheckDimensions(std::int64_t width, std::int64_t height) {
    // Both sides are checked positive before the unsigned casts, so no negative value wraps into a
    // large product.
    if (width < 1 || height < 1 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MaxPixelCount) {
        throw EDecodeError("Invalid image dimensions " + std::to_string(width) + "x" +
                           std::to_string(height) + " (at most 2^28 pixels are accepted)");
    }
}

bool ConvertImage(const TImageData& source, TImageFormat format, TImageData& target) {
    // The source is validated, and one whose BytesPerPixel is 0 is refused, before NewImage
    // allocates the target.
    if (!IsImageValid(source) || BytesPerPixel(source.Format) == 0 ||
        !NewImage(source.Width, source.Height, format, target)) {
        return false;
    }
    for (std::int32_t y = 0; y < source.Height; ++y) {
        for (std::int32_t x = 0; x < source.Width; ++x) {
            SetPixelFP(target, x, y, GetPixelFP(source, x, y));
        }
    }
    return true;
}

bool LoadImageFromMemory(std::span<const std::uint8_t> data, const std::string& file_name,
                         TImageData& image, TThreadPool* pool) {
    // The codecs' arithmetic is not the user's: nothing in it counts as a fault.
    const TFpQuiet quiet;
    const std::string extension = ExtensionOf(file_name);
    const TFileFormat* chosen = nullptr;
    // First pass: rows that claim the extension and accept the bytes. A "x.pgm" file holding PNG
    // bytes fails the PGM probe, so the second pass picks PNG by content.
    for (const TFileFormat* format : Formats) {
        if (HasExtension(*format, extension) && format->probe(data)) {
            chosen = format;
            break;
        }
    }
    if (chosen == nullptr) {
        for (const TFileFormat* format : Formats) {
            if (format->probe(data)) {
                chosen = format;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        return false;
    }
    TImageData loaded;
    try {
        // A row with load_with_pool uses it even when `pool` is null.
        if (chosen->load_with_pool != nullptr ? !chosen->load_with_pool(data, pool, loaded)
                                              : !chosen->load(data, loaded)) {
            return false;
        }
    } catch (const EDecodeError& e) {
        throw EImagingError("Error while loading images from file \"" + file_name +
                            "\" (file format: " + std::string(chosen->extensions.front()) +
                            "). Exception Message: " + e.what());
    } catch (const std::bad_alloc&) {
        throw EImagingError("Error while loading images from file \"" + file_name +
                            "\" (file format: " + std::string(chosen->extensions.front()) +
                            "). Exception Message: Out of memory");
    }
    // `loaded` is local, so on every false return `image` keeps its previous contents.
    if (!IsImageValid(loaded)) {
        return false;
    }
    image = std::move(loaded);
    return true;
}

bool LoadImageFromFile(const std::string& file_name, TImageData& image, TThreadPool* pool) {
    std::vector<std::uint8_t> file;
    if (!ReadWholeFile(file_name, file)) {
        return false;
    }
    return LoadImageFromMemory(file, file_name, image, pool);
}

bool SaveImageToFile(const std::string& file_name, const TImageData& image) {
    // No extension, or one no row claims, or a read-only row, returns false before any file is
    // touched.
    const TFileFormat* writer = FindFormatByExtension(ExtensionOf(file_name));
    if (writer == nullptr || writer->save_format == nullptr || writer->save == nullptr ||
        !IsImageValid(image)) {
        return false;
    }
    const TImageFormat stored = writer->save_format(image.Format);
    if (stored == TImageFormat::ifUnknown) {
        return false;
    }
    const TFpQuiet quiet;
    try {
        TImageData converted;
        const TImageData* source = &image;
        // `converted` lives in the try block, so it outlives the write that reads it through
        // `source`.
        if (stored != image.Format) {
            if (!ConvertImage(image, stored, converted)) {
                return false;
            }
            source = &converted;
        }
        if (writer->stream != nullptr) {
            // The streamed path's result is `stream`'s own verdict; a false return discards
            // whatever was produced without replacing the target.
            return WriteFileAtomically(
                file_name, [&](TFileSink& sink) { return writer->stream(*source, sink); });
        }
        std::vector<std::uint8_t> file;
        if (!writer->save(*source, file)) {
            return false;
        }
        WriteFileAtomically(file_name, file);
    } catch (const EDecodeError& e) {
        throw EImagingError("Error while saving images to file \"" + file_name +
                            "\" (file format: " + std::string(writer->name) +
                            "). Exception Message: " + e.what());
    } catch (const std::bad_alloc&) {
        throw EImagingError("Error while saving images to file \"" + file_name +
                            "\" (file format: " + std::string(writer->name) +
                            "). Exception Message: Out of memory");
    }
    return true;
}

}  // namespace orvel
