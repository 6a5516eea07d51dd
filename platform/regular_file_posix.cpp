/*
 * Opens a name once, lets fstat on the resulting descriptor decide whether it is a regular file,
 * and serves sequential reads from that same descriptor. Open must succeed before Read, which uses
 * the stored descriptor and moves its file position on. An interrupted open or read is simply
 * repeated, so EINTR does not reach the caller.
 */
#ifndef _WIN32
#include "platform/regular_file_handle.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HalvaneLauncher::platform::detail {

const char* FileKindText(unsigned mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISLNK(mode))
        return "a link";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

RegularFileHandle::~RegularFileHandle()
{
    if (handle_ != kNone)
        ::close(int(handle_));
}

bool RegularFileHandle::Open(const std::filesystem::path& file, uint64_t& size, RegularFileFailure& failure)
{
    using Kind = RegularFileFailure::Kind;
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait forever.
    int fd;
    do
        fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return Fail(failure, Kind::Missing, std::strerror(code));
        struct stat s = {};
        // ELOOP can also come from too many links among the folders above, so lstat checks the
        // name itself before calling it a link.
        if (code == ELOOP && ::lstat(file.c_str(), &s) == 0 && S_ISLNK(s.st_mode))
            return Fail(failure, Kind::NotRegular, "a link");
        return Fail(failure, Kind::Unreadable, std::strerror(code));
    }
    // Stored before the checks, so the destructor closes it when one of them fails.
    handle_ = fd;
    struct stat s = {};
    if (::fstat(fd, &s) != 0)
        return Fail(failure, Kind::Unreadable, std::strerror(errno));
    if (!S_ISREG(s.st_mode))
        return Fail(failure, Kind::NotRegular, FileKindText(s.st_mode));
    size = uint64_t(s.st_size);
    return true;
}

int64_t RegularFileHandle::Read(uint8_t* data, size_t count, std::string& reason)
{
    for (;;) {
        const ssize_t n = ::read(int(handle_), data, count);
        // May be fewer than `count` before the end; only 0 means the end.
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            reason = std::strerror(errno);
            return -1;
        }
    }
}

} // namespace HalvaneLauncher::platform::detail
#endif
