#pragma once

// One launcher per install and player: a second launcher of the same install asks the first to
// come forward and ends, so that two games never share one memory card and one settings file.

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>

namespace HalvaneLauncher {

class LauncherInstance
{
public:
    // Claims `installFolder` for this launcher. True: this is the install's launcher from now on.
    // False: another launcher of it runs and was asked to come forward (or could not be reached
    // within `waitMs`); this one should end.
    bool Claim(const QString& installFolder, int waitMs = 10000);

    // Runs `raise` whenever a later launcher of the install asks this one to come forward.
    void OnComeForward(std::function<void()> raise);

private:
    std::unique_ptr<QLockFile> lock;
    QLocalServer server;
    std::function<void()> comeForward;
};

// The name under which the launchers of one install meet: the same for every path of the folder
// (links, letter case where the system ignores it), different per player and per install.
QString LauncherInstanceName(const QString& installFolder);

} // namespace HalvaneLauncher
