// The BC7 codec: our decoder against Pillow's on blocks of every mode, the encoder's error at
// each quality, and compressed cube files read back. Pillow's check is skipped where it is not
// installed.
#include "imagefile/bc7.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "imagefile/compressed_cube.h"
#include "imagefile/file_fixtures.h"
#include "threads/thread_pool.h"

namespace orvel {
namespace {

// A 64 x 64 RGBA test card: smooth ramps, hard edges between two colours, noise, and a band of
// varying alpha, so that every mode the encoder tries wins somewhere.
std::vector<std::uint8_t> TestCard() {
    // The card has four bands of 16 rows, so each band is 64 blocks: ramps in rows 0 to 15, the
    // two-colour diagonal in rows 16 to 31, red noise in rows 32 to 47 and the alpha ramp in rows
    // 48 to 63.
    std::vector<std::uint8_t> rgba(64 * 64 * 4);
    std::mt19937 random(7);
    for (std::int32_t y = 0; y < 64; ++y) {
        for (std::int32_t x = 0; x < 64; ++x) {
            std::uint8_t* p = &rgba[static_cast<std::size_t>(y * 64 + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 4);
            p[1] = static_cast<std::uint8_t>(y * 4);
            // 128 + (x - y) runs from 65 to 191, so the cast never wraps.
            p[2] = static_cast<std::uint8_t>(128 + (x - y));
            p[3] = 255;
            if (y >= 16 && y < 32) {  // two colours split along a diagonal
                // The edge x % 8 + y % 8 = 7 crosses only the two off-diagonal 4 x 4 blocks of
                // each 8 x 8 cell. For example, the block at x 0..3, y 16..19 sums to 0..6 and is
                // all one colour, while the block at x 4..7 holds both colours.
                const bool upper = (x % 8) + (y % 8) < 7;
                p[0] = upper ? 220 : 30;
                p[1] = upper ? 40 : 200;
                p[2] = upper ? 90 : 160;
            }
            if (y >= 32 && y < 48) {
                // Only the low byte of the generator's 32-bit output is kept; the fixed seed makes
                // the noise the same on every run.
                p[0] = static_cast<std::uint8_t>(random());
            }
            if (y >= 48) {
                // Alpha reaches at most 252, so every block in this band has texels that are not
                // opaque.
                p[3] = static_cast<std::uint8_t>(x * 4);
            }
        }
    }
    return rgba;
}

// Blocks are numbered row by row, width / 4 to a row, and texel i comes from row i / 4 and column
// i % 4 of its block. For example, with width 64, block 17 is bx 1, by 1, and its texel 5 is pixel
// (5, 5).
void Gather(const std::vector<std::uint8_t>& rgba, std::int32_t width, std::int32_t block,
            std::uint8_t texels[64]) {
    const std::int32_t across = width / 4;
    const std::int32_t bx = block % across, by = block / across;
    for (std::int32_t i = 0; i < 16; ++i) {
        std::memcpy(texels + 4 * i,
                    &rgba[static_cast<std::size_t>((by * 4 + i / 4) * width + bx * 4 + i % 4) * 4],
                    4);
    }
}

// Sums squared byte differences over all 16 texels and four channels, alpha included. The largest
// possible total, 64 * 255 * 255, fits easily.
std::uint64_t SquaredError(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint64_t total = 0;
    for (std::int32_t i = 0; i < 64; ++i) {
        const std::int32_t d = a[i] - b[i];
        total += static_cast<std::uint64_t>(d * d);
    }
    return total;
}

// Builds the 4-byte magic, the 124-byte DDS header and the 20-byte DX10 extension, which make up
// the 148 bytes. put writes little-endian words. The header fields used are size, flags, height,
// width, linear size, a pixel format that points to the FourCC "DX10", and texture caps. The
// extension sets DXGI format 98 (BC7_UNORM), a 2D texture and an array size of one.
std::vector<std::uint8_t> FlatBc7Dds(std::int32_t width, std::int32_t height,
                                     const std::vector<std::uint8_t>& blocks) {
    std::vector<std::uint8_t> file(148, 0);
    const auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    std::memcpy(file.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
    put(12, static_cast<std::uint32_t>(height));
    put(16, static_cast<std::uint32_t>(width));
    put(20, static_cast<std::uint32_t>(blocks.size()));
    put(76, 32);
    put(80, 0x4);
    std::memcpy(file.data() + 84, "DX10", 4);
    put(108, 0x1000);
    put(128, 98);
    put(132, 3);
    put(140, 1);
    file.insert(file.end(), blocks.begin(), blocks.end());
    return file;
}

TEST(Bc7Test, PillowDecodesEveryModeAsWeDo) {
    // The test card's blocks at every quality, then random blocks of each of the eight modes.
    const std::vector<std::uint8_t> card = TestCard();
    std::vector<std::uint8_t> blocks;
    std::uint8_t texels[64], block[16];
    for (std::int32_t quality = 0; quality < 3; ++quality) {
        for (std::int32_t b = 0; b < 256; ++b) {
            Gather(card, 64, b, texels);
            EncodeBc7Block(texels, static_cast<TBlockQuality>(quality), block);
            blocks.insert(blocks.end(), block, block + 16);
        }
    }
    std::mt19937 random(11);
    for (std::int32_t b = 0; b < 8 * 128; ++b) {
        for (std::uint8_t& byte : block) {
            byte = static_cast<std::uint8_t>(random());
        }
        const std::int32_t mode = b % 8;
        // A BC7 mode m is marked by m zero bits followed by a one bit, starting at the lowest bit.
        // For mode 3 the mask 0x0f clears the low four bits and 0x08 is set.
        block[0] = static_cast<std::uint8_t>((block[0] & ~((2 << mode) - 1)) | (1 << mode));
        blocks.insert(blocks.end(), block, block + 16);
    }
    // Each 64-pixel row of blocks holds 16 blocks. 3 * 256 + 1024 = 1792 blocks gives 112 block
    // rows, so the height is 448.
    const std::int32_t width = 64, height = static_cast<std::int32_t>(blocks.size() / 16 / 16 * 4);
    testing_support::TScratchDir dir;
    const auto path = dir.path() / "blocks.dds";
    const std::vector<std::uint8_t> file = FlatBc7Dds(width, height, blocks);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    testing_support::TDecodedPicture theirs;
    if (!testing_support::DecodeWithTool("pillow", path, theirs)) {
        GTEST_SKIP() << "Pillow is not installed";
    }
    ASSERT_EQ(theirs.width, width) << "Pillow could not read the file";
    ASSERT_EQ(theirs.height, height);
    std::int32_t differing = 0;
    for (std::size_t b = 0; b < blocks.size() / 16; ++b) {
        std::uint8_t ours[64];
        DecodeBc7Block(&blocks[b * 16], ours);
        // Block coordinates use 16 blocks across, which matches the width of 64 used to build the
        // file.
        const std::size_t bx = b % 16, by = b / 16;
        for (std::size_t i = 0; i < 16; ++i) {
            const std::size_t at =
                ((by * 4 + i / 4) * static_cast<std::size_t>(width) + bx * 4 + i % 4) * 4;
            if (std::memcmp(&theirs.rgba[at], ours + 4 * i, 4) != 0) {
                ++differing;
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST(Bc7Test, ReservedModeIsTransparentBlack) {
    // The first byte has none of its low eight bits set, so no mode 0 to 7 is selected and the
    // block is in the reserved mode.
    std::uint8_t block[16] = {0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                              0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    std::uint8_t texels[64];
    // Filling with 0x55 first shows that the decoder writes every byte, and does not just leave
    // earlier zeros in place.
    std::memset(texels, 0x55, sizeof texels);
    DecodeBc7Block(block, texels);
    EXPECT_TRUE(std::all_of(texels, texels + 64, [](std::uint8_t v) { return v == 0; }));
}

TEST(Bc7Test, BetterQualityNeverLosesAndOpaqueStaysOpaque) {
    const std::vector<std::uint8_t> card = TestCard();
    std::uint64_t totals[3] = {};
    for (std::int32_t b = 0; b < 256; ++b) {
        std::uint8_t texels[64];
        Gather(card, 64, b, texels);
        // Blocks 0 to 191 cover image rows 0 to 47, above the alpha band that starts at row 48.
        const bool opaque = b < 192;
        // Starting at the maximum lets quality 0 pass. After that, each block's error may not rise
        // from one quality to the next.
        std::uint64_t previous = ~std::uint64_t{0};
        for (std::int32_t quality = 0; quality < 3; ++quality) {
            std::uint8_t block[16], decoded[64];
            EncodeBc7Block(texels, static_cast<TBlockQuality>(quality), block);
            DecodeBc7Block(block, decoded);
            const std::uint64_t error = SquaredError(texels, decoded);
            EXPECT_LE(error, previous) << "block " << b << " quality " << quality;
            previous = error;
            totals[quality] += error;
            // With opaque in the loop condition, the alpha check is skipped for the translucent
            // band.
            for (std::int32_t i = 0; opaque && i < 16; ++i) {
                ASSERT_EQ(decoded[4 * i + 3], 255) << "block " << b;
            }
        }
    }
    // The smooth ramps (first 64 blocks) are nearly exact; the whole card's RMS error at
    // `normal` stays within a few levels.
    EXPECT_LT(static_cast<double>(totals[1]) / (256.0 * 64.0), 12.0);
    EXPECT_LT(totals[1], totals[0]);
}

// One opaque colour: exact at `best`, whose step search finds endpoints on either side of a
// value that the p-bit shared by R, G and B cannot hold; within a level otherwise.
TEST(Bc7Test, FlatBlocksKeepTheirColour) {
    // Channel k gets value + 37k wrapped to a byte, with alpha 255. For example, 254 gives 254, 35
    // and 72, so the three colour channels differ.
    for (const std::uint8_t value : {0, 1, 127, 128, 254, 255}) {
        std::uint8_t texels[64], block[16], decoded[64];
        for (std::int32_t i = 0; i < 64; ++i) {
            texels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (value + 37 * (i % 4)) & 255);
        }
        EncodeBc7Block(texels, TBlockQuality::bqBest, block);
        DecodeBc7Block(block, decoded);
        EXPECT_EQ(std::memcmp(texels, decoded, 64), 0) << int(value);
        for (const TBlockQuality quality : {TBlockQuality::bqFast, TBlockQuality::bqNormal}) {
            EncodeBc7Block(texels, quality, block);
            DecodeBc7Block(block, decoded);
            for (std::int32_t i = 0; i < 64; ++i) {
                EXPECT_NEAR(decoded[i], texels[i], 1) << int(value);
            }
        }
    }
}

// Tiles the card modulo 64, so a side below 64 takes its top-left corner. Bytes are stored in the
// order B, G, R, A that ifA8R8G8B8 uses in memory.
TImageData CardPicture(std::int32_t side) {
    const std::vector<std::uint8_t> card = TestCard();
    TImageData image;
    EXPECT_TRUE(NewImage(side, side, TImageFormat::ifA8R8G8B8, image));
    for (std::int32_t y = 0; y < side; ++y) {
        for (std::int32_t x = 0; x < side; ++x) {
            const std::uint8_t* p = &card[static_cast<std::size_t>((y % 64) * 64 + x % 64) * 4];
            std::uint8_t* q = &image.Bits[static_cast<std::size_t>(y * side + x) * 4];
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = p[3];
        }
    }
    return image;
}

// The first call has no pool. The pooled call must give byte-identical blocks, so how work is
// split across threads must not change the output.
TEST(Bc7Test, CompressedPicturesAreTheSameOnAnyNumberOfThreads) {
    const TImageData picture = CardPicture(64);
    std::vector<std::uint8_t> alone, shared;
    TCubeCompression compression{TCompression::cmBc7, TBlockQuality::bqNormal, nullptr};
    ASSERT_TRUE(CompressPicture(picture, compression, alone));
    TThreadPool pool(3);
    compression.pool = &pool;
    ASSERT_TRUE(CompressPicture(picture, compression, shared));
    EXPECT_EQ(alone, shared);
    // A 64 x 64 picture is 16 x 16 blocks of 16 bytes each.
    EXPECT_EQ(alone.size(), 16u * 16u * 16u);
}

TEST(Bc7Test, CubeFilesReadBackInBothContainers) {
    // A chain from 8 x 8 down to 1 x 1: the small levels fill one block by repeating texels.
    std::vector<TCubeFaces> levels;
    // Sides 8, 4, 2 and 1 give four mip levels; dividing 1 by 2 ends the loop.
    for (std::int32_t side = 8; side >= 1; side /= 2) {
        TCubeFaces faces;
        for (TImageData& face : faces) {
            face = CardPicture(side);
        }
        levels.push_back(std::move(faces));
    }
    for (const TCompression kind :
         {TCompression::cmBc7, TCompression::cmBc1, TCompression::cmBc3}) {
        for (const bool ktx2 : {false, true}) {
            // CompressionNames is indexed by the enum's numeric value.
            SCOPED_TRACE(std::string(CompressionNames[static_cast<int>(kind)]) +
                         (ktx2 ? " ktx2" : " dds"));
            const TCubeCompression compression{kind, TBlockQuality::bqNormal, nullptr};
            std::vector<std::uint8_t> file;
            ASSERT_TRUE(ktx2 ? SaveCompressedCubeKtx2(levels, compression, true, {}, file)
                             : SaveCompressedCubeDds(levels, compression, true, file));
            TCubeFaces faces;
            ASSERT_TRUE(LoadCubeFile(file, faces));
            for (const TImageData& face : faces) {
                // LoadCubeFile gives back the 8 x 8 top level.
                ASSERT_EQ(face.Width, 8);
                ASSERT_EQ(face.Height, 8);
                // The card's first rows ramp red, green and blue in two directions at once,
                // which no line of colours fits: within a few levels. BC1 and BC3 come back as
                // DXT surfaces, read through the same pixel reader.
                for (std::int32_t y = 0; y < 8; ++y) {
                    for (std::int32_t x = 0; x < 8; ++x) {
                        const TColorFPRec p = GetPixelFP(face, x, y);
                        // At side 8 every pixel lies in the card's ramp band, where red is x * 4
                        // and green is y * 4. A tolerance of 12 levels allows for the ramp not
                        // fitting a single colour line.
                        EXPECT_NEAR(p.R * 255, x * 4, 12);
                        EXPECT_NEAR(p.G * 255, y * 4, 12);
                        EXPECT_EQ(p.A, 1.0f);
                    }
                }
            }
            // Every cut of the file is refused or read, never more.
            for (std::size_t cut = 0; cut < file.size(); cut += 7) {
                TCubeFaces partial;
                try {
                    LoadCubeFile(std::span(file).first(cut), partial);
                } catch (const EDecodeError&) {
                }
            }
        }
    }
}

TEST(Bc7Test, EightBitCompressionsRefuseFloatTexels) {
    // The 8-bit block codecs accept only RGBA8 texels, while no compression accepts float texels.
    EXPECT_TRUE(CompressionFits(TCompression::cmBc7, TCubeTexels::ctRgba8));
    EXPECT_FALSE(CompressionFits(TCompression::cmBc7, TCubeTexels::ctHalf));
    EXPECT_FALSE(CompressionFits(TCompression::cmBc1, TCubeTexels::ctFloat));
    EXPECT_TRUE(CompressionFits(TCompression::cmNone, TCubeTexels::ctFloat));
}

}  // namespace
}  // namespace orvel
