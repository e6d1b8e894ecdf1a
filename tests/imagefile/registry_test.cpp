// The registry: choosing formats by content and writers by extension, the writer table's
// conversions of the three output formats, save-then-load round trips of every format a writer
// stores as it is, the stream entry points, and the library's error messages.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefile/codecs.h"
#include "imagefile/formats.h"
#include "imagefile/image_data.h"
#include "imagefile/test_pictures.h"

namespace orvel {
namespace {

using testing_pictures::PatternImage;
using testing_pictures::ReadBytes;
using testing_pictures::TScratchDir;
using testing_pictures::WriteBytes;

// Channel values of the writer-table pictures, with their bytes and words by the four steps.
constexpr float Values[] = {1.0f, 0.5f, 0.2f, -0.5f, 1.5f, 0.0f};
// Each byte is its entry in Values limited to 0..1 and scaled to 255: 0.5 gives 127, 0.2 gives 51,
// -0.5 gives 0 and 1.5 gives 255. Expected uses these for every 8-bit result, so they must stay in
// step with Values.
constexpr std::uint8_t ValueBytes[] = {255, 127, 51, 0, 255, 0};
// The same limit scaled to 65535: 0.5 gives 32768 and 0.2 gives 13107. These are what the 16-bit
// writers must store for a float source.
constexpr std::uint16_t ValueWords[] = {65535, 32768, 13107, 0, 65535, 0};
// Both ValueIndex's modulo and the three tables above depend on this count. Changing Values means
// changing all of them together.
constexpr int ValueCount = 6;

// The three layouts a writer-table picture starts from. Rgb8 and Rgba8 hold bytes, Float holds the
// raw Values, including the out-of-range -0.5 and 1.5.
enum class TSource { Rgb8, Rgba8, Float };

// Pixel i has R, G, B, A = Values[i], Values[i + 1], Values[i + 2], Values[i + 3] (cyclic), so
// every value meets every channel. A flat picture repeats pixel 0 (for JPEG).
int ValueIndex(std::int32_t x, std::int32_t y, int channel, bool flat) {
    // For example x = 1, y = 2, channel 3 gives (1 + 4 + 3) % 6 = 2, an alpha of 0.2. A flat
    // picture is R 1.0, G 0.5, B 0.2, A -0.5 at every pixel.
    return flat ? channel % ValueCount : (x + 2 * y + channel) % ValueCount;
}

// Builds a 6 x 3 picture from the Values cycle in the layout named by source. SourcePicture is
// called both by the table test and by Expected's assumptions, so both must use the same flat
// flag.
TImageData SourcePicture(TSource source, bool flat) {
    const TImageFormat format = source == TSource::Rgb8    ? TImageFormat::ifR8G8B8
                                : source == TSource::Rgba8 ? TImageFormat::ifA8R8G8B8
                                                           : TImageFormat::ifA32B32G32R32F;
    TImageData image;
    // At 6 x 3, x + 2y covers every residue modulo 6 in each channel, so every value reaches every
    // channel at least once.
    EXPECT_TRUE(NewImage(6, 3, format, image));
    for (std::int32_t y = 0; y < 3; ++y) {
        for (std::int32_t x = 0; x < 6; ++x) {
            TColorFPRec c;
            c.R = Values[ValueIndex(x, y, 0, flat)];
            c.G = Values[ValueIndex(x, y, 1, flat)];
            c.B = Values[ValueIndex(x, y, 2, flat)];
            c.A = Values[ValueIndex(x, y, 3, flat)];
            // For the 8-bit layouts, SetPixelFP must turn each float into the byte listed in
            // ValueBytes, because Expected assumes it does for the Rgb8 and Rgba8 cases.
            SetPixelFP(image, x, y, c);
        }
    }
    return image;
}

// How a writer case's loaded channels are computed from the source values. All kinds except Jpeg
// are compared with zero tolerance.
enum class TExpect {
    Bytes,     // 8-bit channels, exact
    Words,     // 16-bit channels, exact
    Floats,    // the source's floats (bytes / 255 for 8-bit sources), exact
    Jpeg,      // 8-bit channels within the loss of JPEG
    GreyByte,  // the luma of the colour in 8 bits
    GreyWord,  // the luma of the colour in 16 bits
};

// One row of the parameterised writer test. The extension picks the writer, and loaded is the
// format the file must come back as.
struct TWriterCase {
    const char* label;
    const char* extension;
    TSource source;
    TImageFormat loaded;  // what the file loads back as
    TExpect expect;
    bool alpha_kept;  // otherwise the file has no alpha and reads 1
};

// Float sources come back as bytes from TGA and BMP, as 16-bit words from PNG, PPM and PAM, and as
// floats from PFM. The JPEG and grey cases drop alpha whatever the source.
const TWriterCase WriterCases[] = {
    {"Tga_Rgb8", "tga", TSource::Rgb8, TImageFormat::ifR8G8B8, TExpect::Bytes, false},
    {"Tga_Rgba8", "tga", TSource::Rgba8, TImageFormat::ifA8R8G8B8, TExpect::Bytes, true},
    {"Tga_Float", "tga", TSource::Float, TImageFormat::ifA8R8G8B8, TExpect::Bytes, true},
    {"Bmp_Rgb8", "bmp", TSource::Rgb8, TImageFormat::ifR8G8B8, TExpect::Bytes, false},
    {"Bmp_Rgba8", "bmp", TSource::Rgba8, TImageFormat::ifA8R8G8B8, TExpect::Bytes, true},
    {"Bmp_Float", "bmp", TSource::Float, TImageFormat::ifA8R8G8B8, TExpect::Bytes, true},
    {"Dib_Rgba8", "dib", TSource::Rgba8, TImageFormat::ifA8R8G8B8, TExpect::Bytes, true},
    {"Png_Rgb8", "png", TSource::Rgb8, TImageFormat::ifR8G8B8, TExpect::Bytes, false},
    {"Png_Rgba8", "png", TSource::Rgba8, TImageFormat::ifA8R8G8B8, TExpect::Bytes, true},
    {"Png_Float", "png", TSource::Float, TImageFormat::ifA16R16G16B16, TExpect::Words, true},
    {"Jpg_Rgb8", "jpg", TSource::Rgb8, TImageFormat::ifR8G8B8, TExpect::Jpeg, false},
    {"Jpeg_Rgba8", "jpeg", TSource::Rgba8, TImageFormat::ifR8G8B8, TExpect::Jpeg, false},
    {"Jfif_Float", "jfif", TSource::Float, TImageFormat::ifR8G8B8, TExpect::Jpeg, false},
    {"Pgm_Rgb8", "pgm", TSource::Rgb8, TImageFormat::ifGray8, TExpect::GreyByte, false},
    {"Pgm_Rgba8", "pgm", TSource::Rgba8, TImageFormat::ifGray8, TExpect::GreyByte, false},
    {"Pgm_Float", "pgm", TSource::Float, TImageFormat::ifGray16, TExpect::GreyWord, false},
    {"Ppm_Rgb8", "ppm", TSource::Rgb8, TImageFormat::ifR8G8B8, TExpect::Bytes, false},
    {"Ppm_Rgba8", "ppm", TSource::Rgba8, TImageFormat::ifR8G8B8, TExpect::Bytes, false},
    {"Ppm_Float", "ppm", TSource::Float, TImageFormat::ifR16G16B16, TExpect::Words, false},
    {"Pam_Rgb8", "pam", TSource::Rgb8, TImageFormat::ifR8G8B8, TExpect::Bytes, false},
    {"Pam_Rgba8", "pam", TSource::Rgba8, TImageFormat::ifA8R8G8B8, TExpect::Bytes, true},
    {"Pam_Float", "pam", TSource::Float, TImageFormat::ifA16R16G16B16, TExpect::Words, true},
    {"Pfm_Rgb8", "pfm", TSource::Rgb8, TImageFormat::ifA32B32G32R32F, TExpect::Floats, false},
    {"Pfm_Rgba8", "pfm", TSource::Rgba8, TImageFormat::ifA32B32G32R32F, TExpect::Floats, false},
    {"Pfm_Float", "pfm", TSource::Float, TImageFormat::ifA32B32G32R32F, TExpect::Floats, false},
};

// b * 257 widens the byte to the matching word, so 255 gives 65535 and exactly 1.0. FromByte(b)
// therefore equals FromWord(b * 257) bit for bit.
float FromByte(std::uint8_t b) {
    return static_cast<float>(b * 257) * (1.0f / 65535.0f);
}
float FromWord(std::uint16_t w) {
    return static_cast<float>(w) * (1.0f / 65535.0f);
}

// The luma rule of the grey writers: 0.299 R + 0.587 G + 0.114 B in double, limited to 0..1.
std::uint16_t LumaWord(float r, float g, float b) {
    double y = 0.299 * static_cast<double>(r) + 0.587 * static_cast<double>(g) +
               0.114 * static_cast<double>(b);
    // Float sources can leave the range. At index 2, R 0.2, G -0.5 and B 1.5 sum to about -0.063,
    // which is stored as 0.
    y = y < 0 ? 0 : y > 1 ? 1 : y;
    return static_cast<std::uint16_t>(std::nearbyint(static_cast<float>(y) * 65535.0f));
}

// What channel c (0 R, 1 G, 2 B, 3 A) of pixel (x, y) must load as.
float Expected(const TWriterCase& c, std::int32_t x, std::int32_t y, int channel, bool flat) {
    // Cases without alpha_kept expect opaque alpha whatever the source held. This includes PFM and
    // JPEG.
    if (channel == 3 && !c.alpha_kept) {
        return 1.0f;
    }
    const int k = ValueIndex(x, y, channel, flat);
    // An 8-bit source has already clamped its values to bytes. The float and grey expectations
    // therefore start from ValueBytes for it, and from the raw Values only for a Float source.
    const bool eight_bit_source = c.source != TSource::Float;
    switch (c.expect) {
        case TExpect::Bytes:
        case TExpect::Jpeg:
            return FromByte(ValueBytes[k]);
        case TExpect::Words:
            return FromWord(ValueWords[k]);
        case TExpect::Floats:
            // A PFM written from an 8-bit source holds byte / 255, so -0.5 comes back as 0 and 1.5
            // as 1, while a float source keeps both exactly.
            return eight_bit_source ? FromByte(ValueBytes[k]) : Values[k];
        case TExpect::GreyByte:
        case TExpect::GreyWord: {
            float rgb[3];
            for (int i = 0; i < 3; ++i) {
                const int j = ValueIndex(x, y, i, flat);
                rgb[i] = eight_bit_source ? FromByte(ValueBytes[j]) : Values[j];
            }
            // Both grey kinds go through the 16-bit luma. The 8-bit one truncates it: 40324 / 257
            // is 156, not the nearer 157.
            const std::uint16_t word = LumaWord(rgb[0], rgb[1], rgb[2]);
            return c.expect == TExpect::GreyWord ? FromWord(word)
                                                 : FromByte(static_cast<std::uint8_t>(word / 257));
        }
    }
    // Reached only by a TExpect value outside the enumerators, since every case above returns.
    return 0;
}

class WriterTableTest : public testing::TestWithParam<TWriterCase> {};

// Saves the source picture and loads it back. The test then checks the loaded format against the
// table and every channel of every pixel against Expected.
TEST_P(WriterTableTest, StoresTheOutputFormatsAsTheTableSays) {
    const TWriterCase& c = GetParam();
    // JPEG cases use the one-colour picture, so block compression has no edges to blur and the
    // 3-level tolerance holds.
    const bool flat = c.expect == TExpect::Jpeg;
    const TImageData source = SourcePicture(c.source, flat);
    const TImageData before = source;
    TScratchDir dir;
    const std::string file = dir.File(std::string("sky.") + c.extension);
    ASSERT_TRUE(SaveImageToFile(file, source));
    EXPECT_EQ(source.Bits, before.Bits);  // converted copies only
    TImageData loaded;
    ASSERT_TRUE(LoadImageFromFile(file, loaded));
    ASSERT_EQ(loaded.Width, source.Width);
    ASSERT_EQ(loaded.Height, source.Height);
    ASSERT_EQ(loaded.Format, c.loaded) << VyFormatName(loaded.Format);
    // All kinds other than Jpeg are exact, so the conversion rules in Expected must match the
    // writers bit for bit.
    const float tolerance = c.expect == TExpect::Jpeg ? 3.0f / 255.0f : 0.0f;
    for (std::int32_t y = 0; y < source.Height; ++y) {
        for (std::int32_t x = 0; x < source.Width; ++x) {
            const TColorFPRec p = GetPixelFP(loaded, x, y);
            const float got[4] = {p.R, p.G, p.B, p.A};
            for (int ch = 0; ch < 4; ++ch) {
                const float want = Expected(c, x, y, ch, flat);
                // A grey file has one sample per pixel, so only R is checked against the luma,
                // once per pixel, before leaving the channel loop.
                if (c.expect == TExpect::GreyByte || c.expect == TExpect::GreyWord) {
                    ASSERT_EQ(p.R, Expected(c, x, y, 0, flat));
                    break;
                }
                ASSERT_NEAR(got[ch], want, tolerance) << "pixel (" << x << ", " << y << ") channel "
                                                      << "RGBA"[ch];
            }
        }
    }
}

// Names each instance by its label, e.g.
// Writers/WriterTableTest.StoresTheOutputFormatsAsTheTableSays/Png_Float. The labels must stay
// unique and made of identifier characters.
INSTANTIATE_TEST_SUITE_P(Writers, WriterTableTest, testing::ValuesIn(WriterCases),
                         [](const auto& test) { return std::string(test.param.label); });

// The twin holds the float picture converted to 8-bit through SetPixelFP. An 8-bit writer given
// the float picture must therefore produce exactly the twin's file, while a 16-bit writer must
// not.
TEST(WriterTable, FloatPicturesWriteTheBytesOfTheirEightBitTwin) {
    TScratchDir dir;
    for (const char* extension : {"tga", "bmp", "png", "jpg", "ppm", "pgm"}) {
        SCOPED_TRACE(extension);
        const TImageData hdr = SourcePicture(TSource::Float, false);
        TImageData twin;
        ASSERT_TRUE(NewImage(hdr.Width, hdr.Height, TImageFormat::ifA8R8G8B8, twin));
        for (std::int32_t y = 0; y < hdr.Height; ++y) {
            for (std::int32_t x = 0; x < hdr.Width; ++x) {
                SetPixelFP(twin, x, y, GetPixelFP(hdr, x, y));
            }
        }
        const std::string hdr_file = dir.File(std::string("hdr.") + extension);
        const std::string twin_file = dir.File(std::string("twin.") + extension);
        ASSERT_TRUE(SaveImageToFile(hdr_file, hdr));
        ASSERT_TRUE(SaveImageToFile(twin_file, twin));
        const bool same = ReadBytes(hdr_file) == ReadBytes(twin_file);
        // The 16-bit writers keep more of the float picture than its twin has.
        const std::string ext = extension;
        EXPECT_EQ(same, ext == "tga" || ext == "bmp" || ext == "jpg");
    }
}

// PBM has no writer under either case of its extension. The other names are a name with no
// extension, a dot only in the folder name, and an extension that merely starts with a known one.
// A refused save must not leave a file behind.
TEST(WriterTable, PbmAndUnknownExtensionsHaveNoWriter) {
    TScratchDir dir;
    const TImageData image = SourcePicture(TSource::Rgb8, false);
    for (const char* name :
         {"sky.pbm", "sky.xyz", "sky", "sky.PBM", "dotted.dir/sky", "sky.gifx"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SaveImageToFile(dir.File(name), image));
        EXPECT_FALSE(std::filesystem::exists(dir.File(name)));
    }
    // A default image has no pixels, and the PNG writer must refuse it rather than write an empty
    // file.
    TImageData invalid;
    EXPECT_FALSE(SaveImageToFile(dir.File("sky.png"), invalid));
}

TEST(WriterTable, ExtensionsIgnoreCase) {
    TScratchDir dir;
    const TImageData image = SourcePicture(TSource::Rgb8, false);
    ASSERT_TRUE(SaveImageToFile(dir.File("Sky.PnG"), image));
    // Bytes 1 and 2 of the PNG signature are 'P' and 'N'. Finding them shows the mixed-case
    // extension chose the PNG writer.
    const std::vector<std::uint8_t> bytes = ReadBytes(dir.File("Sky.PnG"));
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes[1], 'P');
    EXPECT_EQ(bytes[2], 'N');
}

// The TGA header's image descriptor counts the attribute (alpha) bits of a pixel in its low
// four bits: 8 for 32-bit pixels, none for the others, since most readers ignore the field but
// some honour it. Its origin bits stay 0, bottom-left, as the rows are written.
TEST(WriterTable, TgaHeaderCountsTheAlphaBitsOfEachPixelFormat) {
    // Byte 2 of a TGA header is the image type (1 colour-mapped, 2 true-colour, 3 grey), byte 16
    // the bits per pixel, and byte 17 the descriptor. Float and 16-bit sources are written as
    // 32-bit pixels with alpha.
    const struct {
        TImageFormat source;
        int image_type, pixel_bits, alpha_bits;
    } cases[] = {
        {TImageFormat::ifR8G8B8, 2, 24, 0},       {TImageFormat::ifX8R8G8B8, 2, 24, 0},
        {TImageFormat::ifA8R8G8B8, 2, 32, 8},     {TImageFormat::ifA32B32G32R32F, 2, 32, 8},
        {TImageFormat::ifA16R16G16B16, 2, 32, 8}, {TImageFormat::ifGray8, 3, 8, 0},
        {TImageFormat::ifIndex8, 1, 8, 0},
    };
    TScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(VyFormatName(c.source));
        const std::string file = dir.File("header.tga");
        ASSERT_TRUE(SaveImageToFile(file, PatternImage(3, 2, c.source)));
        const std::vector<std::uint8_t> bytes = ReadBytes(file);
        ASSERT_GE(bytes.size(), 18u);
        EXPECT_EQ(bytes[2], c.image_type);
        EXPECT_EQ(bytes[16], c.pixel_bits);
        EXPECT_EQ(bytes[17] & 0x0F, c.alpha_bits);
        // The high nibble holds the origin and interleave bits, so any set bit there would flip or
        // interleave the stored rows.
        EXPECT_EQ(bytes[17] & 0xF0, 0);
    }
}

// Every format that a writer keeps as it is loads back with the same pixel values.
TEST(WriterRoundTrip, EveryFormatAWriterStoresAsItIs) {
    TScratchDir dir;
    for (const TFileFormat* format : FileFormats()) {
        const std::string_view extension = format->extensions.front();
        // Skipped: read-only formats, lossy ones (JPEG colour data, Radiance's shared exponent),
        // and GIF, whose single transparent entry cannot keep a palette's alpha (its own tests
        // say what it keeps).
        if (format->save_format == nullptr || extension == "jpg" || extension == "jng" ||
            extension == "gif" || extension == "hdr") {
            continue;
        }
        for (const TImageFormat pixels : testing_pictures::UncompressedFormats()) {
            // save_format names the layout the writer will store for a given source layout. Only
            // the layouts it keeps unchanged can be expected to return exact values.
            if (format->save_format(pixels) != pixels) {
                continue;
            }
            SCOPED_TRACE(std::string(format->extensions.front()) + " " + VyFormatName(pixels) +
                         " (" + std::to_string(static_cast<int>(pixels)) + ")");
            // PFM has no alpha; BMP palette entries neither (their fourth byte is reserved).
            const bool alpha_dropped =
                extension == "pfm" || (pixels == TImageFormat::ifIndex8 && extension == "bmp");
            const TImageData image = PatternImage(5, 4, pixels, 7);
            // One file per format is reused, so each pixel layout overwrites the previous one.
            const std::string file = dir.File("round." + std::string(format->extensions.front()));
            ASSERT_TRUE(SaveImageToFile(file, image));
            TImageData loaded;
            ASSERT_TRUE(LoadImageFromFile(file, loaded));
            ASSERT_EQ(loaded.Width, 5);
            ASSERT_EQ(loaded.Height, 4);
            for (std::int32_t y = 0; y < 4; ++y) {
                for (std::int32_t x = 0; x < 5; ++x) {
                    const TColorFPRec a = GetPixelFP(image, x, y);
                    const TColorFPRec b = GetPixelFP(loaded, x, y);
                    ASSERT_EQ(a.B, b.B) << x << ", " << y;
                    ASSERT_EQ(a.G, b.G) << x << ", " << y;
                    ASSERT_EQ(a.R, b.R) << x << ", " << y;
                    if (!alpha_dropped) {
                        ASSERT_EQ(a.A, b.A) << x << ", " << y;
                    }
                }
            }
        }
    }
}

// Every writer must accept every uncompressed layout, converting where it needs to. Only the size
// is checked here, because the conversions may lose detail.
TEST(WriterRoundTrip, EveryUncompressedFormatCanBeSavedEverywhere) {
    TScratchDir dir;
    for (const TFileFormat* format : FileFormats()) {
        if (format->save_format == nullptr) {
            continue;
        }
        for (const TImageFormat pixels : testing_pictures::UncompressedFormats()) {
            SCOPED_TRACE(std::string(format->extensions.front()) + " " + VyFormatName(pixels));
            const std::string file = dir.File("any." + std::string(format->extensions.front()));
            ASSERT_TRUE(SaveImageToFile(file, PatternImage(3, 2, pixels)));
            TImageData loaded;
            ASSERT_TRUE(LoadImageFromFile(file, loaded));
            EXPECT_EQ(loaded.Width, 3);
            EXPECT_EQ(loaded.Height, 2);
        }
    }
}

// A PNG stream saved under other formats' extensions, or none, still loads as PNG with the same
// pixels. This shows the probe decides, not the name.
TEST(Registry, ContentDecidesNotTheName) {
    TScratchDir dir;
    const TImageData image = PatternImage(4, 3, TImageFormat::ifA8R8G8B8);
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(SavePngStream(image, png));
    for (const char* name : {"really_png.bmp", "really_png.tga", "really_png.jpg", "no_ext"}) {
        SCOPED_TRACE(name);
        WriteBytes(dir.File(name), png);
        TImageData loaded;
        ASSERT_TRUE(LoadImageFromFile(dir.File(name), loaded));
        EXPECT_EQ(loaded.Format, TImageFormat::ifA8R8G8B8);
        EXPECT_EQ(loaded.Bits, image.Bits);
    }
}

TEST(Registry, FilesOfNoFormatDoNotLoad) {
    TScratchDir dir;
    TImageData image;
    EXPECT_FALSE(LoadImageFromFile(dir.File("missing.png"), image));
    EXPECT_FALSE(LoadImageFromFile(dir.File(""), image));  // the folder itself
    WriteBytes(dir.File("text.tga"), {'h', 'e',  'l', 'l', 'o', ' ', 'w', 'o', 'r',  'l',
                                      'd', '\n', 'l', 'i', 'n', 'e', ' ', '2', '\n', '\n'});
    EXPECT_FALSE(LoadImageFromFile(dir.File("text.tga"), image));
    WriteBytes(dir.File("empty.png"), {});
    EXPECT_FALSE(LoadImageFromFile(dir.File("empty.png"), image));
    // Every failed load above leaves the output image as it was, so its width is still 0.
    EXPECT_EQ(image.Width, 0);  // untouched
}

// Each corpus file of a registered format passes exactly one probe.
TEST(Registry, ProbesDoNotOverlap) {
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ORVEL_TESTIMAGES_DIR)) {
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        // extension() keeps the dot, hence the size check and substr(1). Files named bad_ are
        // damaged on purpose and are not expected to be claimed.
        if (name.starts_with("bad_") || extension.size() < 2 ||
            FindFormatByExtension(extension.substr(1)) == nullptr) {
            continue;
        }
        const std::vector<std::uint8_t> bytes = ReadBytes(entry.path().string());
        std::string accepted;
        for (const TFileFormat* format : FileFormats()) {
            if (format->probe(bytes)) {
                accepted += std::string(format->extensions.front()) + " ";
            }
        }
        EXPECT_EQ(accepted.find(' '), accepted.size() - 1) << name << ": " << accepted;
        ++checked;
    }
    // Guards against a corpus folder that is empty or wrongly set, where every check above would
    // pass without testing anything.
    EXPECT_GT(checked, 50);
}

TEST(Registry, DecoderErrorsCarryTheFileAndFormat) {
    TScratchDir dir;
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(SavePngStream(PatternImage(8, 8, TImageFormat::ifR8G8B8), png));
    png.resize(png.size() - 20);  // cut into the image data
    const std::string file = dir.File("cut.png");
    WriteBytes(file, png);
    TImageData image;
    try {
        LoadImageFromFile(file, image);
        FAIL() << "a truncated PNG loaded";
    } catch (const EImagingError& e) {
        // Load errors name the format by its extension, "png". Save errors, in the test below,
        // name it by its long name instead.
        const std::string prefix = "Error while loading images from file \"" + file +
                                   "\" (file format: png). Exception Message: ";
        const std::string message = e.what();
        EXPECT_EQ(message.substr(0, prefix.size()), prefix);
        EXPECT_GT(message.size(), prefix.size());
    }
}

TEST(Registry, SavingIntoAMissingFolderFails) {
    TScratchDir dir;
    const std::string file = dir.File("no_such_folder/sky.png");
    try {
        SaveImageToFile(file, PatternImage(2, 2, TImageFormat::ifR8G8B8));
        FAIL() << "saved into a missing folder";
    } catch (const EImagingError& e) {
        // The whole message is compared, so the wording of both the registry's prefix and the
        // writer's own file error is fixed here.
        EXPECT_EQ(std::string(e.what()),
                  "Error while saving images to file \"" + file +
                      "\" (file format: Portable Network Graphics). Exception Message: Cannot "
                      "create file \"" +
                      file + "\": No such file or directory");
    }
    // A failed save must not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir.File("no_such_folder")));
}

// Each of these twelve layouts must come back from the PNG stream with equal float values in all
// four channels, alpha included.
TEST(Streams, PngStreamKeepsEveryLayoutItStores) {
    const TImageFormat formats[] = {
        TImageFormat::ifGray8,     TImageFormat::ifA8Gray8,      TImageFormat::ifIndex8,
        TImageFormat::ifGray16,    TImageFormat::ifA16Gray16,    TImageFormat::ifR8G8B8,
        TImageFormat::ifA8R8G8B8,  TImageFormat::ifX8R8G8B8,     TImageFormat::ifR16G16B16,
        TImageFormat::ifB16G16R16, TImageFormat::ifA16R16G16B16, TImageFormat::ifA16B16G16R16,
    };
    for (const TImageFormat format : formats) {
        SCOPED_TRACE(static_cast<int>(format));
        const TImageData image = PatternImage(9, 7, format, 3);
        std::vector<std::uint8_t> stream;
        ASSERT_TRUE(SavePngStream(image, stream));
        TImageData loaded;
        ASSERT_TRUE(LoadPngStream(stream, loaded));
        for (std::int32_t y = 0; y < 7; ++y) {
            for (std::int32_t x = 0; x < 9; ++x) {
                const TColorFPRec a = GetPixelFP(image, x, y);
                const TColorFPRec b = GetPixelFP(loaded, x, y);
                ASSERT_EQ(a.R, b.R);
                ASSERT_EQ(a.G, b.G);
                ASSERT_EQ(a.B, b.B);
                ASSERT_EQ(a.A, b.A);
            }
        }
    }
    std::vector<std::uint8_t> stream;
    // The PNG stream entry refuses a 5-6-5 layout and returns false, while saving to a file
    // converts it.
    EXPECT_FALSE(SavePngStream(PatternImage(2, 2, TImageFormat::ifR5G6B5), stream));
    TImageData image;
    // The bytes begin with the JPEG start-of-image and APP0 markers. LoadPngStream must reject
    // them by signature, and the JPEG loader must reject a two-byte stream.
    const std::uint8_t not_png[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(LoadPngStream(not_png, image));
    EXPECT_FALSE(LoadJpegStream(std::span<const std::uint8_t>(not_png, 2), image));
}

TEST(Streams, JpegStreamStoresGreyAndColour) {
    for (const TImageFormat format : {TImageFormat::ifGray8, TImageFormat::ifR8G8B8}) {
        TImageData image;
        ASSERT_TRUE(NewImage(16, 16, format, image));
        for (std::int32_t y = 0; y < 16; ++y) {
            for (std::int32_t x = 0; x < 16; ++x) {
                // On a 16 x 16 picture x + y runs from 0 to 30, so v runs from 0 to exactly 1
                // across the diagonal.
                const float v = static_cast<float>(x + y) / 30.0f;
                SetPixelFP(image, x, y, TColorFPRec{v, 0.5f, 1.0f - v, 1.0f});
            }
        }
        std::vector<std::uint8_t> stream;
        // Quality 90 leaves the error within the 0.07 tolerance checked below, about 18 levels.
        ASSERT_TRUE(SaveJpegStream(image, 90, stream));
        TImageData loaded;
        ASSERT_TRUE(LoadJpegStream(stream, loaded));
        // A grey picture must come back as grey, not be widened to colour.
        EXPECT_EQ(loaded.Format, format);
        for (std::int32_t y = 0; y < 16; ++y) {
            for (std::int32_t x = 0; x < 16; ++x) {
                const TColorFPRec a = GetPixelFP(image, x, y);
                const TColorFPRec b = GetPixelFP(loaded, x, y);
                // Chroma is subsampled: a corner of a colour ramp moves by up to 15 levels
                // (an independent encoder at quality 90 does the same).
                ASSERT_NEAR(a.R, b.R, 0.07f);
                ASSERT_NEAR(a.G, b.G, 0.07f);
                ASSERT_NEAR(a.B, b.B, 0.07f);
            }
        }
    }
    std::vector<std::uint8_t> stream;
    // The JPEG stream entry refuses a picture with alpha rather than dropping the alpha, even
    // though the file writer drops it.
    EXPECT_FALSE(SaveJpegStream(PatternImage(2, 2, TImageFormat::ifA8R8G8B8), 90, stream));
}

}  // namespace
}  // namespace orvel
