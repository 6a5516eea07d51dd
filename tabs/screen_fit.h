#pragma once

// Windows and dialogs sized to what the player's screen has free: a window taller than the
// room above the taskbar puts its buttons out of reach.

#include <QSize>

class QWidget;

namespace HalvaneLauncher {

// The room a window has on its screen (a dialog: on its parent's): the free area less the frame
// the system adds around it. The frame is known once the window is shown; until then a title
// bar and borders are allowed for.
QSize ScreenRoom(const QWidget& window);

// `wanted`, shrunk where the room is smaller.
QSize FittedToScreen(const QWidget& window, QSize wanted);

// Resizes `window` to `wanted` or to what its screen has room for, whichever is smaller.
void ResizeToFitScreen(QWidget& window, QSize wanted);

} // namespace HalvaneLauncher
