#ifndef _WIN32
#include "platform/update_step_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace HalvaneLauncher::platform {

namespace {

std::string Failed(const std::filesystem::path& installDir, const std::string& why)
{
    return "Cannot lock the installation " + installDir.string() + ": " + why;
}

// The player's cache folder: $XDG_CACHE_HOME when it is absolute, else ~/.cache.
std::filesystem::path CacheFolder()
{
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return cache;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* user = ::getpwuid(::geteuid());
        home = user ? user->pw_dir : nullptr;
    }
    return home ? std::filesystem::path(home) / ".cache" : std::filesystem::path();
}

// `folder` as a folder of this user's that no one else can write to, made (0700) when missing.
bool PrivateFolder(const std::filesystem::path& folder, std::string& why)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "cannot create " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = folder.string() + " is not a folder of this user's alone";
        return false;
    }
    return true;
}

// The lock file of the installation `installDir`: in the player's own folder, named after the
// installation's device and file number, so any path to it, a link too, names the same lock
// and nobody else can hold it. With `make`, the folders on the way are made.
bool LockFileOf(const std::filesystem::path& installDir, bool make, std::filesystem::path& file,
                std::string& why, bool* missing = nullptr, struct stat* identity = nullptr)
{
    struct stat install;
    const bool found = ::stat(installDir.c_str(), &install) == 0;
    if (!found || !S_ISDIR(install.st_mode)) {
        if (missing)
            *missing = true;
        why = found ? "not a folder" : std::strerror(errno);
        return false;
    }
    const std::filesystem::path cache = CacheFolder();
    if (cache.empty()) {
        why = "this user has no home folder";
        return false;
    }
    const std::filesystem::path folder = cache / "halvane-update-locks";
    if (make) {
        if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot create " + cache.string() + ": " + std::strerror(errno);
            return false;
        }
        if (!PrivateFolder(folder, why))
            return false;
    }
    file = folder / (std::to_string(static_cast<unsigned long long>(install.st_dev)) + "-" +
                     std::to_string(static_cast<unsigned long long>(install.st_ino)) + ".lock");
    if (identity)
        *identity = install;
    return true;
}

bool SameFile(int fd, const std::filesystem::path& path)
{
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

} // namespace

InstallStepLock::~InstallStepLock()
{
    Release();
}

void InstallStepLock::Release()
{
    if (handle_ == kNone)
        return;
    const int fd = static_cast<int>(handle_);
    handle_ = kNone;
    // Removed while still held, so a step that opened it meanwhile finds it gone once it gets
    // the lock, and starts again on a new one.
    if (SameFile(fd, file_))
        ::unlink(file_.c_str());
    ::close(fd);
}

bool InstallStepLock::Covers(std::uint64_t device, std::uint64_t file) const
{
    return handle_ != kNone && device_ == device && fileNumber_ == file;
}

LockResult InstallStepLock::Take(const std::filesystem::path& installDir, std::chrono::milliseconds patience,
                                 std::string& error, bool* missing)
{
    Release();
    if (missing)
        *missing = false;
    std::string why;
    struct stat identity;
    if (!LockFileOf(installDir, true, file_, why, missing, &identity)) {
        error = Failed(installDir, why);
        return LockResult::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = Failed(installDir, "cannot open " + file_.string() + ": " + std::strerror(errno));
            return LockResult::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The file a step that ended removed is no lock any more: try the one at its name.
            if (SameFile(fd, file_)) {
                handle_ = fd;
                device_ = static_cast<std::uint64_t>(identity.st_dev);
                fileNumber_ = static_cast<std::uint64_t>(identity.st_ino);
                return LockResult::Locked;
            }
            ::close(fd);
            continue;
        }
        const int code = errno;
        if (code != EWOULDBLOCK && code != EINTR) {
            ::close(fd);
            error = Failed(installDir, std::strerror(code));
            return LockResult::Failed;
        }
        // A step holds it alone; launchers asking only share it, and are waited for.
        const bool stepHolds = code == EWOULDBLOCK && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (stepHolds || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = "another update step holds the installation " + installDir.string();
    return LockResult::Busy;
}

bool UpdateStepOfInstallRuns(const std::filesystem::path& installDir)
{
    std::filesystem::path file;
    std::string why;
    if (!LockFileOf(installDir, false, file, why))
        return false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Shared: two launchers asking at once do not take each other for a step.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // releases a lock taken
    return held;
}

} // namespace HalvaneLauncher::platform
#endif
