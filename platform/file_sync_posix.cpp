#ifndef _WIN32
#include "platform/file_sync.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

namespace {

std::string ErrnoText(const char* what, const std::filesystem::path& path)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool SyncPath(const std::filesystem::path& path, int flags, std::string& error)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText("cannot open", path);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        error = ErrnoText("cannot sync", path);
    ::close(fd);
    return ok;
}

} // namespace

bool FlushFileToDisk(const std::filesystem::path& file, std::string& error)
{
    return SyncPath(file, O_RDONLY, error);
}

bool ReplaceFileDurably(const std::filesystem::path& staged, const std::filesystem::path& target,
                        std::string& error)
{
    if (std::rename(staged.c_str(), target.c_str()) != 0) {
        error = ErrnoText("cannot rename onto", target);
        return false;
    }
    // The rename itself lives in the folder: sync it too. A folder that cannot
    // be synced (some file systems refuse) does not undo a finished rename.
    std::string ignored;
    std::filesystem::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    SyncPath(dir, O_RDONLY | O_DIRECTORY, ignored);
    return true;
}

bool CreateNewFile(const std::filesystem::path& file, bool& exists, std::string& error)
{
    exists = false;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        exists = errno == EEXIST;
        error = ErrnoText("cannot create", file);
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
