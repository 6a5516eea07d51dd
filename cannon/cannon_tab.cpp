#include "cannon/cannon_tab.h"

#include "tabs/tab_context.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace HalvaneLauncher {

void BuildCannonTab(TabContext& context, QTabWidget* tabs)
{
    QVBoxLayout* page = context.AddPage(
        tabs, QCoreApplication::translate("HalvaneLauncher::LauncherWindow", "Cannon Textures"));
    page->addWidget(context.SectionLabel(
        QCoreApplication::translate("HalvaneLauncher::LauncherWindow", "Cannon Textures")));
    page->addStretch();
}

} // namespace HalvaneLauncher
