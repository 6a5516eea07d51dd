// Starting, following and stopping the game process.

#include "window/launcher_window.h"

#include "app/theme.h"
#include "tabs/desktop.h"
#include "tabs/folder_functions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace HalvaneLauncher {

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::LauncherWindow", text);
}

} // namespace

#ifdef Q_OS_WIN
void LauncherWindow::HideGameConsoleWindow(QProcess::CreateProcessArguments* arguments)
{
    arguments->flags |= CREATE_NO_WINDOW;
}
#endif

void LauncherWindow::Play(bool optionsOnly)
{
    if (game || (!optionsOnly && SelectedDisc().isEmpty()))
        return;
    if (!QFileInfo::exists(env.gameExe)) {
        Prompts().Critical(this, Tr("Play"),
                           Tr("The game was not found:\n%1").arg(QDir::toNativeSeparators(env.gameExe)));
        return;
    }
    if (!SaveSettings())
        return;

    game = new QProcess(this);
    game->setProgram(env.gameExe);
    game->setArguments(
        {optionsOnly ? QStringLiteral("--options") : QDir::toNativeSeparators(SelectedDisc())});
    game->setWorkingDirectory(env.appDir);
    game->setProcessChannelMode(QProcess::MergedChannels);
    game->setStandardOutputFile(env.lastRunLog, QIODevice::Truncate);
#ifdef Q_OS_WIN
    game->setCreateProcessArgumentsModifier(&LauncherWindow::HideGameConsoleWindow);
#endif
    QProcess* process = game;
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        if (game == process)
            OnGameFinished(code, status);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (game == process)
            OnGameProcessError(error);
    });

    stopRequested = false;
    forceStopArmed = false;
    game->start(QIODevice::ReadWrite);
    // A start that failed at once has already returned to idle and cleared game.
    UpdateRunningState(game != nullptr);
    if (game && optionsOnly)
        runLabel->setText(Tr("Port options open. Close the options window before pressing Play."));
}

void LauncherWindow::OpenPortOptions()
{
    if (!game) {
        Play(true);
        return;
    }
    if (!SaveSettings())
        return;
    QSaveFile request(QDir(env.userDir).filePath(QStringLiteral("open_options.request")));
    const QByteArray content("open\n");
    const bool ok =
        request.open(QIODevice::WriteOnly) && request.write(content) == content.size() && request.commit();
    if (!ok)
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
    runLabel->setText(Tr("The game has not closed yet. Force Stop ends it at once."));
    runLabel->setVisible(true);
}

void LauncherWindow::OnGameFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    stopTimer->stop();
    if (game)
        game->deleteLater();
    game = nullptr;
    const bool wasStopped = stopRequested;
    stopRequested = false;
    forceStopArmed = false;
    stopButton->setText(Tr("Stop"));
    autosaveTimer->stop();
    UpdateRunningState(false);
    AdoptSettingsFromDisk();

    if (closeAfterStop) {
        close();
        return;
    }
    if (wasStopped || (exitStatus == QProcess::NormalExit && exitCode == 0))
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
    const bool exeExists = QFileInfo::exists(env.gameExe);
    selectGameButton->setEnabled(!running);
    gameOptionsButton->setEnabled(discSelected);
    if (running) {
        playButton->setEnabled(false);
        stopButton->setEnabled(true);
        transferButton->setEnabled(false);
        if (!stopRequested) {
            runLabel->setObjectName(QStringLiteral("HalvaneGood"));
            runLabel->setText(Tr("Running. Settings you change apply in game at once."));
        }
    } else {
        playButton->setEnabled(discSelected && exeExists);
        stopButton->setEnabled(false);
        transferButton->setEnabled(true);
        if (exeExists) {
            runLabel->setObjectName(QStringLiteral("HalvaneMuted"));
            runLabel->setText(QString());
        } else {
            runLabel->setObjectName(QStringLiteral("HalvaneBad"));
            runLabel->setText(Tr("brennock.exe was not found next to the launcher."));
        }
    }
    SetStyleName(runLabel, runLabel->objectName());
    runLabel->setVisible(!runLabel->text().isEmpty());
    UpdateSettingsStatus();
}

} // namespace HalvaneLauncher
