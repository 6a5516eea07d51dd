/*
 * Answers identity and access questions about a path with stat and access, opening nothing.
 * IsSameFile compares the device and inode pairs that GetFileId reads, so a path that cannot be
 * found makes it false.
 */
#ifndef _WIN32
#include "platform/file_probe.h"

#include <sys/stat.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

bool GetFileId(const std::filesystem::path& path, FileId& id)
{
    struct stat s = {};
    if (::stat(path.c_str(), &s) != 0)
        return false;
    id.volume = static_cast<std::uint64_t>(s.st_dev);
    id.index = static_cast<std::uint64_t>(s.st_ino);
    return true;
}

bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    FileId ia;
    FileId ib;
    return GetFileId(a, ia) && GetFileId(b, ib) && ia == ib;
}

bool IsWritableFile(const std::filesystem::path& file)
{
    struct stat s = {};
    // access judges by the real user id, not the effective one.
    return ::stat(file.c_str(), &s) == 0 && S_ISREG(s.st_mode) && ::access(file.c_str(), R_OK | W_OK) == 0;
}

} // namespace HalvaneLauncher::platform
#endif
