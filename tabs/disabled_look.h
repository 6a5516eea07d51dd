// The application style sheet gives every widget one text colour whatever
// its state, so a row that is switched off would look as usable as the rows
// around it. Rows that the player can switch off get a grey look of their
// own while they are disabled.
#pragma once

class QCheckBox;
class QWidget;

namespace HalvaneLauncher {

// The colour of switched-off text, the same as a disabled button's.
inline constexpr char kDisabledTextColour[] = "#666d76";

// Greys the widget's labels, spin boxes, combo boxes and slider handles
// while it is disabled; it looks as before while enabled.
void DimWhenDisabled(QWidget* widget);

// Greys a check box's text and box while it is disabled, as a disabled button is
// greyed; it looks as before while enabled.
void DimCheckBoxWhenDisabled(QCheckBox* box);

} // namespace HalvaneLauncher
