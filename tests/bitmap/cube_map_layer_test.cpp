// The cube_map input layer: faces painted with their own directions read back those directions
// everywhere, across every edge and corner, in both forward conventions; a uniform cube reads its
// colour everywhere; faces of the wrong shape are refused.
#include "bitmap/cube_map_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "app/front_end.h"
#include "bitmap/picture_fixture.h"

namespace orvel {
namespace {

using test::MakePicture;
using test::UniformPicture;

// The face table, written out again: the file direction at (a, b) of a face.
TVector3f TableDirection(int face, float a, float b) {
    const TVector3f rows[6] = {{1, -b, -a}, {-1, -b, a}, {a, 1, b},
                               {a, -1, -b}, {a, -b, 1},  {-a, -b, -1}};
    TVector3f v = rows[face];
    Normalize(v);
    return v;
}

// Faces of `n` pixels whose pixels hold the sky direction they show, (d + 1) / 2.
TCubeFaces DirectionFaces(std::int32_t n, TCubeForward forward) {
    TCubeFaces faces;
    for (int f = 0; f < 6; ++f) {
        faces[static_cast<std::size_t>(f)] = MakePicture(n, n, [&](std::int32_t x, std::int32_t y) {
            const float a = 2 * (static_cast<float>(x) + 0.5f) / static_cast<float>(n) - 1;
            const float b = 2 * (static_cast<float>(y) + 0.5f) / static_cast<float>(n) - 1;
            TVector3f d = TableDirection(f, a, b);
            if (forward == TCubeForward::cfPlusZ) {
                d.z = -d.z;
            }
            return TColorFPRec{.B = (d.z + 1) / 2, .G = (d.y + 1) / 2, .R = (d.x + 1) / 2, .A = 1};
        });
    }
    return faces;
}

class CubeMapLayerTest : public testing::Test {
protected:
    std::unique_ptr<TCubeMapLayer> Build(TCubeFaces faces, TCubeSource source,
                                         TCubeForward forward) {
        auto layer = std::make_unique<TCubeMapLayer>("cube", project.Orvel());
        layer->PresetFaces(std::move(faces), source, forward);
        layer->Construct();
        return layer;
    }
    TColorFPRec Read(const TCubeMapLayer& layer, const TVector3f& v) {
        float x = 0, y = 0;
        EXPECT_TRUE(layer.UnprojectVectorToBitmap(v, x, y));
        TColorFPRec c;
        layer.GetInterpolatedPixel(x, y, c);
        return c;
    }
    test::TPictureProject project{"[cube]\n"};
};

TEST_F(CubeMapLayerTest, DirectionsReadBackAcrossEveryEdgeAndCorner) {
    constexpr std::int32_t N = 32;
    for (const TCubeForward forward : {TCubeForward::cfMinusZ, TCubeForward::cfPlusZ}) {
        SCOPED_TRACE(static_cast<int>(forward));
        auto layer = Build(DirectionFaces(N, forward), TCubeSource::csApi, forward);
        float worst = 0;
        // A grid over the sphere dense enough to land beside every edge and near every corner.
        for (int i = 0; i <= 64; ++i) {
            for (int j = 0; j < 128; ++j) {
                const double pitch = (static_cast<double>(i) / 64 - 0.5) * Pi;
                const double yaw = static_cast<double>(j) / 128 * 2 * Pi + 0.01;
                const TVector3f v{static_cast<float>(std::cos(pitch) * std::sin(yaw)),
                                  static_cast<float>(std::sin(pitch)),
                                  static_cast<float>(-std::cos(pitch) * std::cos(yaw))};
                const TColorFPRec c = Read(*layer, v);
                TVector3f shown{2 * c.R - 1, 2 * c.G - 1, 2 * c.B - 1};
                Normalize(shown);
                worst = std::max(worst, arccos(DotProduct(v, shown)));
            }
        }
        // The filter reads a smooth field: far less than one pixel (2 / N radians) off.
        EXPECT_LT(worst, 0.25f * 2 / N);
    }
}

TEST_F(CubeMapLayerTest, PixelDirectionsProjectBackToTheirPixels) {
    struct TSourceCase {
        TCubeSource source;
        TCubeForward forward;
    };
    for (const TSourceCase c : {TSourceCase{TCubeSource::csApi, TCubeForward::cfMinusZ},
                                TSourceCase{TCubeSource::csApi, TCubeForward::cfPlusZ},
                                TSourceCase{TCubeSource::csQ3, TCubeForward::cfMinusZ}}) {
        SCOPED_TRACE(static_cast<int>(c.source) * 2 + static_cast<int>(c.forward));
        TCubeFaces faces;
        for (TImageData& face : faces) {
            face = UniformPicture(16, 16, {});
        }
        auto layer = Build(std::move(faces), c.source, c.forward);
        // Faces sit side by side in cells of 16 + 2 x 4 pixels, each inside its border.
        for (int f = 0; f < 6; ++f) {
            for (const auto& [px, py] : {std::pair{0, 0}, {15, 0}, {7, 8}, {15, 15}, {3, 12}}) {
                const float x = static_cast<float>(f * 24 + 4 + px);
                const float y = static_cast<float>(4 + py);
                TVector3f v;
                layer->BitmapToProjectVector(x, y, v);
                float bx = 0, by = 0;
                ASSERT_TRUE(layer->UnprojectVectorToBitmap(v, bx, by));
                // q3 faces share their edge pixels with the neighbour: either face may take them.
                const bool edge =
                    c.source == TCubeSource::csQ3 && (px == 0 || py == 0 || px == 15 || py == 15);
                if (!edge) {
                    EXPECT_NEAR(bx, x, 1e-3f);
                    EXPECT_NEAR(by, y, 1e-3f);
                }
            }
        }
    }
}

TEST_F(CubeMapLayerTest, UniformCubeReadsItsColourEverywhere) {
    const TColorFPRec colour{.B = 0.25f, .G = 0.5f, .R = 0.75f, .A = 1};
    TCubeFaces faces;
    for (TImageData& face : faces) {
        face = UniformPicture(8, 8, colour);
    }
    auto layer = Build(std::move(faces), TCubeSource::csQ3, TCubeForward::cfMinusZ);
    for (const TVector3f v : {TVector3f{0, 0, -1}, TVector3f{1, 1, 1}, TVector3f{-1, 0.999f, 0},
                              TVector3f{0.3f, -1, 0.2f}, TVector3f{-1, -1, -1}}) {
        const TColorFPRec c = Read(*layer, v);
        EXPECT_NEAR(c.R, 0.75f, 1e-5f);
        EXPECT_NEAR(c.G, 0.5f, 1e-5f);
        EXPECT_NEAR(c.B, 0.25f, 1e-5f);
        EXPECT_NEAR(c.A, 1, 1e-5f);
    }
}

TEST_F(CubeMapLayerTest, FacesOfTheWrongShapeAreRefused) {
    TCubeFaces faces;
    for (TImageData& face : faces) {
        face = UniformPicture(8, 8, {});
    }
    faces[3] = UniformPicture(8, 7, {});
    try {
        Build(std::move(faces), TCubeSource::csApi, TCubeForward::cfMinusZ);
        FAIL() << "no error";
    } catch (const EOrvelDie& error) {
        EXPECT_STREQ(error.what(),
                     "[cube]:the six faces of a cube map must be square pictures of one size!");
    }
}

}  // namespace
}  // namespace orvel
