// Command-line overrides: `-D section.key=value` sets one key of the definition before anything
// reads it, as if the file held that line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

class TIniFile;

struct TOverride {
    std::string section, key, value;
};

// "section.key=value" cut at the first "." and the first "=" after it; nothing when either is
// missing or the section or key is empty. The value is trimmed of blanks and may be empty.
std::optional<TOverride> ParseOverride(std::string_view text);

// Sets every override in order (a later one of the same key wins) and returns the report line
// of each: "[section]:key = value (from the command line)".
std::vector<std::string> ApplyOverrides(TIniFile& definition,
                                        const std::vector<TOverride>& overrides);

}  // namespace orvel
