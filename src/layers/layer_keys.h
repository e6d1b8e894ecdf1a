// Readers of the numeric, keyword and list keys of the procedural layers (noise, clouds, star
// field): each echoes what it read in the layers' usual shape ("  key = value", or the
// "is not specified, assuming" line) and ends the run with a definition error on text that is
// not a number, or a number out of the key's range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "math/color.h"

namespace orvel {

class TOrvel;

// The closed range a number key accepts.
struct TKeyRange {
    double min, max;
};

// A finite number within `range`; absent, `fallback` with the line naming `assumed`. `unit` is
// appended to the echo (" m", " degrees", or empty).
double ReadNumberKey(TOrvel& orvel, const std::string& section, std::string_view key,
                     double fallback, std::string_view assumed, TKeyRange range,
                     std::string_view unit = "");

// A whole number from 0 to 4294967295 (the `seed` key); absent, 0.
std::uint64_t ReadSeedKey(TOrvel& orvel, const std::string& section, std::string_view assumed);

// One of `choices` (letter case ignored); absent, the index of `fallback` in `choices`.
std::size_t ReadKeywordKey(TOrvel& orvel, const std::string& section, std::string_view key,
                           const std::vector<std::string_view>& choices, std::size_t fallback,
                           std::string_view assumed);

// `count` finite numbers within `range`, separated by commas; absent, `fallback` (of size
// count).
std::vector<double> ReadNumberListKey(TOrvel& orvel, const std::string& section,
                                      std::string_view key, std::size_t count,
                                      const std::vector<double>& fallback, std::string_view assumed,
                                      TKeyRange range);

// One stop of a colour ramp: the colour at `position` (0 .. 1).
struct TRampStop {
    double position = 0;
    TColorFPRec color;
};

// "position: r, g, b[, a]; position: ...": at least two stops, positions within 0 .. 1 and never
// decreasing (two stops at one position make a sharp step). Absent, `fallback`.
std::vector<TRampStop> ReadRampKey(TOrvel& orvel, const std::string& section, std::string_view key,
                                   const std::vector<TRampStop>& fallback,
                                   std::string_view assumed);

// The ramp's colour at t: the first stop's colour below it, the last's above, linear between.
TColorFPRec RampColor(const std::vector<TRampStop>& ramp, double t);

}  // namespace orvel
