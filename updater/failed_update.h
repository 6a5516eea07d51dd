#pragma once

// An update step that could not finish starts the unchanged launcher again with
// HALVANE_UPDATE_FAILED naming the update's work folder; the launcher then shows
// that update's log once, as the only program of the update with a window.

#include <QString>

#include <optional>

namespace HalvaneLauncher {

inline constexpr char kFailedUpdateVariable[] = "HALVANE_UPDATE_FAILED";

// The title of the box that shows it.
QString FailedUpdateTitle();

// The text to show for the update in `workDir`: its log (which names the folder), its last
// 64 KiB when longer, or, when there is no regular file to read there, a line saying so with
// the folder. The log is opened without following a link and without waiting on a FIFO.
QString FailedUpdateReport(const QString& workDir);

// When this process was started by a failed update step: removes the variable from the process
// environment (so the game and other children never see it, and the box shows once) and returns
// the update's work folder. Otherwise nothing. Its log is read only once the window is up.
std::optional<QString> TakeFailedUpdateFolder();

} // namespace HalvaneLauncher
