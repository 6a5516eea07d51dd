#include "tabs/tab_builders.h"

#include "tabs/tab_context.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace HalvaneLauncher {

void BuildPortConfigTab(TabContext& context, QTabWidget* tabs)
{
    QVBoxLayout* page =
        context.AddPage(tabs, QCoreApplication::translate("HalvaneLauncher::LauncherWindow", "Port Config"));
    page->addWidget(
        context.SectionLabel(QCoreApplication::translate("HalvaneLauncher::LauncherWindow", "Port Config")));
    page->addStretch();
}

} // namespace HalvaneLauncher
