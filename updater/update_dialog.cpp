#include "updater/update_dialog.h"

#include "tabs/desktop.h"
#include "tabs/tab_context.h"

#include <QCoreApplication>

namespace HalvaneLauncher {

void ShowUpdateDialog(TabContext& context)
{
    context.Prompts().Inform(
        context.window, QStringLiteral("Halvane"),
        QCoreApplication::translate("HalvaneLauncher::UpdateDialog",
                                    "Checking for updates is not part of this build yet."));
}

} // namespace HalvaneLauncher
