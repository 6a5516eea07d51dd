#ifndef _WIN32
#include "platform/instance_lock.h"

#include "platform/path_text.h"
#include "platform/regular_file_handle.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

namespace {

// A lock file is a regular file of this user's with no other name: a hard link at the name
// would have the holder's text written into the player's file it shares.
bool IsOwnLockFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

// Moves the entry at `file` aside under a name of this process's and
// removes it there: a link itself and never what it names, a folder only when empty. A rename
// never waits on a FIFO.
SetAsideResult MoveAsideAndRemove(const std::filesystem::path& file, std::string& error)
{
    static unsigned counter = 0;
    std::filesystem::path aside = file;
    aside += ".set-aside-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        if (errno == ENOENT)
            return SetAsideResult::Done;
        error = "cannot move " + PathToUtf8(file) + " aside: " + std::strerror(errno);
        return SetAsideResult::Failed;
    }
    // What the rename took may have come in the stray's place after it was looked at: a lock
    // file another made meanwhile goes back, unless yet another has been made since.
    struct stat moved = {};
    if (::lstat(aside.c_str(), &moved) == 0 && IsOwnLockFile(moved)) {
        ::link(aside.c_str(), file.c_str());
        ::unlink(aside.c_str());
        return SetAsideResult::Busy;
    }
    // A folder that holds something stays aside, under its new name.
    if (S_ISDIR(moved.st_mode))
        ::rmdir(aside.c_str());
    else
        ::unlink(aside.c_str());
    return SetAsideResult::Done;
}

} // namespace

InstanceLock::~InstanceLock()
{
    Release();
}

InstanceLockState InstanceLock::Take(const std::filesystem::path& file, std::string& error)
{
    Release();
    const std::string name = PathToUtf8(file);
    // O_NOFOLLOW: a link is never followed to make or lock a file elsewhere; O_NONBLOCK: a FIFO
    // without a writer is opened at once, then refused.
    int fd;
    do
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int code = errno;
        struct stat info = {};
        if (code != ENOENT && ::lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            error = name + " is " + detail::FileKindText(info.st_mode);
        else
            error = "cannot open " + name + ": " + std::strerror(code);
        return InstanceLockState::Unusable;
    }
    struct stat info = {};
    // A second name of a lock another launcher holds is a set-aside cut short between giving the
    // lock its name back and dropping the other (a kill): that launcher is still there.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink > 1 &&
        ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return InstanceLockState::HeldByAnother;
    }
    if (::fstat(fd, &info) != 0 || !IsOwnLockFile(info)) {
        error = name + (!S_ISREG(info.st_mode)         ? " is " + std::string(detail::FileKindText(info.st_mode))
                        : info.st_uid != ::geteuid() ? std::string(" belongs to another user")
                                                     : std::string(" has another name (a hard link)"));
        ::close(fd);
        return InstanceLockState::Unusable;
    }
    // flock, not fcntl: an fcntl lock goes when any descriptor of the file in this process
    // closes, as when the holder reads the lock file itself.
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            handle_ = fd;
            return InstanceLockState::Taken;
        }
        if (errno == EINTR)
            continue;
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return InstanceLockState::HeldByAnother;
        error = "cannot lock " + name + ": " + std::strerror(code);
        return InstanceLockState::Unusable;
    }
}

bool InstanceLock::Publish(const std::string& text, std::string& error)
{
    if (handle_ == kNone) {
        error = "the lock is not held";
        return false;
    }
    const int fd = int(handle_);
    if (::ftruncate(fd, 0) != 0) {
        error = std::string("cannot write the lock file: ") + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::string("cannot write the lock file: ") + std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

void InstanceLock::Release()
{
    if (handle_ == kNone)
        return;
    ::close(int(handle_)); // the lock goes with the last descriptor
    handle_ = kNone;
}

SetAsideResult SetAsideNonLock(const std::filesystem::path& file, std::string& error)
{
    std::filesystem::path turnFile = file;
    turnFile += ".replacing";
    InstanceLock turn;
    InstanceLockState state = turn.Take(turnFile, error);
    if (state == InstanceLockState::Unusable) {
        // What stands at the turn's name and can be no lock goes as one at the lock's name does,
        // or no launcher could ever make the lock again.
        struct stat stray = {};
        if (::lstat(turnFile.c_str(), &stray) != 0 || IsOwnLockFile(stray))
            return SetAsideResult::Busy; // another made the turn file meanwhile
        std::string why;
        const SetAsideResult moved = MoveAsideAndRemove(turnFile, why);
        if (moved != SetAsideResult::Done) {
            error += "; " + why;
            return moved;
        }
        error.clear();
        state = turn.Take(turnFile, error);
    }
    switch (state) {
    case InstanceLockState::Taken:
        break;
    case InstanceLockState::HeldByAnother:
        return SetAsideResult::Busy;
    case InstanceLockState::Unusable:
        return SetAsideResult::Failed;
    }
    // Looked at again in turn: another caller may have set it aside and a lock been made since.
    struct stat info = {};
    if (::lstat(file.c_str(), &info) != 0)
        return SetAsideResult::Done;
    if (IsOwnLockFile(info))
        return SetAsideResult::Done;
    return MoveAsideAndRemove(file, error);
}

} // namespace HalvaneLauncher::platform
#endif
