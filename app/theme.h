#pragma once

// The launcher's look: version text, dark palette, style sheets and button styling.

#include <QPalette>
#include <QString>

class QPushButton;
class QWidget;

namespace HalvaneLauncher {

QString LauncherVersion();
QPalette MakeDarkPalette(QPalette palette);
void StyleButton(QPushButton* button, bool primary);
// Switches a label's (or any widget's) object name and re-polishes it so its colour follows at once.
void SetStyleName(QWidget* widget, const QString& objectName);

extern const QString AppStyleSheet;
extern const QString ButtonStyleSheet;
extern const QString PrimaryButtonStyleSheet;

} // namespace HalvaneLauncher
