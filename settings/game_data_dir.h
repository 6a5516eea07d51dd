#pragma once
// The folder whose "USA/Card A" and "EUR/Card A" hold the memory cards.
#include "settings/user_folder.h"

#include <string>

namespace HalvaneLauncher {

// "user/" beside the executable when that folder is writable (running the
// loose-file migration there first), else `userDir`. MP_USER_PATH and APPIMAGE
// play no part. Empty only when no folder at all is known.
std::string GameDataDirFrom(const UserFolderFacts& facts, LegacyFileMigration& migration,
                            const std::string& userDir);

// This process: the same with the facts of the process and ResolveUserDir().
std::string GameDataDir();

} // namespace HalvaneLauncher
