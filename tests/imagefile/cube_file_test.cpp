// Cube-map files: DDS and KTX2 written from faces and read back, the size of the mip chain,
// damaged files, and flat pictures that must not pass for cube maps.
#include "imagefile/cube_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imagefile/formats.h"

namespace orvel {
namespace {

// Six faces of `size` pixels, each pixel telling its face, column and row apart, in values that
// 8 bits, 16-bit floats and 32-bit floats all hold exactly.
TCubeFaces PaintedFaces(std::int32_t size, TImageFormat format) {
    TCubeFaces faces;
    for (std::int32_t f = 0; f < 6; ++f) {
        TImageData& face = faces[static_cast<std::size_t>(f)];
        EXPECT_TRUE(NewImage(size, size, format, face));
        for (std::int32_t y = 0; y < size; ++y) {
            for (std::int32_t x = 0; x < size; ++x) {
                TColorFPRec c;
                c.R = static_cast<float>(f * 40) / 255;
                c.G = static_cast<float>(x % 256) / 255;
                c.B = static_cast<float>(y % 256) / 255;
                c.A = static_cast<float>(255 - f) / 255;
                SetPixelFP(face, x, y, c);
            }
        }
    }
    return faces;
}

// The chain down to 1 x 1 from `size`.
std::vector<TCubeFaces> Chain(std::int32_t size, TImageFormat format, bool mips) {
    std::vector<TCubeFaces> levels;
    for (std::int32_t s = size; s >= 1; s /= 2) {
        levels.push_back(PaintedFaces(s, format));
        if (!mips) {
            break;
        }
    }
    return levels;
}

struct TContainerCase {
    const char* label;
    bool ktx2;
    TCubeTexels texels;
    bool mips;
    std::size_t bytes;  // the whole file for 8 x 8 faces
};

// DDS: 128 header bytes (+ 20 extended); KTX2: 80 + 24 per level, the 92-byte descriptor, the
// 24-byte writer entry, each level aligned. Texels of 8 x 8 faces: 64, with mips 85 per face.
const TContainerCase ContainerCases[] = {
    {"Dds_Rgba8", false, TCubeTexels::ctRgba8, false, 128 + 6 * 64 * 4},
    {"Dds_Rgba8_Mips", false, TCubeTexels::ctRgba8, true, 128 + 6 * 85 * 4},
    {"Dds_Half_Mips", false, TCubeTexels::ctHalf, true, 148 + 6 * 85 * 8},
    {"Dds_Float", false, TCubeTexels::ctFloat, false, 148 + 6 * 64 * 16},
    {"Ktx2_Rgba8", true, TCubeTexels::ctRgba8, false, 80 + 24 + 92 + 24 + 6 * 64 * 4},
    {"Ktx2_Rgba8_Mips", true, TCubeTexels::ctRgba8, true, 80 + 4 * 24 + 92 + 24 + 6 * 85 * 4},
    {"Ktx2_Half", true, TCubeTexels::ctHalf, false, 224 + 6 * 64 * 8},
    {"Ktx2_Float_Mips", true, TCubeTexels::ctFloat, true, 80 + 4 * 24 + 92 + 24 + 12 + 6 * 85 * 16},
};

class CubeFileTest : public testing::TestWithParam<TContainerCase> {
protected:
    std::vector<std::uint8_t> Write(const std::vector<TCubeFaces>& levels) const {
        const TContainerCase& c = GetParam();
        std::vector<std::uint8_t> file;
        EXPECT_TRUE(c.ktx2 ? SaveCubeKtx2(levels, c.texels, true, file)
                           : SaveCubeDds(levels, c.texels, file));
        return file;
    }
};

TEST_P(CubeFileTest, LevelZeroReadsBackAsWritten) {
    const TContainerCase& c = GetParam();
    const std::vector<TCubeFaces> levels = Chain(8, TImageFormat::ifA32B32G32R32F, c.mips);
    const std::vector<std::uint8_t> file = Write(levels);
    EXPECT_EQ(file.size(), c.bytes);
    TCubeFaces faces;
    ASSERT_TRUE(LoadCubeFile(file, faces));
    for (std::size_t f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(faces[f].Width, 8);
        ASSERT_EQ(faces[f].Height, 8);
        EXPECT_EQ(faces[f].Format, CubeStorageFormat(c.texels));
        for (std::int32_t y = 0; y < 8; ++y) {
            for (std::int32_t x = 0; x < 8; ++x) {
                const TColorFPRec want = GetPixelFP(levels[0][f], x, y);
                const TColorFPRec got = GetPixelFP(faces[f], x, y);
                // The painted values are whole steps of 1 / 255: 8 bits keep them exactly, the
                // floats within their rounding.
                EXPECT_NEAR(got.R, want.R, 1e-3f);
                EXPECT_NEAR(got.G, want.G, 1e-3f);
                EXPECT_NEAR(got.B, want.B, 1e-3f);
                EXPECT_NEAR(got.A, want.A, 1e-3f);
            }
        }
    }
}

TEST_P(CubeFileTest, EveryTruncationIsRefusedWithoutACrash) {
    const std::vector<std::uint8_t> file = Write(Chain(4, TImageFormat::ifA8R8G8B8, true));
    for (std::size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE(length);
        TCubeFaces faces;
        bool loaded = true;
        try {
            loaded = LoadCubeFile(std::span(file).first(length), faces);
        } catch (const EDecodeError&) {
            loaded = false;
        }
        // A KTX2 file keeps its smaller levels first: cut after level 0's data it is still whole
        // for us only if level 0 is complete, which a cut before the end never leaves for DDS.
        if (loaded) {
            EXPECT_TRUE(GetParam().ktx2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CubeFile, CubeFileTest, testing::ValuesIn(ContainerCases),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(CubeFile, FlatPicturesAreNotCubeMaps) {
    TImageData flat;
    ASSERT_TRUE(NewImage(8, 8, TImageFormat::ifA8R8G8B8, flat));
    std::vector<std::uint8_t> dds;
    ASSERT_TRUE(DdsFormat.save(flat, dds));
    TCubeFaces faces;
    EXPECT_FALSE(LoadCubeFile(dds, faces));
    const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'c', 'u', 'b', 'e'};
    EXPECT_FALSE(LoadCubeFile(text, faces));
    // The registry still reads a DDS cube map's first surface as an ordinary picture.
    std::vector<std::uint8_t> cube;
    ASSERT_TRUE(SaveCubeDds(Chain(8, TImageFormat::ifA8R8G8B8, false), TCubeTexels::ctRgba8, cube));
    TImageData first;
    ASSERT_TRUE(LoadImageFromMemory(cube, "cube.dds", first));
    EXPECT_EQ(first.Width, 8);
    EXPECT_EQ(first.Height, 8);
}

TEST(CubeFile, HeadersThatClaimHugeFacesAreRefusedBeforeAllocating) {
    std::vector<std::uint8_t> ktx2;
    ASSERT_TRUE(
        SaveCubeKtx2(Chain(4, TImageFormat::ifA8R8G8B8, false), TCubeTexels::ctRgba8, false, ktx2));
    std::vector<std::uint8_t> dds;
    ASSERT_TRUE(SaveCubeDds(Chain(4, TImageFormat::ifA8R8G8B8, false), TCubeTexels::ctRgba8, dds));
    // 16384 x 16384: within the pixel cap, far beyond the data.
    const auto put = [](std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    put(ktx2, 20, 16384);
    put(ktx2, 24, 16384);
    put(dds, 12, 16384);
    put(dds, 16, 16384);
    TCubeFaces faces;
    EXPECT_THROW(LoadCubeFile(ktx2, faces), EDecodeError);
    EXPECT_THROW(LoadCubeFile(dds, faces), EDecodeError);
    // Beyond the pixel cap.
    put(ktx2, 20, 65536);
    put(ktx2, 24, 65536);
    EXPECT_ANY_THROW(LoadCubeFile(ktx2, faces));
}

TEST(CubeFile, Ktx2LevelsInsideTheHeaderOrIndexAreRefused) {
    std::vector<std::uint8_t> ktx2;
    ASSERT_TRUE(
        SaveCubeKtx2(Chain(4, TImageFormat::ifA8R8G8B8, true), TCubeTexels::ctRgba8, false, ktx2));
    // Level 0's offset: at the file's start, inside the header, and at the index's last entry.
    for (const std::uint64_t offset : {0, 40, 80 + 2 * 24}) {
        SCOPED_TRACE(offset);
        std::vector<std::uint8_t> bad = ktx2;
        for (int i = 0; i < 8; ++i) {
            bad[80 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
        }
        TCubeFaces faces;
        try {
            LoadCubeFile(bad, faces);
            ADD_FAILURE() << "loaded";
        } catch (const EDecodeError& e) {
            EXPECT_STREQ(e.what(), "KTX2 level 0 lies inside the header or the level index");
        }
    }
}

TEST(CubeFile, ChainsThatDoNotHalveAreRefused) {
    std::vector<TCubeFaces> levels = Chain(8, TImageFormat::ifA8R8G8B8, true);
    levels[1] = PaintedFaces(3, TImageFormat::ifA8R8G8B8);
    std::vector<std::uint8_t> file;
    EXPECT_FALSE(SaveCubeDds(levels, TCubeTexels::ctRgba8, file));
    EXPECT_FALSE(SaveCubeKtx2(levels, TCubeTexels::ctRgba8, true, file));
    levels = Chain(8, TImageFormat::ifA8R8G8B8, true);
    levels.push_back(PaintedFaces(1, TImageFormat::ifA8R8G8B8));  // past 1 x 1
    EXPECT_FALSE(SaveCubeKtx2(levels, TCubeTexels::ctRgba8, true, file));
}

// A flat texture's chain: 6 x 3, 3 x 1, 1 x 1, each level halving both sides (at least 1).
std::vector<TImageData> FlatChain() {
    std::vector<TImageData> levels;
    for (const auto& [w, h] : {std::pair{6, 3}, std::pair{3, 1}, std::pair{1, 1}}) {
        TCubeFaces painted = PaintedFaces(std::max(w, h), TImageFormat::ifA8R8G8B8);
        TImageData level;
        EXPECT_TRUE(NewImage(w, h, TImageFormat::ifA8R8G8B8, level));
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x) {
                SetPixelFP(level, x, y, GetPixelFP(painted[2], x, y));
            }
        }
        levels.push_back(std::move(level));
    }
    return levels;
}

std::uint32_t Word(const std::vector<std::uint8_t>& file, std::size_t at) {
    return static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8 |
           static_cast<std::uint32_t>(file[at + 2]) << 16 |
           static_cast<std::uint32_t>(file[at + 3]) << 24;
}

TEST(FlatTexture, HeadersSayOneSurfaceOfEachLevel) {
    const std::vector<TImageData> levels = FlatChain();
    const TTextureLevels view = TTextureLevels::Flat(levels);
    ASSERT_TRUE(TextureLevelsFit(view));
    std::vector<std::uint8_t> dds, ktx2;
    ASSERT_TRUE(SaveTextureDds(view, TCubeTexels::ctRgba8, TCubeLabels{}, dds));
    ASSERT_TRUE(SaveTextureKtx2(view, TCubeTexels::ctRgba8, true, true, {}, ktx2));
    // DDS: height, width, three levels, mipmapped but no cube flags, texels right after the
    // legacy header.
    EXPECT_EQ(Word(dds, 12), 3u);
    EXPECT_EQ(Word(dds, 16), 6u);
    EXPECT_EQ(Word(dds, 28), 3u);
    EXPECT_EQ(Word(dds, 108), 0x1000u | 0x8u | 0x400000u);
    EXPECT_EQ(Word(dds, 112), 0u);
    EXPECT_EQ(dds.size(), 128u + 4 * (18 + 3 + 1));
    // KTX2: 6 x 3, one face, three levels.
    EXPECT_EQ(Word(ktx2, 20), 6u);
    EXPECT_EQ(Word(ktx2, 24), 3u);
    EXPECT_EQ(Word(ktx2, 36), 1u);
    EXPECT_EQ(Word(ktx2, 40), 3u);
    // Neither is a cube map; the picture reader takes the DDS file's level 0 as it was.
    TCubeFaces faces;
    EXPECT_FALSE(LoadCubeFile(dds, faces));
    EXPECT_FALSE(LoadCubeFile(ktx2, faces));
    TImageData first;
    ASSERT_TRUE(LoadImageFromMemory(dds, "flat.dds", first));
    ASSERT_EQ(first.Width, 6);
    ASSERT_EQ(first.Height, 3);
    for (std::int32_t y = 0; y < 3; ++y) {
        for (std::int32_t x = 0; x < 6; ++x) {
            EXPECT_EQ(GetPixelFP(first, x, y).G, GetPixelFP(levels[0], x, y).G);
            EXPECT_EQ(GetPixelFP(first, x, y).B, GetPixelFP(levels[0], x, y).B);
        }
    }
}

TEST(FlatTexture, ChainsThatDoNotHalveAreRefused) {
    std::vector<TImageData> levels = FlatChain();
    std::vector<std::uint8_t> file;
    levels[1].Height = 2;  // 3 x 2 after 6 x 3
    EXPECT_FALSE(TextureLevelsFit(TTextureLevels::Flat(levels)));
    levels = FlatChain();
    levels.push_back(levels.back());  // past 1 x 1
    EXPECT_FALSE(TextureLevelsFit(TTextureLevels::Flat(levels)));
    EXPECT_FALSE(SaveTextureDds(TTextureLevels::Flat(levels), TCubeTexels::ctRgba8, {}, file));
    // A flat texture need not be square; a cube map must be.
    levels = FlatChain();
    levels.resize(1);
    EXPECT_TRUE(TextureLevelsFit(TTextureLevels::Flat(levels)));
}

}  // namespace
}  // namespace orvel
