// Faces of the cube-map output: sizes, orientations, shared edges and file names.
#include "output/q3_cube_output.h"

#include <gtest/gtest.h>

#include <cmath>

#include "output/output_fixture.h"

namespace orvel {
namespace {

using testing_support::BuildProject;

// Six faces of `size` pixels, built through the factory from a one-colour definition.
std::unique_ptr<TOrvel> BuildCube(std::ostringstream& log, const std::string& keys) {
    // The keys go after the layer list and before a closing newline, so an empty `keys` string
    // only adds a blank line. Colour layer c is the only layer every face draws.
    return BuildProject(
        "[sky]\ntype=q3_cube_map\nlayers=c\n" + keys + "\n[c]\ntype=color\ncolor=0.25,0.5,0.75\n",
        log);
}

// Both at() and the reference dynamic_cast throw instead of returning a null pointer: at() when
// num is past the last output, and the cast when that output is not a cube face.
const TOutCubeMapLayer& Face(const TOrvel& orvel, int num) {
    return dynamic_cast<const TOutCubeMapLayer&>(
        *orvel.Outputs().at(static_cast<std::size_t>(num)));
}

// The pixel position is passed as a float. The result is the project direction that pixel looks
// along.
TVector3f At(const TOutCubeMapLayer& face, std::int32_t x, std::int32_t y) {
    TVector3f v;
    face.BitmapToProjectVector(static_cast<float>(x), static_cast<float>(y), v);
    return v;
}

void ExpectNear(const TVector3f& a, const TVector3f& b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The faces come in the order ft, lf, rt, bk, up, dn, and each one's Face() equals its position in
// Outputs().
TEST(CubeMap, SixFacesInOrderWithTheirFileNames) {
    std::ostringstream log;
    auto orvel = BuildCube(log, "height=16\noutput_image_format=png");
    ASSERT_EQ(orvel->Outputs().size(), 6u);
    const char* const names[] = {"sky_ft.png", "sky_lf.png", "sky_rt.png",
                                 "sky_bk.png", "sky_up.png", "sky_dn.png"};
    for (int num = 0; num < 6; ++num) {
        SCOPED_TRACE(num);
        EXPECT_EQ(Face(*orvel, num).Face(), num);
        EXPECT_EQ(Face(*orvel, num).FileName(), names[num]);
        EXPECT_EQ(Face(*orvel, num).Image().Width, 16);
        EXPECT_EQ(Face(*orvel, num).Image().Height, 16);
    }
    // Every face reads the section and reports; the layer list is built once and shared.
    const std::string text = log.str();
    // The search restarts one character past each hit, so every report line is counted once.
    std::size_t count = 0;
    for (std::size_t pos = 0;
         (pos = text.find("  Creating output bitmap.", pos)) != std::string::npos; ++pos) {
        ++count;
    }
    EXPECT_EQ(count, 6u);
    // The first and last occurrence of the construction line coincide, so layer c is built only
    // once for all six faces.
    EXPECT_EQ(text.find("Constructing layer c"), text.rfind("Constructing layer c"));
    EXPECT_EQ(Face(*orvel, 5).LayerList()[0], Face(*orvel, 0).LayerList()[0]);
}

// The output name "Sky" appears as "sky" in the file name, which is joined to output_path. With no
// output_image_format key, the extension is .tga.
TEST(CubeMap, OutputNameIsLowerCasedInTheFileName) {
    std::ostringstream log;
    auto orvel = BuildProject(
        "[project]\noutput=Sky\noutput_path=/tmp/x\n[sky]\ntype=q3_cube_map\nheight=16\nlayers=c\n"
        "[c]\ntype=color\ncolor=1,1,1\n",
        log);
    EXPECT_EQ(Face(*orvel, 2).FileName(), "/tmp/x/sky_rt.tga");
}

struct TFaceSizeCase {
    std::int32_t height, size;
};

// Heights below 16 are raised to 16 (1, 10 and 15 all give 16), 256 is kept, and 5000 is cut to
// 4096. The reference size is always 4 by 2 faces, for example 256 gives 1024 by 512. None of this
// is logged.
TEST(CubeMap, FaceSizeLimits) {
    const TFaceSizeCase cases[] = {{10, 16}, {1, 16}, {15, 16}, {16, 16}, {256, 256}, {5000, 4096}};
    for (const TFaceSizeCase& c : cases) {
        SCOPED_TRACE(c.height);
        std::ostringstream log;
        auto orvel =
            TOrvel::FromText("[sky]\nheight=" + std::to_string(c.height) + "\n", log, false);
        TOutCubeMapLayer face("sky", *orvel, 0);
        std::int32_t w = 0, h = 0;
        face.ParseDimensions(w, h);
        EXPECT_EQ(w, c.size);
        EXPECT_EQ(h, c.size);
        EXPECT_EQ(orvel->equwidth, static_cast<float>(4 * c.size));
        EXPECT_EQ(orvel->equheight, static_cast<float>(2 * c.size));
        EXPECT_EQ(log.str().find("height"), std::string::npos);  // no report line
    }
}

// Zero and negative heights are reported as missing. Yaw, pitch and roll must be finite, and roll
// must lie within plus or minus 36000. Each message is compared exactly.
TEST(CubeMap, DefinitionErrors) {
    struct {
        const char* keys;
        const char* message;
    } const cases[] = {
        {"", "[sky]:height is not specified!"},
        {"height=0", "[sky]:height is not specified!"},
        {"height=-3", "[sky]:height is not specified!"},
        {"height=16\nflip=1", "NOT IMPLEMENTED YET: cube maps do not support flipping!"},
        {"height=16\nyaw=nan", "[sky]:yaw = nan is not a finite number!"},
        {"height=16\npitch=-Inf", "[sky]:pitch = -Inf is not a finite number!"},
        {"height=16\nroll=1e300",
         "[sky]:roll = 1e300 is out of range: it must lie between -36000 and 36000!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        std::ostringstream log;
        try {
            BuildCube(log, c.keys);
            ADD_FAILURE() << "no error";
        } catch (const EOrvelDie& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Raised while face 0 is built: no face reaches its layer list twice.
        EXPECT_EQ(log.str().find("Constructing output sky ...\n"),
                  log.str().rfind("Constructing output sky ..."));
    }
}

// 256-pixel faces give a reference size of 4 × 256 by 2 × 256.
TEST(CubeMap, ReferenceSizeIsFourByTwoFaces) {
    std::ostringstream log;
    auto orvel = BuildCube(log, "height=256");
    EXPECT_EQ(orvel->equwidth, 1024);
    EXPECT_EQ(orvel->equheight, 512);
}

struct TFaceMatrixCase {
    const char* label;
    int num;
    TVector3f rows[3];
};

// Front is the identity. Back negates x and z, a half turn about y. Up and Down each turn y into z
// and z into x, with opposite signs.
const TFaceMatrixCase FaceMatrices[] = {
    {"Front", 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"Left", 1, {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},
    {"Right", 2, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
    {"Back", 3, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},
    {"Up", 4, {{0, -1, 0}, {0, 0, -1}, {1, 0, 0}}},
    {"Down", 5, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
};

class CubeFaceMatrixTest : public testing::TestWithParam<TFaceMatrixCase> {};

// yaw = 90 in the section changes nothing: a face keeps its fixed orientation.
TEST_P(CubeFaceMatrixTest, FixedRotationWhateverTheOrientationKeys) {
    const TFaceMatrixCase& c = GetParam();
    // The second set of keys turns the section in all three angles. Every matrix must still equal
    // the fixed one, with 0 in the last column of the first three rows and 1 in the corner.
    for (const char* keys : {"height=16", "height=16\nyaw=90\nroll=10\npitch=-20"}) {
        SCOPED_TRACE(keys);
        std::ostringstream log;
        auto orvel = BuildCube(log, keys);
        const TMatrix4f& m = Face(*orvel, c.num).Matrix();
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(m[i][j], c.rows[i][j], 1e-7f) << "row " << i << " column " << j;
            }
            EXPECT_EQ(m[i][3], 0);
        }
        EXPECT_EQ(m[3][3], 1);
    }
}

INSTANTIATE_TEST_SUITE_P(CubeMap, CubeFaceMatrixTest, testing::ValuesIn(FaceMatrices),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(CubeMap, CornerAndCentreDirections) {
    std::ostringstream log;
    // An odd height of 513 puts pixel 256 exactly in the middle of pixels 0 to 512.
    auto orvel = BuildCube(log, "height=513");
    const float third = 1 / std::sqrt(3.0f);
    // Pixel (0, 0) of the front face points toward a cube corner, (1, 1, -1) normalised, so each
    // component has size 1/√3.
    ExpectNear(At(Face(*orvel, 0), 0, 0), {third, third, -third}, 1e-6f);
    ExpectNear(At(Face(*orvel, 4), 0, 0), {-third, third, third}, 1e-6f);
    // The middle pixel of an odd face has no sideways component at all; its length is 1 up to
    // the float rounding of the normalisation.
    const TVector3f centre = At(Face(*orvel, 0), 256, 256);
    EXPECT_EQ(centre.x, 0);
    EXPECT_EQ(centre.y, 0);
    EXPECT_NEAR(centre.z, -1, 1.2e-7f);
    ExpectNear(At(Face(*orvel, 4), 256, 256), {0, 1, 0}, 1.2e-7f);
    ExpectNear(At(Face(*orvel, 5), 256, 256), {0, -1, 0}, 1.2e-7f);
    ExpectNear(At(Face(*orvel, 1), 256, 256), {-1, 0, 0}, 1.2e-7f);
    ExpectNear(At(Face(*orvel, 2), 256, 256), {1, 0, 0}, 1.2e-7f);
    ExpectNear(At(Face(*orvel, 3), 256, 256), {0, 0, 1}, 1.2e-7f);
}

TEST(CubeMap, QuarterColumnIsNotAnEvenAngle) {
    std::ostringstream log;
    auto orvel = BuildCube(log, "height=17");
    // Column 4 of 17 has a = 0.25; in the middle row it lies atan(sin(pi/8) / sin(pi/4)) from
    // the face centre.
    const TVector3f v = At(Face(*orvel, 0), 4, 8);
    // The angle from the face centre is measured from the front face's axis, -z.
    const double angle = std::acos(-static_cast<double>(v.z)) * 180 / Pi;
    EXPECT_NEAR(angle, std::atan(std::sin(Pi / 8) / std::sin(Pi / 4)) * 180 / Pi, 1e-4);
    EXPECT_NEAR(angle, 28.42, 0.005);
}

// One edge of a face: pixel t of the edge is (sx * (N - 1) + dx * t, sy * (N - 1) + dy * t).
struct TEdge {
    int face;
    int sx, dx, sy, dy;
};

struct TSharedEdge {
    const char* label;
    TEdge a, b;
};

constexpr int F = 0, L = 1, R = 2, B = 3, U = 4, D = 5;
// Each helper walks one edge from t = 0 to N - 1. The right edge keeps x at N - 1 and the left
// edge keeps x at 0, while y runs down. The top edge keeps y at 0 and the bottom edge keeps y at N
// - 1, while x runs right.
constexpr TEdge RightEdge(int f) {
    return {f, 1, 0, 0, 1};
}
constexpr TEdge LeftEdge(int f) {
    return {f, 0, 0, 0, 1};
}
constexpr TEdge TopEdge(int f) {
    return {f, 0, 1, 0, 0};
}
constexpr TEdge BottomEdge(int f) {
    return {f, 0, 1, 1, 0};
}

// The side faces form the ring F, L, B, R and back to F, and each right edge meets the next face's
// left edge. On the up and down faces a negative step walks that edge backwards. For example, {U,
// 1, 0, 1, -1} goes up the right column from y = N - 1.
const TSharedEdge SharedEdges[] = {
    {"FrontRightLeftLeft", RightEdge(F), LeftEdge(L)},
    {"LeftRightBackLeft", RightEdge(L), LeftEdge(B)},
    {"BackRightRightLeft", RightEdge(B), LeftEdge(R)},
    {"RightRightFrontLeft", RightEdge(R), LeftEdge(F)},
    // Top edges of the side faces are the right, top, left and bottom edges of the up face.
    {"FrontTopUpRight", TopEdge(F), {U, 1, 0, 1, -1}},
    {"LeftTopUpTop", TopEdge(L), {U, 1, -1, 0, 0}},
    {"BackTopUpLeft", TopEdge(B), {U, 0, 0, 0, 1}},
    {"RightTopUpBottom", TopEdge(R), {U, 0, 1, 1, 0}},
    // Bottom edges of the side faces are the right, bottom, left and top edges of the down face.
    {"FrontBottomDownRight", BottomEdge(F), {D, 1, 0, 0, 1}},
    {"LeftBottomDownBottom", BottomEdge(L), {D, 1, -1, 1, 0}},
    {"BackBottomDownLeft", BottomEdge(B), {D, 0, 0, 1, -1}},
    {"RightBottomDownTop", BottomEdge(R), {D, 0, 1, 0, 0}},
};

class CubeSharedEdgeTest : public testing::TestWithParam<TSharedEdge> {};

TEST_P(CubeSharedEdgeTest, PixelsOnTheEdgeLookTheSameWay) {
    const TSharedEdge& c = GetParam();
    std::ostringstream log;
    auto orvel = BuildCube(log, "height=16");
    // With 16 pixels, n = 15 is the last index. Matching pixels on the two faces must look in the
    // same direction, which means edge pixels sit exactly on the cube edge.
    const std::int32_t n = 15;
    const auto pixel = [&](const TEdge& e, std::int32_t t) {
        return At(Face(*orvel, e.face), e.sx * n + e.dx * t, e.sy * n + e.dy * t);
    };
    for (std::int32_t t = 0; t <= n; ++t) {
        SCOPED_TRACE(t);
        ExpectNear(pixel(c.a, t), pixel(c.b, t), 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P(CubeMap, CubeSharedEdgeTest, testing::ValuesIn(SharedEdges),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(CubeMap, ConeWidthIsAPixelAtTheFaceCentre) {
    std::ostringstream log;
    auto orvel = BuildCube(log, "height=513");
    for (int num = 0; num < 6; ++num) {
        SCOPED_TRACE(num);
        const TOutCubeMapLayer& face = Face(*orvel, num);
        const float centre = face.VectorToPixelConeWidth(At(face, 256, 256));
        // At the centre of a 513-pixel face the width is π√2 / 1026, about 0.00433.
        EXPECT_NEAR(centre, Pi * std::sqrt(2.0) / (2 * 513), 1e-8);
        // Toward a corner the pixel is seen at an angle: the measure shrinks.
        EXPECT_LT(face.VectorToPixelConeWidth(At(face, 0, 0)), centre);
    }
}

}  // namespace
}  // namespace orvel
