/*
 * Formats a double in a general notation with an upper-case E, no trailing zeros and no padding.
 * snprintf does the rounding to the clamped number of significant digits, and the text is then
 * rebuilt from the digit string and the exponent.
 */
#include "app/number_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvel {

std::string FormatGeneral(double value, int precision) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    // Any precision is held to 2..17 significant digits, so 0 or 1 gives 2.
    const int digits = precision < 2 ? 2 : (precision > 17 ? 17 : precision);
    if (value == 0) {
        return "0";
    }
    // %e rounds the binary value correctly to `digits` significant digits, which also settles
    // values that round up to the next power of ten (9.99 at 2 digits is 1.0e+01).
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    std::string text(buffer);
    const std::size_t e_pos = text.find('e');
    const int exponent = std::atoi(text.c_str() + e_pos + 1);
    std::string mantissa = text.substr(0, e_pos);
    const bool negative = mantissa[0] == '-';
    if (negative) {
        mantissa.erase(0, 1);
    }
    std::string significant;  // the digits without the point
    for (char c : mantissa) {
        if (c != '.') {
            significant.push_back(c);
        }
    }
    // Zeros at the end are dropped, so 1500 at 4 digits ("1.500e+03") leaves "15".
    while (significant.size() > 1 && significant.back() == '0') {
        significant.pop_back();
    }
    std::string result;
    // Fixed notation covers exponents from -5 up to digits - 1. For example, 0.000123 at 3 digits
    // has exponent -4 and gives "0.000123". 1.5e7 at 6 digits has exponent 7 and falls to "1.5E7".
    if (exponent >= -5 && exponent < digits) {
        if (exponent < 0) {
            result = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + significant;
        } else {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            // Too few digits for the integer part are padded with zeros, so "15" with exponent 3
            // gives "1500".
            if (significant.size() <= int_len) {
                result = significant + std::string(int_len - significant.size(), '0');
            } else {
                result = significant.substr(0, int_len) + "." + significant.substr(int_len);
            }
        }
    } else {
        result = significant.substr(0, 1);
        if (significant.size() > 1) {
            result += "." + significant.substr(1);
        }
        result += "E" + std::to_string(exponent);
    }
    return negative ? "-" + result : result;
}

}  // namespace orvel
