#include "platform/update_step.h"

#include "platform/path_text.h"
#include "platform/system_programs.h"

#include <QFileInfo>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher::platform {

UpdateStepLaunch UpdateStepFor([[maybe_unused]] const QString& appDir)
{
    UpdateStepLaunch launch;
#ifdef _WIN32
    launch.source = QStringLiteral(":/update-windows.ps1");
    launch.copiedName = QStringLiteral("apply-update.ps1");
    launch.program = QString::fromStdString(PathToUtf8(PowerShellProgram()));
    launch.leadingArguments = {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                               QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                               QStringLiteral("-File")};
    launch.passCopiedFile = true;
    launch.script = true;
    // Windows PowerShell 5.1 runs on .NET Framework, which keeps the old limits (260 and 248
    // with the ending NUL) whatever the system and the launcher's manifest allow.
    launch.maxPathLength = 259;
    launch.maxFolderPathLength = 247;
#else
    launch.source = appDir + QStringLiteral("/halvane-apply-update");
    launch.copiedName = QStringLiteral("apply-update");
#endif
    return launch;
}

bool IsOwnPrivateFolder(const QString& folder)
{
#ifdef _WIN32
    // The temp folder is the user's own there.
    const QFileInfo info(folder);
    return info.isDir() && !info.isSymLink() && !info.isJunction();
#else
    struct stat st;
    return ::lstat(PathFromUtf8(folder.toStdString()).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
#endif
}

} // namespace HalvaneLauncher::platform
