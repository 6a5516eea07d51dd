// Saves a picture of every tab of the launcher window, for looking over the layout:
//   tab_screenshots <output folder>
// Uses the same look as the launcher; boxes and dialogs go to a scripted desktop.

#include "tabs/scripted_desktop.h"
#include "theme/theme.h"
#include "window/launcher_window.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvane"));
    HalvaneLauncher::ApplyAppLook();
    QApplication::setWindowIcon(HalvaneLauncher::LauncherIcon());
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);

    HalvaneLauncher::ScriptedDesktop desktop;
    HalvaneLauncher::LauncherWindow window(&desktop);
    window.show();
    // Becomes 1 when a picture cannot be saved; the remaining pictures are still taken.
    int result = 0;
    // The work starts 300 ms into the event loop, when the window has had time to be laid out and
    // drawn. Everything the function refers to lives in main until exec() returns.
    QTimer::singleShot(300, [&] {
        for (int i = 0; i < window.tabs->count(); ++i) {
            window.tabs->setCurrentIndex(i);
            QApplication::processEvents();
            // A tab "Game Files" at place 2 would become "2-game_files.png"; the number keeps the
            // pictures in the order of the tabs.
            const QString name = QStringLiteral("%1/%2-%3.png")
                                     .arg(folder)
                                     .arg(i)
                                     .arg(window.tabs->tabText(i).toLower().replace(' ', '_'));
            if (!window.grab().save(name))
                result = 1;
            // The whole page as well, for the rows below the fold.
            if (auto* scroll = window.tabs->widget(i)->findChild<QScrollArea*>()) {
                // The widget inside the scroll area has the page's full height, so its picture
                // also holds what the window cuts off.
                const QString full =
                    QString(name).replace(QStringLiteral(".png"), QStringLiteral("-full.png"));
                if (!scroll->widget()->grab().save(full))
                    result = 1;
            }
        }
        window.tabs->setCurrentIndex(0);
        QApplication::processEvents();
        // Has to be set before ShowGameOptionsMenu, which hands its menu to this function.
        desktop.whileMenuOpen = [&](QMenu& menu) {
            // popup() returns at once, unlike exec(), so the menu can be pictured and hidden right
            // here. It opens at the button's lower left corner.
            menu.popup(window.gameOptionsButton->mapToGlobal(QPoint(0, window.gameOptionsButton->height())));
            QApplication::processEvents();
            if (!menu.grab().save(folder + QStringLiteral("/menu-game_options.png")))
                result = 1;
            menu.hide();
        };
        window.ShowGameOptionsMenu();
        // Names the picture after the dialog's title and answers as if the dialog had been
        // dismissed, so ShowSetupNotes returns.
        desktop.onDialog = [&](QDialog& dialog) {
            dialog.show();
            QApplication::processEvents();
            if (!dialog.grab().save(folder + QStringLiteral("/dialog-") +
                                    dialog.windowTitle().toLower().replace(' ', '_') +
                                    QStringLiteral(".png")))
                result = 1;
            return static_cast<int>(QDialog::Rejected);
        };
        window.ShowSetupNotes();
        // Ends the exec() below, after which main returns the result.
        QApplication::quit();
    });
    app.exec();
    return result;
}
