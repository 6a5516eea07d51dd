#pragma once

// The launcher quits for the update step only once the step has shown it runs:
// a PowerShell that does not run the script (a stub, a policy that blocks it)
// would otherwise leave no update, no restart, no log and no message.

#include <QString>

#include <functional>

class QObject;
class QProcess;

namespace HalvaneLauncher {

enum class HandoverResult {
    Started,    // the step marked its start
    NotStarted, // it could not be started at all
    Silent,     // it started but did not mark its start in time
};

// Starts `step` detached and watches `workDir` for the step's mark for at most `limitMs`,
// polling on `owner`'s thread (its window stays responsive); then calls `done` once. A mark
// left by an earlier attempt is removed first. Nothing is called once `owner` is gone.
void HandOverToUpdateStep(QObject* owner, QProcess& step, const QString& workDir, int limitMs,
                          std::function<void(HandoverResult)> done);

} // namespace HalvaneLauncher
