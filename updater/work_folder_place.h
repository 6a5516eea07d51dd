#pragma once

// Where an update's work folders are made. The temp folder first; where a folder
// made there is not the user's alone (a TEMP on FAT32 or exFAT, some RAM disks),
// the update step would refuse it, so the user's local application data holds it
// instead.

#include <QString>
#include <QStringList>

#include <functional>

namespace HalvaneLauncher {

// The folders that hold update work folders, in the order they are tried.
QStringList UpdateWorkParents();

// Makes a new "Halvane-update-<uuid>" folder, private to the user, in the first of `parents`
// where `ownerOnly` finds it so once made (one that is not is removed again). False with the
// reasons (each place's) when none holds one; `path` is then the first folder tried.
bool MakeUpdateWorkFolder(const QStringList& parents, const std::function<bool(const QString&)>& ownerOnly,
                          QString& path, QString& error);

} // namespace HalvaneLauncher
