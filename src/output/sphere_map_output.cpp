#include "output/sphere_map_output.h"

#include <algorithm>
#include <cmath>

#include "app/orvel.h"

namespace orvel {

namespace {

constexpr std::int32_t MaxSphereHeight = 4096;
constexpr std::int32_t MaxSphereWidth = 8192;
// A size derived from the other one is never below this.
constexpr std::int32_t MinDerivedSize = 16;

// Latitude per row, as fractions of a half turn, on either side of the horizon.
constexpr double UpperScale = GZDoomSkyTopPart / (2 * 207.5);
constexpr double LowerScale = GZDoomSkyBottomPart / (2 * (GZDoomSkyHeight - 1 - 207.5));

// The product with pi in double, rounded to float.
float TimesPi(float value) {
    return static_cast<float>(static_cast<double>(value) * Pi);
}

}  // namespace

TVector3f YawPitchVector(float psi, float theta) {
    const double yaw = static_cast<double>(psi), pitch = static_cast<double>(theta);
    return TVector3f{static_cast<float>(std::cos(pitch) * std::sin(yaw)),
                     static_cast<float>(std::sin(pitch)),
                     static_cast<float>(-std::cos(yaw) * std::cos(pitch))};
}

TOutSphereMapLayer::TOutSphereMapLayer(std::string name_, TOrvel& orvel_)
    : TAbstractOutputLayer(std::move(name_), orvel_) {}

void TOutSphereMapLayer::Construct() {
    TAbstractOutputLayer::Construct();
    equwidth = static_cast<float>(image.Width);
    equheight = static_cast<float>(image.Height);
    for (std::int32_t x = 0; x < image.Width; ++x) {
        const auto yaw = static_cast<double>(ColumnYaw(static_cast<float>(x)));
        yaw_sin_.push_back(std::sin(yaw));
        yaw_cos_.push_back(std::cos(yaw));
    }
    for (std::int32_t y = 0; y < image.Height; ++y) {
        const auto pitch = static_cast<double>(RowPitch(static_cast<float>(y)));
        pitch_sin_.push_back(std::sin(pitch));
        pitch_cos_.push_back(std::cos(pitch));
    }
}

void TOutSphereMapLayer::ParseDimensions(std::int32_t& w, std::int32_t& h) {
    h = std::clamp(orvel.ReadInteger(name, "height", 0), 0, MaxSphereHeight);
    w = std::clamp(orvel.ReadInteger(name, "sphere_width", 0), 0, MaxSphereWidth);
    if (h == 0 && w == 0) {
        orvel.Die("Both [" + name + "]:height and [" + name + "]:sphere_width are not specified!");
    }
    // Rows run from the zenith (row 0) to the nadir (last row): one row would have to be both,
    // and its latitude would be 0 / 0.
    if (h == 1) {
        orvel.Die("[" + name +
                  "]:height must be at least 2, the rows of a sphere map span from the zenith to "
                  "the nadir!");
    }
    if (w == 0) {
        w = std::max(2 * h, MinDerivedSize);
        orvel.OutStr("  [" + name + "]:sphere_width is not specified!");
    }
    if (h == 0) {
        h = std::max(w / 2, MinDerivedSize);
        orvel.OutStr("  [" + name + "]:height is not specified!");
    }
    NonClosedHorizontally = orvel.ReadBool(name, "non_closed_horizontally", false);
    if (!NonClosedHorizontally) {
        orvel.OutStr(
            "  Sphere map is closed horizontally (no gap between right and left sides, edge "
            "pixels are identic)");
        // A closed map's columns run from yaw -pi to +pi: a single column would be both seams,
        // and its longitude would be 0 / 0.
        if (w == 1) {
            orvel.Die("[" + name +
                      "]:sphere_width must be at least 2 in a closed sphere map, its first and "
                      "last columns both lie on the seam!");
        }
    }
    orvel.equwidth = static_cast<float>(w);
    orvel.equheight = static_cast<float>(h);
}

void TOutSphereMapLayer::BitmapToProjectVector(float x, float y, TVector3f& vector) const {
    // The render loop's pixels are whole numbers inside the picture: their trigonometry is in the
    // tables. Anything else is computed.
    if (x >= 0 && y >= 0 && x < static_cast<float>(yaw_sin_.size()) &&
        y < static_cast<float>(pitch_sin_.size())) {
        const auto column = static_cast<std::size_t>(x);
        const auto row = static_cast<std::size_t>(y);
        if (static_cast<float>(column) == x && static_cast<float>(row) == y) {
            vector = {static_cast<float>(pitch_cos_[row] * yaw_sin_[column]),
                      static_cast<float>(pitch_sin_[row]),
                      static_cast<float>(-yaw_cos_[column] * pitch_cos_[row])};
            return;
        }
    }
    vector = YawPitchVector(ColumnYaw(x), RowPitch(y));
}

float TOutSphereMapLayer::ColumnYaw(float x) const {
    // x is a whole pixel number: no half-pixel offset, so column 0 lies exactly on yaw -pi.
    const auto width = static_cast<float>(image.Width);
    const float t = NonClosedHorizontally ? x / width : x / (width - 1);
    return TimesPi((t - 0.5f) * 2);
}

float TOutSphereMapLayer::RowPitch(float y) const {
    // Row 0 lies exactly on the zenith.
    return TimesPi(0.5f - y / (static_cast<float>(image.Height) - 1));
}

TPreviewView TOutSphereMapLayer::PreviewView() const {
    TPreviewView view;
    view.kind = TPreviewKind::pkSphereMap;
    view.closed = !NonClosedHorizontally;
    return view;
}

float TOutSphereMapLayer::VectorToPixelConeWidth(const TVector3f&) const {
    const double across = 1.0 / image.Width;
    const double down = 1.0 / image.Height;
    return static_cast<float>(down < across ? down : across);
}

float TOutSphereMapLayer::PixelAngle(const TVector3f&) const {
    return static_cast<float>(Pi / (image.Height - 1));
}

void TOutDoomSkyLayer::ParseDimensions(std::int32_t& w, std::int32_t& h) {
    orvel.OutStr("  GZDoom sky: size 1024x" + std::to_string(GZDoomSkyHeight) +
                 ", zenith and nadir not covered!");
    w = 1024;
    h = GZDoomSkyHeight;
    NonClosedHorizontally = true;
    orvel.equwidth = static_cast<float>(w);
    orvel.equheight = static_cast<float>(h);
}

float TOutDoomSkyLayer::ColumnYaw(float x) const {
    // Column 0 looks straight ahead and the yaw decreases to the right; the column after the
    // last would repeat column 0, so the texture tiles.
    const float t = x / static_cast<float>(image.Width);
    return TimesPi((0 - t) * 2);
}

float TOutDoomSkyLayer::RowPitch(float y) const {
    // Half turns of pitch. The factor f stretches the rows next to the horizon (by 1 + k) and
    // squeezes the outermost ones (by 1 - k), k = 0.5 above and 0.78 below.
    float s, f;
    if (y < GZDoomSkyMiddle) {
        const float d = GZDoomSkyMiddle - y;
        s = static_cast<float>(static_cast<double>(d) * UpperScale);
        f = static_cast<float>(1 + (0.5 - static_cast<double>(s) / GZDoomSkyTopPart) * 0.5 * 2);
    } else {
        const float d = -(y - GZDoomSkyMiddle);
        s = static_cast<float>(static_cast<double>(d) * LowerScale);
        f = static_cast<float>(1 + (static_cast<double>(s) / GZDoomSkyBottomPart + 0.5) * 0.78 * 2);
    }
    s = s * f;
    return TimesPi(s);
}

}  // namespace orvel
