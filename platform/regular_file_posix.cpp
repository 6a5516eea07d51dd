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

// `cut` null: a file over maxBytes is refused; else its start is kept and *cut set.
// `sizeSeen`, when given, receives the size the handle showed.
bool Read(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes, bool* cut,
          RegularFileFailure& failure, uint64_t* sizeSeen = nullptr)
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
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat s = {};
    if (::fstat(fd, &s) != 0)
        return Fail(failure, Kind::Unreadable, std::strerror(errno));
    if (!S_ISREG(s.st_mode))
        return Fail(failure, Kind::NotRegular, KindOf(s.st_mode));
    if (sizeSeen)
        *sizeSeen = uint64_t(s.st_size);
    if (!cut && uint64_t(s.st_size) > maxBytes) {
        failure.size = uint64_t(s.st_size);
        return Fail(failure, Kind::TooLarge, "larger than " + std::to_string(maxBytes) + " bytes");
    }

    // One byte past the limit is asked for, so a file that grows meanwhile is refused too.
    std::vector<uint8_t> read(size_t(std::min<uint64_t>(uint64_t(s.st_size), maxBytes)) + 1);
    size_t have = 0;
    for (;;) {
        if (have == read.size()) {
            if (read.size() > maxBytes)
                break;
            read.resize(size_t(std::min<uint64_t>(maxBytes + 1, uint64_t(read.size()) * 2)));
        }
        const ssize_t n = ::read(fd, read.data() + have, read.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(failure, Kind::Unreadable, std::strerror(errno));
        }
        if (n == 0)
            break;
        have += size_t(n);
    }
    if (have > maxBytes && cut) {
        have = size_t(maxBytes);
        *cut = true;
    } else if (have > maxBytes) {
        failure.size = have;
        return Fail(failure, Kind::TooLarge, "larger than " + std::to_string(maxBytes) + " bytes");
    }
    read.resize(have);
    bytes = std::move(read);
    return true;
}

} // namespace

bool ReadRegularFile(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                     RegularFileFailure& failure)
{
    return Read(file, maxBytes, bytes, nullptr, failure);
}

bool ReadRegularFileStart(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                          bool& cut, RegularFileFailure& failure)
{
    cut = false;
    return Read(file, maxBytes, bytes, &cut, failure);
}

bool ReadRegularFileHead(const std::filesystem::path& file, size_t count, std::vector<uint8_t>& head,
                         uint64_t& size, RegularFileFailure& failure)
{
    bool cut = false;
    uint64_t seen = 0;
    if (!Read(file, count, head, &cut, failure, &seen))
        return false;
    size = seen;
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
