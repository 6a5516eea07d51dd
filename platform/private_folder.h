#pragma once
// A new folder that only this user may use: the update's work folder, which the
// update step refuses when anyone else could write to it. On Windows its access
// list is protected (nothing inherited from the folder above, which under a TEMP
// such as C:\Temp lets every signed-in user modify) and holds one entry, the
// user's own; elsewhere its mode is 0700.
#include <QString>

namespace HalvaneLauncher::platform {

// Makes `path` (its parent must exist); false with the reason when it cannot, or
// when anything already stands there.
bool MakePrivateFolder(const QString& path, QString& error);

// True when `path` is a folder (not a link) of this user's that no one else may
// write to, the system and the administrators aside: the update step's own test of
// its work folder. A folder MakePrivateFolder made on a drive that keeps no
// permissions (FAT32, exFAT, some RAM disks) fails it.
bool IsOwnerOnlyFolder(const QString& path);

} // namespace HalvaneLauncher::platform
