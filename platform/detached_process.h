#pragma once
// A program started to outlive the launcher (the update step), still known
// afterwards as that program: its process id, which the system gives to another
// program once it has ended, is tied to what identifies it at its start (its
// start time on Linux, an open process handle on Windows).
#include <QString>

#include <cstdint>

class QProcess;

namespace HalvaneLauncher::platform {

class DetachedProcess
{
public:
    DetachedProcess() = default;
    ~DetachedProcess();
    DetachedProcess(const DetachedProcess&) = delete;
    DetachedProcess& operator=(const DetachedProcess&) = delete;

    // Starts `process` (its program, arguments, working folder and creation flags)
    // detached; false with the reason when it cannot be started.
    bool Start(QProcess& process, QString& error);
    // True while the very program started runs.
    bool Running() const;
    // Ends it at once (with what it started in its own group, where it has one);
    // false when it had ended already.
    bool End();
    qint64 Id() const { return pid_; }

private:
    qint64 pid_ = 0;
    std::uint64_t startTicks_ = 0;    // POSIX: its start in clock ticks after boot
    std::intptr_t handle_ = -1;       // Windows: a handle held from its start
};

} // namespace HalvaneLauncher::platform
