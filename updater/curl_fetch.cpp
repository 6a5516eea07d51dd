#include "updater/curl_fetch.h"

#include "platform/child_file_size.h"
#include "platform/no_console_process.h"
#include "platform/path_text.h"
#include "platform/system_programs.h"
#include "platform/write_probe.h"
#include "updater/curl_failure_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace HalvaneLauncher {

namespace {

constexpr int kErrorTextLength = 600;
// What a write that failed is tried again with, to learn why.
constexpr qint64 kProbeBytes = 64 * 1024;

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::UpdateDialog", text);
}

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

CurlFetch::CurlFetch(QObject* parent) : QObject(parent)
{
    connect(&sizeLook, &QTimer::timeout, this, [this] { LookAtSize(); });
}

CurlFetch::~CurlFetch()
{
    Stop();
}

void CurlFetch::Stop()
{
    sizeLook.stop();
    if (!process)
        return;
    QProcess* running = process;
    process = nullptr;
    // Its signals must not reach a fetch that has moved on or is being torn down.
    running->disconnect(this);
    running->kill();
    running->waitForFinished(1000);
    running->deleteLater();
    QFile::remove(request.outputFile);
}

bool CurlFetch::OutputFolderGone(CurlFetchFailure& failure) const
{
    const QString folder = QFileInfo(request.outputFile).path();
    if (QFileInfo(folder).isDir())
        return false;
    failure.cause =
        Tr("The update work folder %1 is gone. Close this window and open it again.").arg(Native(folder));
    failure.detail = Tr("%1 no longer exists.").arg(Native(folder));
    return true;
}

void CurlFetch::Start(const CurlFetchRequest& request_, Done done_)
{
    Stop();
    request = request_;
    done = std::move(done_);
    stoppedAt = -1;

    // A file left by an earlier fetch must not pass for this one, and a file that cannot be
    // made says why before anything is downloaded.
    CurlFetchFailure failure;
    if (OutputFolderGone(failure)) {
        Fail(failure);
        return;
    }
    QFile::remove(request.outputFile);
    QFile file(request.outputFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const QString reason = QFileInfo(request.outputFile).isDir() ? Tr("a folder is in the way") : file.errorString();
        failure.cause = Tr("The download cannot be saved as %1: %2.").arg(Native(request.outputFile), reason);
        failure.detail = reason;
        Fail(failure);
        return;
    }
    file.close();
    // curl makes the file itself: a file it would only truncate costs a flush of everything
    // written to it when it is closed (ext4 guards a truncated and rewritten file so).
    QFile::remove(request.outputFile);

    process = new QProcess(this);
    process->setProgram(QString::fromStdString(platform::PathToUtf8(platform::CurlProgram())));
    // "--disable" must come first: it keeps the user's curl configuration (which can turn off
    // certificate checks) out of the launcher's downloads.
    process->setArguments({QStringLiteral("--disable"),
                           QStringLiteral("--fail"),
                           QStringLiteral("--location"),
                           QStringLiteral("--proto"),
                           QStringLiteral("=https"),
                           QStringLiteral("--proto-redir"),
                           QStringLiteral("=https"),
                           QStringLiteral("--connect-timeout"),
                           QString::number(request.connectTimeoutSeconds),
                           QStringLiteral("--max-time"),
                           QString::number(request.maxTimeSeconds),
                           QStringLiteral("--max-filesize"),
                           QString::number(request.limit),
                           QStringLiteral("--silent"),
                           QStringLiteral("--show-error"),
                           QStringLiteral("--user-agent"),
                           request.userAgent,
                           QStringLiteral("--header"),
                           QStringLiteral("Accept: application/vnd.github+json"),
                           QStringLiteral("--output"),
                           QFileInfo(request.outputFile).fileName(),
                           QStringLiteral("--url"),
                           request.url});
    // curl writes in the work folder by the file's own (plain ASCII) name: a curl that takes its
    // arguments in the system's code page could not open a path through a user name in other letters.
    process->setWorkingDirectory(QFileInfo(request.outputFile).path());
    process->setStandardOutputFile(QProcess::nullDevice());
    platform::HideConsoleWindow(*process);
    // Where the system holds the file to its limit, the look is only a second guard.
    sizeLook.setInterval(platform::LimitChildFileSize(*process, request.limit) ? kSizeLookSystemHeldMilliseconds
                                                                               : kSizeLookMilliseconds);
    QProcess* started = process;
    connect(started, &QProcess::errorOccurred, this, [this, started](QProcess::ProcessError error) {
        if (started == process)
            OnError(error);
    });
    connect(started, &QProcess::finished, this, [this, started](int exitCode, QProcess::ExitStatus status) {
        if (started == process)
            OnFinished(exitCode, status);
    });
    started->start();
    sizeLook.start();
}

void CurlFetch::LookAtSize()
{
    if (!process || stoppedAt >= 0)
        return;
    // A body without announced length is not stopped by curl itself; where the system does
    // not stop the file either, it is stopped here.
    const qint64 size = QFileInfo(request.outputFile).size();
    if (size > request.limit) {
        stoppedAt = size;
        process->kill();
    }
}

void CurlFetch::OnError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return;
    sizeLook.stop();
    QProcess* failed = process;
    process = nullptr;
    failed->deleteLater();
    CurlFetchFailure failure;
    failure.kind = CurlFetchFailure::Kind::NotStarted;
    failure.cause = CurlMissingText(failed->program());
    failure.detail = failed->errorString();
    Fail(failure);
}

void CurlFetch::OnFinished(int exitCode, QProcess::ExitStatus status)
{
    sizeLook.stop();
    QProcess* finished = process;
    process = nullptr;
    const QString curlMessage = QString::fromUtf8(finished->readAllStandardError()).left(kErrorTextLength);
    finished->deleteLater();
    const QString message = CurlMessageText(curlMessage);
    const bool normal = status == QProcess::NormalExit;

    const QFileInfo written(request.outputFile);
    const bool there = written.isFile();
    const qint64 size = there ? written.size() : 0;
    CurlFetchFailure failure;
    // Past the limit: stopped here, stopped by the system's limit (a write error at the
    // limit), or refused by curl for its announced size.
    if (stoppedAt >= 0 || size > request.limit || (normal && exitCode == 23 && size >= request.limit) ||
        (normal && exitCode == 63)) {
        failure.cause = DescribeCurlFailure(63, curlMessage, request.url).text;
        failure.detail = normal && exitCode == 63 && !message.isEmpty()
                             ? message
                             : Tr("Stopped at %1 bytes; at most %2 bytes were expected.")
                                   .arg(std::max(size, stoppedAt))
                                   .arg(request.limit);
        Fail(failure);
        return;
    }
    if (!normal) {
        failure.cause = Tr("The download client stopped unexpectedly. Try again.");
        failure.detail = message.isEmpty() ? finished->errorString() : message;
        Fail(failure);
        return;
    }
    if ((exitCode == 0 || exitCode == 23) && !there) {
        if (!OutputFolderGone(failure)) {
            failure.cause = Tr("The download %1 was removed while it was written. Try again.")
                                .arg(Native(request.outputFile));
            failure.detail = Tr("%1 no longer exists.").arg(Native(request.outputFile));
        }
        Fail(failure);
        return;
    }
    if (exitCode == 0) {
        const Done finish = done;
        finish(nullptr);
        return;
    }
    if (exitCode == 23) {
        // curl says only that writing failed; one more write of our own tells why.
        const platform::WriteProbe probe =
            platform::ProbeWriteAtEnd(platform::PathFromUtf8(request.outputFile.toStdString()), kProbeBytes);
        const QString reason = QString::fromStdString(probe.reason);
        if (probe.noRoom) {
            failure.cause = Tr("There is no room left on the disk for the download. Free some space and try again.");
            failure.detail = reason;
        } else if (!probe.written) {
            failure.cause = Tr("The download could not be written to %1: %2.").arg(Native(request.outputFile), reason);
            failure.detail = reason;
        } else {
            failure.cause = Tr("The download could not be written to %1. Try again.").arg(Native(request.outputFile));
            failure.detail = message.isEmpty() ? Tr("curl ended with exit code 23.") : message;
        }
        Fail(failure);
        return;
    }
    const CurlFailureCause cause = DescribeCurlFailure(exitCode, curlMessage, request.url);
    failure.kind = cause.unreachable ? CurlFetchFailure::Kind::Unreachable : CurlFetchFailure::Kind::Other;
    failure.cause = cause.text;
    failure.detail = message.isEmpty() ? Tr("curl ended with exit code %1.").arg(exitCode) : message;
    Fail(failure);
}

void CurlFetch::Fail(CurlFetchFailure failure)
{
    // A part of a file is of no use and, on a full disk, takes the room others need.
    QFile::remove(request.outputFile);
    if (failure.detail.isEmpty())
        failure.detail = failure.cause;
    const Done finish = done;
    finish(&failure);
}

} // namespace HalvaneLauncher
