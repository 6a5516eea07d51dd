#ifdef _WIN32
#include "platform/detached_process.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <vector>

#include <windows.h>

namespace HalvaneLauncher::platform {

namespace {

HANDLE AsHandle(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

// The file name of the program a process runs, such as "powershell.exe".
QString ImageName(HANDLE process)
{
    std::vector<wchar_t> path(32768);
    DWORD size = DWORD(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size))
        return QString();
    return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(path.data(), int(size)))).fileName();
}

} // namespace

DetachedProcess::~DetachedProcess()
{
    if (handle_ != -1)
        CloseHandle(AsHandle(handle_));
}

bool DetachedProcess::Start(QProcess& process, QString& error)
{
    qint64 pid = 0;
    if (!process.startDetached(&pid) || pid <= 0) {
        error = process.errorString();
        return false;
    }
    pid_ = pid;
    // Held from now on, the handle keeps the id from passing to another program. Between the
    // start and this, the program could only have ended and its id been taken again by one
    // of another name.
    const HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                      DWORD(pid));
    if (!opened)
        return true; // ended already
    const QString expected = QFileInfo(QDir::fromNativeSeparators(process.program())).fileName();
    if (ImageName(opened).compare(expected, Qt::CaseInsensitive) != 0) {
        CloseHandle(opened);
        return true;
    }
    handle_ = reinterpret_cast<std::intptr_t>(opened);
    return true;
}

bool DetachedProcess::Running() const
{
    return handle_ != -1 && WaitForSingleObject(AsHandle(handle_), 0) == WAIT_TIMEOUT;
}

bool DetachedProcess::End()
{
    if (!Running())
        return false;
    return TerminateProcess(AsHandle(handle_), 1) != 0;
}

} // namespace HalvaneLauncher::platform
#endif
