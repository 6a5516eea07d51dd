#include "tabs/tab_builders.h"

#include "tabs/tab_context.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace HalvaneLauncher {

void BuildAboutTab(TabContext& context, QTabWidget* tabs)
{
    QVBoxLayout* page =
        context.AddPage(tabs, QCoreApplication::translate("HalvaneLauncher::LauncherWindow", "About"));
    page->addWidget(
        context.SectionLabel(QCoreApplication::translate("HalvaneLauncher::LauncherWindow", "About")));
    page->addStretch();
}

} // namespace HalvaneLauncher
