// OpenEXR pictures (.exr), read and written through the OpenEXR library.
// Loading reads the first part of a file, scanline or tiled (the full-resolution level), in
// every compression the library reads, with half, float or uint channels converted to float
// by the library. R, G, B (a missing one reads 0) and A (missing: 1) give ifA32B32G32R32F; Y
// alone gives ifR32F, Y with A grey ifA32B32G32R32F. The picture is the display window: the data
// window is placed in it, and what it leaves uncovered is transparent black.
// Saving writes R, G, B, and A when the picture has alpha that is not 1 everywhere: 32-bit float
// pictures as float channels, all others as half; grey pictures as Y. ZIP compression, values
// unclamped.
// Every exception of the library becomes a decoder error with the library's message.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>

#include "imagefile/byte_order.h"
#include "imagefile/formats.h"

namespace orvel {

namespace {

constexpr std::uint8_t Magic[4] = {0x76, 0x2F, 0x31, 0x01};

// Neither window may hold more than this many pixels per byte of the file. Real pictures stay
// far below it (no compression the library knows packs ordinary pictures near 256 pixels, 1.5
// kilobytes of half RGB, into one byte); the limit keeps a small damaged file from making the
// library or us allocate gigabytes.
constexpr std::uint64_t MaxPixelsPerByte = 256;

// The same for the uncompressed bytes of all the file's channels, which the library holds a
// chunk of at a time: zlib, the strongest general packer it uses, stops near 1032 to 1.
constexpr std::uint64_t MaxRawBytesPerByte = 2048;

bool ProbeExr(std::span<const std::uint8_t> head) {
    return head.size() >= 4 && std::memcmp(head.data(), Magic, 4) == 0;
}

// The facts of the first header that decide whether the library may be given the file, read
// before it allocates anything from them.
struct THeaderFacts {
    std::int64_t data_width = 0, data_height = 0;
    std::int64_t display_width = 0, display_height = 0;
    std::uint64_t tile_pixels = 0;
    std::uint64_t channel_bytes = 0;  // bytes of one pixel of every channel, unsampled
    // Bytes after the headers: the pixel data a window is weighed against, so that attributes
    // (a padding one, say) buy no pixels.
    std::size_t chunk_bytes = 0;
};

[[noreturn]] void BadAttribute(const std::string& name) {
    throw EDecodeError("Invalid OpenEXR attribute \"" + name.substr(0, 64) + "\"");
}

// A channel list: name (at most 255 bytes, as the library reads it), 32-bit pixel type (0 uint,
// 1 half, 2 float), linear flag, three reserved bytes, two 32-bit sampling rates; an empty name
// ends it, and the end must be the end of the value, where the library stops reading.
std::uint64_t ChannelBytes(const std::uint8_t* value, std::size_t size) {
    std::uint64_t bytes = 0;
    std::size_t pos = 0;
    while (pos < size && value[pos] != 0) {
        const auto* nul = std::find(value + pos, value + size, std::uint8_t{0});
        const auto name_end = static_cast<std::size_t>(nul - value);
        if (name_end == size || name_end - pos > 255 || size - name_end - 1 < 16) {
            BadAttribute("channels");
        }
        pos = name_end + 1;
        bytes += GetLE32(value + pos) == 1 ? 2 : 4;
        pos += 16;
    }
    if (pos + 1 != size) {
        BadAttribute("channels");
    }
    return bytes;
}

// The library reads the values of the types it knows by their content, not by the stated size:
// a size that disagrees would make it read on from another place than the next attribute.
void CheckAttributeSize(const std::string& name, const std::string& type, const std::uint8_t* v,
                        std::uint32_t size) {
    struct TFixed {
        std::string_view type;
        std::uint32_t size;
    };
    static constexpr TFixed Fixed[] = {
        {"box2i", 16},      {"box2f", 16},   {"chromaticities", 32},
        {"compression", 1}, {"double", 8},   {"envmap", 1},
        {"float", 4},       {"int", 4},      {"keycode", 28},
        {"lineOrder", 1},   {"m33f", 36},    {"m33d", 72},
        {"m44f", 64},       {"m44d", 128},   {"rational", 8},
        {"tiledesc", 9},    {"timecode", 8}, {"v2i", 8},
        {"v2f", 8},         {"v2d", 16},     {"v3i", 12},
        {"v3f", 12},        {"v3d", 24},     {"deepImageState", 1},
    };
    for (const TFixed& f : Fixed) {
        if (type == f.type && size != f.size) {
            BadAttribute(name);
        }
    }
    if (type == "chlist") {
        ChannelBytes(v, size);
    } else if (type == "preview" &&
               (size < 8 || std::uint64_t{GetLE32(v)} * GetLE32(v + 4) * 4 != size - 8)) {
        BadAttribute(name);
    }
}

std::int64_t BoxSide(const std::uint8_t* value, int axis) {
    const auto min = static_cast<std::int32_t>(GetLE32(value + 4 * axis));
    const auto max = static_cast<std::int32_t>(GetLE32(value + 8 + 4 * axis));
    return std::int64_t{max} - min + 1;
}

void CheckWindow(std::int64_t width, std::int64_t height, std::size_t file_size,
                 std::size_t chunk_bytes) {
    CheckDimensions(width, height);
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (pixels > std::uint64_t{file_size} * MaxPixelsPerByte) {
        throw EDecodeError("OpenEXR window of " + std::to_string(width) + "x" +
                           std::to_string(height) + " pixels is too large for a file of " +
                           std::to_string(file_size) + " bytes");
    }
    if (pixels > std::uint64_t{chunk_bytes} * MaxPixelsPerByte) {
        throw EDecodeError("OpenEXR window of " + std::to_string(width) + "x" +
                           std::to_string(height) + " pixels is too large for the " +
                           std::to_string(chunk_bytes) + " bytes of pixel data in the file");
    }
}

// Walks the attributes of every header (a multi-part file has one a part, the list ending with
// an empty header): name, type name, 32-bit size, value; an empty name ends a header. The
// library allocates attribute values and each part's table of chunk offsets from these numbers
// before it reads them, so every value must lie in the file and every chunk count fit in it;
// the windows, channels and tiles come from the first part, the one that is loaded.
THeaderFacts ReadHeaderFacts(std::span<const std::uint8_t> file) {
    if (file.size() < 8) {
        throw EDecodeError("Unexpected end of the OpenEXR header");
    }
    const std::uint32_t version = GetLE32(file.data() + 4);
    if ((version & 0xFF) != 2) {
        throw EDecodeError("Unsupported OpenEXR version " + std::to_string(version & 0xFF));
    }
    // Bit 11: deep data, which is no picture of colours.
    if ((version & 0x800) != 0) {
        throw EDecodeError("OpenEXR deep data is not supported");
    }
    THeaderFacts facts;
    bool data_window = false, display_window = false;
    std::size_t pos = 8;
    const auto string_end = [&](std::size_t from) {
        const auto* end = file.data() + file.size();
        const auto* nul = std::find(file.data() + from, end, std::uint8_t{0});
        if (nul == end) {
            throw EDecodeError("Unexpected end of the OpenEXR header");
        }
        return static_cast<std::size_t>(nul - file.data());
    };
    const bool multi_part = (version & 0x1000) != 0;
    // Names and type names are read by the library up to 31 bytes, or 255 with the long-names
    // flag: a longer one would be split where the library splits it, so it is refused.
    const std::size_t max_name = (version & 0x400) != 0 ? 255 : 31;
    const auto name_end_of = [&](std::size_t from) {
        const std::size_t end = string_end(from);
        if (end - from > max_name) {
            throw EDecodeError("Invalid OpenEXR attribute name");
        }
        return end;
    };
    for (int part = 0;; ++part) {
        if (part > 0 && (!multi_part || string_end(pos) == pos)) {
            break;
        }
        for (;;) {
            const std::size_t name_end = name_end_of(pos);
            if (name_end == pos) {
                pos = name_end + 1;
                break;
            }
            const std::string name(file.begin() + static_cast<std::ptrdiff_t>(pos),
                                   file.begin() + static_cast<std::ptrdiff_t>(name_end));
            const std::size_t type_end = name_end_of(name_end + 1);
            const std::string type(file.begin() + static_cast<std::ptrdiff_t>(name_end + 1),
                                   file.begin() + static_cast<std::ptrdiff_t>(type_end));
            if (file.size() - type_end - 1 < 4) {
                throw EDecodeError("Unexpected end of the OpenEXR header");
            }
            const std::uint32_t size = GetLE32(file.data() + type_end + 1);
            const std::size_t value = type_end + 5;
            if (file.size() - value < size) {
                throw EDecodeError("Unexpected end of the OpenEXR header");
            }
            const std::uint8_t* v = file.data() + value;
            CheckAttributeSize(name, type, v, size);
            if (name == "chunkCount" && type == "int" && size == 4 &&
                GetLE32(v) > file.size() / 8) {
                throw EDecodeError("OpenEXR chunk count " + std::to_string(GetLE32(v)) +
                                   " is too large for a file of " + std::to_string(file.size()) +
                                   " bytes");
            }
            if (part > 0) {
                // Only the first part is loaded, but the library lays out the others too.
                if (name == "dataWindow" && type == "box2i" && size == 16) {
                    CheckWindow(BoxSide(v, 0), BoxSide(v, 1), file.size(), file.size());
                }
                pos = value + size;
                continue;
            }
            if ((name == "dataWindow" || name == "displayWindow") && type == "box2i" &&
                size == 16) {
                const std::int64_t w = BoxSide(v, 0), h = BoxSide(v, 1);
                if (name == "dataWindow") {
                    facts.data_width = w;
                    facts.data_height = h;
                    data_window = true;
                } else {
                    facts.display_width = w;
                    facts.display_height = h;
                    display_window = true;
                }
            } else if (name == "channels" && type == "chlist") {
                facts.channel_bytes = ChannelBytes(v, size);
            } else if (name == "tiles" && type == "tiledesc" && size == 9) {
                facts.tile_pixels = std::uint64_t{GetLE32(v)} * GetLE32(v + 4);
            }
            pos = value + size;
        }
    }
    if (!data_window || !display_window) {
        throw EDecodeError("OpenEXR header without a data window or display window");
    }
    // Everything after the headers is the chunks' offsets and the chunks themselves.
    facts.chunk_bytes = file.size() - std::min(pos, file.size());
    return facts;
}

// The file's bytes as the library's input stream; reads past the end throw as the library's
// own streams do.
class TMemoryInput final : public Imf::IStream {
public:
    explicit TMemoryInput(std::span<const std::uint8_t> data)
        : Imf::IStream("memory"), data_(data) {}

    bool read(char c[], int n) override {
        if (n < 0 || pos_ > data_.size() || data_.size() - pos_ < static_cast<std::size_t>(n)) {
            throw Iex::InputExc("Unexpected end of file.");
        }
        std::memcpy(c, data_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return pos_ < data_.size();
    }
    std::uint64_t tellg() override { return pos_; }
    void seekg(std::uint64_t pos) override {
        pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(pos, data_.size() + 1));
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

class TMemoryOutput final : public Imf::OStream {
public:
    explicit TMemoryOutput(std::vector<std::uint8_t>& data) : Imf::OStream("memory"), data_(data) {}

    void write(const char c[], int n) override {
        const auto count = static_cast<std::size_t>(n);
        if (data_.size() < pos_ + count) {
            data_.resize(pos_ + count);
        }
        std::memcpy(data_.data() + pos_, c, count);
        pos_ += count;
    }
    std::uint64_t tellp() override { return pos_; }
    void seekp(std::uint64_t pos) override { pos_ = static_cast<std::size_t>(pos); }

private:
    std::vector<std::uint8_t>& data_;
    std::size_t pos_ = 0;
};

// Runs a piece of library work, turning whatever it throws into the decoder error (running out
// of memory stays what it is, so the report says so).
template <class F>
void CallLibrary(F&& work) {
    try {
        work();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const EDecodeError&) {
        throw;
    } catch (const std::exception& e) {
        throw EDecodeError(e.what());
    } catch (...) {
        throw EDecodeError("Unknown OpenEXR library error");
    }
}

bool LoadExr(std::span<const std::uint8_t> file, TImageData& image) {
    if (!ProbeExr(file)) {
        return false;
    }
    const THeaderFacts facts = ReadHeaderFacts(file);
    CheckWindow(facts.data_width, facts.data_height, file.size(), facts.chunk_bytes);
    CheckWindow(facts.display_width, facts.display_height, file.size(), facts.chunk_bytes);
    if (facts.tile_pixels > std::uint64_t{file.size()} * MaxPixelsPerByte) {
        throw EDecodeError("OpenEXR tiles of " + std::to_string(facts.tile_pixels) +
                           " pixels are too large for a file of " + std::to_string(file.size()) +
                           " bytes");
    }
    if (static_cast<std::uint64_t>(facts.data_width * facts.data_height) * facts.channel_bytes >
        std::uint64_t{facts.chunk_bytes} * MaxRawBytesPerByte) {
        throw EDecodeError("OpenEXR channels of " + std::to_string(facts.channel_bytes) +
                           " bytes a pixel are too large for a file of " +
                           std::to_string(file.size()) + " bytes");
    }
    TImageData decoded;
    CallLibrary([&] {
        TMemoryInput stream(file);
        Imf::InputFile input(stream);
        const Imf::Header& header = input.header();
        const Imath::Box2i data = header.dataWindow();
        const Imath::Box2i display = header.displayWindow();
        const Imf::ChannelList& channels = header.channels();
        const bool has_alpha = channels.findChannel("A") != nullptr;
        const bool colour = channels.findChannel("R") != nullptr ||
                            channels.findChannel("G") != nullptr ||
                            channels.findChannel("B") != nullptr;
        const bool grey = !colour && channels.findChannel("Y") != nullptr;
        if (!colour && !grey) {
            throw EDecodeError("OpenEXR file has no R, G, B or Y channel");
        }
        const bool covered = data == display;
        const bool single = grey && !has_alpha && covered;
        const std::int64_t width = std::int64_t{display.max.x} - display.min.x + 1;
        const std::int64_t height = std::int64_t{display.max.y} - display.min.y + 1;
        if (!NewImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                      single ? TImageFormat::ifR32F : TImageFormat::ifA32B32G32R32F, decoded)) {
            throw EDecodeError("Cannot create the image");
        }
        // The rows of the data window that the display window shows, all its columns.
        const int y0 = std::max(data.min.y, display.min.y);
        const int y1 = std::min(data.max.y, display.max.y);
        const int x0 = std::max(data.min.x, display.min.x);
        const int x1 = std::min(data.max.x, display.max.x);
        if (y0 > y1 || x0 > x1) {
            return;  // nothing of the data is shown
        }
        const std::size_t pixel = single ? 4 : 16;
        const std::int64_t data_width = std::int64_t{data.max.x} - data.min.x + 1;
        const auto insert_channels = [&](Imf::FrameBuffer& frame, const auto& slice) {
            if (grey) {
                frame.insert("Y", slice(0, 0.0));
            } else {
                frame.insert("R", slice(0, 0.0));
                frame.insert("G", slice(4, 0.0));
                frame.insert("B", slice(8, 0.0));
            }
            if (!single) {
                frame.insert("A", slice(12, 1.0));
            }
        };
        const auto grey_to_colour = [&](std::uint8_t* p) {
            std::memcpy(p + 4, p, 4);
            std::memcpy(p + 8, p, 4);
        };
        const auto columns = static_cast<std::size_t>(x1 - x0 + 1);
        const auto display_row = [&](int y) {
            return decoded.Bits.data() +
                   (static_cast<std::size_t>(y - display.min.y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x0 - display.min.x)) *
                       pixel;
        };
        if (data.min.x >= display.min.x && data.max.x <= display.max.x) {
            // Every column of the data is shown: read straight into the picture, whose pixel
            // (x, y) of the file is at (x, y) less the display window's corner.
            const auto slice = [&](std::size_t offset, double fill) {
                return Imf::Slice::Make(Imf::FLOAT, decoded.Bits.data() + offset, display, pixel,
                                        pixel * static_cast<std::size_t>(width), 1, 1, fill);
            };
            Imf::FrameBuffer frame;
            insert_channels(frame, slice);
            input.setFrameBuffer(frame);
            input.readPixels(y0, y1);
            if (grey && !single) {
                for (int y = y0; y <= y1; ++y) {
                    for (std::size_t i = 0; i < columns; ++i) {
                        grey_to_colour(display_row(y) + i * pixel);
                    }
                }
            }
            return;
        }
        // Columns beyond the display window are cut: the data is read a band of rows at a
        // time (a few megabytes) and the shown columns placed in the picture; the rest stays
        // zero, transparent black.
        constexpr std::size_t BandBytes = std::size_t{8} << 20;
        const std::size_t row_bytes = static_cast<std::size_t>(data_width) * pixel;
        const int band = static_cast<int>(std::clamp<std::size_t>(
            BandBytes / row_bytes, 1, static_cast<std::size_t>(y1 - y0 + 1)));
        std::vector<std::uint8_t> rows(row_bytes * static_cast<std::size_t>(band));
        for (int top = y0; top <= y1; top += band) {
            const int bottom = std::min(y1, top + band - 1);
            const Imath::V2i origin(data.min.x, top);
            const auto slice = [&](std::size_t offset, double fill) {
                return Imf::Slice::Make(Imf::FLOAT, rows.data() + offset, origin, data_width,
                                        bottom - top + 1, pixel, row_bytes, 1, 1, fill);
            };
            Imf::FrameBuffer frame;
            insert_channels(frame, slice);
            input.setFrameBuffer(frame);
            input.readPixels(top, bottom);
            for (int y = top; y <= bottom; ++y) {
                const std::uint8_t* from = rows.data() +
                                           static_cast<std::size_t>(y - top) * row_bytes +
                                           static_cast<std::size_t>(x0 - data.min.x) * pixel;
                std::uint8_t* to = display_row(y);
                std::memcpy(to, from, columns * pixel);
                if (grey) {
                    for (std::size_t i = 0; i < columns; ++i) {
                        grey_to_colour(to + i * pixel);
                    }
                }
            }
        }
    });
    image = std::move(decoded);
    return true;
}

TImageFormat ExrSaveFormat(TImageFormat source) {
    switch (source) {
        case TImageFormat::ifR32F:
        case TImageFormat::ifR16F:
        case TImageFormat::ifA32B32G32R32F:
        case TImageFormat::ifA16B16G16R16F:
            return source;
        case TImageFormat::ifA32R32G32B32F:
            return TImageFormat::ifA32B32G32R32F;
        case TImageFormat::ifGray8:
        case TImageFormat::ifGray16:
        case TImageFormat::ifGray32:
        case TImageFormat::ifGray64:
            return TImageFormat::ifR16F;
        default:
            return BytesPerPixel(source) == 0 ? TImageFormat::ifUnknown
                                              : TImageFormat::ifA16B16G16R16F;
    }
}

bool SaveExr(const TImageData& image, std::vector<std::uint8_t>& file) {
    const bool half =
        image.Format == TImageFormat::ifR16F || image.Format == TImageFormat::ifA16B16G16R16F;
    const bool grey = image.Format == TImageFormat::ifR16F || image.Format == TImageFormat::ifR32F;
    if (!half && !grey && image.Format != TImageFormat::ifA32B32G32R32F) {
        return false;
    }
    const std::size_t channel = half ? 2 : 4;
    const std::size_t pixel = grey ? channel : 4 * channel;
    // Alpha is written only where it says something: a picture opaque everywhere has none.
    bool alpha = false;
    for (std::size_t i = 3 * channel; !grey && !alpha && i < image.Bits.size(); i += pixel) {
        alpha = half ? std::memcmp(image.Bits.data() + i, "\x00\x3C", 2) != 0 : [&] {
            float a;
            std::memcpy(&a, image.Bits.data() + i, 4);
            return a != 1.0f;
        }();
    }
    std::vector<std::uint8_t> out;
    CallLibrary([&] {
        Imf::Header header(image.Width, image.Height);
        header.compression() = Imf::ZIP_COMPRESSION;
        const Imf::PixelType type = half ? Imf::HALF : Imf::FLOAT;
        const char* const names[] = {"R", "G", "B", "A"};
        const int count = grey ? 1 : alpha ? 4 : 3;
        Imf::FrameBuffer frame;
        // The library only reads the pixels through the frame buffer.
        char* base = reinterpret_cast<char*>(const_cast<std::uint8_t*>(image.Bits.data()));
        for (int c = 0; c < count; ++c) {
            const char* name = grey ? "Y" : names[c];
            header.channels().insert(name, Imf::Channel(type));
            frame.insert(name, Imf::Slice(type, base + static_cast<std::size_t>(c) * channel, pixel,
                                          pixel * static_cast<std::size_t>(image.Width)));
        }
        TMemoryOutput stream(out);
        Imf::OutputFile output(stream, header);
        output.setFrameBuffer(frame);
        output.writePixels(image.Height);
    });
    file = std::move(out);
    return true;
}

constexpr std::string_view ExrExtensions[] = {"exr"};

}  // namespace

const TFileFormat ExrFormat{"OpenEXR", ExrExtensions, ProbeExr, LoadExr, ExrSaveFormat, SaveExr};

}  // namespace orvel
