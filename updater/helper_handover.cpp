#include "updater/helper_handover.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace HalvaneLauncher {

void HandOverToUpdateStep(QObject* owner, QProcess& step, const QString& workDir, int limitMs,
                          std::function<void(HandoverResult)> done)
{
    const QString marker = workDir + u'/' + QLatin1String(kHelperStartedMarker);
    QFile::remove(marker);
    if (!step.startDetached()) {
        done(HandoverResult::NotStarted);
        return;
    }
    auto* poll = new QTimer(owner);
    poll->setInterval(50);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, marker, limitMs, clock, done] {
        const bool started = QFile::exists(marker);
        if (!started && !clock->hasExpired(limitMs))
            return;
        poll->stop();
        poll->deleteLater();
        done(started ? HandoverResult::Started : HandoverResult::Silent);
    });
    poll->start();
}

} // namespace HalvaneLauncher
