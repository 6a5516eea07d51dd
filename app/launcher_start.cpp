#include "app/launcher_start.h"

#include "theme/theme.h"
#include "updater/failed_update.h"
#include "window/launcher_window.h"

#include <QApplication>
#include <QStandardPaths>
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
        // An update of this installation whose step was stopped without a word (killed, a power
        // cut, the end of the session) is told of at the next start, once.
        QTimer::singleShot(0, &window, [&window] {
            const QString install = QCoreApplication::applicationDirPath();
            const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
            for (const QString& work : FindStoppedUpdates(temp, install)) {
                const QString report = StoppedUpdateReport(work, install);
                MarkStoppedUpdateReported(work);
                window.ShowFailedUpdate(report);
            }
        });
        result = app.exec();
    }
    return result;
}

} // namespace HalvaneLauncher
