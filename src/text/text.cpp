/*
 * Provides text helpers for the definition reader and the reports: blank trimming, ASCII-only case
 * folding and comparison, showing control bytes, and strict parsers for 32-bit integers and
 * doubles. Each parser returns false on text it does not wholly accept and writes value only on
 * success. ParseFloatText trims with TrimBlanks and matches inf and nan with SameTextAscii.
 */
#include "text/text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "math/fpenv.h"

namespace orvel {

std::string_view TrimBlanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    // Every byte up to 32 counts as a blank, so tabs, newlines and other control bytes are trimmed
    // along with spaces; bytes above 127 never are.
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) {
        ++b;
    }
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) {
        --e;
    }
    return s.substr(b, e - b);
}

std::string ShowControlCharacters(std::string_view text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        // Newline is kept so multi-line text still breaks; a tab, for instance, becomes "\x09" and
        // DEL becomes "\x7F".
        if ((byte < 32 && ch != '\n') || byte == 127) {
            out += "\\x";
            out.push_back(Hex[byte >> 4]);
            out.push_back(Hex[byte & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::string LowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        // Only A to Z change; bytes outside ASCII are copied as they are.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return r;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

bool ParseIntegerText(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    // Only spaces and tabs before the sign are skipped. Any later character that is not a digit of
    // the base, including a trailing blank, makes the parse fail.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    // "$", "0x" and "x" choose hex, "%" binary and "&" octal. A sign or prefix with nothing after
    // it fails at the next check.
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i < text.size() && text[i] == '%') {
        base = 2;
        ++i;
    } else if (i < text.size() && text[i] == '&') {
        base = 8;
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        // Hex letters are read in every base and rejected here, so "12a" fails in decimal.
        if (digit >= base) {
            return false;
        }
        magnitude =
            magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // The check runs after each digit, so the 64-bit magnitude never holds more than 32 bits
        // times one base and cannot wrap.
        if (magnitude > 0xFFFFFFFFull) {
            return false;
        }
    }
    if (base == 10) {
        // Decimal keeps the signed range: "-2147483648" is accepted, but "2147483648" is not.
        if (magnitude > (negative ? 2147483648ull : 2147483647ull)) {
            return false;
        }
        const std::int64_t v =
            negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        value = static_cast<std::int32_t>(v);
        return true;
    }
    // Other bases may use all 32 bits and read as two's complement: $FFFFFFFF is -1.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    // Example: "-$1" gives 0 - 1 = 0xFFFFFFFF, read as -1, the same as "$FFFFFFFF".
    if (negative) {
        bits = 0u - bits;
    }
    value = static_cast<std::int32_t>(bits);
    return true;
}

bool ParseFloatText(std::string_view text, double& value) {
    text = TrimBlanks(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::string_view rest = text.substr(i);
    if (SameTextAscii(rest, "inf")) {
        value = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    // The sign is ignored for nan, so "-nan" also gives a quiet NaN.
    if (SameTextAscii(rest, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // Validate the exact grammar first; from_chars then converts to the nearest double.
    std::size_t j = 0, digits = 0;
    while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9') {
        ++j;
        ++digits;
    }
    if (j < rest.size() && rest[j] == '.') {
        ++j;
        while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9') {
            ++j;
            ++digits;
        }
    }
    // A number needs at least one digit around the point: "5." and ".5" pass, while "." and "e5"
    // fail.
    if (digits == 0) {
        return false;
    }
    if (j < rest.size() && (rest[j] == 'e' || rest[j] == 'E')) {
        ++j;
        if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) {
            ++j;
        }
        std::size_t exp_digits = 0;
        while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9') {
            ++j;
            ++exp_digits;
        }
        if (exp_digits == 0) {
            return false;
        }
    }
    if (j != rest.size()) {
        return false;
    }
    // from_chars does not take "+" in the exponent; drop it.
    std::string clean;
    clean.reserve(rest.size());
    // The leading sign was already cut off and a "+" at the start of rest fails the grammar, so
    // any "+" kept this far belongs to the exponent.
    for (std::size_t k = 0; k < rest.size(); ++k) {
        if (rest[k] == '+' && k > 0) {
            continue;
        }
        clean.push_back(rest[k]);
    }
    double parsed = 0;
    TFpQuiet quiet;  // the conversion's own inexact or overflow steps are not the user's fault
    const auto [ptr, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), parsed);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the double range: overflow reads as infinity, underflow as zero.
        std::size_t e = clean.find_first_of("eE");
        // Example: "1e400" becomes infinity and "1e-400" becomes zero. The sign is applied
        // afterwards, so "-1e400" gives negative infinity.
        const bool tiny = e != std::string::npos && e + 1 < clean.size() && clean[e + 1] == '-';
        parsed = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc() || ptr != clean.data() + clean.size()) {
        return false;
    }
    value = negative ? -parsed : parsed;
    return true;
}

}  // namespace orvel
