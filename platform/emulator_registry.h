#pragma once
// Where the emulator keeps its user folder on this system: on Windows its registry value, on
// other systems its folder under the XDG data home and the older dot-folder in the home folder.
#include <filesystem>
#include <string_view>
#include <vector>

namespace HalvaneLauncher::platform {

// HKEY_CURRENT_USER "Software\Dolphin Emulator", value "UserConfigPath"; empty when absent,
// not a text value, longer than 258 UTF-16 units, or on systems without a registry.
std::filesystem::path EmulatorUserConfigPath();

// A text value of HKEY_CURRENT_USER\subKey: REG_SZ as stored, REG_EXPAND_SZ with its variables
// expanded, anything else (or a stored text over maxUnits units with its terminator) empty.
std::filesystem::path UserRegistryText(std::u16string_view subKey, std::u16string_view valueName,
                                       std::size_t maxUnits);

// The facts the emulator's own folders follow from; each may be empty.
struct EmulatorFolderFacts
{
    std::filesystem::path registryFolder; // the registry value (Windows)
    std::filesystem::path xdgDataHome;    // $XDG_DATA_HOME (POSIX; relative ones are ignored)
    std::filesystem::path home;           // $HOME (POSIX)
    std::filesystem::path documents;      // the Documents folder
};

// This process's facts.
EmulatorFolderFacts SystemEmulatorFolderFacts();

// The emulator's own user folders, in the order it would pick them: the registry value; the
// XDG data home's "dolphin-emu" (home/.local/share when unset); home/".dolphin-emu".
// The Documents folder is not among them.
std::vector<std::filesystem::path> EmulatorOwnUserFolders(const EmulatorFolderFacts& facts);

} // namespace HalvaneLauncher::platform
