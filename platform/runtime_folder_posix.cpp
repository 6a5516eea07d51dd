#ifndef _WIN32
#include "platform/runtime_folder.h"

#include "platform/path_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

namespace {

namespace fs = std::filesystem;

// Why `info` is not a folder of this user's that no one else may use; empty when it is.
std::string NotPrivate(const struct stat& info)
{
    if (S_ISLNK(info.st_mode))
        return "it is a link";
    if (!S_ISDIR(info.st_mode))
        return "it is not a folder";
    if (info.st_uid != ::geteuid())
        return "it belongs to another user";
    if ((info.st_mode & 0777) != 0700)
        return "other users may use it";
    return {};
}

std::string Fail(const fs::path& path, const std::string& why)
{
    return "cannot use " + PathToUtf8(path) + ": " + why;
}

// The folder at `path`, made when missing. Whatever else stands there is never used: a link
// goes (the link alone, never what it names), and anything else is set aside under another
// name. A folder of this user's own with a wider mode is narrowed to 0700 through a handle
// that did not follow a link.
bool MakeOwnFolder(const fs::path& path, std::string& error)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = Fail(path, std::strerror(errno));
            return false;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat info = {};
            const bool ours = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
            const bool narrowed = ours && ((info.st_mode & 0777) == 0700 || ::fchmod(fd, 0700) == 0);
            ::close(fd);
            if (narrowed)
                return true;
            if (!ours) {
                // Another user's folder, in the user's own cache folder: moved aside, never used.
                const fs::path aside =
                    path.string() + ".not-ours-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
                if (::rename(path.c_str(), aside.c_str()) != 0) {
                    error = Fail(path, std::string("it belongs to another user and cannot be moved aside: ") +
                                           std::strerror(errno));
                    return false;
                }
            } else {
                error = Fail(path, std::string("its mode cannot be set to 0700: ") + std::strerror(errno));
                return false;
            }
            continue;
        }
        struct stat info = {};
        if (::lstat(path.c_str(), &info) != 0)
            continue; // gone meanwhile: made again
        if (S_ISLNK(info.st_mode)) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                error =
                    Fail(path, std::string("it is a link that cannot be removed: ") + std::strerror(errno));
                return false;
            }
            continue;
        }
        const fs::path aside =
            path.string() + ".not-a-folder-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
            error = Fail(path, std::string("it is not a folder and cannot be moved aside: ") +
                                   std::strerror(errno));
            return false;
        }
    }
    error = Fail(path, "something else keeps taking its place");
    return false;
}

fs::path CacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return cache;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return fs::path(home) / ".cache";
    if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir && user->pw_dir[0] == '/')
        return fs::path(user->pw_dir) / ".cache";
    return {};
}

} // namespace

bool RuntimeFolderFrom(const char* runtimeDir, const fs::path& cacheFolder, fs::path& folder,
                       std::string& error)
{
    if (runtimeDir && runtimeDir[0] == '/') {
        struct stat info = {};
        if (::lstat(runtimeDir, &info) == 0 && NotPrivate(info).empty()) {
            folder = runtimeDir;
            return true;
        }
    }
    if (cacheFolder.empty() || !cacheFolder.is_absolute()) {
        error = "no folder of this user's own: neither XDG_RUNTIME_DIR nor the home folder can be used";
        return false;
    }
    std::error_code ec;
    fs::create_directories(cacheFolder, ec);
    const fs::path own = cacheFolder / "halvane-runtime";
    if (!MakeOwnFolder(own, error))
        return false;
    folder = own;
    return true;
}

bool RuntimeFolder(fs::path& folder, std::string& error)
{
    return RuntimeFolderFrom(std::getenv("XDG_RUNTIME_DIR"), CacheFolder(), folder, error);
}

} // namespace HalvaneLauncher::platform
#endif
