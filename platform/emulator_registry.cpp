#include "platform/emulator_registry.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace HalvaneLauncher::platform {

#ifdef _WIN32

std::filesystem::path EmulatorUserConfigPath()
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Dolphin Emulator", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return {};
    std::filesystem::path result;
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegQueryValueExW(key, L"UserConfigPath", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= sizeof(wchar_t)) {
        // The stored string need not be terminated: read into a buffer one longer.
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = bytes;
        if (::RegQueryValueExW(key, L"UserConfigPath", nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                               &size) == ERROR_SUCCESS) {
            text.resize(size / sizeof(wchar_t));
            const std::size_t end = text.find(L'\0');
            if (end != std::wstring::npos)
                text.resize(end);
            result = std::filesystem::path(text);
        }
    }
    ::RegCloseKey(key);
    return result;
}

#else

std::filesystem::path EmulatorUserConfigPath()
{
    return {};
}

#endif

} // namespace HalvaneLauncher::platform
