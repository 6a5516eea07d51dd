#include "app/launcher_start.h"

#include "app/launcher_instance.h"
#include "theme/theme.h"
#include "updater/failed_update.h"
#include "window/launcher_window.h"

#include <QApplication>
#include <QTimer>

#include <optional>

namespace HalvaneLauncher {

int RunLauncher(QApplication& app, Desktop* desktop)
{
    QApplication::setApplicationName(QStringLiteral("Halvane"));
    QApplication::setApplicationVersion(LauncherVersion());
    // Before anything else: a second launcher of this install only brings the first forward.
    LauncherInstance instance;
    if (!instance.Claim(QCoreApplication::applicationDirPath()))
        return 0;
    // Decoded on a worker thread while the window is built.
    PreloadLauncherIcon();
    ApplyAppLook();
    // Taken before anything can start a child, which would inherit it.
    const std::optional<QString> failedUpdate = TakeFailedUpdateFolder();

    int result = 0;
    {
        LauncherWindow window(desktop);
        instance.OnComeForward([&window] {
            window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window.show();
            window.raise();
            window.activateWindow();
        });
        QApplication::setWindowIcon(LauncherIcon());
        window.show();
        // The log is read only now: whatever lies at its name, the window is up first.
        if (failedUpdate)
            QTimer::singleShot(0, &window, [&window, &failedUpdate] {
                window.ShowFailedUpdate(FailedUpdateReport(*failedUpdate));
            });
        result = app.exec();
    }
    return result;
}

} // namespace HalvaneLauncher
