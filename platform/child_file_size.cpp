#include "platform/child_file_size.h"

#include <QProcess>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace HalvaneLauncher::platform {

bool LimitChildFileSize([[maybe_unused]] QProcess& process, [[maybe_unused]] qint64 bytes)
{
#ifdef _WIN32
    return false;
#else
    const rlim_t limit = bytes < 0 ? 0 : rlim_t(bytes);
    // Runs in the child between fork and exec: only calls that are safe there.
    process.setChildProcessModifier([limit] {
        ::signal(SIGXFSZ, SIG_IGN); // kept across exec
        const struct rlimit size = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    return true;
#endif
}

} // namespace HalvaneLauncher::platform
