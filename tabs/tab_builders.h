#pragma once

// The settings tabs that the window adds after Setup; each builds one page through the context.

class QTabWidget;

namespace HalvaneLauncher {

class TabContext;

void BuildControllerTab(TabContext& context, QTabWidget* tabs);
void BuildCalibrationTab(TabContext& context, QTabWidget* tabs);
void BuildLayoutTab(TabContext& context, QTabWidget* tabs);
void BuildPortConfigTab(TabContext& context, QTabWidget* tabs);
void BuildAboutTab(TabContext& context, QTabWidget* tabs);

} // namespace HalvaneLauncher
