#include "updater/helper_handover.h"

#include "platform/detached_process.h"
#include "platform/file_lock.h"
#include "platform/regular_file.h"
#include "settings/path_convert.h"
#include "updater/apply_update/step_markers.h"
#include "updater/apply_update/work_folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <utility>
#include <vector>

namespace HalvaneLauncher {

namespace {

constexpr int kPollMilliseconds = 50;
constexpr qsizetype kNoteLength = 600;

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::UpdateDialog", text);
}

std::pair<qint64, qint64> LogState(const QString& log)
{
    const QFileInfo info(log);
    return {info.exists() ? info.size() : qint64(-1), info.lastModified().toMSecsSinceEpoch()};
}

// The step's log as text, from its start; empty when there is no regular file to read.
QString LogStart(const QString& log)
{
    std::vector<uint8_t> bytes;
    bool cut = false;
    platform::RegularFileFailure failure;
    if (!platform::ReadRegularFileStart(ToPath(log), 4096, bytes, cut, failure))
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    // Windows PowerShell's plain cmdlets write UTF-8 with a byte order mark.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// The first paragraph of a log, on one line and of a bounded length.
QString FirstParagraph(const QString& text)
{
    QString paragraph = text.left(text.indexOf(QStringLiteral("\n\n"))).simplified();
    if (paragraph.size() > kNoteLength)
        paragraph = paragraph.left(kNoteLength) + QStringLiteral("...");
    return paragraph;
}

} // namespace

HelperHandover::HelperHandover(QObject* owner, const QString& workDir_, int slowMs_, std::function<void()> slow_,
                               std::function<void(const HandoverOutcome&)> done_)
    : QObject(owner), workDir(workDir_),
      marker(workDir_ + u'/' + QLatin1String(update_step::kHelperStartedMarker)),
      log(workDir_ + QStringLiteral("/update.log")), slowMs(slowMs_), slow(std::move(slow_)), done(std::move(done_)),
      process(std::make_unique<platform::DetachedProcess>())
{
}

HelperHandover::~HelperHandover() = default;

HelperHandover* HelperHandover::Start(QObject* owner, QProcess& step, const QString& workDir, int slowMs,
                                      std::function<void()> slow, std::function<void(const HandoverOutcome&)> done)
{
    auto* watch = new HelperHandover(owner, workDir, slowMs, std::move(slow), std::move(done));
    QFile::remove(watch->marker);
    // A step that ends at once puts its marker away before a poll can see it; the log it
    // wrote (a new one, or one changed since now) tells how it ended.
    watch->logBefore = LogState(watch->log);
    QString error;
    if (!watch->process->Start(step, error)) {
        const auto finish = watch->done;
        delete watch;
        finish({HandoverResult::NotStarted, QString()});
        return nullptr;
    }
    watch->poll = new QTimer(watch);
    watch->poll->setInterval(kPollMilliseconds);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    connect(watch->poll, &QTimer::timeout, watch, [watch, clock] {
        if (!watch->slowTold && !watch->cancelled && clock->hasExpired(watch->slowMs)) {
            watch->slowTold = true;
            if (watch->slow)
                watch->slow();
        }
        watch->Poll();
    });
    watch->poll->start();
    return watch;
}

bool HelperHandover::MarkedStart() const
{
    return QFile::exists(marker);
}

bool HelperHandover::LockHeld() const
{
    // The step makes its lock; one that is not there is not held, and is not made here.
    const QString lockFile = workDir + u'/' + QLatin1String(update_step::kStepLock);
    if (!QFileInfo::exists(lockFile))
        return false;
    platform::FileLock lock;
    std::string error;
    // A lock that cannot be tried at all tells nothing of a step: it is not waited for.
    return lock.Acquire(ToPath(lockFile), std::chrono::milliseconds(0), error) == platform::LockResult::Busy;
}

void HelperHandover::Poll()
{
    if (finished)
        return;
    // Looked at before whether the step runs: a mark seen and a step still running after it
    // is a step that has begun, and waits for this launcher to exit.
    const bool marked = !cancelled && MarkedStart();
    // A step still running may start yet, however long it takes; so may one that handed its
    // work on and whose lock is held. The lock is tried only once the step has ended, so
    // that the try never meets the step taking it.
    if (process->Running() || LockHeld()) {
        if (marked)
            Finish({HandoverResult::Started, QString()});
        return;
    }
    if (cancelled) {
        Finish({HandoverResult::Cancelled, QString()});
        return;
    }
    // It has ended while this launcher still runs, so it did not get to the installation
    // (it waits for this launcher first), unless its log says it did. A mark alone does not
    // tell: a step that refuses or fails before the wait removes it as it ends.
    QString text = LogState(log) != logBefore ? LogStart(log) : QString();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.startsWith(QLatin1String(update_step::kStartedLogStart)) ||
        text.startsWith(QLatin1String(update_step::kSuccessLogStart))) {
        Finish({HandoverResult::Started, QString()});
        return;
    }
    const QLatin1String noteStart(update_step::kHelperNoteStart);
    if (text.startsWith(noteStart)) {
        // Its own words on why it did not run.
        Finish({HandoverResult::Silent, FirstParagraph(text.mid(noteStart.size()))});
        return;
    }
    if (!text.isEmpty() || MarkedStart()) {
        // It ran and refused or failed, saying why (or, killed, without a word).
        Finish({HandoverResult::Refused, FirstParagraph(text)});
        return;
    }
    Finish({HandoverResult::Silent, QString()});
}

void HelperHandover::Cancel()
{
    if (finished || cancelled)
        return;
    cancelled = true;
    process->End();
    Poll();
}

void HelperHandover::Finish(const HandoverOutcome& outcome)
{
    finished = true;
    poll->stop();
    // A step stopped here may have marked its start before it ended; it did not get further,
    // as it waits for this launcher to exit.
    if (outcome.result != HandoverResult::Started)
        QFile::remove(marker);
    const auto finish = done;
    deleteLater();
    finish(outcome);
}

QString HandoverFailureText(const HandoverOutcome& outcome, bool script)
{
    switch (outcome.result) {
    case HandoverResult::Started:
        return {};
    case HandoverResult::NotStarted:
        return Tr("Could not start the updater. Your installation has not changed.");
    case HandoverResult::Cancelled:
        return Tr("The update was cancelled. Your installation has not changed.");
    case HandoverResult::Refused:
        if (outcome.note.isEmpty())
            return Tr("The update helper stopped before it installed anything. Your installation has not "
                      "changed. Check for updates to retry.");
        return Tr("The update could not finish: %1 This attempt changed nothing in your installation.")
            .arg(outcome.note);
    case HandoverResult::Silent:
        break;
    }
    const QString manual = Tr("Use \"Open GitHub releases\" to download the update and install it by hand.");
    if (!outcome.note.isEmpty())
        return Tr("The update helper did not start: %1 Your installation has not changed.").arg(outcome.note) +
               u' ' + manual;
    if (!script)
        return Tr("The update helper did not start. Your installation has not changed.");
    return Tr("The update helper did not start. Your installation has not changed. Windows may be blocking "
              "scripts on this computer.") +
           u' ' + manual;
}

} // namespace HalvaneLauncher
