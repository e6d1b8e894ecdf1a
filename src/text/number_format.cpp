/*
 * Formats a double for report lines with a chosen count of significant digits, rounding by hand
 * instead of relying on printf's rounding. It prints far more digits than any double has and
 * collects them without sign and point. It then rounds half away from zero with carry, strips
 * trailing zeros, and chooses plain decimal or mantissa "E" exponent by the decimal exponent.
 */
#include "text/number_format.h"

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
    // Precision is clamped to 2..17, and zero of either sign returns "0" before any digits are
    // needed.
    const int digits = precision < 2 ? 2 : (precision > 17 ? 17 : precision);
    if (value == 0) {
        return "0";
    }
    // The exact decimal expansion of the double (at most 767 significant digits), rounded by
    // hand: a value exactly halfway between two results is rounded away from zero, as a person
    // rounds (0.125 at two digits is 0.13).
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%.800e", value);
    const std::string text(buffer);
    const std::size_t e_pos = text.find('e');
    int exponent = std::atoi(text.c_str() + e_pos + 1);
    const bool negative = text[0] == '-';
    std::string all;  // every significant digit, without sign and point
    for (std::size_t i = negative ? 1 : 0; i < e_pos; ++i) {
        if (text[i] != '.') {
            all.push_back(text[i]);
        }
    }
    std::string significant = all.substr(0, static_cast<std::size_t>(digits));
    // Only the first dropped digit decides: 5 or more rounds the kept digits up, so an exact half
    // such as 0.125 at two digits goes away from zero.
    if (all[static_cast<std::size_t>(digits)] >= '5') {
        int i = digits - 1;
        while (i >= 0 && significant[static_cast<std::size_t>(i)] == '9') {
            significant[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        // A carry out of every digit becomes "10" with the exponent raised by one. For example,
        // 9.99 at two digits turns "99" into "00", then "10" with exponent 1; stripping gives "1",
        // and the plain branch pads it back to "10".
        if (i < 0) {
            significant.insert(significant.begin(), '1');
            significant.pop_back();
            ++exponent;
        } else {
            ++significant[static_cast<std::size_t>(i)];
        }
    }
    while (significant.size() > 1 && significant.back() == '0') {
        significant.pop_back();
    }
    std::string result;
    // Example: 1234567 at precision 3 keeps "123" with exponent 6 ≥ 3, so it prints "1.23E6";
    // 0.000123 has exponent -4 and prints as "0.000123".
    if (exponent >= -5 && exponent < digits) {
        if (exponent < 0) {
            result = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + significant;
        } else {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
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
