// The modal dialog in which the player edits the custom controller layout.
#pragma once

namespace HalvaneLauncher {

class TabContext;

// Builds and runs the dialog; what the player applied is in the store
// afterwards as unsaved edits. With HALVANE_LAYOUT_TEST set in the
// environment the dialog is built and run but never shown.
void ShowControllerLayout(TabContext& context);

} // namespace HalvaneLauncher
