#include "app/launcher_start.h"

#include "theme/theme.h"
#include "updater/failed_update.h"
#include "window/launcher_window.h"

#include <QApplication>
#include <QTimer>

#include <optional>

namespace HalvaneLauncher {

int RunLauncher(QApplication& app, Desktop* desktop)
{
    // Decoded on a worker thread while the window is built.
    PreloadLauncherIcon();
    QApplication::setApplicationName(QStringLiteral("Halvane"));
    QApplication::setApplicationVersion(LauncherVersion());
    ApplyAppLook();
    // Taken before anything can start a child, which would inherit it.
    const std::optional<QString> failedUpdate = TakeFailedUpdateFolder();

    int result = 0;
    {
        LauncherWindow window(desktop);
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
