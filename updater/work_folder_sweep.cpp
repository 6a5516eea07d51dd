#include "updater/work_folder_sweep.h"

#include "platform/path_text.h"
#include "platform/private_folder.h"
#include "platform/update_step.h"
#include "updater/apply_update/step_markers.h"
#include "updater/work_folder_place.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <utility>

namespace HalvaneLauncher {

namespace {

const char kPrefix[] = "Halvane-update-";

std::function<void(const QString&)> g_afterListing;

void AfterListing(const QString& folder)
{
    if (g_afterListing)
        g_afterListing(folder);
}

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

// Removes the listed files, then the folder; false when anything stays. A folder that took a
// file's name since the listing is someone else's, and stays whole with the folder around it.
bool RemoveEntriesAndFolder(platform::RemovableFolder& folder,
                            const std::vector<platform::RemovableFolder::Entry>& entries)
{
    std::string error;
    bool whole = true;
    for (const platform::RemovableFolder::Entry& entry : entries)
        whole = folder.RemoveFile(entry.name, error) && whole;
    return whole && folder.RemoveItself(error);
}

} // namespace

void SetAfterListingHookForTest(std::function<void(const QString& folder)> hook)
{
    g_afterListing = std::move(hook);
}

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
    // Owner-only and made fresh: nobody else may place files where the update step reads them.
    return MakeIn({tempDir}, [](const QString&) { return true; }, error);
}

bool DialogWorkFolder::MakeIn(const QStringList& parents, const std::function<bool(const QString&)>& ownerOnly,
                              QString& error)
{
    // A sweep that finds a fresh folder before it is held may take it: a new one is made then.
    // Each try loses only when a sweep hits the moments between making and holding, so a few
    // more tries cost nothing and outlast even sweeps that run back to back.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!MakeUpdateWorkFolder(parents, ownerOnly, path, error))
            return false;
        if (Adopt(path, error))
            return true;
    }
    return false;
}

bool DialogWorkFolder::Adopt(const QString& made, QString& error)
{
    path = made;
    std::string why;
    if (folder.Open(Fs(path), why, true) != platform::RemovableFolder::OpenResult::Opened) {
        error = QStringLiteral("Could not hold %1: %2").arg(path, QString::fromStdString(why));
        return false;
    }
    // Held for as long as the dialog lives: another dialog's sweep passes over the folder.
    if (lock.Acquire(Fs(path + u'/' + QLatin1String(kDialogLockName)), std::chrono::milliseconds(0), why) !=
        platform::LockResult::Locked) {
        error = QString::fromStdString(why);
        // Not held, so not kept: the folder goes again unless something is in it.
        std::string ignored;
        folder.RemoveItself(ignored);
        folder.Close();
        return false;
    }
    return true;
}

bool DialogWorkFolder::RemoveOwnFiles()
{
    if (!folder.IsOpen())
        return false;
    std::vector<platform::RemovableFolder::Entry> entries;
    std::string error;
    if (!folder.List(entries, error))
        return false;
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
    AfterListing(path);
    // The lock goes last, once nothing of the dialog's is left to guard.
    lock.Release();
    // Only files: a folder that took one of their names since the listing stays whole.
    bool whole = onlyOurs;
    for (const platform::RemovableFolder::Entry& entry : ours)
        whole = folder.RemoveFile(entry.name, error) && whole;
    whole = whole && folder.RemoveItself(error);
    folder.Close();
    return whole;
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
            !folder.OwnedByCurrentUser(error) || folder.LastWriteTime() >= before || folder.HeldElsewhere(error))
            continue;
        // A dialog that still runs holds its lock, an update step that runs its own; the locks
        // taken here are held until the folder is gone.
        bool free = true;
        QStringList taken;
        for (const char* lockName : {kDialogLockName, update_step::kStepLock}) {
            const platform::RemovableFolder::LockState state = folder.TryLock(lockName, error);
            free = free && (state == platform::RemovableFolder::LockState::Absent ||
                            state == platform::RemovableFolder::LockState::Taken);
            if (state == platform::RemovableFolder::LockState::Taken)
                taken << QLatin1String(lockName);
        }
        std::vector<platform::RemovableFolder::Entry> entries;
        if (!free || !folder.List(entries, error) || !OnlyDialogFiles(entries))
            continue;
        // A lock that was not there when tried and is now: a dialog has just started in it.
        const auto lockedSince = [&taken](const platform::RemovableFolder::Entry& entry) {
            const QString entryName = QString::fromStdString(platform::PathToUtf8(entry.name));
            return (entryName == QLatin1String(kDialogLockName) ||
                    entryName == QLatin1String(update_step::kStepLock)) &&
                   !taken.contains(entryName);
        };
        if (std::any_of(entries.begin(), entries.end(), lockedSince))
            continue;
        AfterListing(tempDir + u'/' + name);
        if (RemoveEntriesAndFolder(folder, entries))
            ++removed;
    }
    return removed;
}

} // namespace HalvaneLauncher
