// OpenEXR pictures: our writer's files as the OpenEXR library reads them, and files that the
// library writes in every compression, tiled, multi-part, with a data window smaller or larger
// than the display window, in luminance and in uint, as our reader loads them; damaged files.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfTiledOutputFile.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile/formats.h"
#include "imagefile/image_data.h"
#include "imagefile/test_pictures.h"

namespace orvel {
namespace {

using testing_pictures::TScratchDir;

// Channel c of pixel (x, y) of the library-made pictures: varied, some above 1 and negative.
float Value(int x, int y, int c) {
    // The sum mod 23 lies from 0 to 22, so values run from -1.0 to 4.5 in steps of 0.25, all exact
    // in half precision. For example, Value(3, 2, 0) = (21 + 26) % 23 = 1, giving -0.75.
    return static_cast<float>((x * 7 + y * 13 + c * 5) % 23) * 0.25f - 1.0f;
}

// Holds the picture both as floats and as halves, so FrameOf can give the library a buffer of the
// channel type it writes.
struct TLibraryPicture {
    std::vector<float> pixels;        // four channels a pixel, R, G, B, A
    std::vector<Imath::half> halves;  // the same as halves, for writing half channels
    int width = 0, height = 0;
};

// Pixels are stored row by row with R, G, B and A interleaved, so channel c of (x, y) is at index
// (y * width + x) * 4 + c.
TLibraryPicture Picture(int width, int height) {
    TLibraryPicture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                p.pixels.push_back(Value(x, y, c));
                p.halves.push_back(Imath::half(Value(x, y, c)));
            }
        }
    }
    return p;
}

// The channels named in `names` (of "RGBA") from `picture`, in a frame buffer whose pixel
// (x, y) of the data window is picture pixel (x - min.x, y - min.y). The library writes only
// from buffers of the channel's own type; it reads into any type. A missing A reads 1.
Imf::FrameBuffer FrameOf(TLibraryPicture& picture, const Imath::Box2i& window, const char* names,
                         Imf::PixelType type = Imf::FLOAT) {
    Imf::FrameBuffer frame;
    // Pixel stride in bytes: four halves of 2 bytes each, or four floats of 4 bytes each.
    const std::size_t pixel = type == Imf::HALF ? 8 : 16;
    for (const char* n = names; *n != 0; ++n) {
        // Offset of the channel within a pixel; every name passed in this file is a letter of
        // "RGBA".
        const auto c = static_cast<std::size_t>(std::string("RGBA").find(*n));
        const char name[2] = {*n, 0};
        // base points at channel c of picture pixel 0; Slice::Make shifts it by the window's min,
        // so file pixel (min.x, min.y) lands on picture pixel 0.
        const void* base = type == Imf::HALF ? static_cast<const void*>(picture.halves.data() + c)
                                             : static_cast<const void*>(picture.pixels.data() + c);
        // The row stride is one picture row. The last argument is the fill value for a channel the
        // file lacks: 1 for A and 0 for the others.
        frame.insert(name, Imf::Slice::Make(type, base, window, pixel,
                                            pixel * static_cast<std::size_t>(picture.width), 1, 1,
                                            *n == 'A' ? 1.0 : 0.0));
    }
    return frame;
}

// EXPECT rather than ASSERT: on failure the empty image is returned, and the caller's own asserts
// on size and format then stop the test.
TImageData LoadFile(const std::string& file) {
    TImageData image;
    EXPECT_TRUE(LoadImageFromFile(file, image)) << file;
    return image;
}

struct TCompressionCase {
    const char* label;
    Imf::Compression compression;
    float tolerance;  // the lossy ones: checked against the library's own reading instead
    bool lossy;
};

// The lossless codecs must give exactly Value; the lossy ones only have to match what the library
// itself decodes. Pxr24 counts as lossy because it shortens the float channels written here.
const TCompressionCase Compressions[] = {
    {"None", Imf::NO_COMPRESSION, 0, false},   {"Rle", Imf::RLE_COMPRESSION, 0, false},
    {"Zips", Imf::ZIPS_COMPRESSION, 0, false}, {"Zip", Imf::ZIP_COMPRESSION, 0, false},
    {"Piz", Imf::PIZ_COMPRESSION, 0, false},   {"Pxr24", Imf::PXR24_COMPRESSION, 0, true},
    {"B44", Imf::B44_COMPRESSION, 0, true},    {"B44a", Imf::B44A_COMPRESSION, 0, true},
    {"Dwaa", Imf::DWAA_COMPRESSION, 0, true},  {"Dwab", Imf::DWAB_COMPRESSION, 0, true},
};

class ExrCompressionTest : public testing::TestWithParam<TCompressionCase> {};

// Written by the library as half and as float channels; our loading must hold exactly what the
// library itself reads back from the file.
TEST_P(ExrCompressionTest, LoadsWhatTheLibraryReads) {
    const TCompressionCase& c = GetParam();
    TScratchDir dir;
    // The same picture goes through each codec once as half channels and once as float channels;
    // FrameOf hands the writer buffers of the matching type.
    for (const Imf::PixelType type : {Imf::HALF, Imf::FLOAT}) {
        SCOPED_TRACE(type == Imf::HALF ? "half" : "float");
        // One file per codec, rewritten by the float pass.
        const std::string file = dir.File(std::string("c.exr"));
        TLibraryPicture picture = Picture(37, 21);
        {
            Imf::Header header(37, 21);
            header.compression() = c.compression;
            for (const char* name : {"R", "G", "B", "A"}) {
                header.channels().insert(name, Imf::Channel(type));
            }
            Imf::OutputFile out(file.c_str(), header);
            out.setFrameBuffer(FrameOf(picture, header.dataWindow(), "RGBA", type));
            // 21 is every scanline of the 37 x 21 data window.
            out.writePixels(21);
        }
        // A second picture, whose pixels the library's reading overwrites. FrameOf without a type
        // reads as float, whatever the file holds.
        TLibraryPicture theirs = Picture(37, 21);
        {
            Imf::InputFile in(file.c_str());
            in.setFrameBuffer(FrameOf(theirs, in.header().dataWindow(), "RGBA"));
            // readPixels takes an inclusive range, so 0 to 20 covers all 21 rows.
            in.readPixels(0, 20);
        }
        const TImageData ours = LoadFile(file);
        // Whatever the channel type in the file, our loader yields 128-bit float RGBA.
        ASSERT_EQ(ours.Format, TImageFormat::ifA32B32G32R32F);
        ASSERT_EQ(ours.Width, 37);
        ASSERT_EQ(ours.Height, 21);
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 37; ++x) {
                const TColorFPRec p = GetPixelFP(ours, x, y);
                // The library's reading of the same pixel is the reference for lossy and lossless
                // codecs alike.
                const float* q = &theirs.pixels[static_cast<std::size_t>(y * 37 + x) * 4];
                ASSERT_EQ(p.R, q[0]) << x << ", " << y;
                ASSERT_EQ(p.G, q[1]) << x << ", " << y;
                ASSERT_EQ(p.B, q[2]) << x << ", " << y;
                ASSERT_EQ(p.A, q[3]) << x << ", " << y;
                if (!c.lossy) {
                    ASSERT_EQ(p.R, Value(x, y, 0));  // all values are exact halves
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Exr, ExrCompressionTest, testing::ValuesIn(Compressions),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(ExrFormat, TiledFilesLoadTheirFullResolutionLevel) {
    TScratchDir dir;
    const std::string file = dir.File("tiled.exr");
    TLibraryPicture picture = Picture(45, 30);
    {
        Imf::Header header(45, 30);
        // 16 x 8 tiles with mipmap levels, so the file holds the 45 x 30 picture followed by
        // levels of decreasing size.
        header.setTileDescription(Imf::TileDescription(16, 8, Imf::MIPMAP_LEVELS));
        for (const char* name : {"R", "G", "B"}) {
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        }
        Imf::TiledOutputFile out(file.c_str(), header);
        out.setFrameBuffer(FrameOf(picture, header.dataWindow(), "RGB"));
        // Writes every tile of level 0, the full-resolution picture.
        out.writeTiles(0, out.numXTiles(0) - 1, 0, out.numYTiles(0) - 1, 0);
        // The smaller levels hold something else: only level 0 may be read.
        for (int level = 1; level < out.numLevels(); ++level) {
            TLibraryPicture other = Picture(45, 30);
            for (float& v : other.pixels) {
                v = 99.0f;
            }
            // The frame buffer spans the full data window, which is large enough for the tiles of
            // any smaller level.
            out.setFrameBuffer(FrameOf(other, header.dataWindow(), "RGB"));
            out.writeTiles(0, out.numXTiles(level) - 1, 0, out.numYTiles(level) - 1, level);
        }
    }
    // Reading any other level would give 99s or a smaller size, so matching Value everywhere shows
    // that level 0 is read.
    const TImageData ours = LoadFile(file);
    ASSERT_EQ(ours.Width, 45);
    ASSERT_EQ(ours.Height, 30);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 45; ++x) {
            const TColorFPRec p = GetPixelFP(ours, x, y);
            ASSERT_EQ(p.R, Value(x, y, 0));
            ASSERT_EQ(p.G, Value(x, y, 1));
            ASSERT_EQ(p.B, Value(x, y, 2));
            ASSERT_EQ(p.A, 1.0f);  // no alpha channel: opaque
        }
    }
}

TEST(ExrFormat, MultiPartFilesLoadTheirFirstPart) {
    TScratchDir dir;
    const std::string file = dir.File("parts.exr");
    TLibraryPicture first = Picture(9, 5);
    TLibraryPicture second = Picture(9, 5);
    for (float& v : second.pixels) {
        v = 42.0f;
    }
    {
        // Both parts share the 9 x 5 window, so headers[0].dataWindow() suits the frame buffers of
        // both parts below.
        std::vector<Imf::Header> headers(2, Imf::Header(9, 5));
        for (int i = 0; i < 2; ++i) {
            // The parts of a multi-part file need distinct names and an explicit type.
            headers[static_cast<std::size_t>(i)].setName(i == 0 ? "sky" : "other");
            headers[static_cast<std::size_t>(i)].setType(Imf::SCANLINEIMAGE);
            for (const char* name : {"R", "G", "B"}) {
                headers[static_cast<std::size_t>(i)].channels().insert(name,
                                                                       Imf::Channel(Imf::FLOAT));
            }
        }
        Imf::MultiPartOutputFile out(file.c_str(), headers.data(), 2);
        for (int i = 0; i < 2; ++i) {
            // Each part is written through its own OutputPart; the second holds 42 everywhere, so
            // loading it would show.
            Imf::OutputPart part(out, i);
            part.setFrameBuffer(FrameOf(i == 0 ? first : second, headers[0].dataWindow(), "RGB"));
            part.writePixels(5);
        }
    }
    const TImageData ours = LoadFile(file);
    ASSERT_EQ(ours.Width, 9);
    // Value(3, 2, 0) is -0.75 and Value(8, 4, 2) = (56 + 52 + 10) % 23 = 3, giving -0.25; neither
    // is 42.
    EXPECT_EQ(GetPixelFP(ours, 3, 2).R, Value(3, 2, 0));
    EXPECT_EQ(GetPixelFP(ours, 8, 4).B, Value(8, 4, 2));
}

// The data window is placed in the display window; what it leaves is transparent black, and
// what lies outside the display window is not shown.
TEST(ExrFormat, DataWindowIsPlacedInTheDisplayWindow) {
    TScratchDir dir;
    const std::string file = dir.File("window.exr");
    // The box is inclusive: x from -2 to 7 is 10 wide, and y from 10 to 15 is 6 high.
    const Imath::Box2i display(Imath::V2i(-2, 10), Imath::V2i(7, 15));  // 10 x 6
    // Data of 10 x 5 cut on the right and at the top; cut on the left; inside; and wider than the
    // display window on both sides.
    for (const Imath::Box2i& data : {Imath::Box2i(Imath::V2i(3, 8), Imath::V2i(12, 12)),
                                     Imath::Box2i(Imath::V2i(-6, 11), Imath::V2i(3, 15)),
                                     Imath::Box2i(Imath::V2i(-1, 10), Imath::V2i(5, 14)),
                                     Imath::Box2i(Imath::V2i(-4, 12), Imath::V2i(9, 13))}) {
        SCOPED_TRACE(std::to_string(data.min.x) + ", " + std::to_string(data.min.y));
        // The bounds are inclusive: the first window, x 3 to 12 and y 8 to 12, is 10 x 5, and the
        // last, x -4 to 9 and y 12 to 13, is 14 x 2.
        const int data_w = data.max.x - data.min.x + 1, data_h = data.max.y - data.min.y + 1;
        TLibraryPicture picture = Picture(data_w, data_h);
        {
            Imf::Header header(display, data);
            for (const char* name : {"R", "G", "B"}) {
                header.channels().insert(name, Imf::Channel(Imf::HALF));
            }
            Imf::OutputFile out(file.c_str(), header);
            // Half channels, from a picture sized to the data window, so that its pixel 0 is the
            // window's min.
            out.setFrameBuffer(FrameOf(picture, data, "RGB", Imf::HALF));
            out.writePixels(data_h);
        }
        const TImageData ours = LoadFile(file);
        ASSERT_EQ(ours.Width, 10);
        // The loaded image always has the display window's size, whatever the data window is.
        ASSERT_EQ(ours.Height, 6);
        ASSERT_EQ(ours.Format, TImageFormat::ifA32B32G32R32F);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 10; ++x) {
                SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
                // For example, loaded (0, 0) is file (-2, 10), which lies left of the first data
                // window (from x 3), so it must be transparent black.
                const int fx = x + display.min.x, fy = y + display.min.y;  // file coordinates
                const TColorFPRec p = GetPixelFP(ours, x, y);
                if (fx >= data.min.x && fx <= data.max.x && fy >= data.min.y && fy <= data.max.y) {
                    EXPECT_EQ(p.R, Value(fx - data.min.x, fy - data.min.y, 0));
                    EXPECT_EQ(p.B, Value(fx - data.min.x, fy - data.min.y, 2));
                    // There is no A channel, so alpha is filled with 1 inside the data window and
                    // is 0 outside; the two regions differ even where a colour value happens to be
                    // 0.
                    EXPECT_EQ(p.A, 1.0f);
                } else {
                    EXPECT_EQ(p.R, 0.0f);
                    EXPECT_EQ(p.G, 0.0f);
                    EXPECT_EQ(p.B, 0.0f);
                    EXPECT_EQ(p.A, 0.0f);
                }
            }
        }
    }
}

TEST(ExrFormat, LuminanceAndUintChannels) {
    TScratchDir dir;
    TLibraryPicture picture = Picture(6, 4);
    struct TCase {
        const char* label;
        // channels picks slots of the picture, and names gives the stored channel names, letter
        // for letter.
        const char* channels;  // of "RGBA", stored under the names below
        const char* names;
        Imf::PixelType type;
        TImageFormat loaded;
    };
    // A lone Y channel loads as a single float; Y with A loads as float RGBA; uint RGB also loads
    // as float RGBA.
    for (const TCase& c : {TCase{"Y", "R", "Y", Imf::FLOAT, TImageFormat::ifR32F},
                           TCase{"YA", "RA", "YA", Imf::FLOAT, TImageFormat::ifA32B32G32R32F},
                           TCase{"Uint", "RGB", "RGB", Imf::UINT, TImageFormat::ifA32B32G32R32F}}) {
        SCOPED_TRACE(c.label);
        const std::string file = dir.File(std::string(c.label) + ".exr");
        // One word for each float slot of the picture, so the uint buffer has the same layout,
        // four to a pixel.
        std::vector<std::uint32_t> words(picture.pixels.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            // The largest word is 95 x 977 = 92815, below 2^24, so every word converts to float
            // exactly.
            words[i] = static_cast<std::uint32_t>(i * 977u);
        }
        {
            Imf::Header header(6, 4);
            Imf::FrameBuffer frame;
            for (std::size_t i = 0; c.names[i] != 0; ++i) {
                const char name[2] = {c.names[i], 0};
                const auto slot = std::string("RGBA").find(c.channels[i]);
                header.channels().insert(name, Imf::Channel(c.type));
                // Y takes the picture's R slot, so it holds Value(x, y, 0); in the YA case, A
                // takes slot 3.
                char* base = c.type == Imf::UINT
                                 ? reinterpret_cast<char*>(words.data() + slot)
                                 : reinterpret_cast<char*>(picture.pixels.data() + slot);
                // Strides of 16 bytes a pixel and 16 x 6 bytes a row fit both buffers, since
                // uint32 and float are both 4 bytes, four to a pixel and six pixels to a row. No
                // window offset is given, as the 6 x 4 header's data window starts at 0.
                frame.insert(name, Imf::Slice(c.type == Imf::UINT ? Imf::UINT : Imf::FLOAT, base,
                                              16, 16 * 6));
            }
            Imf::OutputFile out(file.c_str(), header);
            out.setFrameBuffer(frame);
            out.writePixels(4);
        }
        const TImageData ours = LoadFile(file);
        ASSERT_EQ(ours.Format, c.loaded);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                const TColorFPRec p = GetPixelFP(ours, x, y);
                const std::size_t i = static_cast<std::size_t>(y * 6 + x) * 4;
                if (c.type == Imf::UINT) {
                    // uint values are compared after conversion to float; slots 0 and 2 hold R and
                    // B.
                    EXPECT_EQ(p.R, static_cast<float>(words[i]));
                    EXPECT_EQ(p.B, static_cast<float>(words[i + 2]));
                    continue;
                }
                EXPECT_EQ(p.R, Value(x, y, 0));
                if (c.loaded != TImageFormat::ifR32F) {
                    // For YA the loader repeats Y in all three colour channels, and alpha comes
                    // from slot 3.
                    EXPECT_EQ(p.G, Value(x, y, 0));  // grey
                    EXPECT_EQ(p.B, Value(x, y, 0));
                    EXPECT_EQ(p.A, Value(x, y, 3));
                }
            }
        }
    }
}

// What we write, the library reads: float pictures exactly, others as half, alpha only when
// some pixel is not opaque.
TEST(ExrFormat, WrittenFilesAreWhatTheLibraryReads) {
    TScratchDir dir;
    struct TCase {
        const char* label;
        TImageFormat format;
        // When false, alpha is exactly 1 everywhere, so the writer must leave out the A channel.
        bool with_alpha;  // alpha below 1 somewhere
        Imf::PixelType stored;
    };
    for (const TCase& c : {TCase{"Float", TImageFormat::ifA32B32G32R32F, true, Imf::FLOAT},
                           TCase{"FloatOpaque", TImageFormat::ifA32B32G32R32F, false, Imf::FLOAT},
                           TCase{"Half", TImageFormat::ifA16B16G16R16F, true, Imf::HALF},
                           TCase{"Rgb8", TImageFormat::ifR8G8B8, false, Imf::HALF},
                           TCase{"Rgba8", TImageFormat::ifA8R8G8B8, true, Imf::HALF}}) {
        SCOPED_TRACE(c.label);
        TImageData image;
        ASSERT_TRUE(NewImage(11, 7, c.format, image));
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 11; ++x) {
                // R reaches 4.5 x 1000.3, about 4501, so values exceed 1 as well as falling below
                // 0. Alpha is 0 at (0, 0) and 16 / 16 = 1 at (10, 6).
                SetPixelFP(image, x, y,
                           TColorFPRec{.B = Value(x, y, 2),
                                       .G = Value(x, y, 1) * 3.1f,
                                       .R = Value(x, y, 0) * 1000.3f,
                                       .A = c.with_alpha ? (x + y) / 16.0f : 1.0f});
            }
        }
        const std::string file = dir.File(std::string(c.label) + ".exr");
        ASSERT_TRUE(SaveImageToFile(file, image));
        Imf::InputFile in(file.c_str());
        // Our writer uses ZIP in every case here.
        EXPECT_EQ(in.header().compression(), Imf::ZIP_COMPRESSION);
        const Imf::ChannelList& channels = in.header().channels();
        ASSERT_NE(channels.findChannel("R"), nullptr);
        // Float pictures keep 32-bit channels; every other format, 8-bit included, is stored as
        // half.
        EXPECT_EQ(channels.findChannel("R")->type, c.stored);
        EXPECT_EQ(channels.findChannel("A") != nullptr, c.with_alpha);
        TLibraryPicture theirs = Picture(11, 7);
        // Reads into float buffers; A is filled with 1 when the file has no alpha channel.
        in.setFrameBuffer(FrameOf(theirs, in.header().dataWindow(), "RGBA"));
        in.readPixels(0, 6);
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 11; ++x) {
                // The expected values come from the image itself, so any quantization made when
                // setting 8-bit pixels is already in them; only the conversion to half may differ.
                const TColorFPRec p = GetPixelFP(image, x, y);
                const float* q = &theirs.pixels[static_cast<std::size_t>(y * 11 + x) * 4];
                const float want[4] = {p.R, p.G, p.B, c.with_alpha ? p.A : 1.0f};
                for (int ch = 0; ch < 4; ++ch) {
                    // Half keeps 11 significant bits; 8-bit values are read as floats first.
                    const float tolerance =
                        c.stored == Imf::FLOAT ? 0.0f : std::fabs(want[ch]) / 2048.0f;
                    ASSERT_NEAR(q[ch], want[ch], tolerance) << x << ", " << y << " "
                                                            << "RGBA"[ch];
                }
            }
        }
    }
}

TEST(ExrFormat, FloatPicturesRoundTripBitForBit) {
    TImageData image;
    // 1e30 is far past half's largest finite value and -1e-20 is below its smallest subnormal. At
    // x = 0, -1e-20 x 0 gives -0.0, whose sign bit the byte comparison also checks.
    ASSERT_TRUE(NewImage(13, 9, TImageFormat::ifA32B32G32R32F, image));
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 13; ++x) {
            SetPixelFP(image, x, y,
                       TColorFPRec{.B = -1e-20f * static_cast<float>(x),
                                   .G = 1e30f / (y + 1.0f),
                                   .R = 1.0f / (x + 3.0f),
                                   .A = 0.1f * static_cast<float>(y)});
        }
    }
    std::vector<std::uint8_t> file;
    // Saved to memory and loaded from memory, with the name "sky.exr" passed alongside the bytes.
    ASSERT_TRUE(ExrFormat.save(image, file));
    TImageData loaded;
    ASSERT_TRUE(LoadImageFromMemory(file, "sky.exr", loaded));
    // Bits is compared byte for byte, so every float must come back bit for bit.
    EXPECT_EQ(loaded.Bits, image.Bits);
}

TEST(ExrFormat, DamagedFilesGiveTheDecoderError) {
    TImageData image;
    ASSERT_TRUE(NewImage(40, 20, TImageFormat::ifA32B32G32R32F, image));
    std::vector<std::uint8_t> file;
    // The complete in-memory file of a 40 x 20 float picture; its prefixes are tried below.
    ASSERT_TRUE(ExrFormat.save(image, file));
    int errors = 0;
    // Every length from 0 up to one byte short of the whole file.
    for (std::size_t length = 0; length < file.size(); ++length) {
        const std::vector<std::uint8_t> prefix(file.begin(),
                                               file.begin() + static_cast<long>(length));
        TImageData loaded;
        try {
            // A prefix may be refused by a false return or by an EImagingError; any other
            // exception escapes and fails the test.
            EXPECT_FALSE(LoadImageFromMemory(prefix, "cut.exr", loaded)) << length;
        } catch (const EImagingError& e) {
            ++errors;
            // rfind from position 0 is a starts-with test: the message must begin with this text
            // naming the file and the format, followed by the decoder's own message.
            EXPECT_EQ(std::string(e.what()).rfind("Error while loading images from file "
                                                  "\"cut.exr\" (file format: exr). Exception "
                                                  "Message: ",
                                                  0),
                      0u);
        }
    }
    // At least one prefix must fail inside the decoder, so that the wrapped-error path is
    // exercised.
    EXPECT_GT(errors, 0);
}

// A header whose data window asks for far more than the file can hold is refused before the
// library reads on.
TEST(ExrFormat, HugeWindowsAreRefusedBeforeReading) {
    TImageData image;
    ASSERT_TRUE(NewImage(4, 4, TImageFormat::ifA32B32G32R32F, image));
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(ExrFormat.save(image, file));
    const std::string key = "dataWindow";
    // Finds the dataWindow attribute in the saved header by its name.
    const auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
    ASSERT_NE(at, file.end());
    // name, NUL, "box2i", NUL, 32-bit size: then min x, min y, max x, max y.
    const std::size_t value = static_cast<std::size_t>(at - file.begin()) + key.size() + 1 + 6 + 4;
    // Only max x and max y change; min stays 0, so the width is max x + 1. 100000 x 100000 is
    // 10^10 pixels, above 2^28 = 268435456. 10000 x 1000 is 10^7 pixels, within that limit but
    // more than a 4 x 4 file holds. max x of -5 gives a width of -4.
    for (const auto& [max_x, max_y, message] :
         {std::tuple{99999, 99999,
                     "Invalid image dimensions 100000x100000 (at most 2^28 pixels are accepted)"},
          std::tuple{9999, 999, "OpenEXR window of 10000x1000 pixels is too large for a file of"},
          std::tuple{-5, 3, "Invalid image dimensions -4x4 (at most 2^28 pixels are accepted)"}}) {
        std::vector<std::uint8_t> bad = file;
        for (int i = 0; i < 4; ++i) {
            // Bytes 8 to 11 and 12 to 15 after value hold max x and max y, little-endian.
            bad[value + 8 + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(max_x) >> (8 * i));
            bad[value + 12 + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(max_y) >> (8 * i));
        }
        TImageData loaded;
        try {
            // Must throw; any return, true or false, falls through to ADD_FAILURE.
            LoadImageFromMemory(bad, "huge.exr", loaded);
            ADD_FAILURE() << "loaded";
        } catch (const EImagingError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace orvel
