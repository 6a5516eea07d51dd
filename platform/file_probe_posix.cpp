#ifndef _WIN32
#include "platform/file_probe.h"

#include <sys/stat.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat sa = {};
    struct stat sb = {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsWritableFile(const std::filesystem::path& file)
{
    struct stat s = {};
    return ::stat(file.c_str(), &s) == 0 && S_ISREG(s.st_mode) && ::access(file.c_str(), R_OK | W_OK) == 0;
}

} // namespace HalvaneLauncher::platform
#endif
