#pragma once

// The box that tells the player why the last update could not finish: the report
// (the update step's log) as plain text in a bounded, scrollable, read-only area, so
// a log of any size or content keeps the box on the screen and shows as it is.

#include <QString>

class QWidget;

namespace HalvaneLauncher {

class Desktop;

// Runs the box modally over `parent` through `desktop`. True once the player has dismissed it;
// false when it ended otherwise (the launcher told to quit while it showed, as when the session
// ends), and what it tells is still to be told.
bool ShowFailedUpdateBox(QWidget* parent, Desktop& desktop, const QString& report);

} // namespace HalvaneLauncher
