// Program start: application identity, style, palette and icon, then the main window.

#include "theme/theme.h"
#include "window/launcher_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Decoded on a worker thread while the window is built.
    HalvaneLauncher::PreloadLauncherIcon();
    QApplication::setApplicationName(QStringLiteral("Halvane"));
    QApplication::setApplicationVersion(HalvaneLauncher::LauncherVersion());
    HalvaneLauncher::ApplyAppLook();

    int result = 0;
    {
        HalvaneLauncher::LauncherWindow window;
        QApplication::setWindowIcon(HalvaneLauncher::LauncherIcon());
        window.show();
        result = app.exec();
    }
    return result;
}
