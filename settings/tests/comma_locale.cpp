#include "comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tests/support/env.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace HalvaneLauncher::testing {

namespace {

#ifdef _WIN32
constexpr const char* kLocaleName = "German_Germany.1252";
#else
constexpr const char* kLocaleName = "de_DE.UTF-8";
#endif

bool HasDecimalComma()
{
    const std::lconv* conv = std::localeconv();
    return conv && conv->decimal_point && std::string(conv->decimal_point) == ",";
}

bool TrySwitch()
{
    if (!std::setlocale(LC_ALL, kLocaleName))
        return false;
#ifdef _WIN32
    // MinGW's C++ library knows only the "C" locale; the C runtime's is the
    // one the parsers under test would follow.
    return HasDecimalComma();
#endif
    try {
        std::locale::global(std::locale(kLocaleName));
    } catch (const std::runtime_error&) {
        return false;
    }
    return HasDecimalComma();
}

#ifndef _WIN32
std::filesystem::path BuiltLocaleDir()
{
    return std::filesystem::temp_directory_path() / ("halvane-locale-" + std::to_string(::getpid()));
}
#endif

} // namespace

bool EnterCommaLocale(std::string& why)
{
    if (TrySwitch())
        return true;
#ifdef _WIN32
    why = "the C runtime has no German locale";
    return false;
#else
    // The machine lacks the compiled locale: build it privately from the
    // system's locale sources when they are there.
    const std::filesystem::path dir = BuiltLocaleDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir / kLocaleName).string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        why = "no de_DE.UTF-8 locale and localedef could not build one";
        return false;
    }
    SetEnv("LOCPATH", dir.string());
    if (!TrySwitch()) {
        why = "de_DE.UTF-8 built but cannot be selected";
        return false;
    }
    return true;
#endif
}

void LeaveCommaLocale()
{
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
#ifndef _WIN32
    std::error_code ec;
    std::filesystem::remove_all(BuiltLocaleDir(), ec);
#endif
}

} // namespace HalvaneLauncher::testing

// glibc keeps the LOCPATH list that setlocale builds for a privately built
// locale; LeakSanitizer (sanitizer builds only) would report it as ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:__argz_add_sep\n";
}
