// GIF: the first frame on its logical screen as ifIndex8 with the transparent colour as palette
// alpha; writing quantises true-colour pictures to one palette; damaged and oversized files are
// refused with decoder errors before memory is reserved for them.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imagefile/file_fixtures.h"

namespace orvel {
namespace {

TImageData LoadBytes(const std::vector<std::uint8_t>& bytes) {
    TImageData image;
    EXPECT_TRUE(GifFormat.probe(bytes));
    EXPECT_TRUE(GifFormat.load(bytes, image));
    return image;
}

std::vector<std::uint8_t> Save(const TImageData& image) {
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(GifFormat.save_format(image.Format), image.Format);
    EXPECT_TRUE(GifFormat.save(image, bytes));
    return bytes;
}

int AppendToVector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// A GIF written by giflib directly: a screen of the given size holding one frame of a single
// colour index, with an optional transparent index and background index.
std::vector<std::uint8_t> GifWithFrame(int screen_w, int screen_h, int left, int top, int w, int h,
                                       int transparent, int background) {
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, &AppendToVector, &error);
    GifColorType colors[4] = {{10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {1, 2, 3}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screen_w, screen_h, 8, background, map);
    if (transparent >= 0) {
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    }
    EGifPutImageDesc(gif, left, top, w, h, false, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(w), 1);
    for (int y = 0; y < h; ++y) {
        EGifPutLine(gif, line.data(), w);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

TEST(GifFormat, FrameSmallerThanScreenSitsAtItsOffsetOnTransparentOrBackgroundFill) {
    struct TCase {
        const char* label;
        int transparent, background, fill;
    };
    const TCase cases[] = {{"transparent fills", 3, 2, 3}, {"background fills", -1, 2, 2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        const TImageData image =
            LoadBytes(GifWithFrame(6, 5, 2, 1, 3, 2, c.transparent, c.background));
        ASSERT_EQ(image.Width, 6);
        ASSERT_EQ(image.Height, 5);
        ASSERT_EQ(image.Format, TImageFormat::ifIndex8);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
                EXPECT_EQ(image.Bits[static_cast<std::size_t>(y * 6 + x)], inside ? 1 : c.fill)
                    << x << "," << y;
            }
        }
        const TColorFPRec frame = GetPixelFP(image, 2, 1);
        EXPECT_FLOAT_EQ(frame.R, 200.0f / 255.0f);
        EXPECT_FLOAT_EQ(frame.A, 1.0f);
        EXPECT_FLOAT_EQ(GetPixelFP(image, 0, 0).A, c.transparent >= 0 ? 0.0f : 1.0f);
    }
}

TEST(GifFormat, IndexedImageRoundTripsIndicesPaletteAndTransparency) {
    TImageData image = testing_support::NoiseImage(13, 7, TImageFormat::ifIndex8, 5);
    for (std::uint8_t& index : image.Bits) {
        index %= 40;  // 40 entries in use: the file's colour table holds 64
    }
    for (TColor32Rec& entry : image.Palette) {
        entry.A = 255;
    }
    image.Palette[17].A = 0;
    image.Bits[3] = 17;
    const TImageData back = LoadBytes(Save(image));
    ASSERT_EQ(back.Format, TImageFormat::ifIndex8);
    EXPECT_EQ(back.Bits, image.Bits);
    for (std::size_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.Palette[i].R, image.Palette[i].R);
        EXPECT_EQ(back.Palette[i].G, image.Palette[i].G);
        EXPECT_EQ(back.Palette[i].B, image.Palette[i].B);
        EXPECT_EQ(back.Palette[i].A, i == 17 ? 0 : 255);
    }
}

// A picture of few colours comes back exactly; pixels below half alpha become transparent.
TEST(GifFormat, FewColoursAreStoredExactlyAndLowAlphaBecomesTransparent) {
    TImageData image;
    ASSERT_TRUE(NewImage(16, 9, TImageFormat::ifA8R8G8B8, image));
    for (std::int32_t y = 0; y < 9; ++y) {
        for (std::int32_t x = 0; x < 16; ++x) {
            std::uint8_t* p = &image.Bits[static_cast<std::size_t>(y * 16 + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 16);
            p[1] = static_cast<std::uint8_t>(y * 28);
            p[2] = static_cast<std::uint8_t>((x + y) % 3 * 100);
            p[3] = x == y ? 40 : (x == 15 ? 128 : 255);
        }
    }
    ASSERT_EQ(GifFormat.save_format(image.Format), TImageFormat::ifA8R8G8B8);
    const TImageData back = LoadBytes(Save(image));
    for (std::int32_t y = 0; y < 9; ++y) {
        for (std::int32_t x = 0; x < 16; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const TColorFPRec want = GetPixelFP(image, x, y);
            const TColorFPRec got = GetPixelFP(back, x, y);
            if (x == y) {
                EXPECT_EQ(got.A, 0.0f);
                continue;
            }
            EXPECT_EQ(got.A, 1.0f);
            EXPECT_NEAR(got.R, want.R, 1e-6f);
            EXPECT_NEAR(got.G, want.G, 1e-6f);
            EXPECT_NEAR(got.B, want.B, 1e-6f);
        }
    }
}

// A sky-like gradient of thousands of colours: dithering keeps each neighbourhood's average
// colour, so the written picture shows no bands. Only colours at the gamut's corners, outside
// every mixture of palette entries, may stay a little off.
TEST(GifFormat, SmoothGradientKeepsLocalAveragesWhenQuantised) {
    constexpr int W = 256, H = 96;
    TImageData image;
    ASSERT_TRUE(NewImage(W, H, TImageFormat::ifR8G8B8, image));
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            std::uint8_t* p = &image.Bits[static_cast<std::size_t>(y * W + x) * 3];
            p[0] = static_cast<std::uint8_t>(255 - y);              // blue
            p[1] = static_cast<std::uint8_t>(120 + y / 2 + x / 8);  // green
            p[2] = static_cast<std::uint8_t>(40 + x / 2);           // red
        }
    }
    const TImageData back = LoadBytes(Save(image));
    ASSERT_EQ(back.Width, W);
    double worst_block = 0;
    double total = 0;
    int blocks = 0;
    for (int by = 0; by < H; by += 8) {
        for (int bx = 0; bx < W; bx += 8) {
            double diff[3] = {0, 0, 0};
            for (int y = by; y < by + 8; ++y) {
                for (int x = bx; x < bx + 8; ++x) {
                    const TColorFPRec a = GetPixelFP(image, x, y);
                    const TColorFPRec b = GetPixelFP(back, x, y);
                    diff[0] += static_cast<double>(b.R - a.R);
                    diff[1] += static_cast<double>(b.G - a.G);
                    diff[2] += static_cast<double>(b.B - a.B);
                }
            }
            for (double d : diff) {
                worst_block = std::max(worst_block, std::abs(d) / 64.0);
                total += std::abs(d) / 64.0;
                ++blocks;
            }
        }
    }
    // In 8-bit levels. Without dithering the mean is about 0.7.
    EXPECT_LT(total / blocks * 255.0, 0.35) << "8 x 8 block averages moved too far";
    EXPECT_LT(worst_block * 255.0, 3.0) << "an 8 x 8 block's average moved too far";
}

TEST(GifFormat, ScreenOrFrameBeyondThePixelCapIsRefusedBeforeDecoding) {
    // Header, a 2-entry colour table, then an image descriptor; no image data follows.
    auto gif = [](int screen_w, int screen_h, int frame_w, int frame_h) {
        std::vector<std::uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
        auto word = [&b](int v) {
            b.push_back(static_cast<std::uint8_t>(v & 255));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        word(screen_w);
        word(screen_h);
        b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, ','});
        word(0);
        word(0);
        word(frame_w);
        word(frame_h);
        b.insert(b.end(), {0, 2, 2, 0x4c, 0x01, 0, ';'});
        return b;
    };
    struct TCase {
        const char* label;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    const TCase cases[] = {
        {"frame of 65535 x 65535", gif(1, 1, 65535, 65535), "Invalid image dimensions"},
        {"frame of width 0", gif(1, 1, 0, 5), "Invalid image dimensions"},
        {"allowed size, far too little data", gif(16384, 16384, 16384, 16384),
         "Error when decoding GIF LZW data"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        TImageData image;
        try {
            GifFormat.load(c.bytes, image);
            ADD_FAILURE() << "loaded";
        } catch (const EDecodeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_TRUE(image.Bits.empty());
    }
}

// Every prefix of a valid file fails cleanly (false or a decoder error), or, once the first
// frame is complete, loads a valid image; never a crash.
TEST(GifFormat, TruncatedFilesFailCleanly) {
    const std::vector<std::uint8_t> whole =
        testing_support::ReadBytes(testing_support::TestImage("gif_interlaced_16x16.gif"));
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> cut(whole.begin(),
                                            whole.begin() + static_cast<std::ptrdiff_t>(size));
        TImageData image;
        try {
            if (GifFormat.load(cut, image)) {
                EXPECT_TRUE(IsImageValid(image));
                EXPECT_GT(size, whole.size() - 4);
            }
        } catch (const EDecodeError&) {
        }
    }
}

TEST(GifFormat, DamagedLzwDataIsADecoderError) {
    // 8 x 8, no transparency: header 6, screen 7, colour table 12, descriptor 10 bytes, then the
    // minimum code size (2) and the first sub-block's length. All-ones codes of 3 bits name a
    // string the table does not hold yet.
    std::vector<std::uint8_t> bytes = GifWithFrame(8, 8, 0, 0, 8, 8, -1, 0);
    ASSERT_EQ(bytes[25], ',');
    ASSERT_EQ(bytes[35], 2);
    const std::size_t length = bytes[36];
    for (std::size_t i = 37; i < 37 + length; ++i) {
        bytes[i] = 0xff;
    }
    TImageData image;
    try {
        GifFormat.load(bytes, image);
        ADD_FAILURE() << "loaded";
    } catch (const EDecodeError& e) {
        EXPECT_STREQ(e.what(), "Error when decoding GIF LZW data");
    }
}

TEST(GifFormat, PicturesBeyondTheFormatsSixteenBitSizesAreNotWritten) {
    TImageData image;
    ASSERT_TRUE(NewImage(65536, 1, TImageFormat::ifR8G8B8, image));
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(GifFormat.save(image, bytes));
}

}  // namespace
}  // namespace orvel
