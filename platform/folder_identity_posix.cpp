/*
 * One lstat supplies both the type and the numbers, so they describe the same object; identity is
 * left untouched when the result is false.
 */
#ifndef _WIN32
#include "platform/folder_identity.h"

#include <sys/stat.h>

namespace HalvaneLauncher::platform {

bool FolderIdentity(const std::filesystem::path& folder, std::string& identity)
{
    struct stat s = {};
    if (::lstat(folder.c_str(), &s) != 0 || !S_ISDIR(s.st_mode))
        return false;
    identity = std::to_string(static_cast<unsigned long long>(s.st_dev)) + ":" +
               std::to_string(static_cast<unsigned long long>(s.st_ino));
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
