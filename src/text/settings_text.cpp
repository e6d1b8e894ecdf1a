// The pure helpers of the definition's settings; see settings_text.h.
#include "text/settings_text.h"

#include <cstdint>

#include "text/text.h"

namespace orvel {

namespace {

constexpr char PathDelimiter = '/';

// Either slash counts as already ending a path, so "out\" gets no second delimiter; any delimiter
// this file adds is always "/".
bool EndsWithDelimiter(std::string_view s) {
    return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

}  // namespace

bool IsRelativePath(std::string_view path) {
    return path.empty() || path[0] == '.';
}

std::string ExtractFileDir(std::string_view path) {
    // ":" is included so that a drive prefix such as "C:" counts as a folder.
    const std::size_t pos = path.find_last_of("/\\:");
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string ResolveDirectorySetting(std::string_view value, std::string_view definition_file) {
    std::string path;
    if (value.empty()) {
        path = ExtractFileDir(definition_file);
    } else if (IsRelativePath(value)) {
        std::string dir = ExtractFileDir(definition_file);
        if (!dir.empty() && !EndsWithDelimiter(dir)) {
            dir.push_back(PathDelimiter);
        }
        path = dir + std::string(value);
    } else {
        path = std::string(value);
    }
    // An empty path stays empty, so an empty value beside a folderless definition file stands for
    // the current directory.
    if (!path.empty() && !EndsWithDelimiter(path)) {
        path.push_back(PathDelimiter);
    }
    return path;
}

std::string ImageFormatSetting(std::string_view value) {
    if (const std::size_t dot = value.find('.'); dot != std::string_view::npos) {
        value = value.substr(dot + 1);
    }
    return std::string(TrimBlanks(LowerAscii(value)));
}

std::string AntialiasLine(std::int32_t n) {
    // Zero and negative counts also report no antialiasing.
    if (n < 2) {
        return "No antialiasing";
    }
    return "Antialiasing " + std::to_string(n) + " x " + std::to_string(n) + " samples per pixel";
}

TStringArray Explode(std::string_view s, bool NoLowerCase) {
    return Explode(s, NoLowerCase, SIZE_MAX);
}

TStringArray Explode(std::string_view s, bool NoLowerCase, std::size_t limit) {
    TStringArray result;
    if (s.empty()) {
        return result;
    }
    const std::string text = NoLowerCase ? std::string(s) : LowerAscii(s);
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece = TrimBlanks(std::string_view(text).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty()) {
            result.emplace_back(piece);
        }
        // The limit is checked only after a non-empty piece is kept, so empty pieces do not count.
        // Limit 2 on "a,,b,c" gives {"a", "b"}, and "c" is never looked at.
        if (comma == std::string::npos || result.size() >= limit) {
            break;
        }
        start = comma + 1;
    }
    return result;
}

}  // namespace orvel
