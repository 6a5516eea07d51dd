#include "updater/work_folder_sweep.h"

#include "platform/path_text.h"
#include "platform/private_folder.h"
#include "platform/update_step.h"
#include "updater/apply_update/step_markers.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <chrono>

namespace HalvaneLauncher {

namespace {

const char kPrefix[] = "Halvane-update-";

std::filesystem::path Fs(const QString& path)
{
    return platform::PathFromUtf8(path.toStdString());
}

bool OnlyDialogFiles(const std::vector<platform::RemovableFolder::Entry>& entries)
{
    const QStringList own = DialogFileNames();
    for (const platform::RemovableFolder::Entry& entry : entries)
        if (entry.kind != platform::RemovableFolder::Kind::File ||
            !own.contains(QString::fromStdString(platform::PathToUtf8(entry.name))))
            return false;
    return true;
}

// Removes the listed entries, then the folder; false when anything stays.
bool RemoveEntriesAndFolder(platform::RemovableFolder& folder,
                            const std::vector<platform::RemovableFolder::Entry>& entries)
{
    std::string error;
    bool whole = true;
    for (const platform::RemovableFolder::Entry& entry : entries)
        whole = folder.RemoveEntry(entry.name, error) && whole;
    return whole && folder.RemoveItself(error);
}

} // namespace

QString NewWorkFolderName()
{
    return QLatin1String(kPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool IsWorkFolderName(const QString& name)
{
    static const QRegularExpression form(QStringLiteral(
        "\\AHalvane-update-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    return form.match(name).hasMatch();
}

QStringList DialogFileNames()
{
    return {QStringLiteral("releases.json"), QStringLiteral("checksums.txt"), QStringLiteral("update.zip"),
            platform::UpdateStepFor(QString()).copiedName, QLatin1String(kDialogLockName)};
}

bool DialogWorkFolder::Make(const QString& tempDir, QString& error)
{
    path = tempDir + u'/' + NewWorkFolderName();
    QDir().mkpath(tempDir);
    // Owner-only and made fresh: nobody else may place files where the update step reads them.
    if (!platform::MakePrivateFolder(path, error))
        return false;
    return Adopt(path, error);
}

bool DialogWorkFolder::Adopt(const QString& made, QString& error)
{
    path = made;
    std::string why;
    if (folder.Open(Fs(path), why) != platform::RemovableFolder::OpenResult::Opened) {
        error = QString::fromStdString(why);
        return false;
    }
    // Held for as long as the dialog lives: another dialog's sweep passes over the folder.
    if (lock.Acquire(Fs(path + u'/' + QLatin1String(kDialogLockName)), std::chrono::milliseconds(0), why) !=
        platform::LockResult::Locked)
        qWarning("The update work folder cannot be locked: %s", why.c_str());
    return true;
}

void DialogWorkFolder::RemoveOwnFiles()
{
    if (!folder.IsOpen())
        return;
    std::vector<platform::RemovableFolder::Entry> entries;
    std::string error;
    if (!folder.List(entries, error))
        return;
    const QStringList own = DialogFileNames();
    std::vector<platform::RemovableFolder::Entry> ours;
    bool onlyOurs = true;
    for (const platform::RemovableFolder::Entry& entry : entries) {
        const QString name = QString::fromStdString(platform::PathToUtf8(entry.name));
        if (own.contains(name) && entry.kind != platform::RemovableFolder::Kind::Folder)
            ours.push_back(entry);
        else
            onlyOurs = false;
    }
    // The lock goes last, once nothing of the dialog's is left to guard.
    lock.Release();
    for (const platform::RemovableFolder::Entry& entry : ours)
        folder.RemoveEntry(entry.name, error);
    if (onlyOurs)
        folder.RemoveItself(error);
    folder.Close();
}

int SweepLeftoverWorkFolders(const QString& tempDir, const QString& ownFolder, const QDateTime& olderThan)
{
    const QFileInfo own(ownFolder);
    if (!own.isDir())
        return 0;
    const auto before = std::chrono::system_clock::time_point(std::chrono::milliseconds(olderThan.toMSecsSinceEpoch()));
    int removed = 0;
    const QStringList names = QDir(tempDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!IsWorkFolderName(name) || name == own.fileName())
            continue;
        // From here on the folder is known only by its handle: a link put in its place later
        // is never entered, and the folder that was looked at is the one emptied.
        platform::RemovableFolder folder;
        std::string error;
        if (folder.Open(Fs(tempDir + u'/' + name), error) != platform::RemovableFolder::OpenResult::Opened ||
            !folder.OwnedByCurrentUser(error) || folder.LastWriteTime() >= before)
            continue;
        // A dialog that still runs holds its lock, an update step that runs its own; the locks
        // taken here are held until the folder is gone.
        bool free = true;
        for (const char* lockName : {kDialogLockName, update_step::kStepLock}) {
            const platform::RemovableFolder::LockState state = folder.TryLock(lockName, error);
            free = free && (state == platform::RemovableFolder::LockState::Absent ||
                            state == platform::RemovableFolder::LockState::Taken);
        }
        std::vector<platform::RemovableFolder::Entry> entries;
        if (!free || !folder.List(entries, error) || !OnlyDialogFiles(entries))
            continue;
        if (RemoveEntriesAndFolder(folder, entries))
            ++removed;
    }
    return removed;
}

} // namespace HalvaneLauncher
