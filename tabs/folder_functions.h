#pragma once

// Opening folders and files with the desktop's handler, and choosing which game log to open.

#include <QString>

namespace HalvaneLauncher {

class Desktop;
class LauncherEnv;

// Creates the folder (with its parents) and opens it in the file manager. Results are ignored.
void OpenFolder(const QString& folder);
void OpenFolder(const QString& folder, Desktop& desktop);
// Opens an existing file or folder with its default application; otherwise opens (and creates)
// the path's parent folder.
void OpenFileOrFolder(const QString& path);
void OpenFileOrFolder(const QString& path, Desktop& desktop);
// The game's own log when the last-run log is missing or strictly older than it; else the last-run log.
QString ChooseRunLog(const QString& gameLog, const QString& lastRunLog);
QString ChooseRunLog(const LauncherEnv& env);

} // namespace HalvaneLauncher
