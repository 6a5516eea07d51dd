#ifndef _WIN32
#include "platform/file_probe.h"

#include <sys/stat.h>

namespace HalvaneLauncher::platform {

bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat sa = {};
    struct stat sb = {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace HalvaneLauncher::platform
#endif
