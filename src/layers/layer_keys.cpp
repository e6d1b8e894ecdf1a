#include "layers/layer_keys.h"

#include <charconv>
#include <cmath>

#include "app/orvel.h"
#include "layers/abstract_layer.h"
#include "text/message_value.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

std::string Shown(double value) {
    return FormatGeneral(value, 6);
}

// The comma-separated pieces of `text` as finite numbers, or a definition error naming `what`.
std::vector<double> ParseNumbers(const TOrvel& orvel, std::string_view text,
                                 const std::string& what) {
    std::vector<double> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece = TrimBlanks(text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        double value = 0;
        if (!ParseFloatText(piece, value) || !std::isfinite(value)) {
            orvel.Die(what + ": \"" + MessageValue(piece) + "\" is not a finite number!");
        }
        numbers.push_back(value);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return numbers;
}

}  // namespace

TSectionReader::TSectionReader(TOrvel& orvel_, std::string section_)
    : orvel(orvel_), section(std::move(section_)) {}

std::string TSectionReader::Where(std::string_view key) const {
    return "[" + section + "]:" + std::string(key);
}

void TSectionReader::Refuse(std::string_view key, std::string_view text,
                            std::string_view complaint) const {
    orvel.Die(Where(key) + " = " + MessageValue(text) + " " + std::string(complaint) + "!");
}

double TSectionReader::Number(std::string_view key, double fallback, std::string_view assumed,
                              TKeyRange range, std::string_view unit, int digits) const {
    const std::optional<std::string> text = orvel.ReadSetting("  ", section, key, assumed);
    if (!text) {
        return fallback;
    }
    double value = 0;
    if (!ParseFloatText(*text, value) || !std::isfinite(value)) {
        Refuse(key, *text, "is not a finite number");
    }
    if (value < range.min || value > range.max) {
        Refuse(key, *text,
               "is out of range: it must lie between " + Shown(range.min) + " and " +
                   Shown(range.max));
    }
    orvel.OutStr("  " + std::string(key) + " = " + FormatGeneral(value, digits) +
                 std::string(unit));
    return value;
}

std::optional<double> TSectionReader::Finite(std::string_view key) const {
    const std::string text(TrimBlanks(orvel.ReadString(section, key, "")));
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    if (!ParseFloatText(text, value) || !std::isfinite(value)) {
        Refuse(key, text, "is not a finite number");
    }
    return value;
}

std::uint64_t TSectionReader::Whole(std::string_view key, std::uint64_t fallback,
                                    std::string_view assumed, std::uint64_t max) const {
    const std::optional<std::string> text = orvel.ReadSetting("  ", section, key, assumed);
    if (!text) {
        return fallback;
    }
    std::uint64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || ptr != end || value > max) {
        Refuse(key, *text, "is not a whole number from 0 to " + std::to_string(max));
    }
    orvel.OutStr("  " + std::string(key) + " = " + std::to_string(value));
    return value;
}

double ReadSkyScale(const TSectionReader& keys) {
    const std::optional<double> scale = keys.Finite("scale");
    if (!scale) {
        keys.orvel.EchoAssumed("  ", keys.section, "scale",
                               "0.025 (a clear sky with the sun 30 degrees high stays below 1)");
        return 0.025;
    }
    if (*scale < 0) {
        keys.Refuse("scale", TrimBlanks(keys.orvel.ReadString(keys.section, "scale", "")),
                    "must not be negative");
    }
    keys.orvel.OutStr("  scale = " + FormatGeneral(*scale, 4));
    return *scale;
}

std::uint64_t ReadSeedKey(const TSectionReader& keys, std::string_view assumed) {
    return keys.Whole("seed", 0, assumed, 4294967295ULL);
}

std::size_t TSectionReader::Keyword(std::string_view key,
                                    const std::vector<std::string_view>& choices,
                                    std::size_t fallback, std::string_view assumed) const {
    const std::optional<std::string> text = orvel.ReadSetting("  ", section, key, assumed);
    if (!text) {
        return fallback;
    }
    const std::string word = LowerAscii(*text);
    std::string names;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (word == choices[i]) {
            orvel.OutStr("  " + std::string(key) + " = " + word);
            return i;
        }
        names += (i == 0 ? "" : ", ") + std::string(choices[i]);
    }
    Refuse(key, *text, "is not one of " + names);
}

std::vector<double> TSectionReader::NumberList(std::string_view key, std::size_t count,
                                               const std::vector<double>& fallback,
                                               std::string_view assumed, TKeyRange range) const {
    const std::optional<std::string> text = orvel.ReadSetting("  ", section, key, assumed);
    if (!text) {
        return fallback;
    }
    const std::vector<double> numbers = ParseNumbers(orvel, *text, Where(key));
    if (numbers.size() != count) {
        Refuse(key, *text, "must hold " + std::to_string(count) + " numbers separated by commas");
    }
    for (const double n : numbers) {
        if (n < range.min || n > range.max) {
            Refuse(key, *text,
                   "is out of range: every number must lie between " + Shown(range.min) + " and " +
                       Shown(range.max));
        }
    }
    std::string echo;
    for (const double n : numbers) {
        echo += (echo.empty() ? "" : ", ") + Shown(n);
    }
    orvel.OutStr("  " + std::string(key) + " = " + echo);
    return numbers;
}

std::vector<TRampStop> ReadRampKey(const TSectionReader& keys, std::string_view key,
                                   const std::vector<TRampStop>& fallback,
                                   std::string_view assumed) {
    TOrvel& orvel = keys.orvel;
    const std::optional<std::string> text = orvel.ReadSetting("  ", keys.section, key, assumed);
    if (!text) {
        return fallback;
    }
    // Bounded by the text's length: every stop takes at least a colon and five characters.
    std::vector<TRampStop> stops;
    std::string_view rest = *text;
    while (true) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view piece = TrimBlanks(rest.substr(0, semicolon));
        if (!piece.empty()) {
            const std::size_t colon = piece.find(':');
            if (colon == std::string_view::npos) {
                orvel.Die(keys.Where(key) + ": the stop \"" + std::string(piece) +
                          "\" must read position: red, green, blue[, alpha]!");
            }
            TRampStop stop;
            const std::vector<double> position =
                ParseNumbers(orvel, piece.substr(0, colon), keys.Where(key));
            const std::vector<double> channels =
                ParseNumbers(orvel, piece.substr(colon + 1), keys.Where(key));
            if (position.size() != 1 || channels.size() < 3 || channels.size() > 4) {
                orvel.Die(keys.Where(key) + ": the stop \"" + std::string(piece) +
                          "\" must read position: red, green, blue[, alpha]!");
            }
            stop.position = position[0];
            if (stop.position < 0 || stop.position > 1 ||
                (!stops.empty() && stop.position < stops.back().position)) {
                orvel.Die(keys.Where(key) +
                          ": stop positions must lie between 0 and 1 and never decrease!");
            }
            stop.color.R = static_cast<float>(channels[0]);
            stop.color.G = static_cast<float>(channels[1]);
            stop.color.B = static_cast<float>(channels[2]);
            stop.color.A = channels.size() == 4 ? static_cast<float>(channels[3]) : 1.0f;
            stops.push_back(stop);
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        rest = rest.substr(semicolon + 1);
    }
    if (stops.size() < 2) {
        orvel.Die(keys.Where(key) + " needs at least two stops!");
    }
    orvel.OutStr("  " + std::string(key) + ": " + std::to_string(stops.size()) + " stops");
    for (const TRampStop& stop : stops) {
        orvel.OutStr("    at " + Shown(stop.position) + ": " + FormatColorChannels(stop.color));
    }
    return stops;
}

TColorFPRec RampColor(const std::vector<TRampStop>& ramp, double t) {
    if (!(t > ramp.front().position)) {
        return ramp.front().color;
    }
    for (std::size_t i = 1; i < ramp.size(); ++i) {
        if (t <= ramp[i].position) {
            const TRampStop& a = ramp[i - 1];
            const TRampStop& b = ramp[i];
            const double span = b.position - a.position;
            const auto f = static_cast<float>(span > 0 ? (t - a.position) / span : 1.0);
            TColorFPRec c;
            c.R = a.color.R + f * (b.color.R - a.color.R);
            c.G = a.color.G + f * (b.color.G - a.color.G);
            c.B = a.color.B + f * (b.color.B - a.color.B);
            c.A = a.color.A + f * (b.color.A - a.color.A);
            return c;
        }
    }
    return ramp.back().color;
}

}  // namespace orvel
