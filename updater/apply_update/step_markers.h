#pragma once
// Files the last step of an update keeps in its work folder while it runs, so
// that a launcher started later can tell a step that was stopped part way (a
// kill, a power cut, the end of the session) from one that ended. The Windows
// script writes the same names. Header only: the launcher reads them too.

namespace HalvaneLauncher::update_step {

// Written by the step as its very first act; its first line is the installation.
inline constexpr const char* kHelperStartedMarker = "helper-started";
// Written just before the first write into the installation; its first line is the installation.
inline constexpr const char* kInstallStartedMarker = "install-started";
// Locked by the step (byte 0, exclusively) for as long as it runs.
inline constexpr const char* kStepLock = "step.lock";
// The first line of the log while the step copies; a log that still starts so was never finished.
inline constexpr const char* kStartedLogStart = "Update started:";
// The start of a log the step writes when it cannot run at all (before its start is marked),
// followed by why; the launcher shows that to the player.
inline constexpr const char* kHelperNoteStart = "Update helper: ";

} // namespace HalvaneLauncher::update_step
