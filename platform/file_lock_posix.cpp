#ifndef _WIN32
#include "platform/file_lock.h"
#include "platform/path_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace HalvaneLauncher::platform {

FileLock::~FileLock()
{
    Release();
}

LockResult FileLock::Acquire(const std::filesystem::path& lockFile, std::chrono::milliseconds timeout,
                             std::string& error)
{
    Release();
    // O_NOFOLLOW: a link at the lock's name would make us create or lock a
    // file wherever it points.
    // O_NONBLOCK: a pipe that someone else put at the name would otherwise
    // keep the open waiting for a writer for good; it is refused below.
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    // A lock file that another user made (in a folder both use) may be
    // theirs to write only: a lock needs no more than a reading handle.
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened
    {
    };
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
        ::close(fd);
        error = "cannot open " + PathToUtf8(lockFile) + ": it is not a file";
        return LockResult::Failed;
    }
    if (fd < 0) {
        const int code = errno;
        struct stat info
        {
        };
        const bool link = code == ELOOP && ::lstat(lockFile.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
        error = "cannot open " + PathToUtf8(lockFile) + ": " +
                (link ? std::string("it is a link, which is not followed") : std::strerror(code));
        return LockResult::Failed;
    }
    // flock, not fcntl: fcntl locks vanish when any descriptor of the file in
    // this process closes, and do not exclude a second open in the same process.
    LockResult result = LockResult::Failed;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            handle_ = fd;
            return LockResult::Locked;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = "cannot lock " + PathToUtf8(lockFile) + ": " + std::strerror(errno);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "another program keeps " + PathToUtf8(lockFile) + " locked";
            result = LockResult::Busy;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
    return result;
}

void FileLock::Release()
{
    if (handle_ == kNone)
        return;
    const int fd = static_cast<int>(handle_);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    handle_ = kNone;
}

} // namespace HalvaneLauncher::platform
#endif
