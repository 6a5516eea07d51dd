#pragma once
// How this system runs the last step of an update after the launcher quits:
// Windows runs the embedded PowerShell script through the system's PowerShell;
// elsewhere the launcher's own update program, shipped beside it, runs itself.
#include <QString>
#include <QStringList>

namespace HalvaneLauncher::platform {

struct UpdateStepLaunch
{
    QString source;     // copied into the work folder: a resource or a file
    QString copiedName; // its name there
    QString program;    // empty: the copied file itself
    // Given before the copied file's path (which is appended) and the step's own arguments.
    QStringList leadingArguments;
    bool passCopiedFile = false;
    // A script, which the system's policies (a script execution policy, Constrained
    // Language Mode) can keep from running.
    bool script = false;
    // The longest file and folder paths the step can use; 0: the system's own.
    int maxPathLength = 0;
    int maxFolderPathLength = 0;
};

// `appDir` is the launcher's folder.
UpdateStepLaunch UpdateStepFor(const QString& appDir);

// True when `folder` is a folder (not a link) of this user's own that no one else can
// write to, as the launcher makes an update's work folder; only such a folder's files
// are trusted to tell of an update of this installation.
bool IsOwnPrivateFolder(const QString& folder);

} // namespace HalvaneLauncher::platform
