#pragma once
// Whether a window fits the free area of its screen, with room for the frame the system draws
// around it, and whether its controls can be reached there.
#include <QApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <initializer_list>

namespace HalvaneLauncher::testing {

// The frame a window gets on Windows: a title bar and borders.
inline constexpr int kFrameWidth = 16;
inline constexpr int kFrameHeight = 48;

// Shows `window` at the top left of its screen's free area and checks it there: its size (and,
// unless fixed, its smallest size) leave room for a frame, and every widget of `reach` is shown whole inside
// the free area.
inline void ExpectFitsTheScreen(QWidget& window, std::initializer_list<const QWidget*> reach = {})
{
    window.show();
    QApplication::processEvents();
    const QRect room = window.screen()->availableGeometry();
    window.move(room.topLeft());
    QApplication::processEvents();
    const QSize most = room.size() - QSize(kFrameWidth, kFrameHeight);
    EXPECT_LE(window.width(), most.width()) << "screen " << room.width() << " x " << room.height();
    EXPECT_LE(window.height(), most.height()) << "screen " << room.width() << " x " << room.height();
    // A window the player can resize can be made no smaller than its layout's least size (a
    // message box fixes its own size instead).
    if (window.minimumSize() != window.maximumSize()) {
        EXPECT_LE(window.minimumSizeHint().width(), most.width());
        EXPECT_LE(window.minimumSizeHint().height(), most.height());
    }
    for (const QWidget* widget : reach) {
        ASSERT_NE(widget, nullptr);
        const QRect shown(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        const QRect inside(window.mapToGlobal(QPoint(0, 0)), window.size());
        EXPECT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
        EXPECT_TRUE(room.contains(shown) && inside.contains(shown))
            << widget->metaObject()->className() << " '" << widget->property("text").toString().toStdString()
            << "' at " << shown.x() << "," << shown.y() << " " << shown.width() << " x " << shown.height()
            << " on a free area of " << room.width() << " x " << room.height();
    }
}

} // namespace HalvaneLauncher::testing
