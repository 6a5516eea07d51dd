#pragma once

// Each updates dialog removes its work folder when it closes; a launcher that was killed or
// crashed leaves it behind. The next dialog removes such leftovers, and only those: a folder
// that an update step was handed (its log, its backup, its copy of the step) stays for the
// player and for the step's own pruning.

#include <QDateTime>
#include <QString>

namespace HalvaneLauncher {

// Removes, in `tempDir`, the dialog work folders other than `ownFolder` that are real folders
// (not links), have the owner of `ownFolder`, were last changed before `olderThan`, and hold
// nothing but what a dialog downloads. Returns how many were removed.
int SweepLeftoverWorkFolders(const QString& tempDir, const QString& ownFolder, const QDateTime& olderThan);

} // namespace HalvaneLauncher
