/*
 * Reads and checks the keys of one section for a TOrvel run, echoing accepted values and ending
 * the run through Die or Refuse on bad text. Number, Whole, Keyword and NumberList go through
 * ReadSetting: when it yields nothing the key is absent, and the caller's fallback comes back
 * unchecked. Finite, Choice, Flag and Count read the raw string instead and treat blank text as
 * absent. Every message starts from Where, so each names "[section]:key".
 */
#include "app/section_reader.h"

#include <charconv>
#include <cmath>

#include "app/orvel.h"
#include "text/message_value.h"
#include "text/number_format.h"
#include "text/text.h"

namespace orvel {

namespace {

// Range ends and list entries are shown with six significant digits.
std::string Shown(double value) {
    return FormatGeneral(value, 6);
}

}  // namespace

// Each piece between commas is trimmed and must parse as a finite number. So "1, 2 ,3" gives {1,
// 2, 3}, while a piece parsing as infinity ends the run.
std::vector<double> ParseFiniteNumbers(const TOrvel& orvel, std::string_view text,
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
        // Parsing resumes after the comma; the loop ends only at a piece with no comma after it,
        // so a trailing comma leaves an empty last piece that must itself parse.
        start = comma + 1;
    }
    return numbers;
}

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
    // The two-blank indent matches the echo line below.
    const std::optional<std::string> text = orvel.ReadSetting("  ", section, key, assumed);
    if (!text) {
        return fallback;
    }
    double value = 0;
    if (!ParseFloatText(*text, value) || !std::isfinite(value)) {
        Refuse(key, *text, "is not a finite number");
    }
    // Bounds are inclusive: with range {0, 10}, 10 passes and 10.00001 fails, and the message
    // quotes the text as written.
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
    // Blank text counts as absent.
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
    // from_chars must consume the whole text and never takes a sign for an unsigned type, so "12a"
    // and "-1" fail, as does a value beyond 2^64 - 1 (result_out_of_range).
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || ptr != end || value > max) {
        Refuse(key, *text, "is not a whole number from 0 to " + std::to_string(max));
    }
    orvel.OutStr("  " + std::string(key) + " = " + std::to_string(value));
    return value;
}

std::size_t TSectionReader::Keyword(std::string_view key,
                                    const std::vector<std::string_view>& choices,
                                    std::size_t fallback, std::string_view assumed) const {
    const std::optional<std::string> text = orvel.ReadSetting("  ", section, key, assumed);
    if (!text) {
        return fallback;
    }
    // The text is lowercased before comparing, so only lowercase choices can ever match; "Linear"
    // matches "linear".
    const std::string word = LowerAscii(*text);
    std::string names;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (word == choices[i]) {
            orvel.OutStr("  " + std::string(key) + " = " + word);
            return i;
        }
        // The names are gathered as the loop passes them, so the complaint lists every choice only
        // when none matched.
        names += (i == 0 ? "" : ", ") + std::string(choices[i]);
    }
    // Refuse does not return, so no value is needed after the loop.
    Refuse(key, *text, "is not one of " + names);
}

std::vector<double> TSectionReader::NumberList(std::string_view key, std::size_t count,
                                               const std::vector<double>& fallback,
                                               std::string_view assumed, TKeyRange range) const {
    const std::optional<std::string> text = orvel.ReadSetting("  ", section, key, assumed);
    if (!text) {
        return fallback;
    }
    const std::vector<double> numbers = ParseFiniteNumbers(orvel, *text, Where(key));
    // Every piece is parsed first, so a bad piece is reported before a wrong count.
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
    // The echo shows the parsed numbers in six digits, joined by ", ", not the text as written.
    std::string echo;
    for (const double n : numbers) {
        echo += (echo.empty() ? "" : ", ") + Shown(n);
    }
    orvel.OutStr("  " + std::string(key) + " = " + echo);
    return numbers;
}

std::optional<std::size_t> TSectionReader::Choice(
    std::string_view key, std::string_view text,
    const std::vector<std::string_view>& choices) const {
    // The text is trimmed and lowercased, and blank means absent.
    const std::string word = LowerAscii(TrimBlanks(text));
    if (word.empty()) {
        return std::nullopt;
    }
    std::string names;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (word == choices[i]) {
            return i;
        }
        // Names here are separated by blanks, unlike the comma list of Keyword.
        names += (i == 0 ? "" : " ") + std::string(choices[i]);
    }
    orvel.Die(Where(key) + " has invalid value " + MessageValue(word) + "! Valid values are " +
              names);
}

std::optional<std::size_t> TSectionReader::Choice(
    std::string_view key, const std::vector<std::string_view>& choices) const {
    return Choice(key, orvel.ReadString(section, key, ""), choices);
}

std::optional<bool> TSectionReader::Flag(std::string_view key) const {
    // Blank text counts as absent; any other text is left to ReadBool.
    if (TrimBlanks(orvel.ReadString(section, key, "")).empty()) {
        return std::nullopt;
    }
    const bool value = orvel.ReadBool(section, key, false);
    orvel.OutStr("  " + Where(key) + " is " + (value ? "true." : "false."));
    return value;
}

std::optional<std::int32_t> TSectionReader::Count(std::string_view key, std::int32_t max) const {
    const std::string text(TrimBlanks(orvel.ReadString(section, key, "")));
    if (text.empty()) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    // 0 and negative values are refused along with values above `max`.
    if (!ParseIntegerText(text, value) || value < 1 || value > max) {
        orvel.Die(Where(key) + " must be a whole number from 1 to " + std::to_string(max) + "!");
    }
    return value;
}

}  // namespace orvel
