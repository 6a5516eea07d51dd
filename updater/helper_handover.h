#pragma once

// The launcher quits for the update step only once the step has shown it runs:
// a PowerShell that does not run the script (a stub, a policy that blocks it)
// would otherwise leave no update, no restart, no log and no message. A step
// that is slow to start (a cold PowerShell, a virus scan, a slow disk) is
// waited for as long as it runs, and its work folder stays its own meanwhile.
// A step that ends while the launcher still runs never got to the installation (it
// waits for the launcher first): it refused or failed, and the launcher stays to
// say why.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QProcess;
class QTimer;

namespace HalvaneLauncher {

namespace platform {
class DetachedProcess;
}

enum class HandoverResult {
    Started,    // the step marked its start
    NotStarted, // it could not be started at all
    Silent,     // it ended without marking its start
    Cancelled,  // the player stopped it before it marked its start, and it has ended
    Refused,    // it ran, and ended before the update began: refused or failed, and said why
};

struct HandoverOutcome
{
    HandoverResult result = HandoverResult::Silent;
    // Silent: why the step did not run; Refused: why it could not go on. In its own words from
    // its log; empty when it left none.
    QString note;
};

class HelperHandover : public QObject
{
public:
    // Starts `step` detached and watches `workDir` on `owner`'s thread (its window stays
    // responsive) until the step marks its start while it runs, or until it has ended and no
    // one holds its lock. After `slowMs` without a start `slow` is called, once; at the end `done`,
    // once. A mark left by an earlier attempt is removed first. Nothing is called once
    // `owner` is gone. Returns the watch, owned by `owner`; null when `done` ran already
    // (the step could not be started).
    static HelperHandover* Start(QObject* owner, QProcess& step, const QString& workDir, int slowMs,
                                 std::function<void()> slow, std::function<void(const HandoverOutcome&)> done);
    ~HelperHandover() override;

    // Ends the step, unless it has marked its start already; `done` follows once it has ended.
    void Cancel();

private:
    HelperHandover(QObject* owner, const QString& workDir, int slowMs, std::function<void()> slow,
                   std::function<void(const HandoverOutcome&)> done);
    void Poll();
    bool MarkedStart() const;
    bool LockHeld() const;
    void Finish(const HandoverOutcome& outcome);

    QString workDir;
    QString marker;
    QString log;
    std::pair<qint64, qint64> logBefore;
    int slowMs;
    std::function<void()> slow;
    std::function<void(const HandoverOutcome&)> done;
    std::unique_ptr<platform::DetachedProcess> process;
    QTimer* poll = nullptr;
    bool slowTold = false;
    bool cancelled = false;
    bool finished = false;
};

// What the player reads when the step did not start. `script`: the step is a script, which
// the system's policies can keep from running.
QString HandoverFailureText(const HandoverOutcome& outcome, bool script);

} // namespace HalvaneLauncher
