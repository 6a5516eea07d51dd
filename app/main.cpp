// Program start: application identity, style, palette and icon, then the main window.

#include "theme/theme.h"
#include "window/launcher_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvane"));
    QApplication::setApplicationVersion(HalvaneLauncher::LauncherVersion());
    HalvaneLauncher::ApplyAppLook();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Halvane.png")));

    int result = 0;
    {
        HalvaneLauncher::LauncherWindow window;
        window.show();
        result = app.exec();
    }
    return result;
}
