// The cube_map output: face layers per level, file names per layout and container, each pixel's
// direction against the face table, the errors of its keys, and the q3 face geometry that the
// q3_cube_map output and the cube_map input share.
#include "output/cube_map_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/front_end.h"
#include "bitmap/cube_map_layer.h"
#include "output/output_fixture.h"
#include "output/q3_cube_output.h"

namespace orvel {
namespace {

using testing_support::BuildProject;

// The project format is png and no height is given, so every case must supply height itself.
// HeightMissing relies on this.
std::unique_ptr<TOrvel> BuildCube(std::ostringstream& log, const std::string& keys) {
    return BuildProject("[project]\noutput_image_format=png\n[sky]\ntype=cube_map\nlayers=c\n" +
                            keys + "\n[c]\ntype=color\ncolor=0.25,0.5,0.75\n",
                        log);
}

// Output i as a face layer. The cast throws std::bad_cast if the output is of another type.
const TOutCubeFaceLayer& Face(const TOrvel& orvel, std::size_t i) {
    return dynamic_cast<const TOutCubeFaceLayer&>(*orvel.Outputs().at(i));
}

struct TNameCase {
    const char* label;
    const char* keys;
    const char* first;  // the file name of the first face layer
    const char* last;
};

// The faces layout with png writes one file per face, from _px to _nz. Strip, cross and the dds
// and ktx2 containers put all six faces in one file, so the first and last face share a name.
// "Cross" shows that the layout value is matched without regard to case.
const TNameCase NameCases[] = {
    {"Faces", "height=16", "sky_px.png", "sky_nz.png"},
    {"Strip", "height=16\nlayout=strip", "sky.png", "sky.png"},
    {"Cross", "height=16\nlayout=Cross", "sky.png", "sky.png"},
    {"Dds", "height=16\noutput_image_format=dds\nlayout=faces", "sky.dds", "sky.dds"},
    {"Ktx2", "height=16\noutput_image_format=ktx2", "sky.ktx2", "sky.ktx2"},
};

class CubeOutputNameTest : public testing::TestWithParam<TNameCase> {};

// Every section expands into exactly six outputs, and Face() of output i must be i.
TEST_P(CubeOutputNameTest, SixFacesNamedByLayout) {
    std::ostringstream log;
    auto orvel = BuildCube(log, GetParam().keys);
    ASSERT_EQ(orvel->Outputs().size(), 6u);
    EXPECT_EQ(Face(*orvel, 0).FileName(), GetParam().first);
    EXPECT_EQ(Face(*orvel, 5).FileName(), GetParam().last);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(Face(*orvel, i).Face(), static_cast<std::int32_t>(i));
    }
}

INSTANTIATE_TEST_SUITE_P(CubeOutput, CubeOutputNameTest, testing::ValuesIn(NameCases),
                         [](const auto& test) { return std::string(test.param.label); });

// Each level halves the size with integer division, so 5 becomes 2. That makes 5 levels of 6
// faces, 30 outputs, and output i is on level i / 6.
TEST(CubeOutput, MipmapsAddEveryLevelDownToOnePixel) {
    std::ostringstream log;
    auto orvel = BuildCube(log, "height=20\noutput_image_format=ktx2\nmipmaps=1");
    // 20 is level 0, then 10, 5, 2, 1.
    ASSERT_EQ(orvel->Outputs().size(), 30u);
    const std::int32_t sizes[] = {20, 10, 5, 2, 1};
    for (std::size_t i = 0; i < 30; ++i) {
        EXPECT_EQ(Face(*orvel, i).Level(), static_cast<std::int32_t>(i / 6));
        EXPECT_EQ(Face(*orvel, i).Image().Width, sizes[i / 6]);
        EXPECT_EQ(Face(*orvel, i).Image().Height, sizes[i / 6]);
    }
    EXPECT_NE(log.str().find("  [sky]:mipmaps is true: 5 levels down to 1x1.\n"),
              std::string::npos);
}

// The test passes integer c, r to BitmapToProjectVector but builds a and b from c + 0.5. It
// expects integer coordinates to address pixel centres, mapped onto [-1, 1].
TEST(CubeOutput, PixelsLookAlongTheFaceTable) {
    for (const char* keys : {"forward=-z", "forward=+z", "mirror=1", "forward=+z\nmirror=1"}) {
        SCOPED_TRACE(keys);
        std::ostringstream log;
        auto orvel = BuildCube(log, std::string("height=16\n") + keys);
        const std::string text(keys);
        // forward=+z negates z and mirror=1 negates x, both applied to the forward=-z table.
        const float flip_z = text.find("+z") != std::string::npos ? -1.0f : 1.0f;
        const float flip_x = text.find("mirror") != std::string::npos ? -1.0f : 1.0f;
        for (std::size_t f = 0; f < 6; ++f) {
            for (const auto& [c, r] : {std::pair{0, 0}, {15, 0}, {3, 9}, {15, 15}}) {
                // c = 0 gives a = 2 * 0.5 / 16 - 1 = -0.9375, and c = 15 gives a = 0.9375.
                const float a = 2 * (static_cast<float>(c) + 0.5f) / 16 - 1;
                const float b = 2 * (static_cast<float>(r) + 0.5f) / 16 - 1;
                // One unnormalised direction per face, px to nz. For face 0 at c = r = 0 it is (1,
                // 0.9375, 0.9375): x is fixed at 1, the top row looks up (-b), and the left column
                // looks toward +z (-a).
                const TVector3f rows[6] = {{1, -b, -a}, {-1, -b, a}, {a, 1, b},
                                           {a, -1, -b}, {a, -b, 1},  {-a, -b, -1}};
                TVector3f want = rows[f];
                want.z *= flip_z;
                want.x *= flip_x;
                Normalize(want);
                TVector3f got;
                Face(*orvel, f).BitmapToProjectVector(static_cast<float>(c), static_cast<float>(r),
                                                      got);
                EXPECT_NEAR(got.x, want.x, 1e-6f);
                EXPECT_NEAR(got.y, want.y, 1e-6f);
                EXPECT_NEAR(got.z, want.z, 1e-6f);
            }
        }
    }
}

struct TErrorCase {
    const char* label;
    const char* keys;
    const char* message;
};

// In EngineForcedWrongCompression the bevy preset does not replace the bc7 written in the section.
// The hdr check then rejects bc7 with the same message as in the compression test.
const TErrorCase ErrorCases[] = {
    {"HeightMissing", "layout=strip", "[sky]:height is not specified!"},
    {"Layout", "height=16\nlayout=diagonal",
     "[sky]:layout has invalid value diagonal! Valid values are faces strip cross"},
    {"Forward", "height=16\nforward=y",
     "[sky]:forward has invalid value y! Valid values are -z +z"},
    {"MipmapsWithoutContainer", "height=16\nmipmaps=1",
     "[sky]:mipmaps needs a cube-map file: set output_image_format to dds or ktx2!"},
    {"Flip", "height=16\nflip=1", "NOT IMPLEMENTED YET: cube maps do not support flipping!"},
    {"Engine", "height=16\nengine=ogre",
     "[sky]:engine has invalid value ogre! Valid values are three babylon godot unity unreal bevy "
     "filament"},
    {"EngineForcedWrongCompression", "height=16\nengine=bevy\nhdr=1\ncompression=bc7",
     "[sky]:compression bc7 holds 8-bit texels only! Valid values for hdr or half outputs are "
     "none bc6h astc"},
};

class CubeOutputErrorTest : public testing::TestWithParam<TErrorCase> {};

// Same pattern as the compression test: building must throw EOrvelDie with exactly this message.
TEST_P(CubeOutputErrorTest, EndsTheRunWithTheMessage) {
    std::ostringstream log;
    try {
        BuildCube(log, GetParam().keys);
        FAIL() << "no error";
    } catch (const EOrvelDie& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(CubeOutput, CubeOutputErrorTest, testing::ValuesIn(ErrorCases),
                         [](const auto& test) { return std::string(test.param.label); });

// The half key is echoed only when it is written. With dds, half=1 reaches the face's Set().
TEST(CubeOutput, HalfIsEchoedOnlyWhenPresent) {
    std::ostringstream without, with;
    BuildCube(without, "height=16");
    EXPECT_EQ(without.str().find("half"), std::string::npos);
    auto orvel = BuildCube(with, "height=16\nhalf=1\noutput_image_format=dds");
    EXPECT_NE(with.str().find("  [sky]:half is true.\n"), std::string::npos);
    EXPECT_TRUE(Face(*orvel, 0).Set().half);
}

// What each engine preset chooses, on a project whose own format is png: the file, layout,
// orientation, label and compression, each echoed as the preset sets it.
struct TEngineCase {
    const char* keys;
    const char* file;  // the first face's file
    TCubeLayout layout;
    TCubeForward forward;
    bool mirror;
    // Compared with Set().compression.kind of face 0.
    TCompression compression;
    const char* echoes;  // lines the report must hold, each ending in a newline
};

// "engine=Three" with hdr=1 shows the value ignores case. For float output, three picks hdr files,
// the faces layout and no compression, instead of ktx2 with bc7. The last two cases write keys
// that the preset must leave alone.
const TEngineCase EngineCases[] = {
    {"engine=three", "sky.ktx2", TCubeLayout::clFaces, TCubeForward::cfMinusZ, true,
     TCompression::cmBc7,
     "  [sky]:engine is three.\n  [sky]:engine three sets output_image_format=ktx2.\n"
     "  [sky]:engine three sets forward=-z.\n  [sky]:engine three sets mirror=1.\n"
     "  [sky]:engine three sets srgb=1.\n  [sky]:engine three sets compression=bc7.\n"},
    {"engine=Three\nhdr=1", "sky_px.hdr", TCubeLayout::clFaces, TCubeForward::cfMinusZ, true,
     TCompression::cmNone,
     "  [sky]:engine three sets output_image_format=hdr.\n"
     "  [sky]:engine three sets layout=faces.\n"},
    {"engine=bevy\nhdr=1\nhalf=1", "sky.ktx2", TCubeLayout::clFaces, TCubeForward::cfPlusZ, false,
     TCompression::cmBc6h,
     "  [sky]:engine bevy sets forward=+z.\n  [sky]:engine bevy sets compression=bc6h.\n"},
    {"engine=babylon", "sky.dds", TCubeLayout::clFaces, TCubeForward::cfPlusZ, false,
     TCompression::cmNone, "  [sky]:engine babylon sets compression=none.\n"},
    {"engine=godot", "sky.png", TCubeLayout::clStrip, TCubeForward::cfMinusZ, false,
     TCompression::cmNone, "  [sky]:engine godot sets layout=strip.\n"},
    {"engine=unity", "sky.png", TCubeLayout::clStrip, TCubeForward::cfPlusZ, false,
     TCompression::cmNone, "  [sky]:engine unity sets forward=+z.\n"},
    {"engine=unreal", "sky.dds", TCubeLayout::clFaces, TCubeForward::cfPlusZ, false,
     TCompression::cmNone, "  [sky]:engine unreal sets output_image_format=dds.\n"},
    {"engine=filament", "sky.ktx2", TCubeLayout::clFaces, TCubeForward::cfMinusZ, false,
     TCompression::cmNone, "  [sky]:engine filament sets forward=-z.\n"},
    // Keys written in the section win, and the preset says nothing of them.
    {"engine=three\nforward=+z\nmirror=0\ncompression=bc1\noutput_image_format=dds", "sky.dds",
     TCubeLayout::clFaces, TCubeForward::cfPlusZ, false, TCompression::cmBc1,
     "  [sky]:mirror is false.\n  [sky]:compression is bc1.\n  Output image format redeclared "
     "as dds\n"},
    {"engine=godot\nlayout=cross", "sky.png", TCubeLayout::clCross, TCubeForward::cfMinusZ, false,
     TCompression::cmNone, "  Cube map layout cross, straight ahead on the -z face\n"},
};

class CubeEngineTest : public testing::TestWithParam<TEngineCase> {};

TEST_P(CubeEngineTest, PresetSetsWhatTheSectionLeavesOut) {
    const TEngineCase& c = GetParam();
    std::ostringstream log;
    auto orvel = BuildCube(log, std::string("height=16\n") + c.keys);
    const TCubeMapSet& set = Face(*orvel, 0).Set();
    EXPECT_EQ(Face(*orvel, 0).FileName(), c.file);
    EXPECT_EQ(set.layout, c.layout);
    EXPECT_EQ(set.forward, c.forward);
    EXPECT_EQ(set.mirror, c.mirror);
    EXPECT_EQ(set.compression.kind, c.compression);
    const std::string echoes(c.echoes);
    // Each step takes the text from `at` up to and including the next newline, then starts after
    // it. This relies on every echoes string ending in a newline.
    for (std::size_t at = 0, end = 0; at < echoes.size(); at = end + 1) {
        end = echoes.find('\n', at);
        const std::string line = echoes.substr(at, end + 1 - at);
        EXPECT_NE(log.str().find(line), std::string::npos) << line << log.str();
    }
    const std::string keys(c.keys);
    // For each key written in the section, the report must hold no "sets <key>" line. The preset
    // stays silent about keys it does not set.
    for (const char* key :
         {"forward=", "mirror=", "compression=", "layout=", "output_image_format="}) {
        if (keys.find(key) != std::string::npos) {
            EXPECT_EQ(log.str().find(std::string("sets ") + key), std::string::npos) << key;
        }
    }
}

// There is no name generator, so the cases are named by index, 0 to 9.
INSTANTIATE_TEST_SUITE_P(CubeOutput, CubeEngineTest, testing::ValuesIn(EngineCases));

// The q3 face geometry has one home, read by the q3_cube_map output and the cube_map input: a
// direction the output gives a pixel, read back by the input's faces=q3, lands on that pixel.
TEST(CubeOutput, Q3OutputPixelsRoundTripThroughTheQ3Input) {
    std::ostringstream log;
    auto orvel = BuildProject(
        "[sky]\ntype=q3_cube_map\nheight=16\nlayers=c\n[c]\ntype=color\ncolor=1,1,1\n", log);
    // Blank 16 x 16 float faces. Their pixels do not matter, because only positions are compared.
    TCubeFaces faces;
    for (TImageData& face : faces) {
        ASSERT_TRUE(NewImage(16, 16, TImageFormat::ifA32B32G32R32F, face));
    }
    // The input is built on the same project. The test presets q3 faces with forward=-z, then
    // calls Construct, before any direction is looked up.
    TCubeMapLayer input("cube", *orvel);
    input.PresetFaces(std::move(faces), TCubeSource::csQ3, TCubeForward::cfMinusZ);
    input.Construct();
    for (std::size_t f = 0; f < 6; ++f) {
        const TAbstractOutputLayer& face = *orvel->Outputs().at(f);
        // Edge pixels lie on the cube's edges, shared with the neighbouring face: inside only.
        for (const auto& [px, py] : {std::pair{1, 1}, {14, 1}, {7, 8}, {14, 14}, {3, 12}}) {
            TVector3f v;
            face.BitmapToProjectVector(static_cast<float>(px), static_cast<float>(py), v);
            float bx = 0, by = 0;
            ASSERT_TRUE(input.UnprojectVectorToBitmap(v, bx, by));
            // The input holds each face in a cell of 16 + 2 x 4 pixels, inside its border.
            EXPECT_NEAR(bx, static_cast<float>(static_cast<int>(f) * 24 + 4 + px), 1e-3f) << f;
            EXPECT_NEAR(by, static_cast<float>(4 + py), 1e-3f) << f;
        }
    }
}

// Each 2 x 2 face is a solid red of (f + 1) * 32 / 255, from 32 for face 0 to 192 for face 5. A
// cell's red value therefore tells which face it holds.
TEST(CubeOutput, CrossCellsWithoutFacesAreTransparent) {
    TCubeFaces faces;
    for (std::size_t f = 0; f < 6; ++f) {
        ASSERT_TRUE(NewImage(2, 2, TImageFormat::ifR8G8B8, faces[f]));
        for (std::int32_t y = 0; y < 2; ++y) {
            for (std::int32_t x = 0; x < 2; ++x) {
                SetPixelFP(faces[f], x, y,
                           {.B = 0, .G = 0, .R = static_cast<float>((f + 1) * 32) / 255, .A = 1});
            }
        }
    }
    const TImageData cross = AssembleCubeLayout(faces, TCubeLayout::clCross);
    // The cross is 4 cells wide and 3 high, each 2 pixels, giving 8 x 6. Its format has alpha, so
    // cells without a face can be transparent.
    ASSERT_EQ(cross.Width, 8);
    ASSERT_EQ(cross.Height, 6);
    EXPECT_EQ(cross.Format, TImageFormat::ifA8R8G8B8);
    for (std::int32_t row = 0; row < 3; ++row) {
        for (std::int32_t column = 0; column < 4; ++column) {
            // Stays -1 when CubeCrossCells puts no face at this cell. That is true of 6 of the 12
            // cells, which must be transparent black.
            int face = -1;
            for (int f = 0; f < 6; ++f) {
                if (CubeCrossCells[f][0] == column && CubeCrossCells[f][1] == row) {
                    face = f;
                }
            }
            // Pixel (2 * column + 1, 2 * row) lies inside the cell at that column and row.
            const TColorFPRec c = GetPixelFP(cross, 2 * column + 1, 2 * row);
            EXPECT_NEAR(c.A, face < 0 ? 0.0f : 1.0f, 1e-6f);
            EXPECT_NEAR(c.R, face < 0 ? 0.0f : static_cast<float>((face + 1) * 32) / 255, 1e-6f);
        }
    }
    // The strip puts the faces side by side in index order, giving 12 x 2, with face f in columns
    // 2f and 2f + 1.
    const TImageData strip = AssembleCubeLayout(faces, TCubeLayout::clStrip);
    ASSERT_EQ(strip.Width, 12);
    ASSERT_EQ(strip.Height, 2);
    for (std::int32_t f = 0; f < 6; ++f) {
        EXPECT_NEAR(GetPixelFP(strip, 2 * f, 1).R, static_cast<float>((f + 1) * 32) / 255, 1e-6f);
    }
}

}  // namespace
}  // namespace orvel
