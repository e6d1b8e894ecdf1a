// A value from the definition as an error message quotes it: as written, but at most 80
// characters, so that a runaway value (a whole file pasted into one key) does not flood the
// report; a longer one is cut and marked with "...".
#pragma once

#include <string>
#include <string_view>

namespace orvel {

inline constexpr std::size_t MaxQuotedValue = 80;

inline std::string MessageValue(std::string_view text) {
    if (text.size() <= MaxQuotedValue) {
        return std::string(text);
    }
    return std::string(text.substr(0, MaxQuotedValue)) + "...";
}

}  // namespace orvel
