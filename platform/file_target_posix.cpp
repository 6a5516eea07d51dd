#ifndef _WIN32
#include "platform/file_sync.h"
#include "platform/file_target.h"
#include "platform/path_text.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace HalvaneLauncher::platform {

namespace {

// The same bound the system puts on the links of one path.
constexpr int kMaxLinks = 40;

std::string ErrnoText(const char* what, const std::filesystem::path& path)
{
    return std::string(what) + " " + PathToUtf8(path) + ": " + std::strerror(errno);
}

} // namespace

bool ResolveLinkTarget(const std::filesystem::path& path, std::filesystem::path& target, std::string& error)
{
    std::filesystem::path at = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info
        {
        };
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            // Not a link, or nothing there (yet): this is the file to write.
            target = at;
            return true;
        }
        std::vector<char> text(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t n = ::readlink(at.c_str(), text.data(), text.size());
        if (n < 0) {
            error = ErrnoText("cannot read the link", at);
            return false;
        }
        if (static_cast<std::size_t>(n) == text.size()) {
            // The link changed between lstat and readlink: look again.
            continue;
        }
        const std::filesystem::path next(std::string(text.data(), static_cast<std::size_t>(n)));
        // A relative link counts from the folder that holds it.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    error = "too many links to follow from " + PathToUtf8(path);
    return false;
}

bool ReplaceKeepingPermission(const std::filesystem::path& staged, const std::filesystem::path& target,
                              std::string& error)
{
    struct stat info
    {
    };
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        // Set before the rename, so the file never shows with the wrong bits.
        if (::chmod(staged.c_str(), info.st_mode & 0777) != 0) {
            error = ErrnoText("cannot set the permission of", staged);
            return false;
        }
    }
    return ReplaceFileDurably(staged, target, error);
}

bool IsReadOnlyFile(const std::filesystem::path& file)
{
    struct stat info
    {
    };
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

} // namespace HalvaneLauncher::platform
#endif
