#pragma once

// The box that tells the player why the last update could not finish: the report
// (the update step's log) as plain text in a bounded, scrollable, read-only area, so
// a log of any size or content keeps the box on the screen and shows as it is.

#include <QString>

class QWidget;

namespace HalvaneLauncher {

class Desktop;

// Runs the box modally over `parent` through `desktop`.
void ShowFailedUpdateBox(QWidget* parent, Desktop& desktop, const QString& report);

} // namespace HalvaneLauncher
