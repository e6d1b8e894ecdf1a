#include "output/view_output.h"

#include <cmath>

#include "app/orvel.h"
#include "app/section_reader.h"
#include "text/message_value.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

constexpr std::int32_t DefaultViewWidth = 1024;
constexpr std::int32_t MaxViewSize = 8192;
// As many pixels as the largest sphere map has: a float picture of this size takes 512 MiB.
constexpr std::int64_t MaxViewPixels = std::int64_t{8192} * 4096;

}  // namespace

TCameraFrame CameraFrame(double yaw, double pitch, double roll) {
    const double sy = std::sin(yaw), cy = std::cos(yaw);
    const double sp = std::sin(pitch), cp = std::cos(pitch);
    const double sr = std::sin(roll), cr = std::cos(roll);
    // Unrolled: right is level and towards +X at yaw 0; up is the derivative of forward by pitch.
    const double right0[3] = {cy, 0, sy};
    const double up0[3] = {-sp * sy, cp, sp * cy};
    TCameraFrame frame{};
    frame.forward[0] = cp * sy;
    frame.forward[1] = sp;
    frame.forward[2] = -cy * cp;
    // Turning the camera clockwise moves its up towards its right.
    for (int i = 0; i < 3; ++i) {
        frame.right[i] = right0[i] * cr - up0[i] * sr;
        frame.up[i] = up0[i] * cr + right0[i] * sr;
    }
    return frame;
}

TOutViewLayer::TOutViewLayer(std::string name_, TOrvel& orvel_)
    : TAbstractOutputLayer(std::move(name_), orvel_) {}

void TOutViewLayer::ParseDimensions(std::int32_t& w, std::int32_t& h) {
    const TSectionReader keys(orvel, name);
    w = keys.Count("width", MaxViewSize).value_or(DefaultViewWidth);
    // Rounded to the nearest, halves up: 1024 gives 576.
    h = static_cast<std::int32_t>((static_cast<std::int64_t>(w) * 9 * 2 + 16) / 32);
    if (h < 1) {
        h = 1;
    }
    h = keys.Count("height", MaxViewSize).value_or(h);
    if (std::int64_t{w} * h > MaxViewPixels) {
        orvel.Die("[" + name + "]:width x height must be at most " + std::to_string(MaxViewPixels) +
                  " pixels!");
    }
    fov_degrees_ = 90;
    const std::string fov_text = orvel.ReadString(name, "fov", "");
    if (!fov_text.empty() &&
        (!ParseFloatText(fov_text, fov_degrees_) || !std::isfinite(fov_degrees_))) {
        orvel.Die("[" + name + "]:fov = " + MessageValue(TrimBlanks(fov_text)) +
                  " is not a finite number!");
    }
    if (!fov_text.empty() && (!(fov_degrees_ > 0) || !(fov_degrees_ < 180))) {
        orvel.Die("[" + name + "]:fov must be more than 0 and less than 180 degrees, not " +
                  MessageValue(fov_text) + "!");
    }
    orvel.OutStr("  Camera view, horizontal field of view " + FormatGeneral(fov_degrees_, 6) +
                 " degrees");
    tan_half_ = std::tan(fov_degrees_ * Pi / 360);
    // At the picture's centre one pixel spans 2 tan(fov / 2) / w radians; a sphere map whose
    // columns are that far apart has 2 pi over it columns.
    const double pixel = 2 * tan_half_ / w;
    orvel.equwidth = static_cast<float>(2 * Pi / pixel);
    orvel.equheight = static_cast<float>(Pi / pixel);
    pixel_angle_ = static_cast<float>(pixel);
}

void TOutViewLayer::Construct() {
    TAbstractOutputLayer::Construct();
    equwidth = orvel.equwidth;
    equheight = orvel.equheight;
    frame_ = CameraFrame(static_cast<double>(yaw_angle), static_cast<double>(pitch_angle),
                         static_cast<double>(roll_angle));
}

void TOutViewLayer::BitmapToProjectVector(float x, float y, TVector3f& vector) const {
    const double w = image.Width, h = image.Height;
    const double u = 2 * (static_cast<double>(x) + 0.5) / w - 1;
    const double v = 2 * (static_cast<double>(y) + 0.5) / h - 1;
    // The camera's frame: right, up, and -1 along its viewing axis (looking along -Z).
    const double a = u * tan_half_;
    const double b = -v * tan_half_ * h / w;
    double d[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = a * frame_.right[i] + b * frame_.up[i] + frame_.forward[i];
    }
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    vector = {static_cast<float>(d[0] / length), static_cast<float>(d[1] / length),
              static_cast<float>(d[2] / length)};
}

float TOutViewLayer::VectorToPixelConeWidth(const TVector3f& vector) const {
    // A pixel at angle alpha from the axis spans cos^2 alpha of the centre's angle.
    const float c = static_cast<float>(static_cast<double>(vector.x) * frame_.forward[0] +
                                       static_cast<double>(vector.y) * frame_.forward[1] +
                                       static_cast<double>(vector.z) * frame_.forward[2]);
    return c * c * pixel_angle_;
}

TPreviewView TOutViewLayer::PreviewView() const {
    TPreviewView view;
    view.kind = TPreviewKind::pkView;
    view.yaw = static_cast<double>(yaw_angle) * 180 / Pi;
    view.pitch = static_cast<double>(pitch_angle) * 180 / Pi;
    view.roll = static_cast<double>(roll_angle) * 180 / Pi;
    view.fov = fov_degrees_;
    return view;
}

}  // namespace orvel
