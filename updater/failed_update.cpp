#include "updater/failed_update.h"

#include "platform/file_lock.h"
#include "platform/regular_file.h"
#include "platform/update_step.h"
#include "settings/path_convert.h"
#include "updater/apply_update/step_markers.h"
#include "updater/apply_update/work_folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>

#include <cstdint>
#include <vector>

namespace HalvaneLauncher {

namespace {

// The step writes a few lines; anything larger is not a log of ours and is cut to its end,
// where the outcome and the next step stand. Past the read bound, the end of what was read.
constexpr qsizetype kShownLogLength = 64 * 1024;
constexpr uint64_t kLogReadLimit = 16 * 1024 * 1024;

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::FailedUpdate", text);
}

// The start of the file `name` in `workDir` as text, when it is a regular file of its own.
QString ReadText(const QString& workDir, const QString& name, uint64_t limit, bool* cutOut = nullptr)
{
    std::vector<uint8_t> bytes;
    bool cut = false;
    platform::RegularFileFailure failure;
    if (!platform::ReadRegularFileStart(ToPath(workDir + QLatin1Char('/') + name), limit, bytes, cut, failure))
        return {};
    if (cutOut)
        *cutOut = cut;
    // Invalid UTF-8 shows as U+FFFD.
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// The end of the step's log, at most 64 KiB of it starting at a whole UTF-8 character.
QString ReadLogEnd(const QString& workDir, bool* cutOut)
{
    std::vector<uint8_t> bytes;
    bool cut = false;
    platform::RegularFileFailure failure;
    if (!platform::ReadRegularFileStart(ToPath(workDir + QStringLiteral("/update.log")), kLogReadLimit, bytes,
                                        cut, failure))
        bytes.clear();
    if (bytes.size() > size_t(kShownLogLength)) {
        bytes.erase(bytes.begin(), bytes.end() - kShownLogLength);
        cut = true;
        while (!bytes.empty() && (bytes.front() & 0xC0) == 0x80)
            bytes.erase(bytes.begin());
    }
    *cutOut = cut;
    // Invalid UTF-8 shows as U+FFFD.
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).trimmed();
}

QString FirstLine(const QString& text)
{
    return text.left(text.indexOf(QLatin1Char('\n'))).trimmed();
}

// The installation a marker of the step names, when it is `installDir`.
bool NamesInstall(const QString& workDir, const char* marker, const QString& installDir)
{
    const QString named = FirstLine(ReadText(workDir, QString::fromLatin1(marker), 4096));
    return !named.isEmpty() && QFileInfo(named) == QFileInfo(installDir);
}

bool StepStillRuns(const QString& workDir)
{
    platform::FileLock lock;
    std::string error;
    // Only a lock taken tells the step has ended; a lock that cannot be had at all tells nothing yet.
    return lock.Acquire(ToPath(workDir + QLatin1Char('/') + QString::fromLatin1(update_step::kStepLock)),
                        std::chrono::milliseconds(0), error) != platform::LockResult::Locked;
}

// At most this many leftovers are named; a count stands for the rest.
constexpr qsizetype kNamedLeftovers = 10;
// The installation is looked through this far, so a huge one cannot hold the start up.
constexpr int kLeftoverSearchLimit = 100000;

// The temporaries that the step of `workDir` left in the installation, by their path in it:
// its own names only, never in the player's folder "user", never through a link.
QStringList LeftoverTemporaries(const QString& workDir, const QString& installDir)
{
    const QString suffix = QString::fromStdString(
        update_step::TemporarySuffix(update_step::TemporaryTag(QFileInfo(workDir).fileName().toStdString())));
    QStringList found;
    QStringList pending{QString()};
    int looked = 0;
    while (!pending.isEmpty() && looked < kLeftoverSearchLimit) {
        const QString relative = pending.takeFirst();
        const QDir folder(relative.isEmpty() ? installDir : installDir + QLatin1Char('/') + relative);
        const QFileInfoList entries = folder.entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (++looked > kLeftoverSearchLimit)
                break;
            const QString path = relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
            if (entry.isSymLink() || entry.isJunction())
                continue;
            if (entry.isDir()) {
                if (!relative.isEmpty() || entry.fileName().compare(QLatin1String("user"), Qt::CaseInsensitive) != 0)
                    pending << path;
            } else if (entry.isFile() && entry.fileName().endsWith(suffix) && entry.fileName().size() > suffix.size()) {
                found << QDir::toNativeSeparators(path);
            }
        }
    }
    return found;
}

} // namespace

QString FailedUpdateTitle()
{
    return Tr("Halvane update could not finish");
}

QString FailedUpdateReport(const QString& workDir)
{
    // The folder comes from the environment: whatever lies at the log's name there is read
    // only when it is a regular file of its own, never a link, a FIFO or a device.
    bool cut = false;
    const QString text = ReadLogEnd(workDir, &cut);
    if (text.isEmpty())
        return Tr("The update could not finish, and its log could not be read.\n\nUpdate log and backup: %1")
            .arg(QDir::toNativeSeparators(workDir));
    return cut ? QStringLiteral("...\n") + text : text;
}

std::optional<QString> TakeFailedUpdateFolder()
{
    if (!qEnvironmentVariableIsSet(kFailedUpdateVariable))
        return std::nullopt;
    const QString workDir = qEnvironmentVariable(kFailedUpdateVariable);
    qunsetenv(kFailedUpdateVariable);
    if (workDir.isEmpty())
        return std::nullopt;
    return workDir;
}

bool StartLauncherForFailedUpdate(const QString& workDir)
{
    QProcess launcher;
    launcher.setProgram(QCoreApplication::applicationFilePath());
    launcher.setWorkingDirectory(QCoreApplication::applicationDirPath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kFailedUpdateVariable), workDir);
    launcher.setProcessEnvironment(environment);
    return launcher.startDetached();
}

QStringList FindStoppedUpdates(const QString& tempDir, const QString& installDir)
{
    struct Found
    {
        QDateTime started;
        QString folder;
    };
    std::vector<Found> found;
    const QDir temp(tempDir);
    const QStringList names = temp.entryList({QStringLiteral("Halvane-update-*")},
                                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString folder = temp.filePath(name);
        if (!platform::IsOwnPrivateFolder(folder))
            continue;
        // Started: the step's first act, or its first write into the installation.
        const bool intoInstall = NamesInstall(folder, update_step::kInstallStartedMarker, installDir);
        if (!intoInstall && !NamesInstall(folder, update_step::kHelperStartedMarker, installDir))
            continue;
        // Stopped between its log of success and putting its markers away: it ended.
        if (ReadText(folder, QStringLiteral("update.log"), 64).startsWith(QLatin1String(update_step::kSuccessLogStart)))
            continue;
        if (StepStillRuns(folder))
            continue;
        const QString marker = QString::fromLatin1(intoInstall ? update_step::kInstallStartedMarker
                                                               : update_step::kHelperStartedMarker);
        found.push_back({QFileInfo(folder + QLatin1Char('/') + marker).lastModified(), folder});
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.started < b.started; });
    QStringList folders;
    for (const Found& f : found)
        folders << f.folder;
    return folders;
}

QString StoppedUpdateReport(const QString& workDir, const QString& installDir)
{
    const QString work = QDir::toNativeSeparators(workDir);
    const QString install = QDir::toNativeSeparators(installDir);
    bool cut = false;
    const QString log = ReadLogEnd(workDir, &cut);
    const bool touched = QFileInfo::exists(workDir + QLatin1Char('/') + QString::fromLatin1(update_step::kInstallStartedMarker));
    // Where the log says how the step left the installation (it wrote that after its restore,
    // judged by what was on disk), the box says the same.
    const bool putBack = log.contains(QLatin1String("Your installation was put back as it was."));
    const bool notAsItWas = log.contains(QLatin1String("Your installation is not as it was"));
    QString text;
    if (notAsItWas)
        text = Tr("The last update was stopped after it changed your installation, and could not put all of it "
                  "back: the log below says which files to copy back into %1 or remove.\n\n"
                  "Update log and backup: %2")
                   .arg(install, work);
    else if (putBack)
        text = Tr("The last update was stopped before it could finish, and put your installation back as it was.\n\n"
                  "Update log: %1\nCheck for updates to install it again.")
                   .arg(work);
    else if (!touched)
        text = Tr("The last update was stopped before it changed any file: your installation is as it was.\n\n"
                  "Update log: %1\nCheck for updates to install it again.")
                   .arg(work);
    else if (log.startsWith(QLatin1String(update_step::kStartedLogStart)) || log.isEmpty())
        text = Tr("The last update was stopped while it replaced the files of your installation, and could not "
                  "put them back: some files in %1 may be new and others old.\n\n"
                  "Update log and backup: %2\n"
                  "Check for updates to install it again, or copy the files in backup back into %1.")
                   .arg(install, work);
    else
        text = Tr("The last update was stopped before it could finish.\n\nUpdate log and backup: %1\n"
                  "Check for updates to install it again, or copy the files in backup back into %2.")
                   .arg(work, install);
    const QStringList leftovers = LeftoverTemporaries(workDir, installDir);
    if (!leftovers.isEmpty()) {
        QString named = leftovers.mid(0, kNamedLeftovers).join(QStringLiteral(", "));
        if (leftovers.size() > kNamedLeftovers)
            named += QCoreApplication::translate("HalvaneLauncher::FailedUpdate", " and %n more", nullptr,
                                                int(leftovers.size() - kNamedLeftovers));
        text += QStringLiteral("\n") +
                Tr("It left unfinished copies in %1, which the next update removes (you can also delete them): %2.")
                    .arg(install, named);
    }
    if (!log.isEmpty())
        text += QStringLiteral("\n\n") + (cut ? QStringLiteral("...\n") : QString()) + log;
    return text;
}

void MarkStoppedUpdateReported(const QString& workDir)
{
    for (const char* marker : {update_step::kHelperStartedMarker, update_step::kInstallStartedMarker})
        QFile::remove(workDir + QLatin1Char('/') + QString::fromLatin1(marker));
}

} // namespace HalvaneLauncher
