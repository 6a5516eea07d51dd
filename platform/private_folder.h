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

} // namespace HalvaneLauncher::platform
