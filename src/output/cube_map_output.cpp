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
    // One exposure must serve all six faces, which are rendered and stored one by one.
    if (encoding_keys.exposure_auto) {
        orvel.Die("[" + name +
                  "]:exposure=auto is not available for cube maps: give a number of stops!");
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
    for (std::int32_t i = 0; i < image.Width; ++i) {
        column_sines_.push_back(ColumnSine(static_cast<float>(i)));
    }
    for (std::int32_t i = 0; i < image.Height; ++i) {
        row_sines_.push_back(RowSine(static_cast<float>(i)));
    }
    centre_ = ForwardVector * matrix;
    pixel_angle_ = static_cast<float>(Pi * std::sqrt(2.0) / (2.0 * image.Width));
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

float TOutCubeMapLayer::ColumnSine(float x) const {
    // a runs from 0.5 at the first column to -0.5 at the last. No half-pixel offset: the first
    // and last columns lie exactly on the cube's edges.
    const float a = 0.5f - x / static_cast<float>(image.Width - 1);
    return static_cast<float>(std::sin(static_cast<double>(a) * (Pi / 2)));
}

float TOutCubeMapLayer::RowSine(float y) const {
    const float b = 0.5f - y / static_cast<float>(image.Height - 1);
    return static_cast<float>(std::sin(static_cast<double>(b) * (Pi / 2)));
}

void TOutCubeMapLayer::BitmapToProjectVector(float x, float y, TVector3f& vector) const {
    // The first two components are sines of angles spaced evenly from pi/4 to -pi/4; neither the
    // plane of the face nor the angles seen from the centre are divided evenly. The render
    // loop's whole pixels find them in the tables.
    TVector3f ray{0, 0, FaceDepth};
    const bool whole = x >= 0 && y >= 0 && x < static_cast<float>(column_sines_.size()) &&
                       y < static_cast<float>(row_sines_.size()) &&
                       static_cast<float>(static_cast<std::size_t>(x)) == x &&
                       static_cast<float>(static_cast<std::size_t>(y)) == y;
    if (whole) {
        ray.x = column_sines_[static_cast<std::size_t>(x)];
        ray.y = row_sines_[static_cast<std::size_t>(y)];
    } else {
        ray.x = ColumnSine(x);
        ray.y = RowSine(y);
    }
    Normalize(ray);
    vector = ray * matrix;
}

float TOutCubeMapLayer::VectorToPixelConeWidth(const TVector3f& vector) const {
    // The angular size of a pixel at the face centre, scaled by the cosine between the pixel's
    // direction and the face centre's.
    return DotProduct(vector, centre_) * pixel_angle_;
}

}  // namespace orvel
