// Pure helpers for the definition's settings: paths, image format names, name lists and the
// antialias report line. They know nothing of the project, so every subsystem and the tests use
// them without the application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

using TStringArray = std::vector<std::string>;

// Empty, or starting with ".".
bool IsRelativePath(std::string_view path);

// Everything up to and including the last "/", "\" or ":"; empty when there is none.
std::string ExtractFileDir(std::string_view path);

// A directory setting of the project or of an output: empty stands for the definition file's
// folder, a value starting with "." is put behind that folder, any other value is used as
// written; the result ends with a path delimiter unless it is empty (the current directory).
std::string ResolveDirectorySetting(std::string_view value, std::string_view definition_file);

// An image format setting as a file extension: the text after the first "." if there is one,
// lower-cased and trimmed (png, .PNG and image.png all give png); empty when none is given.
std::string ImageFormatSetting(std::string_view value);

// The report line of an antialias setting.
std::string AntialiasLine(std::int32_t n);

// How layer lists and mode values are cut into names: at ",", each piece trimmed of blanks,
// empty pieces dropped; lower-cased unless NoLowerCase.
TStringArray Explode(std::string_view s, bool NoLowerCase);
// The same, stopping once `limit` pieces are found: the rest of the text is not split.
TStringArray Explode(std::string_view s, bool NoLowerCase, std::size_t limit);

}  // namespace orvel
