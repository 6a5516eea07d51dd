// Arbitrary text through the value normaliser of every kind of setting and
// the locale-free number parsers: the canonical text must be a fixed point,
// and the parsers must agree with the C library in the "C" locale.
#include "platform/c_locale_number.h"
#include "settings/settings_schema.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace HalvaneLauncher;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const SettingDescriptor& row : SettingDescriptors()) {
        const std::string once = NormalizeSettingValue(row, text);
        if (NormalizeSettingValue(row, once) != once)
            std::abort();
        if (once.find_first_of("\r\n#") != std::string::npos)
            std::abort(); // would break the line it is written into
    }

    // The fuzzer runs in the "C" locale, so the C library is the reference.
    const platform::ParsedNumber real = platform::ParseCDouble(text);
    const platform::ParsedNumber integer = platform::ParseCInteger(text);
    if (text.find('\0') == std::string::npos) {
        char* end = nullptr;
        const double expected = std::strtod(text.c_str(), &end);
        if (real.consumed != (end != text.c_str()))
            std::abort();
        if (real.consumed && !(real.real == expected || (std::isnan(real.real) && std::isnan(expected))))
            std::abort();
        errno = 0;
        const long long expectedInt = std::strtoll(text.c_str(), &end, 10);
        if (integer.consumed != (end != text.c_str()))
            std::abort();
        if (integer.consumed && integer.integer != expectedInt)
            std::abort();
    }
    (void)ParseSettingFloat(text);
    (void)ParseSettingInt(text);
    return 0;
}
