#pragma once
// The emulator records a moved user folder in the Windows registry.
#include <filesystem>

namespace HalvaneLauncher::platform {

// HKEY_CURRENT_USER "Software\Dolphin Emulator", value "UserConfigPath";
// empty when absent, unreadable, or on systems without a registry.
std::filesystem::path EmulatorUserConfigPath();

} // namespace HalvaneLauncher::platform
