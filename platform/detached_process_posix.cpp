#ifndef _WIN32
#include "platform/detached_process.h"

#include <QProcess>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <signal.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

namespace {

struct ProcessState
{
    bool exists = false;
    bool ended = false; // a zombie nobody has reaped yet, or one being torn down
    std::uint64_t startTicks = 0;
};

// From /proc/<pid>/stat: the state (third field) and the start time (twenty-second). The
// program's name, the second field, is in parentheses and may hold spaces and ")" itself.
ProcessState ReadState(qint64 pid)
{
    ProcessState state;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return state;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int index = 3; fields >> field; ++index) {
        if (index == 3)
            state.ended = field == "Z" || field == "X" || field == "x";
        if (index == 22) {
            state.startTicks = std::stoull(field);
            state.exists = true;
            break;
        }
    }
    return state;
}

} // namespace

DetachedProcess::~DetachedProcess() = default;

bool DetachedProcess::Start(QProcess& process, QString& error)
{
    qint64 pid = 0;
    if (!process.startDetached(&pid) || pid <= 0) {
        error = process.errorString();
        return false;
    }
    pid_ = pid;
    // Taken at once: the id cannot have passed to another program while this one still runs.
    const ProcessState state = ReadState(pid);
    startTicks_ = state.exists && !state.ended ? state.startTicks : 0;
    return true;
}

bool DetachedProcess::Running() const
{
    if (pid_ <= 0 || startTicks_ == 0)
        return false;
    const ProcessState state = ReadState(pid_);
    return state.exists && !state.ended && state.startTicks == startTicks_;
}

bool DetachedProcess::End()
{
    if (!Running())
        return false;
    // Started detached, it runs in a session made for it (led by a go-between that has
    // ended, so the group's id is not its own): whatever it started stays in that group and
    // goes with it. Never a group of this launcher's.
    const pid_t pid = static_cast<pid_t>(pid_);
    const pid_t group = ::getpgid(pid);
    if (group > 0 && group == ::getsid(pid) && group != ::getpgid(0))
        return ::kill(-group, SIGKILL) == 0;
    return ::kill(pid, SIGKILL) == 0;
}

} // namespace HalvaneLauncher::platform
#endif
