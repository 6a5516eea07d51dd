#pragma once
// Child processes (the game, curl, PowerShell) must not flash a console window.
class QProcess;

namespace HalvaneLauncher::platform {

// Before start(): on Windows adds CREATE_NO_WINDOW to the process creation
// flags through the create-process-arguments modifier; elsewhere nothing.
void HideConsoleWindow(QProcess& process);

} // namespace HalvaneLauncher::platform
