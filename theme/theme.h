#pragma once

// The launcher's look: version text, dark palette, style sheets and button styling.

#include <QIcon>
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

// An addition to the sheets above, kept apart from them. The palette leaves the bevel colours
// light, and the scroll bars under AppStyleSheet are drawn with them: a white outline on the dark
// pages. Set on the application, below every other sheet.
extern const QString ScrollBarStyleSheet;

// The application-wide look, set before any widget exists: the Fusion style, the dark palette and
// the scroll bar sheet.
void ApplyAppLook();

// The launcher's icon, ":/Halvane.png", for the application and its main window. Reading an icon
// file decodes it, so every caller shares the one read; it is released with the application.
// GUI thread only.
QIcon LauncherIcon();

} // namespace HalvaneLauncher
