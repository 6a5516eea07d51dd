#include "updater/helper_handover.h"

#include "updater/apply_update/step_markers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <memory>
#include <utility>

namespace HalvaneLauncher {

void HandOverToUpdateStep(QObject* owner, QProcess& step, const QString& workDir, int limitMs,
                          std::function<void(HandoverResult)> done)
{
    const QString marker = workDir + u'/' + QLatin1String(update_step::kHelperStartedMarker);
    QFile::remove(marker);
    // A step that ends at once puts its marker away before a poll can see it; the log it
    // wrote (a new one, or one changed since now) shows it ran all the same.
    const QString log = workDir + QStringLiteral("/update.log");
    const auto logState = [log] {
        const QFileInfo info(log);
        return std::make_pair(info.exists() ? info.size() : qint64(-1), info.lastModified().toMSecsSinceEpoch());
    };
    const auto logBefore = logState();
    if (!step.startDetached()) {
        done(HandoverResult::NotStarted);
        return;
    }
    auto* poll = new QTimer(owner);
    poll->setInterval(50);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, marker, logState, logBefore, limitMs, clock, done] {
        const bool started = QFile::exists(marker) || logState() != logBefore;
        if (!started && !clock->hasExpired(limitMs))
            return;
        poll->stop();
        poll->deleteLater();
        done(started ? HandoverResult::Started : HandoverResult::Silent);
    });
    poll->start();
}

} // namespace HalvaneLauncher
