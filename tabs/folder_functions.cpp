/*
 * Opens folders and files through a Desktop, and picks the more useful of two logs. The overloads
 * without a Desktop pass on the active one.
 */
#include "tabs/folder_functions.h"

#include "settings/launcher_env.h"
#include "tabs/desktop.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace HalvaneLauncher {

void OpenFolder(const QString& folder)
{
    OpenFolder(folder, ActiveDesktop());
}

void OpenFolder(const QString& folder, Desktop& desktop)
{
    QDir().mkpath(folder);
    desktop.OpenUrl(QUrl::fromLocalFile(folder));
}

void OpenFileOrFolder(const QString& path)
{
    OpenFileOrFolder(path, ActiveDesktop());
}

void OpenFileOrFolder(const QString& path, Desktop& desktop)
{
    const QFileInfo info(path);
    if (info.exists()) {
        desktop.OpenUrl(QUrl::fromLocalFile(path));
        return;
    }
    // For a missing file this is the directory that would hold it.
    OpenFolder(info.absolutePath(), desktop);
}

QString ChooseRunLog(const QString& gameLog, const QString& lastRunLog)
{
    const QFileInfo game(gameLog);
    const QFileInfo lastRun(lastRunLog);
    // With both logs missing this still returns the last-run path, which OpenFileOrFolder turns
    // into opening its folder.
    if (!game.exists())
        return lastRunLog;
    if (!lastRun.exists())
        return gameLog;
    // Equal times go to the last-run log.
    return lastRun.lastModified() < game.lastModified() ? gameLog : lastRunLog;
}

QString ChooseRunLog(const LauncherEnv& env)
{
    return ChooseRunLog(env.gameLog, env.lastRunLog);
}

} // namespace HalvaneLauncher
