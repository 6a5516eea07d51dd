#pragma once

// The updates dialog.

namespace HalvaneLauncher {

class TabContext;

// Raises the open updates dialog, or creates and shows one.
void ShowUpdateDialog(TabContext& context);

} // namespace HalvaneLauncher
