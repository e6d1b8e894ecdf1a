// Graphics Interchange Format on giflib: the first frame, placed on the logical screen, as an
// ifIndex8 image whose palette carries the transparent colour as alpha 0. Written as one frame
// of at most 256 colours, quantised from the image when it is not indexed already.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "imagefile/formats.h"
#include "imagefile/quantizer.h"

namespace orvel {

namespace {

bool ProbeGif(std::span<const std::uint8_t> head) {
    return head.size() >= 6 && std::memcmp(head.data(), "GIF8", 4) == 0 &&
           (head[4] == '7' || head[4] == '9') && head[5] == 'a';
}

struct TMemoryReader {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<TMemoryReader*>(gif->UserData);
    const std::size_t left = reader->data.size() - reader->at;
    const std::size_t count = std::min(left, static_cast<std::size_t>(std::max(length, 0)));
    std::memcpy(out, reader->data.data() + reader->at, count);
    reader->at += count;
    return static_cast<int>(count);
}

struct TDecoderCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

struct TEncoderCloser {
    void operator()(GifFileType* gif) const { EGifCloseFile(gif, nullptr); }
};

[[noreturn]] void ReadFailed() {
    throw EDecodeError("Error when reading GIF data");
}

// Reads the extensions before the first image; returns the transparent index of the last
// graphic control block (-1: none).
int ReadExtension(GifFileType* gif, int transparent) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
        ReadFailed();
    }
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
            transparent = control.TransparentColor;
        }
    }
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
            ReadFailed();
        }
    }
    return transparent;
}

// An LZW code of at least 3 bits yields at most 4096 pixels, so no frame larger than this can
// be described by the bytes that are left; refusing it early keeps a short file from reserving
// a large picture.
bool FrameFitsData(std::int64_t pixels, std::size_t bytes_left) {
    return static_cast<std::uint64_t>(pixels) <=
           static_cast<std::uint64_t>(bytes_left) * 8 / 3 * 4096;
}

bool LoadGif(std::span<const std::uint8_t> file, TImageData& image) {
    if (!ProbeGif(file)) {
        return false;
    }
    TMemoryReader reader{file};
    int error = 0;
    std::unique_ptr<GifFileType, TDecoderCloser> gif(DGifOpen(&reader, &ReadFromMemory, &error));
    if (!gif) {
        ReadFailed();
    }
    int transparent = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            ReadFailed();
        }
        if (record == IMAGE_DESC_RECORD_TYPE) {
            break;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            transparent = ReadExtension(gif.get(), transparent);
        } else if (record == TERMINATE_RECORD_TYPE) {
            return false;  // a file without an image holds no picture
        } else {
            ReadFailed();
        }
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
        ReadFailed();
    }
    const GifImageDesc& frame = gif->Image;
    CheckDimensions(frame.Width, frame.Height);
    if (!FrameFitsData(std::int64_t{frame.Width} * frame.Height, file.size() - reader.at)) {
        throw EDecodeError("Error when decoding GIF LZW data");
    }
    // The frame sits on the logical screen; a screen that does not hold it grows to do so.
    const std::int64_t width =
        std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width);
    const std::int64_t height =
        std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height);
    CheckDimensions(width, height);
    TImageData canvas;
    if (!NewImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                  TImageFormat::ifIndex8, canvas)) {
        return false;
    }
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    for (int i = 0; i < 256; ++i) {
        TColor32Rec& entry = canvas.Palette[static_cast<std::size_t>(i)];
        if (map == nullptr) {
            // No colour table at all: a grey ramp, as decoders customarily assume.
            entry = TColor32Rec{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                static_cast<std::uint8_t>(i), 255};
        } else if (i < map->ColorCount) {
            const GifColorType& c = map->Colors[i];
            entry = TColor32Rec{c.Blue, c.Green, c.Red, 255};
        } else {
            entry = TColor32Rec{0, 0, 0, 255};
        }
    }
    if (transparent >= 0 && transparent < 256) {
        canvas.Palette[static_cast<std::size_t>(transparent)].A = 0;
    }
    // Screen area that the frame leaves uncovered shows the transparent colour, or else the
    // background colour.
    const int fill = transparent >= 0 && transparent < 256
                         ? transparent
                         : std::clamp(gif->SBackGroundColor, 0, 255);
    std::fill(canvas.Bits.begin(), canvas.Bits.end(), static_cast<std::uint8_t>(fill));

    // Interlaced frames store every 8th row from 0, every 8th from 4, every 4th from 2, then
    // every 2nd from 1.
    constexpr int PassStart[] = {0, 4, 2, 1};
    constexpr int PassStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? PassStart[pass] : 0;
        const int step = frame.Interlace ? PassStep[pass] : 1;
        for (int row = start; row < frame.Height; row += step) {
            if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
                throw EDecodeError("Error when decoding GIF LZW data");
            }
            const std::size_t at =
                static_cast<std::size_t>(frame.Top + row) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(frame.Left);
            std::copy(line.begin(), line.end(),
                      canvas.Bits.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    image = std::move(canvas);
    return true;
}

TImageFormat GifSaveFormat(TImageFormat source) {
    switch (source) {
        case TImageFormat::ifIndex8:
        case TImageFormat::ifR8G8B8:
            return source;
        default:
            return TImageFormat::ifA8R8G8B8;
    }
}

// Called from inside giflib: no exception may unwind through its C frames, so running out of
// memory becomes a short write, which giflib reports as a failed write.
int WriteToMemory(GifFileType* gif, const GifByteType* data, int length) noexcept {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        return 0;
    }
    return length;
}

// An indexed image keeps its palette when at most one of the entries it uses is transparent
// (GIF has a single transparent index); -2 when it needs requantising.
int SingleTransparentIndex(const TImageData& image, int& used) {
    std::array<bool, 256> seen{};
    for (const std::uint8_t index : image.Bits) {
        seen[index] = true;
    }
    int transparent = -1;
    used = 0;
    for (int i = 0; i < 256; ++i) {
        if (!seen[static_cast<std::size_t>(i)]) {
            continue;
        }
        used = i + 1;
        if (image.Palette[static_cast<std::size_t>(i)].A < 128) {
            if (transparent >= 0) {
                return -2;
            }
            transparent = i;
        }
    }
    return transparent;
}

bool SaveGif(const TImageData& image, std::vector<std::uint8_t>& file) {
    if (image.Width < 1 || image.Height < 1 || image.Width > 65535 || image.Height > 65535) {
        return false;  // the format's sizes are 16-bit
    }
    TImageData quantised;
    const TImageData* indexed = &image;
    int used = 0;
    int transparent = -1;
    if (image.Format == TImageFormat::ifIndex8 && image.Palette.size() == 256) {
        transparent = SingleTransparentIndex(image, used);
    } else {
        transparent = -2;
    }
    if (transparent == -2) {
        TImageData expanded;
        const TImageData* source = &image;
        if (image.Format == TImageFormat::ifIndex8) {
            if (!ConvertImage(image, TImageFormat::ifA8R8G8B8, expanded)) {
                return false;
            }
            source = &expanded;
        }
        used = QuantizeImage(*source, 256, true, quantised);
        if (used == 0) {
            return false;
        }
        indexed = &quantised;
        transparent = -1;
        for (int i = 0; i < used; ++i) {
            if (quantised.Palette[static_cast<std::size_t>(i)].A == 0) {
                transparent = i;
            }
        }
    }
    int map_size = 2;
    while (map_size < used) {
        map_size *= 2;
    }
    std::vector<GifColorType> colors(static_cast<std::size_t>(map_size));
    for (int i = 0; i < map_size; ++i) {
        const TColor32Rec& entry = indexed->Palette[static_cast<std::size_t>(i)];
        colors[static_cast<std::size_t>(i)] = GifColorType{entry.R, entry.G, entry.B};
    }
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(
        GifMakeMapObject(map_size, colors.data()), &GifFreeMapObject);
    std::vector<std::uint8_t> out;
    int error = 0;
    std::unique_ptr<GifFileType, TEncoderCloser> gif(EGifOpen(&out, &WriteToMemory, &error));
    if (!gif || !map) {
        return false;
    }
    EGifSetGifVersion(gif.get(), transparent >= 0);
    if (EGifPutScreenDesc(gif.get(), image.Width, image.Height, 8, 0, map.get()) == GIF_ERROR) {
        return false;
    }
    if (transparent >= 0) {
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR) {
            return false;
        }
    }
    if (EGifPutImageDesc(gif.get(), 0, 0, image.Width, image.Height, false, nullptr) == GIF_ERROR) {
        return false;
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(image.Width));
    for (std::int32_t y = 0; y < image.Height; ++y) {
        const auto row = indexed->Bits.begin() +
                         static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(image.Width);
        std::copy(row, row + image.Width, line.begin());
        if (EGifPutLine(gif.get(), line.data(), image.Width) == GIF_ERROR) {
            return false;
        }
    }
    // Closing writes the trailer; it must succeed for the file to be complete.
    if (EGifCloseFile(gif.release(), &error) == GIF_ERROR) {
        return false;
    }
    file = std::move(out);
    return true;
}

constexpr std::string_view GifExtensions[] = {"gif"};

}  // namespace

extern const TFileFormat GifFormat{
    "Graphics Interchange Format", GifExtensions, &ProbeGif, &LoadGif, &GifSaveFormat, &SaveGif};

}  // namespace orvel
