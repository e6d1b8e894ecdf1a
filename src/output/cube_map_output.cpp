#include "output/cube_map_output.h"

#include <algorithm>
#include <cmath>

#include "app/orvel.h"

namespace orvel {

namespace {

constexpr std::int32_t MaxFaceSize = 4096;
constexpr std::int32_t MinFaceSize = 16;

// The 32-bit float nearest to -sqrt(2) / 2: at a face's edges and corners the ray then points
// exactly 45 degrees from the face centre, at the cube's edges and corners.
constexpr float FaceDepth = -0.70710677f;

constexpr TVector3f DownAxis{0, -1, 0};
constexpr TVector3f RightAxis{1, 0, 0};
constexpr TVector3f BackAxis{0, 0, -1};

// Angles are formed from pi in double and rounded to float before Rotate uses them.
constexpr float Angle(double turns_of_pi) {
    return static_cast<float>(turns_of_pi * Pi);
}

}  // namespace

TOutCubeMapLayer::TOutCubeMapLayer(std::string name_, TOrvel& orvel_, std::int32_t num_)
    : TAbstractOutputLayer(std::move(name_), orvel_), num(num_) {}

void TOutCubeMapLayer::Construct() {
    TAbstractOutputLayer::Construct();
    if (flip) {
        orvel.Die("NOT IMPLEMENTED YET: cube maps do not support flipping!");
    }
    // A face always has its fixed orientation: whatever roll, pitch or yaw turned the matrix
    // while the section was read is dropped.
    LoadIdentity(matrix);
    TMatrix4f rotation;
    switch (num) {
        case 1:
            Rotate(matrix, Angle(0.5), DownAxis);
            break;
        case 2:
            Rotate(matrix, Angle(-0.5), DownAxis);
            break;
        case 3:
            Rotate(matrix, Angle(1), DownAxis);
            break;
        case 4:
            Rotate(rotation, Angle(-0.5), RightAxis);
            matrix = matrix * rotation;
            Rotate(rotation, Angle(0.5), BackAxis);
            matrix = matrix * rotation;
            break;
        case 5:
            Rotate(rotation, Angle(0.5), RightAxis);
            matrix = matrix * rotation;
            Rotate(rotation, Angle(-0.5), BackAxis);
            matrix = matrix * rotation;
            break;
        default:
            break;
    }
    filename = outpath + outname + CubeFaceSuffixes[num] + "." + outext;
}

void TOutCubeMapLayer::ParseDimensions(std::int32_t& w, std::int32_t& h) {
    h = std::clamp(orvel.ReadInteger(name, "height", 0), 0, MaxFaceSize);
    if (h == 0) {
        orvel.Die("[" + name + "]:height is not specified!");
    }
    h = std::max(h, MinFaceSize);
    w = h;
    // The equirectangular map with the same pixel density around the horizon.
    orvel.equwidth = static_cast<float>(4 * h);
    orvel.equheight = static_cast<float>(2 * h);
}

void TOutCubeMapLayer::BitmapToProjectVector(float x, float y, TVector3f& vector) const {
    // a runs from 0.5 at the first column to -0.5 at the last; b likewise over the rows. No
    // half-pixel offset: the first and last columns and rows lie exactly on the cube's edges.
    const float a = 0.5f - x / static_cast<float>(image.Width - 1);
    const float b = 0.5f - y / static_cast<float>(image.Height - 1);
    // The first two components are sines of angles spaced evenly from pi/4 to -pi/4; neither the
    // plane of the face nor the angles seen from the centre are divided evenly.
    TVector3f ray{static_cast<float>(std::sin(static_cast<double>(a) * (Pi / 2))),
                  static_cast<float>(std::sin(static_cast<double>(b) * (Pi / 2))), FaceDepth};
    Normalize(ray);
    vector = ray * matrix;
}

float TOutCubeMapLayer::VectorToPixelConeWidth(const TVector3f& vector) const {
    // The angular size of a pixel at the face centre, scaled by the cosine between the pixel's
    // direction and the face centre's.
    const TVector3f centre = ForwardVector * matrix;
    const auto pixel = static_cast<float>(Pi * std::sqrt(2.0) / (2.0 * image.Width));
    return DotProduct(vector, centre) * pixel;
}

}  // namespace orvel
