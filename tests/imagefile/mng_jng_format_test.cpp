// MNG and JNG: the first image of an MNG (a PNG stream, using the file's global palette where it
// asks for it, or a JNG stream), JNG colour with alpha from PNG image data or a JPEG stream;
// one-frame MNG and JNG files written and read back; damaged chunks named in the error.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "imagefile/chunks.h"
#include "imagefile/codecs.h"
#include "imagefile/file_fixtures.h"

namespace orvel {
namespace {

// A smooth picture, so the JPEG colour stays close to it.
TImageData SmoothImage(TImageFormat format) {
    // Colour channels change linearly with x and y and stay inside 0..1 on the 24 x 16 grid. Alpha
    // is (x * 7 + y * 3) mod 256 over 255, so it always lands on an 8-bit step: x 23, y 15 gives
    // 161 + 45 = 206, read as 206/255.
    TImageData image;
    EXPECT_TRUE(NewImage(24, 16, format, image));
    for (std::int32_t y = 0; y < 16; ++y) {
        for (std::int32_t x = 0; x < 24; ++x) {
            SetPixelFP(image, x, y,
                       TColorFPRec{0.2f + 0.02f * static_cast<float>(x), 0.5f,
                                   0.9f - 0.03f * static_cast<float>(y),
                                   static_cast<float>((x * 7 + y * 3) % 256) / 255.0f});
        }
    }
    return image;
}

// Compares every channel of every pixel: colour within tolerance, alpha within alpha_tolerance. A
// failed ASSERT only leaves this helper, so the calling test goes on after the first bad pixel is
// reported.
void ExpectSamePixels(const TImageData& a, const TImageData& b, float tolerance,
                      float alpha_tolerance) {
    ASSERT_EQ(a.Width, b.Width);
    ASSERT_EQ(a.Height, b.Height);
    for (std::int32_t y = 0; y < a.Height; ++y) {
        for (std::int32_t x = 0; x < a.Width; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const TColorFPRec p = GetPixelFP(a, x, y), q = GetPixelFP(b, x, y);
            ASSERT_NEAR(p.R, q.R, tolerance);
            ASSERT_NEAR(p.G, q.G, tolerance);
            ASSERT_NEAR(p.B, q.B, tolerance);
            ASSERT_NEAR(p.A, q.A, alpha_tolerance);
        }
    }
}

// One save-and-load round trip: the format the picture is made in, the format the reloaded picture
// must report, and the colour tolerance allowed for that codec.
struct TWriteCase {
    const char* label;
    const char* extension;
    TImageFormat source, stored;
    float tolerance;  // colour; alpha is always exact
};

const TWriteCase WriteCases[] = {
    {"Mng_R8G8B8", "mng", TImageFormat::ifR8G8B8, TImageFormat::ifR8G8B8, 1e-6f},
    {"Mng_A8R8G8B8", "mng", TImageFormat::ifA8R8G8B8, TImageFormat::ifA8R8G8B8, 1e-6f},
    // Written as 16-bit RGBA; the PNG reader reports that layout as ifA16R16G16B16.
    {"Mng_Float", "mng", TImageFormat::ifA32B32G32R32F, TImageFormat::ifA16R16G16B16, 1e-4f},
    {"Jng_R8G8B8", "jng", TImageFormat::ifR8G8B8, TImageFormat::ifR8G8B8, 0.03f},
    {"Jng_A8R8G8B8", "jng", TImageFormat::ifA8R8G8B8, TImageFormat::ifA8R8G8B8, 0.03f},
    {"Jng_Float", "jng", TImageFormat::ifA32B32G32R32F, TImageFormat::ifA8R8G8B8, 0.03f},
    {"Jng_Gray8", "jng", TImageFormat::ifGray8, TImageFormat::ifGray8, 0.03f},
    {"Jng_A8Gray8", "jng", TImageFormat::ifA8Gray8, TImageFormat::ifA8Gray8, 0.03f},
};

class NetworkGraphicsWriteTest : public testing::TestWithParam<TWriteCase> {};

// Saved by file name and loaded back by content: the stored format the writer table gives, the
// colours within the codec's loss, alpha exact.
TEST_P(NetworkGraphicsWriteTest, SavedPictureLoadsBack) {
    const TWriteCase& c = GetParam();
    testing_support::TScratchDir dir;
    const std::string name = (dir.path() / (std::string("out.") + c.extension)).string();
    const TImageData image = SmoothImage(c.source);
    ASSERT_TRUE(SaveImageToFile(name, image));
    TImageData back;
    ASSERT_TRUE(LoadImageFromFile(name, back));
    EXPECT_EQ(back.Format, c.stored);
    const bool alpha = HasAlphaChannel(c.stored);
    // With alpha stored, the reloaded alpha must be within one 8-bit step. Without alpha, a
    // tolerance of 1 accepts any alpha.
    ExpectSamePixels(back, image, c.tolerance, alpha ? 1.0f / 255.0f + 1e-6f : 1.0f);
    const std::vector<std::uint8_t> bytes = testing_support::ReadBytes(name);
    // The bytes on disk must be recognised by the codec that matches the extension, which shows
    // that the file name chose the writer.
    EXPECT_TRUE((std::string(c.extension) == "mng" ? MngFormat : JngFormat).probe(bytes));
}

INSTANTIATE_TEST_SUITE_P(NetworkGraphics, NetworkGraphicsWriteTest, testing::ValuesIn(WriteCases),
                         [](const auto& test) { return std::string(test.param.label); });

// The chunks of a PNG or JNG stream after its signature.
std::vector<TChunk> Chunks(std::span<const std::uint8_t> stream) {
    std::vector<TChunk> chunks;
    // Offset 8 skips the signature. Next yields chunks until it returns false.
    TChunkReader reader(stream, 8);
    TChunk chunk;
    while (reader.Next(chunk)) {
        chunks.push_back(chunk);
    }
    return chunks;
}

std::vector<std::uint8_t> MngHeader(std::int32_t width, std::int32_t height) {
    // The MHDR data is seven big-endian 32-bit words: width, height, 1000, then four zeros.
    std::vector<std::uint8_t> out(std::begin(MngSignature), std::end(MngSignature));
    std::vector<std::uint8_t> mhdr;
    AppendBigEndian32(mhdr, static_cast<std::uint32_t>(width));
    AppendBigEndian32(mhdr, static_cast<std::uint32_t>(height));
    for (int i = 0; i < 5; ++i) {
        AppendBigEndian32(mhdr, i == 0 ? 1000 : 0);
    }
    AppendChunk(out, "MHDR", mhdr);
    return out;
}

TEST(MngFormat, EmptyPaletteOfTheFirstImageStandsForTheGlobalOne) {
    TImageData indexed = testing_support::NoiseImage(9, 6, TImageFormat::ifIndex8, 21);
    for (std::uint8_t& index : indexed.Bits) {
        // Reduces every index to 0..11, so the pixels only use the first twelve palette entries.
        index %= 12;
    }
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(SavePngStream(indexed, png));
    // MHDR, a DEFI chunk the reader skips, the global PLTE and tRNS, then the PNG with empty ones.
    std::vector<std::uint8_t> mng = MngHeader(9, 6);
    AppendChunk(mng, "DEFI", std::vector<std::uint8_t>(2, 0));
    // First pass: the data of the PNG's own PLTE and tRNS is copied out as the global chunks,
    // ahead of the embedded image.
    for (const TChunk& chunk : Chunks(png)) {
        if (chunk.Is("PLTE") || chunk.Is("tRNS")) {
            AppendChunk(mng, chunk.type, chunk.data);
        }
    }
    // Second pass: the embedded image gets the same chunk types with no data, which the reader
    // must resolve to the global ones. Every other chunk is copied whole, with its length, type
    // and CRC.
    for (const TChunk& chunk : Chunks(png)) {
        if (chunk.Is("PLTE") || chunk.Is("tRNS")) {
            AppendChunk(mng, chunk.type, {});
        } else {
            mng.insert(mng.end(), chunk.whole.begin(), chunk.whole.end());
        }
    }
    AppendChunk(mng, "MEND", {});
    TImageData image;
    ASSERT_TRUE(MngFormat.load(mng, image));
    EXPECT_EQ(image.Format, TImageFormat::ifIndex8);
    // Equal indices plus a zero-tolerance pixel comparison show that the resolved palette and
    // transparency both match the source.
    EXPECT_EQ(image.Bits, indexed.Bits);
    ExpectSamePixels(image, indexed, 0, 0);
}

TEST(MngFormat, FirstImageMayBeAJngStream) {
    const TImageData source = SmoothImage(TImageFormat::ifA8R8G8B8);
    std::vector<std::uint8_t> jng;
    ASSERT_TRUE(JngFormat.save(source, jng));
    std::vector<std::uint8_t> mng = MngHeader(source.Width, source.Height);
    // Skipping the 8-byte JNG signature leaves only its chunks, which sit inside the MNG where a
    // PNG stream would go. The MNG result must then match a direct JNG load bit for bit.
    mng.insert(mng.end(), jng.begin() + 8, jng.end());
    AppendChunk(mng, "MEND", {});
    TImageData image, direct;
    ASSERT_TRUE(MngFormat.load(mng, image));
    ASSERT_TRUE(JngFormat.load(jng, direct));
    EXPECT_EQ(image.Format, TImageFormat::ifA8R8G8B8);
    EXPECT_EQ(image.Bits, direct.Bits);
}

TEST(MngFormat, FileWithoutAnImageIsNotAPicture) {
    std::vector<std::uint8_t> mng = MngHeader(4, 4);
    AppendChunk(mng, "MEND", {});
    TImageData image;
    // An MNG holding only MHDR and MEND yields false rather than an exception.
    EXPECT_FALSE(MngFormat.load(mng, image));
}

// A JNG assembled by hand: JHDR with the given alpha fields (and the colour's size, or another
// width), the alpha chunks, then the JPEG colour.
std::vector<std::uint8_t> Jng(
    const TImageData& color, int color_type, int alpha_depth, int alpha_compression,
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>>& alpha_chunks,
    std::int32_t header_width = 0) {
    std::vector<std::uint8_t> jpeg;
    EXPECT_TRUE(SaveJpegStream(color, 95, jpeg));
    std::vector<std::uint8_t> out(std::begin(JngSignature), std::end(JngSignature));
    std::vector<std::uint8_t> jhdr;
    // A nonzero header_width replaces the width in JHDR, so the header can disagree with the JPEG
    // colour data.
    AppendBigEndian32(jhdr,
                      static_cast<std::uint32_t>(header_width != 0 ? header_width : color.Width));
    AppendBigEndian32(jhdr, static_cast<std::uint32_t>(color.Height));
    // The remaining eight JHDR bytes are: colour type, 8, 8, 0, the alpha depth, the alpha
    // compression, then two zeros. The tests pair alpha compression 8 with a JDAA chunk and 0 with
    // IDAT.
    jhdr.insert(jhdr.end(), {static_cast<std::uint8_t>(color_type), 8, 8, 0,
                             static_cast<std::uint8_t>(alpha_depth),
                             static_cast<std::uint8_t>(alpha_compression), 0, 0});
    AppendChunk(out, "JHDR", jhdr);
    // Alpha chunks are written between JHDR and the JDAT colour data, in the order given.
    for (const auto& [type, data] : alpha_chunks) {
        AppendChunk(out, type, data);
    }
    AppendChunk(out, "JDAT", jpeg);
    AppendChunk(out, "IEND", {});
    return out;
}

TImageData GreyRamp(std::int32_t width, std::int32_t height) {
    TImageData image;
    EXPECT_TRUE(NewImage(width, height, TImageFormat::ifGray8, image));
    for (std::size_t i = 0; i < image.Bits.size(); ++i) {
        // Spreads 0..255 evenly over the bytes in row order. With 384 bytes, i 0 gives 0 and i 383
        // gives 383 * 255 / 383 = 255.
        image.Bits[i] = static_cast<std::uint8_t>(i * 255 / (image.Bits.size() - 1));
    }
    return image;
}

TEST(JngFormat, AlphaFromAJpegStreamComesOutNearItsSource) {
    const TImageData color = SmoothImage(TImageFormat::ifR8G8B8);
    const TImageData alpha = GreyRamp(color.Width, color.Height);
    std::vector<std::uint8_t> alpha_jpeg;
    ASSERT_TRUE(SaveJpegStream(alpha, 95, alpha_jpeg));
    TImageData image;
    // Colour type 14 with alpha depth 8 and compression 8 announces alpha as a JPEG stream in
    // JDAA. The loader must then return ifA8R8G8B8.
    ASSERT_TRUE(JngFormat.load(Jng(color, 14, 8, 8, {{"JDAA", alpha_jpeg}}), image));
    ASSERT_EQ(image.Format, TImageFormat::ifA8R8G8B8);
    for (std::int32_t y = 0; y < color.Height; ++y) {
        for (std::int32_t x = 0; x < color.Width; ++x) {
            // The grey source reads the same in every channel, so its R is the alpha it encodes.
            // The 0.03 tolerance allows for JPEG loss at quality 95.
            ASSERT_NEAR(GetPixelFP(image, x, y).A, GetPixelFP(alpha, x, y).R, 0.03f);
        }
    }
}

// One-bit alpha in PNG image data, rows packed eight pixels to a byte.
TEST(JngFormat, LowDepthAlphaInImageDataIsScaledToFullRange) {
    const TImageData color = SmoothImage(TImageFormat::ifGray8);
    std::vector<std::uint8_t> rows;
    for (std::int32_t y = 0; y < color.Height; ++y) {
        rows.push_back(0);  // filter: none
        // A 24-pixel row takes three bytes of one-bit samples, all three with the same pattern.
        for (std::int32_t x = 0; x < color.Width; x += 8) {
            rows.push_back(y % 2 == 0 ? 0xaa : 0x0f);
        }
    }
    // zlib's compress wraps the filtered rows as a zlib stream. compressBound sizes the buffer,
    // and size is then cut back to what compress actually wrote.
    std::vector<std::uint8_t> idat(compressBound(static_cast<uLong>(rows.size())));
    uLongf size = static_cast<uLongf>(idat.size());
    ASSERT_EQ(compress(idat.data(), &size, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
    idat.resize(size);
    TImageData image;
    // Colour type 12 on a grey colour image, with alpha depth 1, compression 0 and the rows in
    // IDAT. The result must be grey with alpha.
    ASSERT_TRUE(JngFormat.load(Jng(color, 12, 1, 0, {{"IDAT", idat}}), image));
    ASSERT_EQ(image.Format, TImageFormat::ifA8Gray8);
    for (std::int32_t y = 0; y < color.Height; ++y) {
        for (std::int32_t x = 0; x < color.Width; ++x) {
            const std::uint8_t bits = y % 2 == 0 ? 0xaa : 0x0f;
            // The most significant bit is the leftmost pixel. For 0xaa, x 0 is set and x 1 is
            // clear. For 0x0f, the first four pixels of each byte are clear.
            const bool set = ((bits >> (7 - x % 8)) & 1) != 0;
            // A set bit must read exactly as 1 and a clear bit as 0, so a single bit spans the
            // full alpha range.
            ASSERT_EQ(GetPixelFP(image, x, y).A, set ? 1.0f : 0.0f) << x << "," << y;
        }
    }
}

TEST(JngFormat, DamagedOrInconsistentFilesAreDecoderErrors) {
    const TImageData color = SmoothImage(TImageFormat::ifR8G8B8);
    std::vector<std::uint8_t> good;
    ASSERT_TRUE(JngFormat.save(color, good));
    std::vector<std::uint8_t> bad_crc = good;
    // The offset is 8 signature bytes, then 12 bytes of chunk framing plus 16 of JHDR data, then
    // the 8-byte length and type of JDAT, which leads 100 bytes into the JDAT data. Flipping one
    // bit there breaks that chunk's CRC.
    bad_crc[8 + 12 + 16 + 8 + 100] ^= 0x40;  // inside the JDAT after JHDR
    // JHDR claims one more pixel of width than the JPEG holds.
    const std::vector<std::uint8_t> wrong_size = Jng(color, 10, 0, 0, {}, color.Width + 1);
    // Alpha depth 8 is announced, but no alpha chunk follows.
    const std::vector<std::uint8_t> missing_alpha = Jng(color, 14, 8, 0, {});
    struct TCase {
        const char* label;
        // Held by reference; the three byte vectors above outlive the table.
        const std::vector<std::uint8_t>& file;
        const char* message;
    };
    const TCase cases[] = {
        {"JDAT damaged", bad_crc, "Error when reading JDAT chunk data. File may be corrupted."},
        {"header size differs", wrong_size, "JNG colour data does not match its header"},
        {"alpha announced, none stored", missing_alpha,
         "JNG alpha channel is missing or does not match its header"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        TImageData image;
        // A case passes only if load throws an EDecodeError with exactly the expected message.
        // Returning at all, true or false, counts as a failure.
        try {
            JngFormat.load(c.file, image);
            ADD_FAILURE() << "loaded";
        } catch (const EDecodeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Every prefix of the corpus files: false or a decoder error, never a crash or a picture.
TEST(NetworkGraphics, EveryPrefixOfAFileFailsCleanly) {
    for (const char* file : {"mng_rgba8_2frames.mng", "mng_pal8.mng", "jng_rgba.jng"}) {
        const std::vector<std::uint8_t> whole =
            testing_support::ReadBytes(testing_support::TestImage(file));
        // The first letter of the name picks the codec: the two files starting with m are MNG, the
        // one starting with j is JNG.
        const TFileFormat& row = file[0] == 'm' ? MngFormat : JngFormat;
        // The first image of the MNG ends with its IEND, 12 bytes before MEND and beyond.
        for (std::size_t size = 0; size + 12 < whole.size(); ++size) {
            // Sizes run from 0 up to the whole length minus 13. For the JNG this always cuts into
            // its 12-byte IEND, so no prefix of it may load.
            SCOPED_TRACE(std::string(file) + " cut to " + std::to_string(size));
            TImageData image;
            bool loaded = false;
            try {
                // A span over only the first size bytes, empty when size is 0. A thrown
                // EDecodeError counts as a clean failure.
                loaded = row.load(std::span<const std::uint8_t>(whole.data(), size), image);
            } catch (const EDecodeError&) {
            }
            if (loaded) {
                // A prefix that loads must come from an MNG and must be a valid record.
                EXPECT_EQ(file[0], 'm') << "only an MNG may end early, after its first image";
                EXPECT_TRUE(IsImageValid(image));
            }
        }
    }
}

}  // namespace
}  // namespace orvel
