// Text helpers below every subsystem: trimming, ASCII case, and the number syntax of the
// definition. They know nothing of the project, so layers and outputs use them without app/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvel {

// Blanks are every byte with a code of 32 or less.
std::string_view TrimBlanks(std::string_view s);
// Letters A to Z folded to a to z; no other byte changes.
std::string LowerAscii(std::string_view s);

// `text` with every control character but the line break (bytes below 32, and 127) written as
// \xNN, so that a message quoting a value shows all of it: a NUL would end it early for
// anything that reads it as a C string, and an escape sequence would act on the terminal.
std::string ShowControlCharacters(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);

// The integer syntax of the definition: optional spaces or tabs and sign, a base prefix ($, 0x,
// x for 16, % for 2, & for 8), digits and nothing after them, within 32 bits.
bool ParseIntegerText(std::string_view text, std::int32_t& value);
// The float syntax of the definition: "." as decimal point, optional exponent, Inf and Nan.
// Neither this nor FormatGeneral depends on a locale the user sets: the program never calls
// setlocale, so the C library's conversions keep "." as the decimal point.
bool ParseFloatText(std::string_view text, double& value);

}  // namespace orvel
