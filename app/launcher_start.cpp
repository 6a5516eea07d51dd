#include "app/launcher_start.h"

#include "app/launcher_instance.h"
#include "theme/theme.h"
#include "updater/failed_update.h"
#include "updater/work_folder_place.h"
#include "window/launcher_window.h"

#include <QApplication>
#include <QStandardPaths>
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
        // An update of this installation whose step was stopped without a word (killed, a power
        // cut, the end of the session) is told of at the next start, once.
        QTimer::singleShot(0, &window, [&window] {
            const QString install = QCoreApplication::applicationDirPath();
            // Where the dialog makes work folders: the temp folder, or local application data.
            for (const QString& parent : UpdateWorkParents()) {
                for (const QString& work : FindStoppedUpdates(parent, install)) {
                    const QString report = StoppedUpdateReport(work, install);
                    MarkStoppedUpdateReported(work);
                    window.ShowFailedUpdate(report);
                }
            }
        });
        result = app.exec();
    }
    return result;
}

} // namespace HalvaneLauncher
