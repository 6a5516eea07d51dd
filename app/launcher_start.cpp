#include "app/launcher_start.h"

#include "app/launcher_instance.h"
#include "theme/theme.h"
#include "updater/failed_update.h"
#include "updater/work_folder_place.h"
#include "window/launcher_window.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

namespace HalvaneLauncher {

namespace {

// The boxes about failed updates, one at a time in the order they came: one that comes while
// another shows (from a later launcher) waits until the player has dismissed that one.
class BoxQueue
{
public:
    void Add(std::function<void()> show)
    {
        waiting.push_back(std::move(show));
        if (showing)
            return;
        showing = true;
        while (!waiting.empty()) {
            const std::function<void()> next = std::move(waiting.front());
            waiting.pop_front();
            next();
        }
        showing = false;
    }

private:
    std::deque<std::function<void()>> waiting;
    bool showing = false;
};

} // namespace

int RunLauncher(QApplication& app, Desktop* desktop)
{
    QApplication::setApplicationName(QStringLiteral("Halvane"));
    QApplication::setApplicationVersion(LauncherVersion());
    // Taken before anything can start a child, which would inherit it. When the install's
    // launcher already runs, it is told instead, and shows the box.
    const std::optional<QString> failedUpdate = TakeFailedUpdateFolder();
    // Before anything else: a second launcher of this install only hands its request to the first.
    LauncherInstance instance;
    if (!instance.Claim(QCoreApplication::applicationDirPath(),
                        LauncherRequest{failedUpdate.value_or(QString())}))
        return 0;
    ApplyAppLook();

    int result = 0;
    {
        LauncherWindow window(desktop);
        BoxQueue boxes;
        const auto showFailedUpdate = [&window, &boxes](const QString& workDir) {
            boxes.Add([&window, workDir] { window.ShowFailedUpdate(FailedUpdateReport(workDir)); });
        };
        instance.OnRequest([&window, &showFailedUpdate](const LauncherRequest& request) {
            window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window.show();
            window.raise();
            window.activateWindow();
            if (!request.failedUpdate.isEmpty())
                showFailedUpdate(request.failedUpdate);
        });
        // Once the event loop has ended, a request could be taken and never acted on. A failure
        // taken while quitting is passed to a launcher of its own, which shows it once this one
        // has ended.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&instance] {
            instance.StopServing([](const LauncherRequest& request) {
                if (!request.failedUpdate.isEmpty() && !StartLauncherForFailedUpdate(request.failedUpdate))
                    qWarning("Halvane could not pass on the failed update in %s",
                             qUtf8Printable(request.failedUpdate));
            });
        });
        QApplication::setWindowIcon(LauncherIcon());
        window.show();
        // The log is read only now: whatever lies at its name, the window is up first.
        if (failedUpdate)
            QTimer::singleShot(0, &window,
                               [&showFailedUpdate, &failedUpdate] { showFailedUpdate(*failedUpdate); });
        // An update of this installation whose step was stopped without a word (killed, a power
        // cut, the end of the session) is told of at the next start, until the player has
        // dismissed its box: a launcher ended while it shows tells it again at its next start.
        QTimer::singleShot(0, &window, [&window, &boxes] {
            const QString install = QCoreApplication::applicationDirPath();
            // Where the dialog makes work folders: the temp folder, or local application data.
            for (const QString& parent : UpdateWorkParents())
                for (const QString& work : FindStoppedUpdates(parent, install))
                    boxes.Add([&window, work, install] {
                        if (window.ShowFailedUpdate(StoppedUpdateReport(work, install)))
                            MarkStoppedUpdateReported(work);
                    });
        });
        result = app.exec();
        instance.OnRequest({});
    }
    return result;
}

} // namespace HalvaneLauncher
