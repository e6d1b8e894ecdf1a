// The section reader: how layers read, echo and range-check their keys, and the colour ramps of
// the procedural layers.
#pragma once

#include <cstdint>
#include <optional>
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

// Reads the keys of one section the way every layer echoes and checks them, so that each key is
// one call and every message has one wording: "  key = value" when present, the "is not
// specified, assuming" line when absent, and "[section]:key = <value as written> ..." ending the
// run when the text is not what the key takes. Values are quoted as written (a rounded 10.00001
// would read as an allowed 10), at most 80 characters of them.
class TSectionReader {
public:
    TSectionReader(TOrvel& orvel, std::string section);

    // A finite number within `range`; absent, `fallback`. The echo shows `digits` significant
    // digits followed by `unit` (" m", " degrees", or empty).
    double Number(std::string_view key, double fallback, std::string_view assumed, TKeyRange range,
                  std::string_view unit = "", int digits = 6) const;
    // A finite number, or nothing when the key is absent; neither echoed nor range-checked, for
    // keys whose echo or limits depend on other keys.
    std::optional<double> Finite(std::string_view key) const;
    // A whole number from 0 to `max`; absent, `fallback`.
    std::uint64_t Whole(std::string_view key, std::uint64_t fallback, std::string_view assumed,
                        std::uint64_t max) const;
    // One of `choices` (letter case ignored); absent, the index of `fallback` in `choices`.
    std::size_t Keyword(std::string_view key, const std::vector<std::string_view>& choices,
                        std::size_t fallback, std::string_view assumed) const;
    // `count` finite numbers within `range`, separated by commas; absent, `fallback` (of size
    // count).
    std::vector<double> NumberList(std::string_view key, std::size_t count,
                                   const std::vector<double>& fallback, std::string_view assumed,
                                   TKeyRange range) const;

    // "[section]:key", the head of every message about the key.
    std::string Where(std::string_view key) const;
    // Ends the run: "[section]:key = <text> <complaint>!".
    [[noreturn]] void Refuse(std::string_view key, std::string_view text,
                             std::string_view complaint) const;

    TOrvel& orvel;
    const std::string section;
};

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
