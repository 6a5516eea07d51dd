#pragma once

// The Cannon Textures tab.

class QTabWidget;

namespace HalvaneLauncher {

class TabContext;

void BuildCannonTab(TabContext& context, QTabWidget* tabs);

} // namespace HalvaneLauncher
