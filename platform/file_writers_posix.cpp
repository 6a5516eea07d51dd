#ifndef _WIN32
#include "platform/file_writers.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

namespace {

bool IsNumber(const char* name)
{
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// The access mode of an open file as its fdinfo tells ("flags:\t0100002", octal).
bool OpenForWriting(const std::string& fdinfo)
{
    std::ifstream in(fdinfo);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("flags:", 0) == 0) {
            const long flags = std::strtol(line.c_str() + 6, nullptr, 8);
            return (flags & O_ACCMODE) != O_RDONLY;
        }
    }
    return false; // closed meanwhile
}

} // namespace

FileWriters OtherWritersOf(const std::filesystem::path& file)
{
    struct stat target = {};
    if (::stat(file.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
        return FileWriters::None;
    // As the system names an open file: the full path, links resolved.
    std::error_code ec;
    const std::string canonical = std::filesystem::canonical(file, ec).string();
    if (ec)
        return FileWriters::None;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return FileWriters::Unknown;
    const std::string self = std::to_string(::getpid());
    const uid_t user = ::geteuid();
    while (const dirent* process = ::readdir(proc.get())) {
        if (!IsNumber(process->d_name) || self == process->d_name)
            continue;
        const std::string base = std::string("/proc/") + process->d_name;
        struct stat owner = {};
        // Other users' programs cannot be looked into, and write no file of this user's here.
        if (::stat(base.c_str(), &owner) != 0 || (user != 0 && owner.st_uid != user))
            continue;
        std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir((base + "/fd").c_str()), ::closedir);
        if (!fds)
            continue; // ended, or not ours to look at
        while (const dirent* fd = ::readdir(fds.get())) {
            if (!IsNumber(fd->d_name))
                continue;
            // The link's text is the system's own record and never touches the file system it
            // names, which may hang (a stalled share); only a descriptor of this very file is
            // then looked at more closely.
            const std::string fdPath = base + "/fd/" + fd->d_name;
            char named[4096];
            const ssize_t length = ::readlink(fdPath.c_str(), named, sizeof named);
            if (length <= 0 || std::size_t(length) >= sizeof named ||
                std::string_view(named, std::size_t(length)) != canonical)
                continue;
            struct stat held = {};
            if (::stat(fdPath.c_str(), &held) != 0 || held.st_dev != target.st_dev || held.st_ino != target.st_ino)
                continue;
            if (OpenForWriting(base + "/fdinfo/" + fd->d_name))
                return FileWriters::Some;
        }
    }
    return FileWriters::None;
}

} // namespace HalvaneLauncher::platform
#endif
