// The orientation keys of a layer: roll, pitch and yaw in degrees, and for layers that hold a
// picture the pixel shifts y_shift and x_shift that stand in for an absent pitch or yaw. One
// reader and one degrees formatter serve every layer that reports angles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "math/vector.h"

namespace orvel {

class TOrvel;

// The angles (radians) a layer was turned by, as read: zero for a key that is absent or 0.
struct TOrientation {
    float roll = 0, pitch = 0, yaw = 0;
};

// The picture whose rows (y_shift) and columns (x_shift) a shift counts.
struct TShiftGrid {
    std::int32_t width = 0, height = 0;
};

// How the quotient |angle| x 180 / pi is rounded before it is written. Bitmap layers and sprites
// write it as the double it is; the gradient's lines have always rounded it to a 32-bit float
// first, which can move the third digit, so it keeps doing so.
enum class TDegreesQuotient : std::uint8_t { Double = 0, Float = 1 };

// Reads roll, then pitch, then yaw from `section`, writes each non-zero angle's report line and
// multiplies its rotation into `matrix` (matrix := matrix x Rotate(angle, axis)); the factor
// multiplied in last acts first, so a direction is turned by yaw, then pitch, then roll. With a
// `grid`, an absent or zero pitch is taken from y_shift (pi / (height - 1) per row) and an absent
// or zero yaw from x_shift (pi / width per column), each reported as such; without one the
// shift keys are not read. `quotient` is the one the layer's degrees are written with.
// A value that is NaN or infinite, or an angle beyond a hundred turns, ends the run; a value that
// is no number at all counts as 0, or ends the run too when `numbers_only`.
TOrientation ReadOrientation(TOrvel& orvel, const std::string& section, TMatrix4f& matrix,
                             const TShiftGrid* grid, TDegreesQuotient quotient,
                             bool numbers_only = false);

// Where `aim` turns a layer: its pitch and yaw in degrees.
struct TAim {
    double pitch_deg = 0, yaw_deg = 0;
};

// [section]:aim = sun or moon: the pitch and yaw of the body's apparent topocentric place in the
// sky of the place and time [project] names (refraction included), reported as
// "  aim = sun: 23.41 degrees above the horizon, azimuth 231.20 degrees (south-west)". Nothing,
// and no line, when the key is absent. Every layer that reads pitch and yaw reads this first and
// takes its angles in their place.
std::optional<TAim> ReadAim(TOrvel& orvel, const std::string& section);

class TSectionReader;

// Where the sun of a physical sky layer stands: its elevation above the horizon and its yaw
// (degrees, to the right for positive yaw), and the unit direction a viewer who turns by the yaw
// and then looks up by the elevation looks along (a gradient's axis with the same pitch and yaw).
struct TSunPlacement {
    double elevation_deg = 0, yaw_deg = 0;
    double x = 0, y = 0, z = -1;
};

// The sun of a physical sky layer from `aim`, or from pitch (clamped to min_elevation_deg .. 90,
// with a line saying so) and yaw; writes the pitch, yaw and "Sun direction" report lines.
TSunPlacement ReadSunPlacement(const TSectionReader& keys, double min_elevation_deg);

// Which way a report line says an angle turns: `pos` for zero and above, `neg` below.
std::string signtostr(float f, const std::string& pos, const std::string& neg);

// An angle (radians) as report lines write it: its magnitude in degrees to three significant
// digits, |angle| x 180 as a 32-bit product and the division by pi in double.
std::string DegreesText(float angle, TDegreesQuotient quotient = TDegreesQuotient::Double);

}  // namespace orvel
