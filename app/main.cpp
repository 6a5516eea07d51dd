// Program start: application identity, style, palette and icon, then the main window.

#include "theme/theme.h"
#include "window/launcher_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvane"));
    QApplication::setApplicationVersion(HalvaneLauncher::LauncherVersion());
    HalvaneLauncher::ApplyAppLook();
    QApplication::setWindowIcon(HalvaneLauncher::LauncherIcon());

    int result = 0;
    {
        HalvaneLauncher::LauncherWindow window;
        window.show();
        result = app.exec();
    }
    return result;
}
