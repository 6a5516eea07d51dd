#ifndef _WIN32
#include "platform/update_step_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace HalvaneLauncher::platform {

InstallStepLock::~InstallStepLock()
{
    if (handle_ != kNone)
        ::close(static_cast<int>(handle_));
}

LockResult InstallStepLock::Take(const std::filesystem::path& installDir, std::chrono::milliseconds patience,
                                 std::string& error, bool* missing)
{
    if (missing)
        *missing = false;
    // Not through a link: the step refuses a linked installation, and says so itself.
    const int fd = ::open(installDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (missing)
            *missing = code == ENOENT || code == ENOTDIR || code == ELOOP;
        error = "Cannot lock the installation " + installDir.string() + ": " + std::strerror(code);
        return LockResult::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            handle_ = fd;
            return LockResult::Locked;
        }
        const int code = errno;
        if (code != EWOULDBLOCK && code != EINTR) {
            error = "Cannot lock the installation " + installDir.string() + ": " + std::strerror(code);
            ::close(fd);
            return LockResult::Failed;
        }
        // A step holds it alone; launchers asking only share it, and are waited for.
        if (code == EWOULDBLOCK && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            break;
        ::flock(fd, LOCK_UN);
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    error = "another update step holds the installation " + installDir.string();
    return LockResult::Busy;
}

bool UpdateStepOfInstallRuns(const std::filesystem::path& installDir)
{
    const int fd = ::open(installDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Shared: two launchers asking at once do not take each other for a step.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // releases a lock taken
    return held;
}

} // namespace HalvaneLauncher::platform
#endif
