// The section reader: how layers and outputs read, echo and check their keys, so that every key is
// one call and every message about a key has one wording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

class TOrvel;

// The closed range a number key accepts.
struct TKeyRange {
    double min, max;
};

// Reads the keys of one section so that each key is one call and every message about a key has
// one wording per family. Layer keys echo "  key = value" when present and the "is not specified,
// assuming" line when absent, and end the run with "[section]:key = <value as written> ..." when
// the text is not what the key takes. Output keys keep the older shape their sections have always
// had: "  [section]:key is value." when given, "[section]:key has invalid value ...! Valid values
// are ..." for a word outside the list. Values are quoted as written (a rounded 10.00001 would
// read as an allowed 10), at most 80 characters of them.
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

    // Output keys.
    // One of `choices` for `text` (blanks trimmed, letter case ignored), or nothing when it is
    // empty; any other word ends the run: "[section]:key has invalid value <word>! Valid values
    // are <choices separated by blanks>". Not echoed: each key says what the choice means.
    std::optional<std::size_t> Choice(std::string_view key, std::string_view text,
                                      const std::vector<std::string_view>& choices) const;
    // The same for the section's own text of `key`.
    std::optional<std::size_t> Choice(std::string_view key,
                                      const std::vector<std::string_view>& choices) const;
    // A boolean, or nothing when the key is absent; when present echoed as
    // "  [section]:key is true." or "... false.".
    std::optional<bool> Flag(std::string_view key) const;
    // A whole number from 1 to `max`, or nothing when the key is absent; anything else ends the
    // run:
    // "[section]:key must be a whole number from 1 to <max>!". Not echoed.
    std::optional<std::int32_t> Count(std::string_view key, std::int32_t max) const;

    // "[section]:key", the head of every message about the key.
    std::string Where(std::string_view key) const;
    // Ends the run: "[section]:key = <text> <complaint>!".
    [[noreturn]] void Refuse(std::string_view key, std::string_view text,
                             std::string_view complaint) const;

    TOrvel& orvel;
    const std::string section;
};

// The comma-separated pieces of `text` as finite numbers; a piece that is not one ends the run,
// naming `what` (the "[section]:key" of the value).
std::vector<double> ParseFiniteNumbers(const TOrvel& orvel, std::string_view text,
                                       const std::string& what);

}  // namespace orvel
