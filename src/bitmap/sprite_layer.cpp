#include "bitmap/sprite_layer.h"

#include <algorithm>
#include <cmath>

#include "app/orvel.h"
#include "layers/orientation.h"
#include "text/number_format.h"

namespace orvel {

TSpriteLayer::TSpriteLayer(std::string name_, TOrvel& orvel_)
    : TAbstractBitmapLayer(std::move(name_), orvel_) {}

void TSpriteLayer::ProduceImage() {
    if (preset_) {
        image = std::move(*preset_);
        preset_.reset();
        return;
    }
    TAbstractBitmapLayer::ProduceImage();
}

void TSpriteLayer::Construct() {
    TAbstractBitmapLayer::Construct();
    PrepareFilter(image.Width, image.Height, 0);
    const float w = static_cast<float>(image.Width);
    const float h = static_cast<float>(image.Height);

    // Height over width.
    float aspect = static_cast<float>(static_cast<double>(image.Height) / image.Width);
    const float fa = static_cast<float>(orvel.ReadFloat(name, "force_aspect", 0.0));
    if (static_cast<double>(fa) > 0.0001) {
        aspect = fa;
        orvel.OutStr("  [" + name + "]:force_aspect in effect, " + FormatGeneral(fa, 3));
    } else {
        const float ac = static_cast<float>(orvel.ReadFloat(name, "aspect_correction", 0.0));
        if (static_cast<double>(ac) > 0.0001) {
            aspect = aspect * ac;
            orvel.OutStr("  [" + name + "]:aspect_correction in effect, resulting aspect = " +
                         FormatGeneral(aspect, 3));
        }
    }

    // The picture's corner lies at half the diagonal's angle from the centre; past a full turn
    // of diagonal the corners would wrap round behind the viewer onto the other side.
    const float b = std::min(aspect, 1 / aspect);
    const float maxAngle = static_cast<float>(2 * Pi / static_cast<double>(std::sqrt(b * b + 1)));

    float a = DegToRad(orvel.ReadFloat(name, "angle", 0.0));
    if (a > 0) {
        orvel.OutStr("  angle = " + DegreesText(a) + " degrees");
    } else {
        orvel.OutStr("  [" + name + "]:angle not specified, using size in pixels instead");
        float s = static_cast<float>(orvel.ReadFloat(name, "size", 0.0));
        if (s <= 0) {
            s = std::max(w, h);
            orvel.EchoAssumed("  ", name, "size", FormatGeneral(s, 3) + " pixels",
                              TAbsentWording::NotSpecified);
        }
        // s pixels span what s rows or s columns of the output's reference picture span,
        // whichever is the smaller angle.
        const float a1 =
            static_cast<float>(Pi * static_cast<double>(s) / static_cast<double>(orvel.equheight));
        const float a2 = static_cast<float>(2 * Pi * static_cast<double>(s) /
                                            static_cast<double>(orvel.equwidth));
        a = std::min(a1, a2);
        orvel.OutStr("  The derived angle is " + DegreesText(a) + " degrees");
    }
    if (a >= maxAngle) {
        orvel.Die("Angle is greater than maximum allowed angle for this sprite aspect, which is " +
                  DegreesText(maxAngle) + " degrees");
    }

    // The angle describes the longer side.
    if (aspect > 1) {
        yangle = a;
        xangle = a / aspect;
    } else {
        xangle = a;
        yangle = a * aspect;
    }

    // The corners lie sqrt((xangle / 2)^2 + (yangle / 2)^2) from the centre. A direction more
    // than a thousandth farther (and farther than the 0.18 degrees around the axis where the
    // in-plane direction is not measured) fails the border test whatever its rounding.
    const double half_x = static_cast<double>(xangle) / 2;
    const double half_y = static_cast<double>(yangle) / 2;
    const double limit = std::max(std::sqrt(half_x * half_x + half_y * half_y) * 1.001, 0.01);
    if (limit < Pi) {
        miss_below_ = std::nextafter(static_cast<float>(std::cos(limit)), -2.0f);
    }
}

bool TSpriteLayer::UnprojectVectorToBitmap(const TVector3f& vector, float& x, float& y) const {
    TVector3f n = vector;
    Normalize(n);
    const float c = DotProduct(n, ForwardVector);
    // Most of the sky is far from a sprite: such a direction would fail the border test below
    // anyway. A NaN goes on to the full test and fails it there.
    if (c < miss_below_) {
        return false;
    }
    const float d = arccos(c);  // radians from the centre direction
    const float h = n.x * n.x + n.y * n.y;
    if (h > 0.00001f) {
        // The direction within the picture plane: +x to the right, +y upwards.
        const float f = 1 / std::sqrt(h);
        const float dx = n.x * f;
        const float dy = n.y * f;
        const float ax = d * dx;
        const float ay = d * dy;
        // A position exactly on the border is inside.
        if (2 * std::fabs(ax) > xangle || 2 * std::fabs(ay) > yangle) {
            return false;
        }
        const float u = flip ? 0.5f - ax / xangle : ax / xangle + 0.5f;
        x = u * static_cast<float>(image.Width - 1);
        y = (0.5f - ay / yangle) * static_cast<float>(image.Height - 1);
        return true;
    }
    // Within about 0.18 degrees of the axis the in-plane direction is meaningless: towards the
    // centre it is the centre pixel, away from it the sprite does not reach.
    if (n.z < 0) {
        x = static_cast<float>((image.Width - 1) * 0.5);
        y = static_cast<float>((image.Height - 1) * 0.5);
        return true;
    }
    return false;
}

void TSpriteLayer::BitmapToProjectVector(float, float, TVector3f&) const {
    orvel.Die("Method BitmapToProjectVector() should never be called on TSpriteLayer class!");
}

float TSpriteLayer::VectorToPixelConeWidth(const TVector3f&) const {
    return std::min(xangle / static_cast<float>(image.Width),
                    yangle / static_cast<float>(image.Height));
}

bool TSpriteLayer::WrapBitmapCoordinates(std::int32_t x, std::int32_t y, std::int32_t& x1,
                                         std::int32_t& y1) const {
    if (x >= 0 && x <= image.Width - 1 && y >= 0 && y <= image.Height - 1) {
        x1 = x;
        y1 = y;
        return true;
    }
    return false;
}

}  // namespace orvel
