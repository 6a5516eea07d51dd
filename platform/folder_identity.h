#pragma once
// Which folder a name holds, as its disk knows it (device and file number; on
// Windows the volume serial and file index): the same text for as long as the
// folder exists, whatever it is renamed to, and another for any other folder.
#include <filesystem>
#include <string>

namespace HalvaneLauncher::platform {

// False when the name holds no folder, or a link or junction (never followed).
bool FolderIdentity(const std::filesystem::path& folder, std::string& identity);

} // namespace HalvaneLauncher::platform
