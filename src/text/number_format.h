// The general number format of report lines: a value rounded to max(p, 2) significant digits,
// plain decimal for exponents -5 to max(p, 2) - 1, otherwise mantissa "E" exponent.
#pragma once

#include <string>

namespace orvel {

std::string FormatGeneral(double value, int precision);

// Report lines mostly write 32-bit values: their exact value is written, widened on purpose.
inline std::string FormatGeneral(float value, int precision) {
    return FormatGeneral(static_cast<double>(value), precision);
}

}  // namespace orvel
