#ifndef _WIN32
#include "platform/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

namespace {

const char* KindOf(mode_t mode)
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

bool Fail(RegularFileFailure& failure, RegularFileFailure::Kind kind, std::string reason)
{
    failure.kind = kind;
    failure.reason = std::move(reason);
    return false;
}

struct Closer
{
    int fd;
    ~Closer()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens the name once, never through a link and never waiting on a FIFO, and
// checks on the handle that it is a regular file; gives its size.
bool OpenRegular(const std::filesystem::path& file, Closer& opened, uint64_t& size,
                 RegularFileFailure& failure)
{
    using Kind = RegularFileFailure::Kind;
    failure = {};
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
        if (code == ELOOP && ::lstat(file.c_str(), &s) == 0 && S_ISLNK(s.st_mode))
            return Fail(failure, Kind::NotRegular, "a link");
        return Fail(failure, Kind::Unreadable, std::strerror(code));
    }
    opened.fd = fd;

    struct stat s = {};
    if (::fstat(fd, &s) != 0)
        return Fail(failure, Kind::Unreadable, std::strerror(errno));
    if (!S_ISREG(s.st_mode))
        return Fail(failure, Kind::NotRegular, KindOf(s.st_mode));
    size = uint64_t(s.st_size);
    return true;
}

// Reads until `buffer` is full or the file ends; the count read, or -1.
ssize_t ReadFull(int fd, uint8_t* buffer, size_t length)
{
    size_t have = 0;
    while (have < length) {
        const ssize_t n = ::read(fd, buffer + have, length - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        have += size_t(n);
    }
    return ssize_t(have);
}

} // namespace

bool ReadRegularFile(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                     RegularFileFailure& failure)
{
    using Kind = RegularFileFailure::Kind;
    Closer closer{-1};
    uint64_t size = 0;
    if (!OpenRegular(file, closer, size, failure))
        return false;
    if (size > maxBytes) {
        failure.size = size;
        return Fail(failure, Kind::TooLarge, "larger than " + std::to_string(maxBytes) + " bytes");
    }

    // One byte past the limit is asked for, so a file that grows meanwhile is refused too.
    std::vector<uint8_t> read(size_t(size) + 1);
    size_t have = 0;
    for (;;) {
        if (have == read.size()) {
            if (read.size() > maxBytes)
                break;
            read.resize(size_t(std::min<uint64_t>(maxBytes + 1, uint64_t(read.size()) * 2)));
        }
        const ssize_t n = ReadFull(closer.fd, read.data() + have, read.size() - have);
        if (n < 0)
            return Fail(failure, Kind::Unreadable, std::strerror(errno));
        have += size_t(n);
        if (have < read.size())
            break;
    }
    if (have > maxBytes) {
        failure.size = have;
        return Fail(failure, Kind::TooLarge, "larger than " + std::to_string(maxBytes) + " bytes");
    }
    read.resize(have);
    bytes = std::move(read);
    return true;
}

bool ReadRegularFileHead(const std::filesystem::path& file, size_t count, std::vector<uint8_t>& head,
                         uint64_t& size, RegularFileFailure& failure)
{
    Closer closer{-1};
    uint64_t onDisk = 0;
    if (!OpenRegular(file, closer, onDisk, failure))
        return false;
    std::vector<uint8_t> read(size_t(std::min<uint64_t>(count, onDisk)));
    const ssize_t n = ReadFull(closer.fd, read.data(), read.size());
    if (n < 0)
        return Fail(failure, RegularFileFailure::Kind::Unreadable, std::strerror(errno));
    read.resize(size_t(n));
    head = std::move(read);
    size = onDisk;
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
