#pragma once
// A launcher window in a throw-away install with the stand-in game beside it,
// boxes answered by a scripted desktop, run offscreen.
#include "platform/install_programs.h"
#include "settings/launcher_env.h"
#include "tabs/scripted_desktop.h"
#include "tests/standin_game/test_install.h"
#include "tests/support/qt_test_app.h"
#include "window/launcher_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#ifndef _WIN32
#include "tests/support/temp_dir.h"

#include <unistd.h>
#endif

namespace HalvaneLauncher::testing {

inline QString Q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// Runs the event loop until `done` holds or the time is up; the result is `done`.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for a while, for things that must not happen.
inline void Pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

class WindowTest : public ::testing::Test
{
protected:
    explicit WindowTest(bool withGame = true) : install(withGame) { App(); }

    ~WindowTest() override
    {
        // Never leave a game behind: end it and let the window see it end.
        if (window && window->game) {
            window->game->kill();
            window->game->waitForFinished(5000);
        }
        window.reset();
    }

    LauncherEnvInputs Inputs() const
    {
        LauncherEnvInputs inputs;
        inputs.appDir = Q(install.AppDir());
        inputs.userDir = install.UserDir().string() + "/";
        inputs.gameDataDir = (install.Root() / "data").string();
        return inputs;
    }

    LauncherWindow& Open(WindowTimings timings = {})
    {
        window = std::make_unique<LauncherWindow>(&desktop, timings, Inputs());
        // Counts the times the tabs are told to show the store again.
        reloads = 0;
        window->tabContext.AddReloadHook([this] { ++reloads; });
        window->show();
        return *window;
    }

    // A disc image file of the install (its content does not matter to the game).
    QString MakeDisc(const std::string& name = "game.iso") const
    {
        const auto path = install.Root() / "discs" / name;
        install.WriteFile(path, std::string(64, '\0'));
        return Q(path);
    }

    // An edit as a settings widget makes it.
    void Edit(const std::string& key, const std::string& value)
    {
        window->store.SetString(key, value);
        window->tabContext.NotifyChanged();
    }

    std::string SettingsText() const { return install.ReadFile("port_settings.ini"); }

    // Selects a disc, presses Play and waits until the stand-in game is up (or has ended).
    void PlayDisc(const QString& disc)
    {
        const std::filesystem::path ready = install.Root() / "ready";
        window->SetSelectedDisc(disc);
        install.SetGame("READY", ready.string());
        std::error_code ec;
        std::filesystem::remove(ready, ec); // a later run must not pass for ready at once
        window->Play(false);
        ASSERT_NE(window->game, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ready) || !window->game; }));
    }

    bool WaitForIdle(int timeoutMs = 10000)
    {
        return WaitUntil([this] { return window->game == nullptr; }, timeoutMs);
    }

    // Starts `exe` as the player would outside the launcher, from its own folder, and waits
    // until it is up. A missing `exe` is made first: a hard link of this install's game, or a
    // copy of the stand-in game. The caller ends `outside`.
    [[nodiscard]] bool StartOutside(QProcess& outside, const std::filesystem::path& exe, bool hardLink)
    {
        namespace fs = std::filesystem;
        fs::create_directories(exe.parent_path());
        if (!fs::exists(exe)) {
            if (hardLink)
                fs::create_hard_link(install.GameExe(), exe);
            else
                fs::copy_file(StandinGameExe(), exe);
        }
        const fs::path ready = install.Root() / "outside-ready";
        fs::remove(ready);
        install.SetGame("READY", ready.string());
        outside.setProgram(Q(exe));
        outside.setWorkingDirectory(Q(exe.parent_path()));
        outside.start();
        return WaitUntil([&] { return fs::exists(ready); });
    }

    // From now on the window's check for a game running outside it cannot tell: a process
    // of this user named as the game cannot be looked into (as another user's game on
    // Windows). The prompt names it as `cannotTellCause`.
    void GameCheckCannotTell()
    {
#ifndef _WIN32
        namespace fs = std::filesystem;
        const fs::path process = procRoot / "4321";
        const std::string user = std::to_string(::getuid());
        WriteBytes(process / "status", "Name:\tx\nUid:\t" + user + "\t" + user + "\t0\t0\n");
        WriteBytes(process / "comm", "brennock.exe\n");
        WriteBytes(process / "cmdline", std::string("brennock.exe\0", 13));
        if (!fs::is_symlink(process / "exe"))
            fs::create_symlink("exe", process / "exe"); // a circle: the program file cannot be looked at
        window->findInstallProgram = [this](const fs::path& folder, bool& running, std::string& error,
                                            platform::InstallProgram which, std::string* cause) {
            return platform::FindInstallProgramIn(procRoot.path(), folder, running, error, which, cause);
        };
#else
        window->findInstallProgram = [this](const std::filesystem::path&, bool& running, std::string& error,
                                            platform::InstallProgram, std::string* cause) {
            running = false;
            error = cannotTellCause + " Close it, then check for updates again.";
            if (cause)
                *cause = cannotTellCause;
            return false;
        };
#endif
    }
#ifndef _WIN32
    TempDir procRoot;
    const std::string cannotTellCause =
        "Cannot check whether program 4321 (brennock.exe) runs from this installation: Too many levels of "
        "symbolic links.";
#else
    const std::string cannotTellCause =
        "Cannot check whether program 4321 (brennock.exe) runs from this installation: Access is denied. (error 5).";
#endif

    // The prompts shown so far, as "title|text".
    std::vector<std::string> PromptTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& prompt : desktop.prompts)
            texts.push_back((prompt.title + "|" + prompt.text).toStdString());
        return texts;
    }

    TestInstall install;
    ScriptedDesktop desktop;
    std::unique_ptr<LauncherWindow> window;
    int reloads = 0;
};

} // namespace HalvaneLauncher::testing
