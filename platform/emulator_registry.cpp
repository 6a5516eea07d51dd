#include "platform/emulator_registry.h"

#include "platform/app_folders.h"
#include "platform/environment.h"
#include "platform/path_text.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace HalvaneLauncher::platform {

#ifdef _WIN32

std::filesystem::path UserRegistryText(std::u16string_view subKey, std::u16string_view valueName,
                                       std::size_t maxUnits)
{
    const std::wstring key16(subKey.begin(), subKey.end());
    const std::wstring value16(valueName.begin(), valueName.end());
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key16.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    // One unit more than we let the value fill, so the text always ends in a zero.
    std::wstring text(maxUnits + 1, L'\0');
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(maxUnits * sizeof(wchar_t));
    const LONG read =
        ::RegQueryValueExW(key, value16.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    ::RegCloseKey(key);
    // Only text values name a folder; a number or binary value read as text would be garbage.
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    text.resize(text.find(L'\0'));
    if (text.empty())
        return {};
    if (type == REG_EXPAND_SZ) {
        const DWORD needed = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        if (needed == 0)
            return {};
        std::wstring expanded(needed, L'\0');
        if (::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed) == 0)
            return {};
        expanded.resize(expanded.find(L'\0'));
        text = std::move(expanded);
    }
    return std::filesystem::path(text);
}

#else

std::filesystem::path UserRegistryText(std::u16string_view, std::u16string_view, std::size_t)
{
    return {};
}

#endif

std::filesystem::path EmulatorUserConfigPath()
{
    // 259 units with the terminator: the emulator's own limit for the value.
    return UserRegistryText(u"Software\\Dolphin Emulator", u"UserConfigPath", 259);
}

EmulatorFolderFacts SystemEmulatorFolderFacts()
{
    EmulatorFolderFacts facts;
    facts.registryFolder = EmulatorUserConfigPath();
    facts.documents = DocumentsFolder();
#ifndef _WIN32
    facts.xdgDataHome = PathFromUtf8(EnvironmentText("XDG_DATA_HOME"));
    facts.home = PathFromUtf8(EnvironmentText("HOME"));
#endif
    return facts;
}

std::vector<std::filesystem::path> EmulatorOwnUserFolders(const EmulatorFolderFacts& facts)
{
    std::vector<std::filesystem::path> folders;
    if (!facts.registryFolder.empty())
        folders.push_back(facts.registryFolder);
    // The XDG rule: a relative data home is invalid and the default takes its place.
    std::filesystem::path dataHome = facts.xdgDataHome;
    if (!dataHome.is_absolute())
        dataHome = facts.home.empty() ? std::filesystem::path() : facts.home / ".local" / "share";
    if (!dataHome.empty())
        folders.push_back(dataHome / "dolphin-emu");
    if (!facts.home.empty())
        folders.push_back(facts.home / ".dolphin-emu");
    return folders;
}

} // namespace HalvaneLauncher::platform
