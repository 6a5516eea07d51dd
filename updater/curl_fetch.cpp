#include "updater/curl_fetch.h"

#include "platform/no_console_process.h"
#include "platform/path_text.h"
#include "platform/system_programs.h"
#include "updater/curl_failure_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace HalvaneLauncher {

namespace {

constexpr int kErrorTextLength = 600;
// What a write that failed is tried again with, to learn why.
constexpr qint64 kProbeBytes = 64 * 1024;
// The most curl hands the system in one write: a write refused at the limit started within
// this much of it.
constexpr qint64 kLastWriteBytes = 1024 * 1024;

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

bool CurlFetch::HoldFolder(const QString& folder, QString& error)
{
    std::string why;
    heldFolder.clear();
    if (!output.HoldFolder(platform::PathFromUtf8(folder.toStdString()), why)) {
        error = QString::fromStdString(why);
        return false;
    }
    heldFolder = folder;
    return true;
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
    output.Remove();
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

bool CurlFetch::OutputFolderReplaced(CurlFetchFailure& failure) const
{
    const QString folder = QFileInfo(request.outputFile).path();
    if (folder != heldFolder || output.FolderAtItsName())
        return false;
    failure.cause = Tr("The update work folder %1 was replaced by another program. Close this window and open it "
                       "again.")
                        .arg(Native(folder));
    failure.detail = Tr("%1 is no longer the folder the download is written in.").arg(Native(folder));
    return true;
}

void CurlFetch::Start(const CurlFetchRequest& request_, Done done_)
{
    Stop();
    request = request_;
    done = std::move(done_);
    stoppedAt = -1;

    // The file is made here, new, in the folder held open: nothing another program put at its
    // name (a link, a FIFO) is opened, and a file that cannot be made says why before anything
    // is downloaded.
    CurlFetchFailure failure;
    if (OutputFolderGone(failure)) {
        Fail(failure);
        return;
    }
    const QString folder = QFileInfo(request.outputFile).path();
    if (heldFolder != folder) {
        QString why;
        if (!HoldFolder(folder, why)) {
            failure.cause =
                Tr("The download cannot be saved in %1: %2.").arg(Native(folder), why);
            failure.detail = why;
            Fail(failure);
            return;
        }
    }
    if (OutputFolderReplaced(failure)) {
        Fail(failure);
        return;
    }
    std::string why;
    const auto made = output.Create(platform::PathFromUtf8(QFileInfo(request.outputFile).fileName().toStdString()),
                                    std::uint64_t(std::max<qint64>(request.limit, 0)), why);
    if (made == platform::ChildOutputFile::CreateResult::FolderGone) {
        failure.cause =
            Tr("The update work folder %1 is gone. Close this window and open it again.").arg(Native(folder));
        failure.detail = Tr("%1 no longer exists.").arg(Native(folder));
        Fail(failure);
        return;
    }
    if (made != platform::ChildOutputFile::CreateResult::Created) {
        const QString reason = QString::fromStdString(why);
        failure.cause = Tr("The download cannot be saved as %1: %2.").arg(Native(request.outputFile), reason);
        failure.detail = reason;
        Fail(failure);
        return;
    }

    process = new QProcess(this);
    process->setProgram(QString::fromStdString(platform::PathToUtf8(platform::CurlProgram())));
    // "--disable" must come first: it keeps the user's curl configuration (which can turn off
    // certificate checks) out of the launcher's downloads.
    QStringList arguments = {QStringLiteral("--disable"),
                             QStringLiteral("--fail"),
                             QStringLiteral("--location"),
                             QStringLiteral("--proto"),
                             QStringLiteral("=https"),
                             QStringLiteral("--proto-redir"),
                             QStringLiteral("=https"),
                             QStringLiteral("--connect-timeout"),
                             QString::number(request.connectTimeoutSeconds),
                             // Stopped when it stalls, never for taking long while data arrives.
                             QStringLiteral("--speed-limit"),
                             QStringLiteral("1"),
                             QStringLiteral("--speed-time"),
                             QString::number(request.stallSeconds)};
    if (request.maxTimeSeconds > 0)
        arguments << QStringLiteral("--max-time") << QString::number(request.maxTimeSeconds);
    arguments << QStringLiteral("--max-filesize") << QString::number(request.limit) << QStringLiteral("--silent")
              << QStringLiteral("--show-error") << QStringLiteral("--user-agent") << request.userAgent
              << QStringLiteral("--header") << QStringLiteral("Accept: application/vnd.github+json")
              << QStringLiteral("--url") << request.url;
    process->setArguments(arguments);
    // curl writes its standard output, which is the file made above; it is given no path at all.
    platform::HideConsoleWindow(*process);
    output.PassTo(*process);
    sizeLook.setInterval(kSizeLookMilliseconds);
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
    // The system stops the child's writes at the limit; should it not, curl is stopped here.
    const qint64 size = output.Size();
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

    // What curl wrote, through the file's own handle, wherever its name is now.
    const qint64 size = std::max<qint64>(output.Size(), 0);
    CurlFetchFailure failure;
    // curl could not write: the disk, the system's limit or something else, as one more write
    // of the launcher's own tells (the launcher's handle is not held to the limit).
    bool noRoom = false;
    std::string probeReason;
    const bool writeFailed = normal && exitCode == 23;
    const bool probeWritten = writeFailed && output.ProbeWriteAtEnd(kProbeBytes, noRoom, probeReason);
    // Past the limit: stopped here, stopped by the system at the limit (the write that would have
    // crossed it failed while the disk had room), or refused by curl for its announced size.
    const bool atLimit = writeFailed && probeWritten && size + kLastWriteBytes > request.limit;
    if (stoppedAt >= 0 || size > request.limit || atLimit || (normal && exitCode == 63)) {
        failure.cause = DescribeCurlFailure(63, curlMessage, request.url).text;
        failure.detail = normal && exitCode == 63 && !message.isEmpty()
                             ? message
                             : Tr("It was larger than the %2 bytes expected; the download was stopped after %1 bytes.")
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
    if (writeFailed) {
        const QString reason = QString::fromStdString(probeReason);
        if (noRoom) {
            failure.cause = Tr("There is no room left on the disk for the download. Free some space and try again.");
            failure.detail = reason;
        } else if (!probeWritten) {
            failure.cause = Tr("The download could not be written to %1: %2.").arg(Native(request.outputFile), reason);
            failure.detail = reason;
        } else {
            failure.cause = Tr("The download could not be written to %1. Try again.").arg(Native(request.outputFile));
            failure.detail = message.isEmpty() ? Tr("curl ended with exit code 23.") : message;
        }
        Fail(failure);
        return;
    }
    if (exitCode == 0) {
        // The launcher made the file; a name that no longer holds it lost it to another program.
        const platform::ChildOutputFile::AtName atName = output.WhatIsAtName();
        output.Close();
        if (OutputFolderGone(failure) || OutputFolderReplaced(failure)) {
            Fail(failure);
            return;
        }
        if (atName != platform::ChildOutputFile::AtName::Held) {
            failure.cause = (atName == platform::ChildOutputFile::AtName::Free
                                 ? Tr("The download %1 was removed while it was written. Try again.")
                                 : Tr("The download %1 was replaced by another program while it was "
                                      "written. Try again."))
                                .arg(Native(request.outputFile));
            failure.detail = atName == platform::ChildOutputFile::AtName::Free
                                 ? Tr("%1 no longer exists.").arg(Native(request.outputFile))
                                 : Tr("Something else is at %1.").arg(Native(request.outputFile));
            Fail(failure);
            return;
        }
        const Done finish = done;
        finish(nullptr);
        return;
    }
    const CurlFailureCause cause = DescribeCurlFailure(exitCode, curlMessage, request.url, request.releaseList);
    failure.kind = cause.unreachable ? CurlFetchFailure::Kind::Unreachable : CurlFetchFailure::Kind::Other;
    failure.cause = cause.text;
    failure.detail = message.isEmpty() ? Tr("curl ended with exit code %1.").arg(exitCode) : message;
    Fail(failure);
}

void CurlFetch::Fail(CurlFetchFailure failure)
{
    // A part of a file is of no use and, on a full disk, takes the room others need. Only the
    // file the launcher made goes, never what another program put at its name.
    output.Remove();
    if (failure.detail.isEmpty())
        failure.detail = failure.cause;
    const Done finish = done;
    finish(&failure);
}

} // namespace HalvaneLauncher
