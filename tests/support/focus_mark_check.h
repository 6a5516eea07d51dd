#pragma once
// Whether a widget shows where the keyboard is: the pixels its focus mark changes, and how far
// each stands out from what was drawn there before (contrast by WCAG's relative luminance).
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace HalvaneLauncher::testing {

inline double RelativeLuminance(const QColor& colour)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

inline double Contrast(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixels of `focused` whose colour stands out at least `ratio` : 1 from the same pixel of
// `unfocused` (two grabs of one widget).
inline int MarkedPixels(const QImage& unfocused, const QImage& focused, double ratio = 3.0)
{
    if (unfocused.size() != focused.size())
        return 0;
    int marked = 0;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x)
            if (Contrast(QColor(unfocused.pixel(x, y)), QColor(focused.pixel(x, y))) >= ratio)
                ++marked;
    return marked;
}

// The least a mark on `stop` must change, in pixels: half of its outline (a line along two of its
// sides), or for a tab bar the width of the tab that has the keyboard.
inline int LeastMark(const QWidget& stop)
{
    const QTabBar* bar = qobject_cast<const QTabBar*>(&stop);
    if (const auto* tabs = qobject_cast<const QTabWidget*>(&stop))
        bar = tabs->tabBar();
    if (bar && bar->currentIndex() >= 0)
        return bar->tabRect(bar->currentIndex()).width();
    return stop.width() + stop.height();
}

// Gives the keyboard to every tab stop of `window` that is shown and enabled, and checks that it
// shows there a mark that stands out 3 : 1 from what was drawn before. `window` must be shown.
inline void ExpectEveryTabStopMarked(QWidget& window)
{
    QApplication::setActiveWindow(window.window());
    // As after the player's first Tab: from then on the window shows focus marks.
    window.window()->setAttribute(Qt::WA_KeyboardFocusChange);
    QApplication::processEvents();
    int checked = 0;
    for (QWidget* stop : window.findChildren<QWidget*>()) {
        if (!(stop->focusPolicy() & Qt::TabFocus) || !stop->isVisible() || !stop->isEnabled() ||
            stop->focusProxy())
            continue;
        SCOPED_TRACE((QString(stop->metaObject()->className()) + " " + stop->objectName() + " '" +
                      stop->property("text").toString() + "'")
                         .toStdString());
        stop->clearFocus();
        window.setFocus();
        QApplication::processEvents();
        const QImage before = stop->grab().toImage();
        stop->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(stop->hasFocus());
        const QImage after = stop->grab().toImage();
        EXPECT_GE(MarkedPixels(before, after), LeastMark(*stop))
            << stop->width() << " x " << stop->height() << ", marked at 3 : 1";
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

} // namespace HalvaneLauncher::testing
