// Saves pictures of the dialogs that must fit a small screen, each on the whole screen as the
// player sees it, for looking over their fit:
//   dialog_screenshots <output folder> <taskbar height in pixels>
// Run it on a display whose size is the free area above a taskbar (under Xvfb, with
// QT_SCALE_FACTOR for the screen's scale); the pictures add the taskbar below it. The updates
// dialog talks to a local HTTPS server of its own (openssl makes its certificate), boxes and
// dialogs go to a scripted desktop, and everything is written inside a scratch folder.

#include "saves/tests/save_builders.h"
#include "settings/launcher_env.h"
#include "tabs/controller_layout_dialog.h"
#include "tabs/scripted_desktop.h"
#include "theme/theme.h"
#include "updater/failed_update_box.h"
#include "updater/helper_handover.h"
#include "updater/tests/https_test_server.h"
#include "updater/curl_failure_text.h"
#include "tabs/wrappable_text.h"
#include "updater/update_dialog.h"
#include "window/launcher_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <functional>

namespace {

using namespace HalvaneLauncher;

// The folder and taskbar height are set by main before the first picture; SaveScreen reads them
// here, also when a timer inside an open box calls it.
QString folder;
int taskbar = 0;
// Counts what went wrong without stopping the run: a file not written, a box that did not come up,
// an action that asked nothing. Anything above zero makes the exit code 1.
int failures = 0;

// The whole screen with the taskbar drawn below it, as `name`.png.
void SaveScreen(const QString& name)
{
    // Until every window shown is on the screen and drawn.
    QElapsedTimer clock;
    clock.start();
    // Runs for the whole 400 ms even if nothing is left to draw, since no single event tells that
    // the screen is up to date. Timers that fall due are run here too.
    while (clock.elapsed() < 400)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QScreen* screen = QGuiApplication::primaryScreen();
    // In the screen's own pixels, as the player's screen shows them.
    QImage shown = screen->grabWindow(0).toImage();
    // A scaled screen gives an image with a device pixel ratio. At a ratio of 2 the painter would
    // draw 2000 pixels as 1000 and leave half the picture bare; with 1, sizes and drawing both
    // count real pixels.
    shown.setDevicePixelRatio(1);
    // The display is only the free area, so the taskbar's height is added: 1032 rows and a taskbar
    // of 48 make a picture of 1080.
    QImage picture(shown.width(), shown.height() + taskbar, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and the screen's image does not cover the strip at the
    // bottom.
    picture.fill(QColor(30, 30, 34));
    QPainter painter(&picture);
    painter.drawImage(0, 0, shown);
    painter.setPen(QColor(150, 150, 160));
    painter.drawText(QRect(0, shown.height(), shown.width(), taskbar), Qt::AlignCenter,
                     QStringLiteral("taskbar (%1 px)").arg(taskbar));
    painter.end();
    const QString path = folder + u'/' + name + QStringLiteral(".png");
    // A picture that cannot be written is reported and counted, and the run goes on to the next.
    if (!picture.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
    }
}

// Creates the missing folders above the file as well. A file that cannot be opened or takes fewer
// bytes than given counts as a failure.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ++failures;
}

// Handles events between its checks, so that replies and timers the condition waits for can
// arrive. The condition is asked once more after the loop, so one that comes true in the last
// round still counts.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// An old install beside the window's, whose card folder holds 300 saves.
void PutOldInstall(const QString& root)
{
    for (int i = 0; i < 300; ++i) {
        // Numbers from 1000 to 1299 keep the names distinct and equally long.
        const std::string name = "MetroidPrime " + std::to_string(1000 + i);
        std::vector<uint8_t> file = test::SingleCopyFile({7, 0, 0}, "GM8E", name.c_str());
        // The same "01" that the file's name starts with below, as in "01-GM8E-MetroidPrime
        // 1000.gci".
        file[4] = '0';
        file[5] = '1';
        file[0x38] = 0;
        file[0x39] = 1;
        WriteFile(root + QStringLiteral("/Games/Old/GC/USA/Card A/01-GM8E-") + QString::fromStdString(name) +
                      QStringLiteral(".gci"),
                  QByteArray(reinterpret_cast<const char*>(file.data()), qsizetype(file.size())));
    }
    WriteFile(root + QStringLiteral("/Games/Old/Config/Qt.ini"), "[halvane]\nworld_scale=2\n");
}

// Shows `prompt` as the player's box, saves it as `name`, and notes where the keyboard is.
void ShowBox(QWidget* parent, const Prompt& prompt, const QString& name)
{
    // Ask does not return while the box is open, so the timer is set before it and does its work
    // inside the box's own event loop.
    QTimer::singleShot(200, [name] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            ++failures;
            return;
        }
        // Qt sets this on a window once the player moves the focus by key, and styles look at it
        // before they draw the focus frame. Without it the picture might not show where the
        // keyboard is.
        box->setAttribute(Qt::WA_KeyboardFocusChange);
        SaveScreen(name);
        QWidget* focus = QApplication::focusWidget();
        auto* focused = qobject_cast<QAbstractButton*>(focus);
        // Prints a button's text if a button has the focus, otherwise the widget's class name, or
        // "nothing".
        std::printf("%s: %dx%d at %d,%d; focus on %s; default %s\n", qPrintable(name), box->frameGeometry().width(),
                    box->frameGeometry().height(), box->frameGeometry().x(), box->frameGeometry().y(),
                    focused ? qPrintable(focused->text()) : (focus ? focus->metaObject()->className() : "nothing"),
                    box->defaultButton() ? qPrintable(box->defaultButton()->text()) : "none");
        // Closes the box, which lets the Ask below return.
        box->reject();
    });
    // The real desktop and not the scripted one, because the box has to be on the screen to be
    // photographed.
    SystemDesktop().Ask(parent, prompt);
}

} // namespace

// Sets up the scratch folder, the release server and the window first, then takes the pictures in
// a fixed order. Later steps build on earlier ones: the transfer needs the old install, and the
// last boxes need the replaced program check.
int main(int argc, char** argv)
{
    using namespace HalvaneLauncher;
    using HalvaneLauncher::testing::HttpsTestServer;
    using HalvaneLauncher::testing::TestCertificates;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvane"));
    ApplyAppLook();
    QApplication::setWindowIcon(LauncherIcon());
    folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // A missing or unreadable height gives 0, and the pictures then have no strip.
    taskbar = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    QDir().mkpath(folder);

    // Declared before the server and the window, so the folder is removed only after both are
    // gone.
    QTemporaryDir scratch;
    const QString root = scratch.path();
    // Qt takes its temporary folder from this variable, so temporary files land in the scratch
    // folder too.
    qputenv("TMPDIR", root.toUtf8());
    PutOldInstall(root);
    LauncherEnvInputs paths;
    paths.appDir = root + QStringLiteral("/Games/New");
    paths.userDir = (root + QStringLiteral("/Games/New/user")).toStdString();
    paths.gameDataDir = (root + QStringLiteral("/Games/New/user")).toStdString();
    QDir().mkpath(paths.appDir);

    // The release service: one release whose version has 10,000 characters.
    const TestCertificates& certificates = TestCertificates::Get(root);
    // Makes curl accept the certificate of the local server; it has to be set before the first
    // request.
    qputenv("CURL_CA_BUNDLE", certificates.caFile.toUtf8());
    HttpsTestServer server(certificates);
    UpdateDialogSeams seams;
    seams.service = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), server.Port(),
                     QStringLiteral("owner"), QStringLiteral("repo"), QStringLiteral("Windows-x64")};
    // "2.1.0-beta." has 11 characters, so 9,989 sevens fill the version up to 10,000.
    const QString version = QStringLiteral("2.1.0-beta.") + QString(10000 - 11, u'7');
    const QString asset = seams.service.AssetName(version);
    // The path repeats the owner and repository given to the service above, and the asset's name
    // comes from the service itself, so that the release is found and its file matches.
    server.routes["/repos/owner/repo/releases"].body =
        QJsonDocument(QJsonArray{QJsonObject{
                          {"tag_name", "v" + version},
                          {"prerelease", true},
                          {"body", QStringLiteral("What is new in this preview:\n- One thing.\n- Another.")},
                          {"assets", QJsonArray{QJsonObject{
                                         {"name", asset},
                                         {"state", "uploaded"},
                                         {"size", 5033165},
                                         {"digest", "sha256:" + QString(64, u'0')},
                                         {"browser_download_url",
                                          server.Origin() + "/owner/repo/releases/download/v" + version + "/" + asset}}}}}})
            .toJson();
    // Has to come before the first ShowUpdateDialog, or that dialog would not ask the local
    // server.
    SetUpdateDialogSeams(&seams);

    ScriptedDesktop desktop;
    LauncherWindow window(&desktop, WindowTimings{}, paths);
    window.show();
    // The top left corner of the free area, so that a window too large for it shows by running
    // over the right or bottom edge.
    window.move(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
    QApplication::processEvents();
    SaveScreen(QStringLiteral("launcher"));
    // Where the keyboard is, as after the player's first Tab: a button, then a slider's row.
    QApplication::setActiveWindow(&window);
    // Setting the focus from code is not a key press, so the window is marked as steered by
    // keyboard here.
    window.setAttribute(Qt::WA_KeyboardFocusChange);
    window.selectGameButton->setFocus(Qt::TabFocusReason);
    SaveScreen(QStringLiteral("focus_on_a_button"));
    window.tabs->setCurrentIndex(2);
    QApplication::processEvents();
    if (auto* slider = window.tabs->currentWidget()->findChild<QSlider*>())
        slider->setFocus(Qt::TabFocusReason);
    SaveScreen(QStringLiteral("focus_on_a_slider"));
    window.tabs->setCurrentIndex(0);

    QString dialogName;
    // The dialog is shown without a loop of its own, photographed and reported as rejected, so the
    // call that opened it returns. The name is captured by reference: set dialogName before each
    // call that opens a dialog, or the earlier picture is overwritten.
    desktop.onDialog = [&](QDialog& dialog) {
        dialog.show();
        SaveScreen(dialogName);
        dialog.hide();
        return static_cast<int>(QDialog::Rejected);
    };
    dialogName = QStringLiteral("controller_layout");
    ShowControllerLayout(window.tabContext);
    dialogName = QStringLiteral("setup_notes");
    window.ShowSetupNotes();

    // This dialog stays open while main goes on, so it is photographed by a direct call and closed
    // further down.
    QDialog* updates = ShowUpdateDialog(window.tabContext);
    auto* status = updates->findChild<QLabel*>(QStringLiteral("updateStatus"));
    // The check runs through events, which WaitFor keeps handling for up to 30 seconds. If the
    // offer does not come, the status text is printed and the picture taken all the same.
    if (!WaitFor([status] { return status->text().contains(QStringLiteral("is available")); }))
        std::fprintf(stderr, "the updates dialog did not offer the release: %s\n", qPrintable(status->text()));
    SaveScreen(QStringLiteral("updates_long_version"));
    // The scripted desktop now says that the address could not be opened; the dialog that follows
    // the click goes through onDialog and is saved under the name set here.
    desktop.openUrlResult = false;
    dialogName = QStringLiteral("releases_address_long_version");
    // The button is found by its text, so a new wording in the dialog has to be followed here, or
    // nothing is clicked.
    for (QPushButton* button : updates->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Open GitHub releases"))
            button->click();
    updates->close();
    QApplication::processEvents();

    // The transfer's report as the player's box shows it, closed and with its details open.
    desktop.answers.push_back({QMessageBox::NoButton, 0});
    window.TransferOldMemoryCard();
    // Ends the run, because everything about the report below needs a prompt, and back() on an
    // empty list is undefined.
    if (desktop.prompts.empty()) {
        std::fprintf(stderr, "the transfer showed no report\n");
        return 1;
    }
    // A copy, since the list of prompts is cleared further down.
    const Prompt report = desktop.prompts.back();
    SystemDesktop system;
    // The same report is shown twice, as it opens and then with its details unfolded.
    for (const bool details : {false, true}) {
        QTimer::singleShot(200, [details] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                ++failures;
                return;
            }
            // QMessageBox gives its details button the action role; clicking it unfolds the text.
            if (details)
                for (QAbstractButton* button : box->buttons())
                    if (box->buttonRole(button) == QMessageBox::ActionRole)
                        button->click();
            QApplication::processEvents();
            SaveScreen(details ? QStringLiteral("transfer_report_300_saves_details")
                               : QStringLiteral("transfer_report_300_saves"));
            // Ends the box and with it the Ask below, so that the loop can go on.
            box->button(QMessageBox::Ok)->click();
        });
        system.Ask(&window, report);
    }
    // The question asked when whether the game runs cannot be told, from each action that asks it.
    WriteFile(paths.appDir + QStringLiteral("/brennock.exe"), "stand-in");
    WriteFile(root + QStringLiteral("/disc.iso"), QByteArray(4096, 0));
    // Stands in for the look at running programs and fails with a reason each time, so that each
    // action below meets the case that cannot be told. The cause is optional and may be null.
    window.findInstallProgram = [](const std::filesystem::path&, bool& running, std::string& error,
                                   platform::InstallProgram, std::string* cause) {
        running = false;
        const std::string why = "Cannot check whether program 4242 (brennock.exe) runs from this folder: "
                                "Access is denied.";
        if (cause)
            *cause = why;
        error = why;
        return false;
    };
    window.SetSelectedDisc(root + QStringLiteral("/disc.iso"));
    const std::vector<std::pair<QString, std::function<void()>>> askers = {
        {QStringLiteral("cannot_tell_play"), [&] { window.Play(false); }},
        {QStringLiteral("cannot_tell_port_options"), [&] { window.OpenPortOptions(); }},
        {QStringLiteral("cannot_tell_transfer"), [&] { window.TransferOldMemoryCard(); }},
    };
    for (const auto& [name, act] : askers) {
        // Cleared so that front() is the first question of this action, and no answer left from
        // before is used up by it.
        desktop.prompts.clear();
        desktop.answers.clear();
        // Cancel, so that an action ends at its question and starts nothing.
        desktop.answers.push_back({QMessageBox::Cancel, -1});
        act();
        if (desktop.prompts.empty()) {
            std::fprintf(stderr, "%s asked nothing\n", qPrintable(name));
            ++failures;
            continue;
        }
        // The scripted desktop only took the question down; here the same prompt is put on the
        // screen as a real box.
        ShowBox(&window, desktop.prompts.front(), name);
    }

    // The updates dialog's status line with the longest refusal a step's log gives, and with
    // each download failure.
    {
        QDialog* again = ShowUpdateDialog(window.tabContext);
        auto* line = again->findChild<QLabel*>(QStringLiteral("updateStatus"));
        // Its own check ends first, so that what it says stays.
        WaitFor([line] { return line->text().contains(QStringLiteral("is available")); });
        QString note;
        // Repeats the sentence until there are at least 600 characters; the cut below then leaves
        // exactly 600, and the dots make 603.
        while (note.size() < 600)
            note += QStringLiteral("The file C:\\Games\\Halvane\\platforms\\qwindows.dll is held by another program. ");
        note = note.left(600) + QStringLiteral("...");
        line->setText(WrappableText(HandoverFailureText({HandoverResult::Refused, note}, false)));
        SaveScreen(QStringLiteral("updates_refusal_600"));
        // The same address the release above names for its asset, so the message holds the very
        // long version too.
        const QString url = server.Origin() + QStringLiteral("/owner/repo/releases/download/v") + version + u'/' + asset;
        // Each number is put where curl writes its exit code and also names the picture: 28 gives
        // "curl: (28) ..." and updates_download_failure_28.png.
        for (const int code : {6, 7, 22, 23, 28, 35, 56, 60, 63}) {
            const CurlFailureCause cause = DescribeCurlFailure(
                code, QStringLiteral("curl: (%1) Something went wrong with ").arg(code) + url, url);
            line->setText(WrappableText(QStringLiteral("Update download failed. ") + cause.text));
            SaveScreen(QStringLiteral("updates_download_failure_%1").arg(code));
        }
        again->close();
        QApplication::processEvents();
    }

    // The failed-update box with a long report.
    {
        // Hides the transfer's report of the same name inside this block. Its 300 lines are more
        // than a small screen holds, and the last one ends in 300 letters without a place to
        // break.
        QString report = QStringLiteral("Halvane update could not finish\n");
        for (int i = 0; i < 300; ++i)
            report += QStringLiteral("Replacing file %1 of the installation ... ").arg(i) + QString(200, u'x') + u'\n';
        report += QStringLiteral("Update log and backup: ") + root + QStringLiteral("/Games/New/") + QString(300, u'w');
        // Set before the call below for the same reason as in ShowBox: that call returns only when
        // the box is closed.
        QTimer::singleShot(400, [] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) {
                ++failures;
                return;
            }
            box->setAttribute(Qt::WA_KeyboardFocusChange);
            SaveScreen(QStringLiteral("failed_update_box"));
            QWidget* focus = QApplication::focusWidget();
            std::printf("failed_update_box: %dx%d at %d,%d; focus on %s\n", box->frameGeometry().width(),
                        box->frameGeometry().height(), box->frameGeometry().x(), box->frameGeometry().y(),
                        focus ? focus->metaObject()->className() : "nothing");
            // This box is held as a plain QWidget, whatever its class, so it is ended with
            // close().
            box->close();
        });
        ShowFailedUpdateBox(&window, system, report);
    }
    // Takes the seams out again while the local variable they point to still exists.
    SetUpdateDialogSeams(nullptr);
    return failures == 0 ? 0 : 1;
}
