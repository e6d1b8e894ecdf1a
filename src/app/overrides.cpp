/*
 * Turns command-line `section.key=value` text into overrides and writes them into the definition,
 * returning one report line for each override.
 */
#include "app/overrides.h"

#include "app/ini_file.h"
#include "text/text.h"

namespace orvel {

std::optional<TOverride> ParseOverride(std::string_view text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    // The name is cut at the first "=", and within that name at the first ".". So "a.b.c=1" gives
    // section "a" and key "b.c", while "a=b.c" fails because the name "a" holds no dot.
    const std::string_view name = text.substr(0, eq);
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    TOverride result{std::string(TrimBlanks(name.substr(0, dot))),
                     std::string(TrimBlanks(name.substr(dot + 1))),
                     std::string(TrimBlanks(text.substr(eq + 1)))};
    // A name the file could not hold: empty, read as a comment, or with a control character.
    if (result.section.empty() || result.key.empty() || result.section[0] == ';' ||
        result.key[0] == ';') {
        return std::nullopt;
    }
    // Section and key are joined only so both can be scanned in one pass. The cast keeps bytes
    // above 127 from reading as negative, so only bytes below 32 and 127 are refused.
    for (const char ch : result.section + result.key) {
        if (static_cast<unsigned char>(ch) < 32 || ch == 127) {
            return std::nullopt;
        }
    }
    return result;
}

std::vector<std::string> ApplyOverrides(TIniFile& definition,
                                        const std::vector<TOverride>& overrides) {
    std::vector<std::string> lines;
    for (const TOverride& o : overrides) {
        // Overrides are set in the given order, and each still gets its own report line even when
        // a later one replaces it.
        definition.SetString(o.section, o.key, o.value);
        lines.push_back("[" + o.section + "]:" + o.key + " = " + o.value +
                        " (from the command line)");
    }
    return lines;
}

}  // namespace orvel
