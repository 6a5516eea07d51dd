#pragma once

// Release notes come from the release service and may be of any size; laying out a
// megabyte of text (worse, one endless word) holds the window for minutes. Only the
// start is shown.

#include <QString>

namespace HalvaneLauncher {

// The longest notes shown, in characters, before the "…" that says there is more.
inline constexpr qsizetype kShownNotesLength = 32 * 1024;

// `notes` as shown: whole when short enough, else its start followed by "…" and a line that
// sends the player to the release page for the rest.
QString ShownReleaseNotes(const QString& notes);

} // namespace HalvaneLauncher
