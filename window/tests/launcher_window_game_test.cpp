// The game process as the player drives it: Play, the options window, Stop and
// Force Stop, the reports after a run, and the run's log.
#include "window/tests/window_fixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QFileSystemWatcher>
#include <QSettings>
#include <QUrl>

#include <filesystem>
#include <fstream>

namespace HalvaneLauncher::testing {
namespace {

namespace fs = std::filesystem;

class GameTest : public WindowTest
{
protected:
    std::string Record() const { return install.ReadFile(install.RecordFile()); }
};

TEST_F(GameTest, PlayGivesTheGameTheAbsoluteDiscPathAndTheLauncherFolder)
{
    Open();
    install.SetGame("MODE", "exit");
    // A relative disc name that begins with "-" must not read as an option.
    const QString oldCurrent = QDir::currentPath();
    QDir::setCurrent(Q(install.Root()));
    install.WriteFile(install.Root() / "-odd name.iso", "x");
    window->SetSelectedDisc("-odd name.iso");
    window->Play(false);
    QDir::setCurrent(oldCurrent);
    ASSERT_TRUE(WaitForIdle());

    EXPECT_EQ(Record(), "cwd=" + install.AppDir().string() +
                            "\narg=" + (install.Root() / "-odd name.iso").string() + "\n");
    EXPECT_TRUE(desktop.prompts.empty()) << PromptTexts().front();

    const QString disc = MakeDisc("second disc.iso");
    window->SetSelectedDisc(disc);
    window->Play(false);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(Record(), "cwd=" + install.AppDir().string() + "\narg=" + disc.toStdString() + "\n");
}

// Two games of one install would write one memory card and one settings file.
// Play and Port Options each refuse in a box of their own title. An update's
// backup of the game is a hard link of this install's file, yet another
// program: it does not stop this install's game.
TEST_F(GameTest, PlayIsRefusedWhileAGameOfThisInstallRunsOutsideTheLauncher)
{
    struct Case
    {
        const char* name;
        fs::path exe; // the program the player started, from its own folder
        bool hardLink; // of this install's game, else a copy
        bool refused;
    };
    const std::vector<Case> cases = {
        {"the game of this install", install.GameExe(), false, true},
        {"the game of another install", install.Root() / "other" / "brennock.exe", false, false},
        {"a backup of this install's game", install.Root() / "Halvane-backup" / "brennock.exe", true, false},
        // Two launchers of one install run when neither could tell of the other; no game runs.
        {"another launcher of this install", install.AppDir() / "Halvane.exe", false, false},
    };
    for (const Case& c : cases) {
        for (const bool options : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (options ? ", Port Options" : ", Play"));
            Open();
            desktop.prompts.clear();
            QProcess outside;
            ASSERT_TRUE(StartOutside(outside, c.exe, c.hardLink));
            fs::remove(install.RecordFile());
            Edit("vsync", "1");

            window->SetSelectedDisc(MakeDisc());
            install.SetGame("MODE", "exit");
            if (options)
                window->OpenPortOptions();
            else
                window->Play(false);
            if (c.refused) {
                EXPECT_EQ(window->game, nullptr);
                EXPECT_EQ(PromptTexts(), std::vector<std::string>{std::string(options ? "Port Options" : "Play") +
                                                                  "|The game is already running."});
                EXPECT_TRUE(window->store.IsDirty()); // nothing was written for a game that did not start
            } else {
                EXPECT_TRUE(desktop.prompts.empty()) << PromptTexts().front();
                EXPECT_TRUE(WaitForIdle());
                EXPECT_TRUE(fs::exists(install.RecordFile()));
            }
            install.SetGame("MODE", "run");
            outside.kill();
            outside.waitForFinished(5000);
            window.reset();
        }
    }
}

// When the check cannot tell whether this install's game runs (a process named as the game
// that cannot be looked into), Play and Port Options start nothing and write nothing unless the
// player, told so, chooses to go ahead.
TEST_F(GameTest, PlayAsksWhenItCannotTellWhetherTheGameRuns)
{
    for (const bool options : {false, true}) {
        for (const bool goAhead : {false, true}) {
            SCOPED_TRACE(std::string(options ? "Port Options" : "Play") + (goAhead ? ", go ahead" : ", cancel"));
            fs::remove(install.UserDir() / "port_settings.ini"); // the edit below is one again
            Open();
            desktop.prompts.clear();
            GameCheckCannotTell();
            fs::remove(install.RecordFile());
            Edit("vsync", "1");
            window->SetSelectedDisc(MakeDisc());
            install.SetGame("MODE", "exit");
            if (goAhead)
                desktop.AnswerCustom(0);
            else
                desktop.AnswerStandard(QMessageBox::Cancel);
            if (options)
                window->OpenPortOptions();
            else
                window->Play(false);

            ASSERT_EQ(desktop.prompts.size(), 1u);
            const Prompt& asked = desktop.prompts[0];
            EXPECT_EQ(asked.title, options ? "Port Options" : "Play");
            EXPECT_EQ(asked.text, "Halvane could not tell whether the game is running.");
            EXPECT_TRUE(asked.informativeText.startsWith(QString::fromStdString(cannotTellCause)))
                << asked.informativeText.toStdString();
            EXPECT_EQ(asked.defaultButton, QMessageBox::Cancel);
            if (goAhead) {
                EXPECT_TRUE(WaitForIdle());
                EXPECT_TRUE(fs::exists(install.RecordFile()));
                EXPECT_FALSE(window->store.IsDirty());
            } else {
                EXPECT_EQ(window->game, nullptr);
                Pump(100);
                EXPECT_FALSE(fs::exists(install.RecordFile()));
                EXPECT_TRUE(window->store.IsDirty()); // the settings the game would read are not written
            }
            install.SetGame("MODE", "run");
            window.reset();
        }
    }
}

TEST_F(GameTest, RunningStateDrivesTheSetupButtons)
{
    Open();
    const QString disc = MakeDisc();
    EXPECT_FALSE(window->playButton->isEnabled()); // no disc yet
    window->SetSelectedDisc(disc);
    EXPECT_TRUE(window->playButton->isEnabled());
    EXPECT_FALSE(window->stopButton->isEnabled());
    EXPECT_TRUE(window->runLabel->isHidden());

    PlayDisc(disc);
    EXPECT_FALSE(window->selectGameButton->isEnabled());
    EXPECT_FALSE(window->playButton->isEnabled());
    EXPECT_TRUE(window->stopButton->isEnabled());
    EXPECT_TRUE(window->gameOptionsButton->isEnabled());
    EXPECT_FALSE(window->transferButton->isEnabled());
    EXPECT_EQ(window->runLabel->text(), "Running. Settings you change apply in game at once.");
    EXPECT_EQ(window->runLabel->objectName(), "HalvaneGood");
    EXPECT_FALSE(window->runLabel->isHidden());

    // Forgetting the disc mid-run only disables Game Options.
    window->SetSelectedDisc(QString());
    EXPECT_FALSE(window->gameOptionsButton->isEnabled());
    EXPECT_TRUE(window->stopButton->isEnabled());
    EXPECT_EQ(window->runLabel->text(), "Running. Settings you change apply in game at once.");

    window->Stop();
    EXPECT_EQ(window->stopTimer->interval(), 10000); // Force Stop is offered after ten seconds
    ASSERT_TRUE(WaitForIdle());
    EXPECT_TRUE(window->selectGameButton->isEnabled());
    EXPECT_FALSE(window->playButton->isEnabled()); // the disc was forgotten
    EXPECT_FALSE(window->stopButton->isEnabled());
    EXPECT_TRUE(window->transferButton->isEnabled());
    EXPECT_TRUE(window->runLabel->isHidden());
    EXPECT_TRUE(desktop.prompts.empty());
}

// The keyboard follows the run: Play hands it to Stop, and Stop gives it back to Play once the
// game has ended, instead of leaving it on whatever button came next.
TEST_F(GameTest, TheKeyboardGoesFromPlayToStopAndBack)
{
    Open();
    QApplication::setActiveWindow(window.get());
    const QString disc = MakeDisc();
    window->SetSelectedDisc(disc);
    window->playButton->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(window->playButton->hasFocus());
    PlayDisc(disc);
    EXPECT_TRUE(window->stopButton->hasFocus()) << QApplication::focusWidget()->metaObject()->className() << " "
                                                << QApplication::focusWidget()->property("text").toString().toStdString();

    window->Stop();
    ASSERT_TRUE(WaitForIdle());
    EXPECT_TRUE(window->playButton->hasFocus()) << QApplication::focusWidget()->metaObject()->className() << " "
                                                << QApplication::focusWidget()->property("text").toString().toStdString();

    // The keyboard on a button that stays on stays where it is.
    window->gameOptionsButton->setFocus(Qt::TabFocusReason);
    PlayDisc(disc);
    EXPECT_TRUE(window->gameOptionsButton->hasFocus());
    window->Stop();
    ASSERT_TRUE(WaitForIdle());
    EXPECT_TRUE(window->gameOptionsButton->hasFocus());
}

TEST_F(GameTest, TheRunLogIsTruncatedAndHoldsBothChannelsInOrder)
{
    Open();
    install.WriteFile("halvane_last_run.log", std::string(4096, 'x') + "\nan older run\n");
    install.SetGame("MODE", "exit");
    PlayDisc(MakeDisc());
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(install.ReadFile("halvane_last_run.log"), "standin: started\n"
                                                        "standin: diagnostics on stderr\n"
                                                        "standin: back on stdout\n"
                                                        "standin: exiting with 0\n");
}

TEST_F(GameTest, AUserFolderThatDoesNotExistYetIsCreatedForTheRunLog)
{
    Open();
    window->SetSelectedDisc(MakeDisc());
    fs::remove_all(install.UserDir());
    install.SetGame("MODE", "exit");
    window->Play(false);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_TRUE(desktop.prompts.empty()) << PromptTexts().front();
    EXPECT_EQ(install.ReadFile("halvane_last_run.log").rfind("standin: started\n", 0), 0u);
}

struct EndCase
{
    const char* mode;
    const char* code;
    const char* text;
};

TEST_F(GameTest, ACrashOrAFailingExitCodeIsReportedWithTheLog)
{
    const EndCase cases[] = {
        {"exit", "1", "The game exited with code 1."},
        {"exit", "255", "The game exited with code 255."},
        {"abort", "0", "The game stopped unexpectedly."},
        {"segv", "0", "The game stopped unexpectedly."},
    };
    Open();
    const QString disc = MakeDisc();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.code);
        desktop.prompts.clear();
        desktop.openedUrls.clear();
        install.SetGame("MODE", c.mode);
        install.SetGame("CODE", c.code);
        desktop.AnswerCustom(0); // Open Log
        PlayDisc(disc);
        ASSERT_TRUE(WaitForIdle());
        ASSERT_EQ(desktop.prompts.size(), 1u);
        const Prompt& prompt = desktop.prompts[0];
        EXPECT_EQ(prompt.title, "Halvane");
        EXPECT_EQ(prompt.icon, QMessageBox::Warning);
        EXPECT_EQ(prompt.text, c.text);
        EXPECT_EQ(prompt.informativeText, "The log of this run explains why.");
        ASSERT_EQ(prompt.customButtons.size(), 1u);
        EXPECT_EQ(prompt.customButtons[0].text, "Open Log");
        EXPECT_EQ(prompt.customButtons[0].role, QMessageBox::ActionRole);
        EXPECT_TRUE(prompt.standardButtons & QMessageBox::Close);
        ASSERT_EQ(desktop.openedUrls.size(), 1u);
        EXPECT_EQ(desktop.openedUrls[0], QUrl::fromLocalFile(window->env.lastRunLog));
        EXPECT_TRUE(window->playButton->isEnabled());
    }
}

TEST_F(GameTest, ANegativeExitCodeKeepsItsSign)
{
    // Windows reports an unhandled exception as a large negative code; no POSIX child can exit so.
    Open();
    window->OnGameFinished(-1073741819, QProcess::NormalExit);
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].text, "The game exited with code -1073741819.");
}

TEST_F(GameTest, OpenLogPrefersTheGamesOwnLogWhenItIsNewer)
{
    Open();
    install.SetGame("MODE", "exit");
    install.SetGame("CODE", "2");
    PlayDisc(MakeDisc());
    ASSERT_TRUE(WaitForIdle());
    // The report of that run is answered with Close; now a newer game log appears.
    install.WriteFile("brennock.log", "the game's own story\n");
    const auto future = fs::file_time_type::clock::now() + std::chrono::seconds(5);
    fs::last_write_time(install.UserDir() / "brennock.log", future);
    desktop.AnswerCustom(0);
    PlayDisc(MakeDisc());
    ASSERT_TRUE(WaitForIdle());
    ASSERT_EQ(desktop.prompts.size(), 2u);
    ASSERT_EQ(desktop.openedUrls.size(), 1u);
    EXPECT_EQ(desktop.openedUrls[0], QUrl::fromLocalFile(window->env.gameLog));
}

TEST_F(GameTest, StopEndsTheGamePolitelyWithoutAReportAndAdoptsWhatItSaved)
{
    Open();
    install.WriteFile("port_settings.ini", "msaa=2\n");
    window->LoadSettings();
    install.SetGame("ON_STOP", "msaa=4");
    install.SetGame("STOP_CODE", "3"); // a failing code after Stop is still no news
    PlayDisc(MakeDisc());
    window->Stop();
    EXPECT_EQ(window->runLabel->text(), "Stopping...");
    EXPECT_TRUE(window->stopTimer->isActive());
    ASSERT_TRUE(WaitForIdle());
    EXPECT_TRUE(desktop.prompts.empty()) << PromptTexts().front();
    EXPECT_FALSE(window->stopTimer->isActive());
    EXPECT_EQ(window->store.GetString("msaa"), "4");
    EXPECT_FALSE(window->store.IsDirty());
    EXPECT_EQ(window->stopButton->text(), "Stop");
}

TEST_F(GameTest, TheEndOfARunAdoptsTheFileWithUnsavedEditsOnTop)
{
    WindowTimings timings;
    timings.autosaveMs = 60000; // the edit is still waiting when the game ends
    Open(timings);
    install.WriteFile("port_settings.ini", "msaa=2\n");
    window->LoadSettings();
    install.SetGame("ON_STOP", "msaa=4");
    PlayDisc(MakeDisc());
    Edit("vsync", "1");
    // However late the watcher reports the game's last write, the end of the run reads it.
    window->watcher->removePaths(window->watcher->files() + window->watcher->directories());
    window->Stop();
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(window->store.GetString("msaa"), "4");
    EXPECT_EQ(window->store.GetString("vsync"), "1");
    EXPECT_FALSE(window->autosaveTimer->isActive()); // a pending autosave is dropped
    EXPECT_EQ(window->settingsStatusLabel->text(), "Unsaved changes");
    EXPECT_EQ(SettingsText(), "msaa=4\n");
}

TEST_F(GameTest, AGameThatIgnoresStopIsForceStoppedOnlyAfterTheStopTimer)
{
    WindowTimings timings;
    timings.stopMs = 1000;
    Open(timings);
    install.SetGame("IGNORE_STOP", "1");
    PlayDisc(MakeDisc());

    window->Stop();
    Pump(300);
    // A second Stop asks again and starts the wait over.
    window->Stop();
    EXPECT_GT(window->stopTimer->remainingTime(), 800);
    EXPECT_EQ(window->stopButton->text(), "Stop");
    ASSERT_NE(window->game, nullptr);

    ASSERT_TRUE(WaitUntil([this] { return window->forceStopArmed; }));
    EXPECT_EQ(window->stopButton->text(), "Force Stop");
    EXPECT_EQ(window->runLabel->text(), "The game has not closed yet. Force Stop ends it at once.");
    // A hint, not in the colour of good news.
    EXPECT_EQ(window->runLabel->objectName(), "HalvaneMuted");
    ASSERT_NE(window->game, nullptr);

    window->stopButton->click();
    ASSERT_TRUE(WaitForIdle(3000));
    EXPECT_TRUE(desktop.prompts.empty()); // killed after Stop: no crash report
    EXPECT_EQ(window->stopButton->text(), "Stop");
    EXPECT_FALSE(window->forceStopArmed);
    EXPECT_FALSE(window->stopRequested);
}

TEST_F(GameTest, PortOptionsStartsTheOptionsWindowOrAsksTheRunningGame)
{
    Open();
    // No game, no disc: the options window alone.
    install.SetGame("READY", (install.Root() / "ready").string());
    window->OpenPortOptions();
    ASSERT_NE(window->game, nullptr);
    ASSERT_TRUE(WaitUntil([this] { return fs::exists(install.Root() / "ready"); }));
    EXPECT_EQ(Record(), "cwd=" + install.AppDir().string() + "\narg=--options\n");
    EXPECT_EQ(window->runLabel->text(), "Port options open. Close the options window before pressing Play.");
    EXPECT_FALSE(window->playButton->isEnabled());
    // Choosing a disc meanwhile keeps the options window's line.
    window->SetSelectedDisc(MakeDisc());
    EXPECT_EQ(window->runLabel->text(), "Port options open. Close the options window before pressing Play.");
    EXPECT_FALSE(window->playButton->isEnabled());

    // Pressed again while it runs: unsaved edits are saved, then the request is written.
    Edit("vsync", "1");
    window->OpenPortOptions();
    EXPECT_EQ(SettingsText(), "vsync=1\r\n"); // a new file gets CR LF line ends
    ASSERT_TRUE(WaitUntil([this] { return !install.ReadFile("standin_requests.log").empty(); }));
    EXPECT_EQ(install.ReadFile("standin_requests.log"), "open\n");
    EXPECT_FALSE(fs::exists(install.UserDir() / "open_options.request"));
    EXPECT_TRUE(desktop.prompts.empty());

    // A request that cannot be written is reported.
    fs::create_directory(install.UserDir() / "open_options.request");
    window->OpenPortOptions();
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(PromptTexts()[0], "Port Options|Could not ask the running game to open its options.");
}

TEST_F(GameTest, TheRequestFileHoldsExactlyTheWord)
{
    Open();
    install.SetGame("REQUESTS", "keep");
    PlayDisc(MakeDisc());
    window->OpenPortOptions();
    EXPECT_EQ(install.ReadFile("open_options.request"), "open\n");
}

TEST_F(GameTest, NoRequestIsWrittenWhenTheSaveBeforeItFails)
{
    WindowTimings timings;
    timings.autosaveMs = 60000; // the edit is still unsaved when Port Options is pressed
    Open(timings);
    install.SetGame("REQUESTS", "keep");
    PlayDisc(MakeDisc());
    Edit("vsync", "1");
    fs::create_directory(install.UserDir() / "port_settings.ini.launcher.tmp");
    window->OpenPortOptions();
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].title, "Save Settings");
    Pump(100);
    EXPECT_FALSE(fs::exists(install.UserDir() / "open_options.request"));
    EXPECT_EQ(install.ReadFile("standin_requests.log"), "");
}

TEST_F(GameTest, NothingStartsWhenTheSaveBeforePlayFails)
{
    Open();
    Edit("vsync", "1");
    fs::create_directory(install.UserDir() / "port_settings.ini.launcher.tmp");
    window->SetSelectedDisc(MakeDisc());
    window->Play(false);
    EXPECT_EQ(window->game, nullptr);
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].title, "Save Settings");
    Pump(200);
    EXPECT_FALSE(fs::exists(install.RecordFile()));
    EXPECT_TRUE(window->playButton->isEnabled());
}

// Something in the way where a file must be: the start fails.
class StartFailureTest : public WindowTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(StartFailureTest, IsReportedOnceAndLeavesTheWindowIdle)
{
    const fs::path inTheWay = install.Root() / GetParam();
    fs::remove(inTheWay);
    fs::create_directories(inTheWay);
    Open();
    window->SetSelectedDisc(MakeDisc());
    window->Play(false);
    Pump(300);
    ASSERT_EQ(desktop.prompts.size(), 1u) << PromptTexts().back();
    EXPECT_EQ(desktop.prompts[0].title, "Play");
    EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(desktop.prompts[0].text.startsWith("The game could not be started:\n"))
        << desktop.prompts[0].text.toStdString();
    EXPECT_EQ(window->game, nullptr);
    EXPECT_TRUE(window->selectGameButton->isEnabled());
    EXPECT_FALSE(window->stopButton->isEnabled());
    EXPECT_FALSE(fs::exists(install.RecordFile()));
}

INSTANTIATE_TEST_SUITE_P(FolderInTheWay, StartFailureTest,
                         ::testing::Values("app/brennock.exe", "user/halvane_last_run.log"));

TEST_F(GameTest, StopAndCloseClosesTheWindowOnceTheGameHasEnded)
{
    Open();
    PlayDisc(MakeDisc());
    desktop.AnswerCustom(0); // Stop and Close
    EXPECT_FALSE(window->close());
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(PromptTexts()[0], "Halvane|The game is running. Stop it and close?");
    ASSERT_EQ(desktop.prompts[0].customButtons.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].customButtons[0].text, "Stop and Close");
    EXPECT_EQ(desktop.prompts[0].customButtons[0].role, QMessageBox::AcceptRole);
    EXPECT_TRUE(desktop.prompts[0].standardButtons & QMessageBox::Cancel);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->stopRequested);

    ASSERT_TRUE(WaitForIdle());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->closeAfterStop);
    EXPECT_EQ(desktop.prompts.size(), 1u);
    EXPECT_FALSE(QSettings(window->env.launcherIni, QSettings::IniFormat).value("geometry").isNull());
}

TEST_F(GameTest, CancellingTheCloseLeavesTheGameRunning)
{
    Open();
    PlayDisc(MakeDisc());
    desktop.AnswerStandard(QMessageBox::Cancel);
    EXPECT_FALSE(window->close());
    Pump(200);
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window->game, nullptr);
    EXPECT_FALSE(window->stopRequested);
    EXPECT_FALSE(window->closeAfterStop);
}

TEST_F(GameTest, ACloseCancelledAfterTheGameEndedDoesNotCloseTheWindowAfterALaterGame)
{
    WindowTimings timings;
    timings.autosaveMs = 60000; // keep the edit unsaved until the game ends
    Open(timings);
    const QString disc = MakeDisc();
    PlayDisc(disc);
    Edit("vsync", "1");
    desktop.AnswerCustom(0);                     // Stop and Close
    desktop.AnswerStandard(QMessageBox::Cancel); // then keep the window after all
    window->close();
    ASSERT_TRUE(WaitForIdle());
    ASSERT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(PromptTexts()[1], "Halvane|Save your changed settings before closing?");
    EXPECT_TRUE(window->isVisible());

    desktop.AnswerStandard(QMessageBox::Discard); // would close, were the window to ask again
    PlayDisc(disc);
    window->Stop();
    ASSERT_TRUE(WaitForIdle());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(desktop.prompts.size(), 2u);
}

TEST_F(GameTest, AWithdrawnStopAndCloseDoesNotCloseTheWindowWhenTheGameEnds)
{
    WindowTimings timings;
    timings.stopMs = 100;
    Open(timings);
    install.SetGame("IGNORE_STOP", "1");
    PlayDisc(MakeDisc());
    desktop.AnswerCustom(0);                     // Stop and Close
    desktop.AnswerStandard(QMessageBox::Cancel); // asked again: no, keep the window
    window->close();
    window->close();
    EXPECT_FALSE(window->closeAfterStop);
    ASSERT_TRUE(WaitUntil([this] { return window->forceStopArmed; }));
    window->Stop();
    ASSERT_TRUE(WaitForIdle());
    EXPECT_TRUE(window->isVisible());
}

class MissingGameTest : public WindowTest
{
protected:
    MissingGameTest() : WindowTest(false) {}
};

TEST_F(MissingGameTest, PlayAndPortOptionsNameTheMissingGame)
{
    Open();
    window->SetSelectedDisc(MakeDisc());
    EXPECT_FALSE(window->playButton->isEnabled());
    EXPECT_EQ(window->runLabel->text(), "brennock.exe was not found next to the launcher.");
    EXPECT_EQ(window->runLabel->objectName(), "HalvaneBad");
    EXPECT_FALSE(window->runLabel->isHidden());

    window->OpenPortOptions(); // reaches Play even though its button is disabled
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].title, "Play");
    EXPECT_EQ(desktop.prompts[0].text,
              "The game was not found:\n" + QDir::toNativeSeparators(window->env.gameExe));
    EXPECT_EQ(window->game, nullptr);
}

} // namespace
} // namespace HalvaneLauncher::testing
