#pragma once
// The launcher's own look (style, palette, application sheet) for a test's widgets, as the
// launcher's start gives it; the look before is put back afterwards.
#include "theme/theme.h"

#include <QApplication>
#include <QPalette>
#include <QString>
#include <QStyle>

namespace HalvaneLauncher::testing {

class LauncherLook
{
public:
    LauncherLook() : style(QApplication::style()->name()), palette(QApplication::palette()), sheet(qApp->styleSheet())
    {
        ApplyAppLook();
    }
    ~LauncherLook()
    {
        qApp->setStyleSheet(sheet);
        QApplication::setPalette(palette);
        QApplication::setStyle(style);
    }
    LauncherLook(const LauncherLook&) = delete;
    LauncherLook& operator=(const LauncherLook&) = delete;

private:
    QString style;
    QPalette palette;
    QString sheet;
};

} // namespace HalvaneLauncher::testing
