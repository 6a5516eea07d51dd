/*
 * Appends zeros from the size fstat reported, keeps the errno of the first write that fails, and
 * truncates the file back to that size.
 */
#ifndef _WIN32
#include "platform/write_probe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

WriteProbe ProbeWriteAtEnd(const std::filesystem::path& file, std::uint64_t bytes)
{
    WriteProbe probe;
    // O_NONBLOCK keeps the open from waiting on a FIFO with no reader; the S_ISREG check below
    // refuses other non-files.
    const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        probe.reason = std::strerror(errno);
        return probe;
    }
    struct stat s = {};
    if (::fstat(fd, &s) != 0) {
        probe.reason = std::strerror(errno);
        ::close(fd);
        return probe;
    }
    if (!S_ISREG(s.st_mode)) {
        probe.reason = "it is not a file";
        ::close(fd);
        return probe;
    }
    const std::vector<char> zeros(64 * 1024);
    std::uint64_t done = 0;
    probe.written = true;
    while (done < bytes) {
        // For 100000 bytes the chunks are 65536, then 34464.
        const size_t chunk = size_t(std::min<std::uint64_t>(zeros.size(), bytes - done));
        const ssize_t n = ::pwrite(fd, zeros.data(), chunk, off_t(s.st_size + off_t(done)));
        if (n < 0 && errno == EINTR)
            continue;
        // A short write only advances `done`, so the next pwrite meets the error itself; a return
        // of 0 sets no errno, hence EIO.
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            probe.written = false;
            probe.noRoom = code == ENOSPC || code == EDQUOT;
            probe.reason = std::strerror(code);
            break;
        }
        done += std::uint64_t(n);
    }
    // Runs after a failure too, as earlier chunks may have lengthened the file.
    [[maybe_unused]] const int cut = ::ftruncate(fd, s.st_size);
    ::close(fd);
    return probe;
}

} // namespace HalvaneLauncher::platform
#endif
