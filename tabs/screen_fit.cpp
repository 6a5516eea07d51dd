/*
 * Limits a window's size to what its screen can show, frame included. ResizeToFitScreen asks
 * FittedToScreen, which cuts the wanted size to ScreenRoom.
 */
#include "tabs/screen_fit.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace HalvaneLauncher {

namespace {

// A title bar and borders, as Windows draws them at any scale.
const QMargins kFrameAllowance(8, 40, 8, 8);

const QScreen* ScreenOf(const QWidget& window)
{
    // A dialog opens over its parent, on the parent's screen.
    const QWidget* anchor = window.isWindow() && window.parentWidget() ? window.parentWidget()->window() : &window;
    if (const QScreen* screen = anchor->screen())
        return screen;
    return QGuiApplication::primaryScreen();
}

} // namespace

QSize ScreenRoom(const QWidget& window)
{
    const QScreen* screen = ScreenOf(window);
    // With no screen to measure, the size is effectively unlimited.
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Real margins are used only once the window is visible; before that the fixed allowance
    // stands in.
    const QMargins frame = window.windowHandle() && window.isVisible() ? window.windowHandle()->frameMargins()
                                                                       : kFrameAllowance;
    // With the allowance, 1920x1040 available leaves 1904x992.
    const QSize room = screen->availableGeometry().size() -
                       QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    return room.expandedTo(QSize(1, 1));
}

QSize FittedToScreen(const QWidget& window, QSize wanted)
{
    // Width and height are cut separately: 1000x1200 becomes 1000x992 there, so proportions may
    // change.
    return wanted.boundedTo(ScreenRoom(window));
}

void ResizeToFitScreen(QWidget& window, QSize wanted)
{
    window.resize(FittedToScreen(window, wanted));
}

} // namespace HalvaneLauncher
