// The memory card transfer of the Setup tab.

#include "window/launcher_window.h"

#include "tabs/desktop.h"

#include <QCoreApplication>

namespace HalvaneLauncher {

void LauncherWindow::TransferOldMemoryCard()
{
    Prompts().Inform(
        this, QCoreApplication::translate("HalvaneLauncher::LauncherWindow", "Transfer Old Memory Card"),
        QCoreApplication::translate("HalvaneLauncher::LauncherWindow",
                                    "The memory card transfer is not part of this build yet."));
}

} // namespace HalvaneLauncher
