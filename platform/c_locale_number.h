#pragma once
// Number parsing that ignores the process locale. A Qt application adopts the
// locale of the environment, and under a German one plain strtod("1.5") stops
// at the dot; the settings file always uses ".".
#include <string_view>

namespace HalvaneLauncher::platform {

struct ParsedNumber
{
    bool consumed = false; // at least one character formed a number
    double real = 0.0;     // for ParseCDouble
    long long integer = 0; // for ParseCInteger
};

// strtod in the "C" locale: leading white space, sign, decimal or hexadecimal
// forms, infinity and NaN. Text after the number is ignored.
ParsedNumber ParseCDouble(std::string_view text);

// strtoll in base 10 in the "C" locale; out-of-range values saturate.
ParsedNumber ParseCInteger(std::string_view text);

} // namespace HalvaneLauncher::platform
