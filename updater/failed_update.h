#pragma once

// An update step that could not finish starts the unchanged launcher again with
// HALVANE_UPDATE_FAILED naming the update's work folder; the launcher then shows
// that update's log once, as the only program of the update with a window.

#include <QString>
#include <QStringList>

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

// Starts this launcher's program again, detached, to show the update in `workDir` as a launcher
// started by the failed step would: for a failure this launcher took and can no longer show.
bool StartLauncherForFailedUpdate(const QString& workDir);

// The work folders in `tempDir` of this user's updates of `installDir` whose step started and
// was then stopped without a word (killed, a power cut, the end of the session): marked as
// started and not as ended, and no step holds their lock any more. Oldest first.
QStringList FindStoppedUpdates(const QString& tempDir, const QString& installDir);

// The text to show for one of them: what happened, the folder with its backup and what to do,
// then the step's log.
QString StoppedUpdateReport(const QString& workDir, const QString& installDir);

// Once the player has dismissed its box: the markers go, so the update counts as ended and is
// not shown again. Until then every start shows it.
void MarkStoppedUpdateReported(const QString& workDir);

} // namespace HalvaneLauncher
