#pragma once
// Setting and clearing environment variables in tests, on every system. On
// Windows the wide environment is the real one (the product reads it with
// _wgetenv and child processes inherit it), so values go there as UTF-16.
#include <string>

#ifdef _WIN32
#include <stdlib.h>
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace HalvaneLauncher::testing {

#ifdef _WIN32
inline std::wstring WideFromUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}
#endif

// Sets `name` to the UTF-8 text `value`. On Windows an empty value removes
// the variable, which every reader in this program treats the same as empty.
inline void SetEnv(const std::string& name, const std::string& value)
{
#ifdef _WIN32
    // _wputenv copies the text and updates both the C runtime's and the
    // process's environment.
    ::_wputenv((WideFromUtf8(name) + L"=" + WideFromUtf8(value)).c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void UnsetEnv(const std::string& name)
{
#ifdef _WIN32
    ::_wputenv((WideFromUtf8(name) + L"=").c_str());
#else
    ::unsetenv(name.c_str());
#endif
}

} // namespace HalvaneLauncher::testing
