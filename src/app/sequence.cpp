/*
 * Resolves one frame of a definition: a value written "from .. to" is interpolated at t = frame /
 * (frames - 1) between two numbers, two comma lists of equal length, or two ISO 8601 times, and
 * written back in place. Times are parsed to milliseconds since 1970-01-01 UTC on the proleptic
 * Gregorian calendar, and formatted back in the offset style of the first end. ReadFrameCount
 * reads the frame count, ResolveFrame rewrites the values for one frame, and FrameSuffix names
 * that frame's output. Errors throw EOrvelDie.
 */
#include "app/sequence.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "app/ini_file.h"
#include "app/orvel.h"
#include "math/fpenv.h"
#include "text/text.h"

namespace orvel {

namespace {

constexpr std::int64_t MsPerDay = 86400000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back (the
// era-of-400-years method: exact for every year an int64 of days holds).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // The year is made to start in March, so January and February count as months of the previous
    // year and the leap day falls last.
    y -= m <= 2 ? 1 : 0;
    // This is floor division for negative years: y = -1 gives era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // The day of the March-based year: March 1 gives (153*0+2)/5 = 0, and February 1 (m = 2) gives
    // (153*11+2)/5 = 337.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 counted from 0000-03-01. Tracing 1970-01-01: era 4,
    // yoe 369, doy 306, doe 135080, total 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, std::int64_t& m, std::int64_t& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // This takes the year of the era from the day of the era, removing the leap days of the 4-,
    // 100- and 400-year cycles.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // This converts back to January-based months, moving January and February into the next year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

bool IsLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Exactly `count` digits at text[pos], as a number; false when any is not a digit.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, std::int64_t& value) {
    // The bounds check comes first, so a short text fails without reading past its end.
    if (pos + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

std::string TwoDigits(std::int64_t v) {
    // This is only right for 0 to 99; months, days, hours, minutes, seconds and offset hours all
    // fit.
    return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// A number that is finite: the ends of a numeric range.
bool FiniteNumber(std::string_view text, double& value) {
    return ParseFloatText(text, value) && std::isfinite(value);
}

// Numbers separated by commas, at least two: a colour.
bool NumberList(std::string_view text, std::vector<double>& values) {
    values.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        double v;
        if (!FiniteNumber(
                text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                   : comma - start),
                v)) {
            return false;
        }
        values.push_back(v);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    // A single number is not a list: "5" fails here and is taken as a number instead.
    return values.size() >= 2;
}

// a at t = 0, b at t = 1, both exactly.
double Lerp(double a, double b, double t) {
    return (1 - t) * a + t * b;
}

enum class TRangeKind : std::uint8_t { NotARange, Mismatched, Range };

// Cuts "from .. to" into its ends; NotARange when the value has no ".." with a number, colour
// or time before it.
TRangeKind Split(std::string_view value, std::string_view& from, std::string_view& to) {
    const std::size_t dots = value.find("..");
    if (dots == std::string_view::npos) {
        return TRangeKind::NotARange;
    }
    from = TrimBlanks(value.substr(0, dots));
    to = TrimBlanks(value.substr(dots + 2));
    double number;
    std::vector<double> list;
    // Only the left end decides whether the value is a range; a bad right end is left for Evaluate
    // to refuse.
    if (!FiniteNumber(from, number) && !NumberList(from, list) && !ParseIsoTime(from)) {
        return TRangeKind::NotARange;  // "../pictures/sky.png" and the like
    }
    return TRangeKind::Range;
}

// The value at t, or nothing when the ends are not of one kind.
std::optional<std::string> Evaluate(std::string_view from, std::string_view to, double t) {
    TFpQuiet quiet;  // rounding steps of the interpolation are no fault of the definition
    double a, b;
    if (FiniteNumber(from, a)) {
        if (!FiniteNumber(to, b)) {
            return std::nullopt;
        }
        return ShortestNumberText(Lerp(a, b, t));
    }
    std::vector<double> la, lb;
    if (NumberList(from, la)) {
        if (!NumberList(to, lb) || la.size() != lb.size()) {
            return std::nullopt;
        }
        std::string text;
        for (std::size_t i = 0; i < la.size(); ++i) {
            text += (i == 0 ? "" : ", ") + ShortestNumberText(Lerp(la[i], lb[i], t));
        }
        return text;
    }
    const std::optional<TIsoTime> ta = ParseIsoTime(from);
    const std::optional<TIsoTime> tb = ParseIsoTime(to);
    // Both ends must carry an offset or neither. Different offsets are fine because both ends are
    // in UTC, and the result takes the offset of the first end.
    if (!ta || !tb || ta->has_offset != tb->has_offset) {
        return std::nullopt;
    }
    // The span in ms is scaled and rounded to whole ms: halfway between 00:00:00 and 00:00:01
    // gives 500 ms.
    const auto span = static_cast<double>(tb->utc_ms - ta->utc_ms);
    return FormatIsoTime(ta->utc_ms + std::llround(span * t), *ta);
}

}  // namespace

std::optional<TIsoTime> ParseIsoTime(std::string_view text) {
    text = TrimBlanks(text);
    std::int64_t year, month, day, hour, minute, second = 0;
    // At least "YYYY-MM-DDTHH:MM" (16 characters) is needed, with T, t or a blank as the
    // separator.
    if (!Digits(text, 0, 4, year) || text.size() < 16 || text[4] != '-' ||
        !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !Digits(text, 11, 2, hour) ||
        text[13] != ':' || !Digits(text, 14, 2, minute)) {
        return std::nullopt;
    }
    static constexpr std::int64_t MonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gets 29 days only in leap years, so 2024-02-29 passes and 2023-02-29 is refused.
    if (month < 1 || month > 12 || day < 1 ||
        day > MonthDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0) || hour > 23 ||
        minute > 59) {
        return std::nullopt;
    }
    std::size_t pos = 16;
    std::int64_t fraction_ms = 0;
    if (pos < text.size() && text[pos] == ':') {
        if (!Digits(text, pos + 1, 2, second) || second > 59) {
            return std::nullopt;
        }
        pos += 3;
        if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
            ++pos;
            // Milliseconds, the further digits rounded into them.
            double scale = 100, ms = 0;
            const std::size_t first = pos;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                ms += (text[pos] - '0') * scale;
                scale /= 10;
                ++pos;
            }
            // The fraction needs at least one digit and at most nine.
            if (pos == first || pos - first > 9) {
                return std::nullopt;
            }
            // ".9996" rounds to 1000 ms, which the sum below carries into the next second.
            fraction_ms = std::llround(ms);
        }
    }
    TIsoTime time;
    if (pos < text.size()) {
        const char sign = text[pos];
        std::int64_t oh = 0, om = 0;
        // A Z must be the last character of the text.
        if ((sign == 'Z' || sign == 'z') && pos + 1 == text.size()) {
            time.has_offset = true;
            time.zulu = true;
        } else if ((sign == '+' || sign == '-') && Digits(text, pos + 1, 2, oh) &&
                   ((pos + 3 == text.size()) ||
                    (text.size() == pos + 6 && text[pos + 3] == ':' &&
                     Digits(text, pos + 4, 2, om)) ||
                    (text.size() == pos + 5 && Digits(text, pos + 3, 2, om))) &&
                   oh <= 23 && om <= 59) {
            // Offsets may be written +HH, +HH:MM or +HHMM: "+05:30" gives 330 minutes and "-05:30"
            // gives -330.
            time.has_offset = true;
            time.offset_minutes =
                static_cast<std::int32_t>((sign == '-' ? -1 : 1) * (oh * 60 + om));
        } else {
            return std::nullopt;
        }
    }
    const std::int64_t local_ms = DaysFromCivil(year, month, day) * MsPerDay +
                                  ((hour * 60 + minute) * 60 + second) * 1000 + fraction_ms;
    // Local time minus the offset is UTC: 12:00+02:00 becomes 10:00 UTC.
    time.utc_ms = local_ms - std::int64_t{time.offset_minutes} * 60000;
    return time;
}

std::string FormatIsoTime(std::int64_t utc_ms, const TIsoTime& like) {
    // This converts back to local time at the offset of `like`.
    const std::int64_t local = utc_ms + std::int64_t{like.offset_minutes} * 60000;
    std::int64_t days = local / MsPerDay;
    std::int64_t ms = local % MsPerDay;
    // `%` truncates toward zero, so a time before 1970 leaves a negative remainder, and one day is
    // borrowed: -1 ms becomes day -1 at 86399999 ms.
    if (ms < 0) {
        ms += MsPerDay;
        --days;
    }
    std::int64_t y, m, d;
    CivilFromDays(days, y, m, d);
    std::string text = std::to_string(y);
    // Years below 1000 are padded to four digits: 987 becomes 0987.
    text.insert(0, text.size() < 4 ? 4 - text.size() : 0, '0');
    text += "-" + TwoDigits(m) + "-" + TwoDigits(d) + "T" + TwoDigits(ms / 3600000) + ":" +
            TwoDigits(ms / 60000 % 60) + ":" + TwoDigits(ms / 1000 % 60);
    if (const std::int64_t frac = ms % 1000; frac != 0) {
        // Adding 1000 keeps the leading zeros: 50 ms gives "1050", then "050", then "05" once
        // trailing zeros are trimmed.
        std::string digits = std::to_string(1000 + frac).substr(1);
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text += "." + digits;
    }
    // The result copies the style of `like`: Z, +HH:MM or -HH:MM, or no offset.
    if (like.zulu) {
        text += "Z";
    } else if (like.has_offset) {
        const std::int32_t off = like.offset_minutes;
        text += (off < 0 ? "-" : "+") + TwoDigits(std::abs(off) / 60) + ":" +
                TwoDigits(std::abs(off) % 60);
    }
    return text;
}

std::string ShortestNumberText(double value) {
    char buffer[64];
    // to_chars without a format gives the shortest text that reads back as the same double, such
    // as "0.1".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<std::string> InterpolateRange(std::string_view value, double t) {
    std::string_view from, to;
    if (Split(value, from, to) != TRangeKind::Range) {
        return std::nullopt;
    }
    return Evaluate(from, to, t);
}

std::int32_t ReadFrameCount(const TIniFile& definition) {
    const std::string text(TrimBlanks(definition.ReadString("project", "frames", "")));
    if (text.empty()) {
        return 0;
    }
    std::int32_t frames = 0;
    // Blank text gives 0, meaning no sequence; any other text must be a whole number from 1 to
    // MaxFrames.
    if (!ParseIntegerText(text, frames) || frames < 1 || frames > MaxFrames) {
        throw EOrvelDie("[project]:frames has invalid value " + text +
                        "! Valid values are whole numbers from 1 to " + std::to_string(MaxFrames) +
                        ".");
    }
    return frames;
}

void ResolveFrame(TIniFile& definition, std::int32_t frame, std::int32_t frames) {
    // t runs from 0 at frame 0 to 1 at frame frames - 1: with 5 frames, frame 2 gives 0.5. With
    // one frame or none, t is 0, the first end.
    const double t = frames > 1 ? static_cast<double>(frame) / (frames - 1) : 0.0;
    definition.RewriteValues([&](const std::string& section, const std::string& key,
                                 std::size_t line, std::string& value) {
        // A quoted value is taken as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            // A quoted value such as "1..2" inside quotes is never interpolated.
            return false;
        }
        std::string_view from, to;
        if (Split(value, from, to) != TRangeKind::Range) {
            return false;
        }
        const std::string where =
            "[" + section + "]:" + key + (line > 0 ? " (line " + std::to_string(line) + ")" : "");
        // A range with no frame count ends the run even though t would be 0.
        if (frames == 0) {
            throw EOrvelDie(where + " is a sequence \"" + value +
                            "\", but [project]:frames is not set! Give the number of frames, or "
                            "one value.");
        }
        std::optional<std::string> result = Evaluate(from, to, t);
        if (!result) {
            throw EOrvelDie(where + " has the sequence \"" + value +
                            "\", whose ends are not two numbers, two colours of as many "
                            "channels, or two times with and without offset alike!");
        }
        // The interpolated text replaces the value; numbers use the shortest form, such as "0.5".
        value = std::move(*result);
        return true;
    });
}

std::string FrameSuffix(std::int32_t frame, std::int32_t frames) {
    // The width is at least four digits and grows to the digits of the last frame index: frame 7
    // of 20 gives "_0007", and frame 42 of 12000 gives "_00042".
    const std::string last = std::to_string(frames > 0 ? frames - 1 : 0);
    std::string digits = std::to_string(frame);
    const std::size_t width = std::max<std::size_t>(4, last.size());
    digits.insert(0, width > digits.size() ? width - digits.size() : 0, '0');
    return "_" + digits;
}

}  // namespace orvel
