// Starting, following and stopping the game process.
#include "window/launcher_window.h"

#include "platform/install_programs.h"
#include "platform/no_console_process.h"
#include "settings/path_convert.h"
#include "tabs/desktop.h"
#include "tabs/folder_functions.h"
#include "theme/theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>

namespace HalvaneLauncher {
namespace {

constexpr char kRequestFileName[] = "open_options.request";
constexpr char kRequestBytes[] = "open\n";
constexpr qint64 kRequestSize = 5;

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::LauncherWindow", text);
}

// The disc argument as an absolute path: a relative one would be read from the
// game's working folder, and one that begins with "-" could read as an option.
QString DiscArgument(const QString& disc)
{
    return QDir::toNativeSeparators(QFileInfo(disc).absoluteFilePath());
}

void SetRunLabel(QLabel* label, const char* styleName, const QString& text)
{
    SetStyleName(label, QString::fromLatin1(styleName));
    label->setText(text);
}

} // namespace

void LauncherWindow::HideGameConsoleWindow(QProcess& process)
{
    platform::HideConsoleWindow(process);
}

void LauncherWindow::Play(bool optionsOnly)
{
    const QString disc = SelectedDisc();
    if (game || (!optionsOnly && disc.isEmpty()))
        return;
    if (!QFileInfo::exists(env.gameExe)) {
        Prompts().Critical(this, Tr("Play"),
                           Tr("The game was not found:\n%1").arg(QDir::toNativeSeparators(env.gameExe)));
        return;
    }
    // A game of this install started outside the launcher (or by another launcher) would share
    // the memory card and the settings file with the one started here. Another launcher alone
    // shares nothing the game writes.
    const QString title = optionsOnly ? Tr("Port Options") : Tr("Play");
    switch (CheckOutsideGame(title, Tr("a second one started now would write the same memory card and "
                                       "settings file."))) {
    case OutsideGame::NotRunning:
        break;
    case OutsideGame::Running:
        Prompts().Warn(this, title, Tr("The game is already running."));
        return;
    case OutsideGame::Refused:
        return;
    }
    if (!SaveSettings())
        return;

    auto* process = new QProcess(this);
    game = process;
    process->setProgram(env.gameExe);
    process->setArguments({optionsOnly ? QStringLiteral("--options") : DiscArgument(disc)});
    process->setWorkingDirectory(env.appDir);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // The run log lives in the user folder, which MP_USER_PATH may name before it exists.
    QDir().mkpath(QFileInfo(env.lastRunLog).absolutePath());
    process->setStandardOutputFile(env.lastRunLog, QIODevice::Truncate);
    HideGameConsoleWindow(*process);
    // Reports from a process that is no longer the current game are stale.
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        if (process == game)
            OnGameFinished(exitCode, status);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process == game)
            OnGameProcessError(error);
    });

    stopRequested = false;
    forceStopArmed = false;
    process->start(QIODevice::ReadWrite);
    // A start that failed at once has already been reported and set idle.
    if (game != process)
        return;
    UpdateRunningState(true);
    if (optionsOnly) {
        runLabel->setText(Tr("Port options open. Close the options window before pressing Play."));
        runLabel->setVisible(true);
    }
}

LauncherWindow::OutsideGame LauncherWindow::CheckOutsideGame(const QString& title, const QString& risk)
{
    bool running = false;
    std::string error;
    std::string cause;
    if (findInstallProgram(ToPath(env.appDir), running, error, platform::InstallProgram::Game, &cause))
        return running ? OutsideGame::Running : OutsideGame::NotRunning;
    Prompt ask;
    ask.icon = QMessageBox::Warning;
    ask.title = title;
    ask.text = Tr("Halvane could not tell whether the game is running.");
    ask.informativeText = QString::fromStdString(cause) + u'\n' +
                          Tr("If the game of this installation is running, %1 Close it first, or go ahead only "
                             "when you are sure it is not running.")
                              .arg(risk);
    ask.customButtons = {{Tr("Go Ahead"), QMessageBox::AcceptRole}};
    ask.standardButtons = QMessageBox::Cancel;
    ask.defaultButton = QMessageBox::Cancel;
    return Prompts().Ask(this, ask).custom == 0 ? OutsideGame::NotRunning : OutsideGame::Refused;
}

void LauncherWindow::OpenPortOptions()
{
    if (!game) {
        Play(true);
        return;
    }
    if (!SaveSettings())
        return;
    // Written whole or not at all, so the game never reads half a request.
    QSaveFile request(QDir(env.userDir).filePath(QString::fromLatin1(kRequestFileName)));
    const bool asked = request.open(QIODevice::WriteOnly) &&
                       request.write(kRequestBytes, kRequestSize) == kRequestSize && request.commit();
    if (!asked)
        Prompts().Warn(this, Tr("Port Options"), Tr("Could not ask the running game to open its options."));
}

void LauncherWindow::Stop()
{
    if (!game)
        return;
    if (forceStopArmed) {
        game->kill();
        return;
    }
    stopRequested = true;
    game->terminate();
    runLabel->setText(Tr("Stopping..."));
    runLabel->setVisible(true);
    stopTimer->start(timings.stopMs);
}

void LauncherWindow::OnStopTimerElapsed()
{
    if (!game)
        return;
    forceStopArmed = true;
    stopButton->setText(Tr("Force Stop"));
    // A hint, not good news: the label leaves the running colour.
    SetRunLabel(runLabel, "HalvaneMuted", Tr("The game has not closed yet. Force Stop ends it at once."));
    runLabel->setVisible(true);
}

void LauncherWindow::OnGameFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    stopTimer->stop();
    if (game) {
        game->deleteLater();
        game = nullptr;
    }
    const bool stopped = stopRequested;
    stopRequested = false;
    forceStopArmed = false;
    stopButton->setText(Tr("Stop"));
    // A pending autosave is dropped; its edits stay unsaved and show as such.
    autosaveTimer->stop();
    UpdateRunningState(false);
    AdoptSettingsFromDisk();

    if (closeAfterStop) {
        // Acted on once: if this close is cancelled, a later game's end must not close the window.
        closeAfterStop = false;
        close();
        return;
    }
    if (stopped || (exitStatus == QProcess::NormalExit && exitCode == 0))
        return;

    Prompt prompt;
    prompt.icon = QMessageBox::Warning;
    prompt.title = QStringLiteral("Halvane");
    prompt.text = exitStatus == QProcess::CrashExit ? Tr("The game stopped unexpectedly.")
                                                    : Tr("The game exited with code %1.").arg(exitCode);
    prompt.informativeText = Tr("The log of this run explains why.");
    prompt.standardButtons = QMessageBox::Close;
    prompt.customButtons = {{Tr("Open Log"), QMessageBox::ActionRole}};
    if (Prompts().Ask(this, prompt).custom == 0)
        OpenFileOrFolder(ChooseRunLog(env), Prompts());
}

void LauncherWindow::OnGameProcessError(QProcess::ProcessError error)
{
    // Every other error is followed by the finished report.
    if (error != QProcess::FailedToStart || !game)
        return;
    const QString reason = game->errorString();
    game->deleteLater();
    game = nullptr;
    UpdateRunningState(false);
    Prompts().Critical(this, Tr("Play"), Tr("The game could not be started:\n%1").arg(reason));
}

void LauncherWindow::UpdateRunningState(bool running)
{
    const bool discSelected = !SelectedDisc().isEmpty();
    const bool gameFound = QFileInfo::exists(env.gameExe);
    // The keyboard follows the run: Play hands it to Stop, and Stop back to Play, rather than
    // to whichever button comes next.
    const bool playHadKeyboard = playButton->hasFocus();
    const bool stopHadKeyboard = stopButton->hasFocus();
    selectGameButton->setEnabled(!running);
    stopButton->setEnabled(running);
    playButton->setEnabled(!running && discSelected && gameFound);
    if (running && playHadKeyboard)
        stopButton->setFocus(Qt::OtherFocusReason);
    else if (!running && stopHadKeyboard)
        (playButton->isEnabled() ? playButton : selectGameButton)->setFocus(Qt::OtherFocusReason);
    gameOptionsButton->setEnabled(discSelected);
    transferButton->setEnabled(!running);
    if (running) {
        // A stop under way, or a run that already shows its own line (the
        // options window), keeps the label as it is.
        if (!stopRequested && runLabel->objectName() != QLatin1String("HalvaneGood"))
            SetRunLabel(runLabel, "HalvaneGood", Tr("Running. Settings you change apply in game at once."));
    } else if (gameFound) {
        SetRunLabel(runLabel, "HalvaneMuted", QString());
    } else {
        SetRunLabel(runLabel, "HalvaneBad", Tr("brennock.exe was not found next to the launcher."));
    }
    runLabel->setVisible(!runLabel->text().isEmpty());
    UpdateSettingsStatus();
}

} // namespace HalvaneLauncher
