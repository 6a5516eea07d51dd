// The launcher, with its boxes answered by a scripted desktop, writing one line per change of its
// main window into the file HALVANE_TEST_WINDOW_LOG: "up" once the window shows (minimised first
// when HALVANE_TEST_MINIMIZE is set), "settled" once what follows the window's start has run,
// "minimized=<0|1> active=<0|1>" on every activation and state change, and
// "box <title><TAB><text>" for every dialog it runs (its text area's text, line ends written as
// \n). A dialog is closed at once, or left open until the player closes it when
// HALVANE_TEST_HOLD_BOXES is set; with HALVANE_TEST_QUIT_IN_BOXES the launcher is told to quit
// while a dialog shows, as at the end of the session. It ends by itself after HALVANE_TEST_LIFETIME_MS
// (default 60 s). With HALVANE_TEST_QUIT_FILES=<prefix> it quits once the file <prefix>quit
// exists (looked for once it has settled), notes "quitting" as its event loop has ended, and
// goes on ending only once <prefix>go exists.

#include "app/launcher_start.h"
#include "tabs/scripted_desktop.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QThread>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>

namespace {

void Note(const QString& line)
{
    QFile file(qEnvironmentVariable("HALVANE_TEST_WINDOW_LOG"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write((line + u'\n').toUtf8());
}

class NotingDesktop : public HalvaneLauncher::ScriptedDesktop
{
public:
    int RunDialog(QDialog& dialog) override
    {
        const auto* area = dialog.findChild<QPlainTextEdit*>();
        QString text = area ? area->toPlainText() : QString();
        Note(QStringLiteral("box ") + dialog.windowTitle() + u'\t' +
             text.replace(u'\n', QStringLiteral("\\n")));
        if (qEnvironmentVariableIsSet("HALVANE_TEST_QUIT_IN_BOXES")) {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return dialog.exec();
        }
        if (qEnvironmentVariableIsSet("HALVANE_TEST_HOLD_BOXES"))
            return dialog.exec();
        return ScriptedDesktop::RunDialog(dialog);
    }
};

class WindowWatcher : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = qobject_cast<QMainWindow*>(watched);
        if (window && (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowStateChange))
            // Read once the event has been handled.
            QTimer::singleShot(0, window, [window] {
                Note(QStringLiteral("minimized=%1 active=%2")
                         .arg(int(window->isMinimized()))
                         .arg(int(window->isActiveWindow())));
            });
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    NotingDesktop desktop;
    WindowWatcher watcher;
    app.installEventFilter(&watcher);
    bool ok = false;
    const int lifetime = qEnvironmentVariableIntValue("HALVANE_TEST_LIFETIME_MS", &ok);
    QTimer::singleShot(ok ? lifetime : 60000, &app, &QCoreApplication::quit);
    const QString quitFiles = qEnvironmentVariable("HALVANE_TEST_QUIT_FILES");
    if (!quitFiles.isEmpty())
        // Connected before the launcher's own handler: it runs first.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [quitFiles] {
            Note(QStringLiteral("quitting"));
            for (int i = 0; i < 3000 && !QFile::exists(quitFiles + QStringLiteral("go")); ++i)
                QThread::msleep(20);
        });
    QTimer::singleShot(0, &app, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<QMainWindow*>(widget); window && window->isVisible()) {
                if (qEnvironmentVariableIsSet("HALVANE_TEST_MINIMIZE")) {
                    window->showMinimized();
                    QCoreApplication::processEvents();
                }
                Note(QStringLiteral("up"));
                // After what the launcher does once its window is up (the boxes of failed updates).
                QTimer::singleShot(0, qApp, [] {
                    Note(QStringLiteral("settled"));
                    const QString quitFiles = qEnvironmentVariable("HALVANE_TEST_QUIT_FILES");
                    if (quitFiles.isEmpty())
                        return;
                    auto* look = new QTimer(qApp);
                    QObject::connect(look, &QTimer::timeout, qApp, [quitFiles] {
                        if (QFile::exists(quitFiles + QStringLiteral("quit")))
                            QCoreApplication::quit();
                    });
                    look->start(50);
                });
            }
        }
    });
    return HalvaneLauncher::RunLauncher(app, &desktop);
}
