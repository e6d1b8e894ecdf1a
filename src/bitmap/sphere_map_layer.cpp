#include "bitmap/sphere_map_layer.h"

#include <algorithm>
#include <cmath>

#include "app/orvel.h"

namespace orvel {

namespace {

// Division rounded toward minus infinity; b > 0. Positions left of or above the picture must
// land on the right period and the right side of a pole, which truncation would not give.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

TSphereMapLayer::TSphereMapLayer(std::string name_, TOrvel& orvel_)
    : TAbstractBitmapLayer(std::move(name_), orvel_) {}

void TSphereMapLayer::Construct() {
    TAbstractBitmapLayer::Construct();
}

void TSphereMapLayer::PresetPicture(TImageData picture, bool non_closed) {
    preset_ = std::move(picture);
    NonClosedHorizontally = non_closed;
}

void TSphereMapLayer::ProduceImage() {
    if (preset_) {
        image = std::move(*preset_);
        preset_.reset();
    } else {
        TAbstractBitmapLayer::ProduceImage();
    }
    // A full turn needs at least one column; a closed panorama one column wide has none (its
    // only column is the repeat of itself), and every filter tap would divide by that.
    if (Period() < 1) {
        orvel.Die("[" + name + "]:bitmap must be at least 2 pixels wide for a sphere map!");
    }
}

bool TSphereMapLayer::UnprojectVectorToBitmap(const TVector3f& vector, float& x, float& y) const {
    TVector3f n = vector;
    Normalize(n);
    const float pitch = arcsin(n.y);
    y = static_cast<float>((0.5 - static_cast<double>(pitch) / Pi) *
                           static_cast<double>(image.Height - 1));
    const float h = n.x * n.x + n.z * n.z;
    // Within about 0.018 degrees of a pole the longitude is meaningless; every column there
    // shows the pole.
    if (static_cast<double>(h) < 1e-7) {
        x = 0;
        return true;
    }
    const float s = 1 / std::sqrt(h);
    // The turn from straight ahead towards +x, in [-pi / 2, 3 pi / 2].
    const float yaw =
        n.z < 0 ? arcsin(s * n.x) : static_cast<float>(Pi - static_cast<double>(arcsin(s * n.x)));
    const double turn = static_cast<double>(yaw) / (2 * Pi);
    const double u = flip ? 0.5 - turn : 0.5 + turn;
    x = static_cast<float>(u * static_cast<double>(Period()));
    return true;
}

void TSphereMapLayer::BitmapToProjectVector(float x, float y, TVector3f& vector) const {
    const float yaw =
        static_cast<float>(static_cast<double>((x / static_cast<float>(Period()) - 0.5f) * 2) * Pi);
    // A picture one row high is a band of colours by longitude: its one row stands for every
    // latitude and is reported as the horizon.
    const float pitch =
        image.Height > 1
            ? static_cast<float>(
                  static_cast<double>(0.5f - y / static_cast<float>(image.Height - 1)) * Pi)
            : 0.0f;
    const float sp = static_cast<float>(std::sin(static_cast<double>(pitch)));
    const float cp = static_cast<float>(std::cos(static_cast<double>(pitch)));
    const float sy = static_cast<float>(std::sin(static_cast<double>(yaw)));
    const float cy = static_cast<float>(std::cos(static_cast<double>(yaw)));
    vector = {cp * sy, sp, -cy * cp};
}

float TSphereMapLayer::VectorToPixelConeWidth(const TVector3f&) const {
    return static_cast<float>(std::min(1.0 / image.Width, 1.0 / image.Height));
}

bool TSphereMapLayer::WrapBitmapCoordinates(std::int32_t x, std::int32_t y, std::int32_t& x1,
                                            std::int32_t& y1) const {
    const std::int64_t w = Period();
    const std::int64_t h = image.Height;
    std::int64_t col = x;
    // Every other band of H rows lies beyond a pole: there the rows run backwards and the
    // meridian is the opposite one, so the row above the top row is the top row half a turn
    // away.
    const std::int64_t q = FloorDiv(y, h);
    const std::int64_t r = y - q * h;
    if (q % 2 != 0) {
        y1 = static_cast<std::int32_t>(h - 1 - r);
        col += w / 2;
    } else {
        y1 = static_cast<std::int32_t>(r);
    }
    // A closed panorama never reads its last column: column 0 stands for it.
    x1 = static_cast<std::int32_t>(col - FloorDiv(col, w) * w);
    return true;
}

}  // namespace orvel
