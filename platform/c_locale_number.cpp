#include "platform/c_locale_number.h"

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <locale.h>
#else
#include <locale.h>
#include <stdlib.h>
#endif

namespace HalvaneLauncher::platform {

namespace {

#ifdef _WIN32
_locale_t CLocale()
{
    static const _locale_t loc = _create_locale(LC_ALL, "C");
    return loc;
}
#else
locale_t CLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}
#endif

} // namespace

ParsedNumber ParseCDouble(std::string_view text)
{
    const std::string copy(text); // the C parsers need a terminated string
    const char* begin = copy.c_str();
    char* end = nullptr;
    ParsedNumber result;
#ifdef _WIN32
    result.real = _strtod_l(begin, &end, CLocale());
#else
    result.real = strtod_l(begin, &end, CLocale());
#endif
    result.consumed = end != begin;
    return result;
}

ParsedNumber ParseCInteger(std::string_view text)
{
    const std::string copy(text);
    const char* begin = copy.c_str();
    char* end = nullptr;
    ParsedNumber result;
#ifdef _WIN32
    result.integer = _strtoi64_l(begin, &end, 10, CLocale());
#else
    result.integer = strtoll_l(begin, &end, 10, CLocale());
#endif
    result.consumed = end != begin;
    return result;
}

} // namespace HalvaneLauncher::platform
