// The keys several layers share (the sky scale, the seed) and the colour ramps of the procedural
// layers, read through the section reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/section_reader.h"
#include "math/color.h"

namespace orvel {

// The `scale` of the physical sky layers: linear sRGB per kcd/m^2 of luminance, 0 or more.
// Absent, 0.025: with the sun 30 degrees high the brightest direction of a clear sky (turbidity
// 2.5 to 5) is the sun's own, where this gives 0.84 to 0.95, so an 8-bit output keeps the whole
// sky unclipped, and a clear sky's zenith (about 5 kcd/m^2) gets a luminance near 0.13.
double ReadSkyScale(const TSectionReader& keys);

// The "seed" key of the procedural layers: a whole number from 0 to 4294967295; absent, 0.
std::uint64_t ReadSeedKey(const TSectionReader& keys, std::string_view assumed);

// One stop of a colour ramp: the colour at `position` (0 .. 1).
struct TRampStop {
    double position = 0;
    TColorFPRec color;
};

// "position: r, g, b[, a]; position: ...": at least two stops, positions within 0 .. 1 and never
// decreasing (two stops at one position make a sharp step). Absent, `fallback`.
std::vector<TRampStop> ReadRampKey(const TSectionReader& keys, std::string_view key,
                                   const std::vector<TRampStop>& fallback,
                                   std::string_view assumed);

// The ramp's colour at t: the first stop's colour below it, the last's above, linear between.
TColorFPRec RampColor(const std::vector<TRampStop>& ramp, double t);

}  // namespace orvel
