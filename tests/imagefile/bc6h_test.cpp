// The BC6H codec: our decoder against Pillow's on blocks of all fourteen modes, the encoder's
// error on smooth and hard light, and what it does with values the format cannot hold.
//
// Pillow decodes BC6H to 8 bits: each half is clamped to 0..1 and multiplied by 255, the
// fraction dropped. It also drops the rounding term (+32) the format adds when it interpolates
// between endpoints, so where a texel lies between them Pillow's half can be one step lower
// than the format's; its 8-bit value is then ours or one less, never anything else.
#include "imagefile/bc6h.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "imagefile/compressed_cube.h"
#include "imagefile/file_fixtures.h"

namespace orvel {
namespace {

float HalfValue(std::uint16_t h) {
    const std::int32_t exponent = (h >> 10) & 31, mantissa = h & 1023;
    float v = exponent == 0
                  ? std::ldexp(static_cast<float>(mantissa), -24)
                  : std::ldexp(1.0f + static_cast<float>(mantissa) / 1024.0f, exponent - 15);
    if (exponent == 31) {
        v = INFINITY;
    }
    return (h & 0x8000) != 0 ? -v : v;
}

// The nearest half at or below v (v >= 0, below 65504): enough for test pictures.
std::uint16_t ToHalf(float v) {
    if (v <= 0) {
        return 0;
    }
    std::uint16_t best = 0;
    for (std::int32_t step = 1 << 14; step > 0; step >>= 1) {
        const auto next = static_cast<std::uint16_t>(best + step);
        if (next <= 0x7bff && HalfValue(next) <= v) {
            best = next;
        }
    }
    return best;
}

// How Pillow turns a decoded half into 8 bits.
int PillowLevel(std::uint16_t h) {
    const float v = HalfValue(h);
    return v < 0 ? 0 : v > 1 ? 255 : static_cast<int>(v * 255.0f);
}

// A 64 x 64 picture of light: a gradient of sky, a patch eight times brighter, a sun disc far
// above 1, and noise.
std::vector<std::uint16_t> Light() {
    std::vector<std::uint16_t> rgb(64 * 64 * 3);
    std::mt19937 random(5);
    for (std::int32_t y = 0; y < 64; ++y) {
        for (std::int32_t x = 0; x < 64; ++x) {
            float c[3] = {0.05f + static_cast<float>(x) / 80.0f,
                          0.1f + static_cast<float>(y) / 90.0f,
                          0.6f + 0.3f * std::sin(static_cast<float>(x + y) * 0.1f)};
            if (y >= 32 && y < 48) {
                for (float& v : c) {
                    v *= 8;
                }
            }
            if (y >= 48 && (x - 40) * (x - 40) + (y - 56) * (y - 56) < 20) {
                c[0] = 3000;
                c[1] = 2800;
                c[2] = 2500;
            }
            if (y >= 48 && x < 16) {
                c[0] = static_cast<float>(random() % 1000) / 300.0f;
            }
            for (std::size_t k = 0; k < 3; ++k) {
                rgb[static_cast<std::size_t>(y * 64 + x) * 3 + k] = ToHalf(c[k]);
            }
        }
    }
    return rgb;
}

void Gather(const std::vector<std::uint16_t>& rgb, std::int32_t block, std::uint16_t texels[48]) {
    const std::int32_t bx = block % 16, by = block / 16;
    for (std::int32_t i = 0; i < 16; ++i) {
        std::memcpy(texels + 3 * i,
                    &rgb[static_cast<std::size_t>((by * 4 + i / 4) * 64 + bx * 4 + i % 4) * 3],
                    3 * sizeof(std::uint16_t));
    }
}

// Relative error in stops (log2), the way light is seen.
double StopsError(const std::uint16_t* a, const std::uint16_t* b) {
    double total = 0;
    for (std::int32_t i = 0; i < 48; ++i) {
        const double d = std::log2(static_cast<double>(HalfValue(a[i])) + 1e-3) -
                         std::log2(static_cast<double>(HalfValue(b[i])) + 1e-3);
        total += d * d;
    }
    return total;
}

TEST(Bc6hTest, PillowDecodesEveryModeAsWeDo) {
    std::vector<std::uint8_t> blocks;
    const std::vector<std::uint16_t> light = Light();
    std::uint16_t texels[48];
    std::uint8_t block[16];
    for (std::int32_t quality = 0; quality < 3; ++quality) {
        for (std::int32_t b = 0; b < 256; ++b) {
            Gather(light, b, texels);
            EncodeBc6hBlock(texels, static_cast<TBlockQuality>(quality), block);
            blocks.insert(blocks.end(), block, block + 16);
        }
    }
    // Random blocks of each mode; the reserved mode numbers too.
    constexpr std::uint8_t ModeNumbers[18] = {0x00, 0x01, 0x02, 0x06, 0x0a, 0x0e, 0x12, 0x16, 0x1a,
                                              0x1e, 0x03, 0x07, 0x0b, 0x0f, 0x13, 0x17, 0x1b, 0x1f};
    std::mt19937 random(13);
    for (std::int32_t b = 0; b < 18 * 64; ++b) {
        for (std::uint8_t& byte : block) {
            byte = static_cast<std::uint8_t>(random());
        }
        const std::uint8_t mode = ModeNumbers[b % 18];
        const std::uint8_t mask = mode < 2 ? 0x03 : 0x1f;
        block[0] = static_cast<std::uint8_t>((block[0] & ~mask) | mode);
        blocks.insert(blocks.end(), block, block + 16);
    }
    const std::int32_t width = 64, height = static_cast<std::int32_t>(blocks.size() / 16 / 16 * 4);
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
    put(76, 32);
    put(80, 0x4);
    std::memcpy(file.data() + 84, "DX10", 4);
    put(108, 0x1000);
    put(128, 95);  // BC6H_UF16
    put(132, 3);
    put(140, 1);
    file.insert(file.end(), blocks.begin(), blocks.end());
    testing_support::TScratchDir dir;
    const auto path = dir.path() / "blocks.dds";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    testing_support::TDecodedPicture theirs;
    if (!testing_support::DecodeWithTool("pillow", path, theirs)) {
        GTEST_SKIP() << "Pillow is not installed";
    }
    ASSERT_EQ(theirs.width, width) << "Pillow could not read the file";
    ASSERT_EQ(theirs.height, height);
    std::int32_t exact = 0, one_less = 0, other = 0;
    for (std::size_t b = 0; b < blocks.size() / 16; ++b) {
        std::uint16_t ours[48];
        DecodeBc6hBlock(&blocks[b * 16], ours);
        const std::size_t bx = b % 16, by = b / 16;
        for (std::size_t i = 0; i < 16; ++i) {
            const std::size_t at =
                ((by * 4 + i / 4) * static_cast<std::size_t>(width) + bx * 4 + i % 4) * 4;
            for (std::size_t c = 0; c < 3; ++c) {
                const int mine = PillowLevel(ours[3 * i + c]);
                const int pillow = theirs.rgba[at + c];
                exact += pillow == mine;
                one_less += pillow == mine - 1;
                other += pillow != mine && pillow != mine - 1;
            }
        }
    }
    EXPECT_EQ(other, 0);
    // The rounding term matters for few texels: the layouts, partitions and endpoint
    // arithmetic agree everywhere else.
    EXPECT_LT(one_less * 50, exact) << exact << " exact, " << one_less << " one less";
}

TEST(Bc6hTest, BetterQualityNeverLosesMuchAndLightStaysClose) {
    const std::vector<std::uint16_t> light = Light();
    double totals[3] = {};
    for (std::int32_t b = 0; b < 256; ++b) {
        std::uint16_t texels[48], decoded[48];
        std::uint8_t block[16];
        Gather(light, b, texels);
        for (std::int32_t quality = 0; quality < 3; ++quality) {
            EncodeBc6hBlock(texels, static_cast<TBlockQuality>(quality), block);
            DecodeBc6hBlock(block, decoded);
            totals[quality] += StopsError(texels, decoded);
        }
    }
    EXPECT_LE(totals[1], totals[0]);
    EXPECT_LE(totals[2], totals[1] * 1.001);
    // RMS error over the card within a tenth of a stop at `normal`.
    EXPECT_LT(std::sqrt(totals[1] / (256.0 * 48.0)), 0.1);
}

TEST(Bc6hTest, NegativeAndUnrepresentableValuesAreClampedAndCounted) {
    std::uint16_t texels[48];
    for (std::int32_t i = 0; i < 48; ++i) {
        texels[i] = ToHalf(0.25f);
    }
    texels[0] = 0xbc00;   // -1
    texels[4] = 0x7c00;   // +infinity
    texels[8] = 0x7e00;   // NaN
    texels[47] = 0x7bff;  // the largest half
    std::uint8_t block[16];
    std::uint16_t decoded[48];
    EncodeBc6hBlock(texels, TBlockQuality::bqBest, block);
    DecodeBc6hBlock(block, decoded);
    EXPECT_LT(HalfValue(decoded[0]), 0.02f);
    EXPECT_GT(HalfValue(decoded[4]), 30000.0f);
    EXPECT_LT(HalfValue(decoded[8]), 0.02f);
    EXPECT_GT(HalfValue(decoded[47]), 30000.0f);

    // A picture with negative texels: counted once each, the padding not again.
    TImageData picture;
    ASSERT_TRUE(NewImage(5, 3, TImageFormat::ifA32B32G32R32F, picture));
    for (std::int32_t y = 0; y < 3; ++y) {
        for (std::int32_t x = 0; x < 5; ++x) {
            SetPixelFP(picture, x, y, TColorFPRec{0.5f, x == 4 ? -0.25f : 0.5f, 0.5f, 1});
        }
    }
    std::uint64_t negatives = 0;
    TCubeCompression compression{TCompression::cmBc6h, TBlockQuality::bqNormal, nullptr};
    compression.negatives = &negatives;
    std::vector<std::uint8_t> blocks;
    ASSERT_TRUE(CompressPicture(picture, compression, blocks));
    EXPECT_EQ(negatives, 3u);
    EXPECT_EQ(blocks.size(), 2u * 16u);
}

TEST(Bc6hTest, CubeFilesReadBackAsHalfFloats) {
    std::vector<TCubeFaces> levels;
    for (std::int32_t side = 8; side >= 1; side /= 2) {
        TCubeFaces faces;
        for (std::size_t f = 0; f < 6; ++f) {
            ASSERT_TRUE(NewImage(side, side, TImageFormat::ifA32B32G32R32F, faces[f]));
            for (std::int32_t y = 0; y < side; ++y) {
                for (std::int32_t x = 0; x < side; ++x) {
                    // A ramp along x, in one direction of colour: what one line of
                    // endpoints holds.
                    SetPixelFP(faces[f], x, y,
                               TColorFPRec{static_cast<float>(f) + 1,
                                           1 + static_cast<float>(x) * 0.1f, 2, 1});
                }
            }
        }
        levels.push_back(std::move(faces));
    }
    for (const bool ktx2 : {false, true}) {
        const TCubeCompression compression{TCompression::cmBc6h, TBlockQuality::bqNormal, nullptr};
        std::vector<std::uint8_t> file;
        ASSERT_TRUE(ktx2 ? SaveCompressedCubeKtx2(levels, compression, true, {}, file)
                         : SaveCompressedCubeDds(levels, compression, true, file));
        TCubeFaces faces;
        ASSERT_TRUE(LoadCubeFile(file, faces));
        for (std::size_t f = 0; f < 6; ++f) {
            ASSERT_EQ(faces[f].Format, TImageFormat::ifA16B16G16R16F);
            for (std::int32_t y = 0; y < 8; ++y) {
                for (std::int32_t x = 0; x < 8; ++x) {
                    const TColorFPRec p = GetPixelFP(faces[f], x, y);
                    EXPECT_NEAR(p.B, static_cast<float>(f) + 1,
                                0.03f * (static_cast<float>(f) + 1));
                    EXPECT_NEAR(p.G, 1 + static_cast<float>(x) * 0.1f, 0.03f * 1.8f);
                    EXPECT_NEAR(p.R, 2.0f, 0.03f * 2);
                    EXPECT_EQ(p.A, 1.0f);
                }
            }
        }
    }
}

}  // namespace
}  // namespace orvel
