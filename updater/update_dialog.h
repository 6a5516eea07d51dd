#pragma once

// The updates dialog: finds a newer release, downloads and verifies its package
// with the system's curl, and hands it to the update step that runs after the
// launcher has quit.

#include "updater/release_choice.h"
#include "updater/step_path_limit.h"

#include <functional>
#include <optional>

class QDialog;

namespace HalvaneLauncher {

class TabContext;

// Raises the open updates dialog, or creates and shows one; returns it.
QDialog* ShowUpdateDialog(TabContext& context);

// What tests change: where the service is, how long curl may take, and what
// "quit the launcher" does. The launcher never sets these.
struct UpdateDialogSeams
{
    UpdateService service = BuiltInUpdateService();
    int connectTimeoutSeconds = 15;
    // The release and checksum lists, small, must arrive within this; the package may take as
    // long as it needs while data arrives.
    int shortTransferSeconds = 45;
    // Any download that stays under one byte a second this long has stalled.
    int stallSeconds = 60;
    int stepWaitSeconds = 0; // how long the update step waits for the game; 0: its own default
    // How long Install waits for the step to mark its start before it says the step is slow;
    // it waits on for as long as the step runs.
    int helperStartMilliseconds = 15000;
    // Injected failure: a folder made in the temp folder is not the user's alone (FAT32, exFAT).
    bool tempHoldsNoPrivateFolder = false;
    // The update step's path limits; none: the step's own (Windows PowerShell's on Windows).
    std::optional<StepPathLimit> stepPathLimit;
    std::function<void()> quit; // empty: quit the application
};

// Installs seams for dialogs made from now on; null restores the defaults.
void SetUpdateDialogSeams(const UpdateDialogSeams* seams);

} // namespace HalvaneLauncher
