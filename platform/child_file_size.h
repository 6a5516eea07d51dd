#pragma once
// A child process that writes a file of its own (curl's download) held to a size on disk.
#include <QtGlobal>

class QProcess;

namespace HalvaneLauncher::platform {

// Before start(): no file the child writes can grow past `bytes`; a write beyond fails
// (POSIX: RLIMIT_FSIZE, with SIGXFSZ ignored so the child sees the failure and ends). False
// where the system has no such limit (Windows): the caller must watch the size itself.
bool LimitChildFileSize(QProcess& process, qint64 bytes);

} // namespace HalvaneLauncher::platform
