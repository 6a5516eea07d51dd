#include "platform/update_step.h"

#include "platform/path_text.h"
#include "platform/system_programs.h"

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
#else
    launch.source = appDir + QStringLiteral("/halvane-apply-update");
    launch.copiedName = QStringLiteral("apply-update");
#endif
    return launch;
}

} // namespace HalvaneLauncher::platform
