#include "tabs/tab_builders.h"

#include "tabs/tab_context.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace HalvaneLauncher {

void BuildCalibrationTab(TabContext& context, QTabWidget* tabs)
{
    QVBoxLayout* page =
        context.AddPage(tabs, QCoreApplication::translate("HalvaneLauncher::LauncherWindow", "Calibration"));
    page->addWidget(
        context.SectionLabel(QCoreApplication::translate("HalvaneLauncher::LauncherWindow", "Calibration")));
    page->addStretch();
}

} // namespace HalvaneLauncher
