#include "output/q3_cube_output.h"

#include <algorithm>
#include <cmath>

#include "app/orvel.h"
#include "math/cube_faces.h"

namespace orvel {

namespace {

constexpr std::int32_t MaxFaceSize = 4096;
constexpr std::int32_t MinFaceSize = 16;

}  // namespace

TOutCubeMapLayer::TOutCubeMapLayer(std::string name_, TOrvel& orvel_, std::int32_t num_)
    : TAbstractOutputLayer(std::move(name_), orvel_), num(num_) {}

void TOutCubeMapLayer::Construct() {
    TAbstractOutputLayer::Construct();
    RefuseKeysCubeFacesCannotHonour();
    // A face always has its fixed orientation: whatever roll, pitch or yaw turned the matrix
    // while the section was read is dropped.
    matrix = Q3FaceMatrix(num);
    filename = outpath + outname + Q3CubeSuffixes[num] + "." + outext;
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
    return static_cast<float>(Q3Sine(static_cast<double>(a)));
}

float TOutCubeMapLayer::RowSine(float y) const {
    const float b = 0.5f - y / static_cast<float>(image.Height - 1);
    return static_cast<float>(Q3Sine(static_cast<double>(b)));
}

void TOutCubeMapLayer::BitmapToProjectVector(float x, float y, TVector3f& vector) const {
    // The ray of Q3Sine and Q3Depth: neither the plane of the face nor the angles seen from the
    // centre are divided evenly. The render loop's whole pixels find the sines in the tables.
    TVector3f ray{0, 0, static_cast<float>(-Q3Depth)};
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
