#pragma once

// The updates dialogs' work folders in the temporary folder. Each dialog makes its own and holds
// a lock in it for its whole life; when it closes it removes its own files and the folder. A
// launcher that was killed or crashed leaves the folder behind, and the next dialog removes such
// leftovers, and only those: a folder whose dialog (of this or another installation) still runs,
// one that an update step was handed (its lock, log, backup), one named only like ours, or
// another user's stays. Everything is removed through a handle of the folder that never follows
// a link, so a folder swapped for a link loses nothing of what the link names.

#include "platform/file_lock.h"
#include "platform/removable_folder.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace HalvaneLauncher {

// The lock a dialog holds in its work folder for its whole life.
inline constexpr char kDialogLockName[] = "dialog.lock";

// A dialog's work folder: "Halvane-update-" and a UUID in QUuid's form without braces.
QString NewWorkFolderName();
bool IsWorkFolderName(const QString& name);

// Every name a dialog writes into its work folder, its lock among them.
QStringList DialogFileNames();

// The work folder of a running dialog, held open and locked from its making to its end.
class DialogWorkFolder
{
public:
    // Makes a new work folder in `tempDir`, owner-only, and holds it.
    bool Make(const QString& tempDir, QString& error);
    // Makes and holds a new work folder as MakeUpdateWorkFolder places one. On failure
    // Path() is the folder last tried.
    bool MakeIn(const QStringList& parents, const std::function<bool(const QString&)>& ownerOnly, QString& error);
    // Holds `made`, a work folder just made owner-only by the caller: the folder itself and
    // its lock. False, and the folder removed again when empty, when it cannot be held.
    bool Adopt(const QString& made, QString& error);
    const QString& Path() const { return path; }
    // Removes the dialog's own files and then the folder, unless anything else is in it (a
    // folder under one of the files' names among it). True when the folder is gone.
    bool RemoveOwnFiles();

private:
    QString path;
    platform::RemovableFolder folder;
    platform::FileLock lock;
};

// Removes, in `tempDir`, the dialog work folders other than `ownFolder` that are real folders
// (not links) of this user, were last changed before `olderThan`, are locked by no dialog and no
// update step, and hold nothing but a dialog's own files. Returns how many were removed.
int SweepLeftoverWorkFolders(const QString& tempDir, const QString& ownFolder, const QDateTime& olderThan);

// Test seam: called with a work folder's path once its entries are listed and before any of
// them is removed, by the sweep and by the closing dialog, so a test can change the folder as
// another program could at that moment. Reset with {}.
void SetAfterListingHookForTest(std::function<void(const QString& folder)> hook);

} // namespace HalvaneLauncher
