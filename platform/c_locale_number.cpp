#include "platform/c_locale_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace HalvaneLauncher::platform {

namespace {

// The C locale's white space, as strtod skips it.
bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether an out-of-range number in [begin, end) overflows (rather than
// underflows): the sign of its order of magnitude, from the digits before the
// point, the leading zeros after it and the exponent.
bool Overflows(const char* begin, const char* end, bool hex)
{
    const int digitScale = hex ? 4 : 1; // a hex digit is four binary places
    long long magnitude = 0;
    bool seenNonZero = false;
    bool afterPoint = false;
    const char* p = begin;
    for (; p != end; ++p) {
        const char c = *p;
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        if ((hex && (c == 'p' || c == 'P')) || (!hex && (c == 'e' || c == 'E')))
            break;
        if (!seenNonZero && c == '0') {
            if (afterPoint)
                magnitude -= digitScale;
            continue;
        }
        seenNonZero = true;
        if (!afterPoint)
            magnitude += digitScale;
    }
    if (p != end) {
        const char* digits = p + 1;
        const bool negativeExponent = digits != end && *digits == '-';
        if (digits != end && (*digits == '+' || *digits == '-'))
            ++digits;
        // Far beyond any digit count, yet the sum with one cannot overflow.
        constexpr long long kFar = std::numeric_limits<long long>::max() / 2;
        long long exponent = 0;
        if (std::from_chars(digits, end, exponent).ec == std::errc::result_out_of_range || exponent > kFar)
            exponent = kFar;
        magnitude += negativeExponent ? -exponent : exponent;
    }
    return magnitude > 0;
}

} // namespace

// Parsed with std::from_chars rather than the C runtime: the Windows runtime's
// locale-aware strtod reads neither hexadecimal forms, infinity nor NaN.
ParsedNumber ParseCDouble(std::string_view text)
{
    ParsedNumber result;
    // Text with an embedded NUL ends there, as it would for a C parser.
    text = text.substr(0, text.find('\0'));
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end && IsCSpace(*p))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || *p == '-') // from_chars would take a second sign
        return result;

    bool hex = false;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        const char* digits = p + 2;
        if (digits != end &&
            (IsHexDigit(*digits) || (*digits == '.' && digits + 1 != end && IsHexDigit(digits[1])))) {
            hex = true;
            p = digits;
        } else {
            // "0x" without hex digits is the number 0 followed by text.
            result.consumed = true;
            result.real = negative ? -0.0 : 0.0;
            return result;
        }
    }

    double value = 0.0;
    const std::from_chars_result parsed =
        std::from_chars(p, end, value, hex ? std::chars_format::hex : std::chars_format::general);
    if (parsed.ptr == p)
        return result;
    result.consumed = true;
    if (parsed.ec == std::errc::result_out_of_range)
        value = Overflows(p, parsed.ptr, hex) ? std::numeric_limits<double>::infinity() : 0.0;
    result.real = negative ? -value : value;
    return result;
}

ParsedNumber ParseCInteger(std::string_view text)
{
    ParsedNumber result;
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulated as a negative number, which has room for the minimum.
    constexpr long long kMin = std::numeric_limits<long long>::min();
    long long value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        result.consumed = true;
        const int digit = text[i] - '0';
        if (saturated || value < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (!result.consumed)
        return result;
    if (saturated)
        result.integer = negative ? kMin : std::numeric_limits<long long>::max();
    else if (negative)
        result.integer = value;
    else
        result.integer = value == kMin ? std::numeric_limits<long long>::max() : -value;
    return result;
}

} // namespace HalvaneLauncher::platform
