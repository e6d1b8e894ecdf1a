#include "layers/orientation.h"

#include <algorithm>
#include <cmath>

#include "app/orvel.h"
#include "astro/sky.h"
#include "layers/layer_keys.h"
#include "text/message_value.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

struct TAxisKey {
    const char* key;
    float TOrientation::*angle;
    TVector3f axis;
    const char* positive;
    const char* negative;
    // The key that stands in for an absent or zero angle on a picture, and its angle per pixel;
    // none for roll.
    const char* shift_key;
    float (*from_shift)(TOrvel& orvel, const std::string& section, TShiftGrid grid, float shift);
};

// One row is pi / (height - 1) radians. A picture one row high has no row spacing: it can be
// left unshifted, but a shift cannot be measured on it.
float PitchFromShift(TOrvel& orvel, const std::string& section, TShiftGrid grid, float shift) {
    if (grid.height < 2) {
        orvel.Die("[" + section + "]:y_shift needs a picture at least 2 rows high, " +
                  "a single row has no row spacing!");
    }
    return static_cast<float>(Pi / static_cast<double>(grid.height - 1) *
                              static_cast<double>(shift));
}

// x_shift turns pi / width per column, not 2 pi / width: deliberate, existing definition files
// rely on it.
float YawFromShift(TOrvel&, const std::string&, TShiftGrid grid, float shift) {
    return static_cast<float>(Pi / static_cast<double>(grid.width) * static_cast<double>(shift));
}

// Applied in this order; since the factor multiplied in last acts first, a direction is turned
// by yaw first, then pitch, then roll.
constexpr TAxisKey AxisKeys[] = {
    {"roll", &TOrientation::roll, {0, 0, -1}, "clockwise", "counterclockwise", nullptr, nullptr},
    {"pitch", &TOrientation::pitch, {1, 0, 0}, "upwards", "downwards", "y_shift", &PitchFromShift},
    {"yaw", &TOrientation::yaw, {0, -1, 0}, "rightwise", "leftwise", "x_shift", &YawFromShift},
};

// An angle beyond a hundred turns either way is a slip (a pasted number, a missing decimal
// point), not a turn anyone means; at that size a 32-bit angle in radians still resolves
// thousandths of a degree, so every allowed value turns the layer as written.
constexpr double MaxAngleDegrees = 36000;
// Sixteen million pixels: far beyond any picture's width, and every whole number up to it is
// exact as a float.
constexpr double MaxShiftPixels = 16777216;

// [section]:key as a finite number; 0 when absent, and when it is no number unless
// `numbers_only`. NaN or an infinity would turn every direction into NaN, and those reach the
// pixel lookups.
double ReadFiniteKey(TOrvel& orvel, const std::string& section, const char* key, double limit,
                     bool numbers_only) {
    const std::string text(TrimBlanks(orvel.ReadString(section, key, "")));
    if (text.empty()) {
        return 0;
    }
    double value = 0;
    const bool number = ParseFloatText(text, value);
    if (!number && !numbers_only) {
        return 0;
    }
    if (!number || !std::isfinite(value)) {
        orvel.Die("[" + section + "]:" + key + " = " + MessageValue(text) +
                  " is not a finite number!");
    }
    if (value < -limit || value > limit) {
        orvel.Die("[" + section + "]:" + key + " = " + MessageValue(text) +
                  " is out of range: it must lie between " + FormatGeneral(-limit, 9) + " and " +
                  FormatGeneral(limit, 9) + "!");
    }
    return value;
}

}  // namespace

TOrientation ReadOrientation(TOrvel& orvel, const std::string& section, TMatrix4f& matrix,
                             const TShiftGrid* grid, TDegreesQuotient quotient, bool numbers_only) {
    TOrientation read;
    const std::optional<TAim> aim = ReadAim(orvel, section);
    for (const TAxisKey& a : AxisKeys) {
        float angle = DegToRad(ReadFiniteKey(orvel, section, a.key, MaxAngleDegrees, numbers_only));
        if (aim && a.angle != &TOrientation::roll) {
            angle = DegToRad(a.angle == &TOrientation::pitch ? aim->pitch_deg : aim->yaw_deg);
        }
        if (angle == 0 && a.shift_key != nullptr && grid != nullptr) {
            // A shift of more pixels than a float holds exactly is no picture's.
            const auto s = static_cast<float>(
                ReadFiniteKey(orvel, section, a.shift_key, MaxShiftPixels, numbers_only));
            if (s != 0) {
                angle = a.from_shift(orvel, section, *grid, s);
            }
            if (angle != 0) {
                orvel.OutStr("  " + std::string(a.key) + " is defined from [" + section +
                             "]:" + a.shift_key + " = " + FormatGeneral(s, 4) + " pixels");
            }
        }
        if (angle != 0) {
            orvel.OutStr("  " + std::string(a.key) + " = " + DegreesText(angle, quotient) +
                         " degrees " + signtostr(angle, a.positive, a.negative));
            TMatrix4f rotation;
            Rotate(rotation, angle, a.axis);
            matrix = matrix * rotation;
        }
        read.*a.angle = angle;
    }
    return read;
}

std::optional<TAim> ReadAim(TOrvel& orvel, const std::string& section) {
    const std::string text(TrimBlanks(orvel.ReadString(section, "aim", "")));
    if (text.empty()) {
        return std::nullopt;
    }
    const std::string body = LowerAscii(text);
    if (body != "sun" && body != "moon") {
        orvel.Die("[" + section + "]:aim must be sun or moon, not " + text + "!");
    }
    const TSky* sky = orvel.Sky();
    if (sky == nullptr) {
        orvel.Die("[" + section + "]:aim = " + body +
                  " needs the place and time of the sky: [project]:time, latitude and longitude!");
    }
    const THorizontal place = body == "sun" ? sky->Sun() : sky->Moon();
    orvel.OutStr("  aim = " + body + ": " + DescribePlace(place));
    // Yaw within -180 .. 180, as a turn to the right or the left.
    double yaw = std::fmod(sky->YawOf(place.azimuth_deg), 360);
    yaw = yaw > 180 ? yaw - 360 : yaw < -180 ? yaw + 360 : yaw;
    return TAim{place.altitude_deg, yaw};
}

std::string signtostr(float f, const std::string& pos, const std::string& neg) {
    return f >= 0 ? pos : neg;
}

std::string DegreesText(float angle, TDegreesQuotient quotient) {
    const double degrees = static_cast<double>(std::fabs(angle) * 180.0f) / Pi;
    if (quotient == TDegreesQuotient::Float) {
        return FormatGeneral(static_cast<float>(degrees), 3);
    }
    return FormatGeneral(degrees, 3);
}

TSunPlacement ReadSunPlacement(const TSectionReader& keys, double min_elevation_deg) {
    TOrvel& orvel = keys.orvel;
    const std::string& name = keys.section;
    const auto degrees = [](double value) { return FormatGeneral(value, 3); };
    // `aim = sun` stands in for both angles.
    const std::optional<TAim> aim = ReadAim(orvel, name);
    const std::optional<double> pitch = aim ? aim->pitch_deg : keys.Finite("pitch");
    TSunPlacement sun;
    if (!pitch) {
        orvel.EchoAssumed("  ", name, "pitch", "0 degrees (the sun on the horizon)");
    } else {
        sun.elevation_deg = std::clamp(*pitch, min_elevation_deg, 90.0);
        if (sun.elevation_deg != *pitch) {
            orvel.OutStr("  pitch = " + degrees(*pitch) + " degrees is out of " +
                         degrees(min_elevation_deg) + " .. 90, clamped to " +
                         degrees(sun.elevation_deg) + " degrees");
        } else {
            orvel.OutStr("  pitch = " + degrees(*pitch) + " degrees");
        }
    }
    const std::optional<double> yaw = aim ? aim->yaw_deg : keys.Finite("yaw");
    if (!yaw) {
        orvel.EchoAssumed("  ", name, "yaw", "0 degrees (the sun straight ahead)");
    } else {
        sun.yaw_deg = *yaw;
        orvel.OutStr("  yaw = " + degrees(std::fabs(*yaw)) + " degrees " +
                     (*yaw >= 0 ? "rightwise" : "leftwise"));
    }
    const double elevation_rad = sun.elevation_deg * Pi / 180;
    const double yaw_rad = sun.yaw_deg * Pi / 180;
    sun.x = std::cos(elevation_rad) * std::sin(yaw_rad);
    sun.y = std::sin(elevation_rad);
    sun.z = -(std::cos(elevation_rad) * std::cos(yaw_rad));
    std::string where = "straight ahead";
    if (sun.yaw_deg != 0) {
        where = degrees(std::fabs(sun.yaw_deg)) + " degrees to the " +
                (sun.yaw_deg > 0 ? "right" : "left");
    }
    orvel.OutStr("  Sun direction: " + degrees(std::fabs(sun.elevation_deg)) + " degrees " +
                 (sun.elevation_deg >= 0 ? "above" : "below") + " the horizon, " + where + ", " +
                 degrees(90 - sun.elevation_deg) + " degrees from the zenith");
    return sun;
}

}  // namespace orvel
