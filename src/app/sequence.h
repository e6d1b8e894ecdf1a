// Frame sequences: a definition with [project]:frames = N renders N times, and any number,
// colour or time written "from .. to" takes, in frame k, the value k / (N - 1) of the way from
// `from` to `to`. The values are worked out on the definition's text before anything reads it,
// so every layer and output sees a plain value, exactly as if the frame's value were written in
// the file; nothing downstream knows about sequences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

class TIniFile;

// The most frames one definition may ask for.
inline constexpr std::int32_t MaxFrames = 100000;

// A point in time written in ISO 8601 as the definition writes it: date, time of day (minutes,
// optional seconds and fraction), and an optional "Z" or +hh:mm / -hh:mm offset.
struct TIsoTime {
    // Milliseconds since 1970-01-01T00:00 in the written offset's clock (UTC when it has one).
    std::int64_t utc_ms = 0;
    bool has_offset = false;
    bool zulu = false;                // written with "Z"
    std::int32_t offset_minutes = 0;  // east of UTC
};
std::optional<TIsoTime> ParseIsoTime(std::string_view text);
// In `like`'s offset (and "Z" or numeric form): seconds always, the fraction only when there is
// one.
std::string FormatIsoTime(std::int64_t utc_ms, const TIsoTime& like);

// The value of "from .. to" at t (0 gives from, 1 gives to, exactly), or nothing when `value` is
// not a range of two numbers, two colours of as many channels, or two times.
std::optional<std::string> InterpolateRange(std::string_view value, double t);

// The shortest text that reads back as exactly `value`.
std::string ShortestNumberText(double value);

// The frame count [project]:frames asks for (0 when the key is absent); a definition error for
// anything but a whole number from 1 to MaxFrames.
std::int32_t ReadFrameCount(const TIniFile& definition);

// Replaces every range of `definition` with its value in frame `frame` (0-based) of `frames`.
// With frames == 0 (no sequence) a range is a definition error that names the key.
void ResolveFrame(TIniFile& definition, std::int32_t frame, std::int32_t frames);

// "_0007": what a frame adds to every output's file name, zero-padded to the width of
// frames - 1 and at least 4 digits.
std::string FrameSuffix(std::int32_t frame, std::int32_t frames);

}  // namespace orvel
