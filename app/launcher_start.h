#pragma once

// What the launcher does between creating its application object and the end of its event
// loop: identity, look, the main window and, after a failed update, the report of it.

class QApplication;

namespace HalvaneLauncher {

class Desktop;

// Runs the launcher in `app`; returns the event loop's result. Boxes go to `desktop`
// (null: the real desktop).
int RunLauncher(QApplication& app, Desktop* desktop = nullptr);

} // namespace HalvaneLauncher
