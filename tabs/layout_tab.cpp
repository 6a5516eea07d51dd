#include "tabs/tab_builders.h"

#include "tabs/tab_context.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace HalvaneLauncher {

void BuildLayoutTab(TabContext& context, QTabWidget* tabs)
{
    QVBoxLayout* page =
        context.AddPage(tabs, QCoreApplication::translate("HalvaneLauncher::LauncherWindow", "Layout"));
    page->addWidget(
        context.SectionLabel(QCoreApplication::translate("HalvaneLauncher::LauncherWindow", "Layout")));
    page->addStretch();
}

} // namespace HalvaneLauncher
