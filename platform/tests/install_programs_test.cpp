// The question the update step and the launcher share before an update: does a launcher or
// game of this install run? Asked of real processes: the stand-in game started under the
// names and in the folders that count and that do not.
#include "platform/install_programs.h"
#include "tests/standin_game/test_install.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;
using HalvaneLauncher::testing::StandinGameExe;
using HalvaneLauncher::testing::TestInstall;

// The stand-in game copied to `exe` and started there (as the player would start it, from its
// folder); waits until it is up.
class Started
{
public:
    Started(const TestInstall& install, const fs::path& exe)
    {
        fs::create_directories(exe.parent_path());
        fs::copy_file(StandinGameExe(), exe, fs::copy_options::overwrite_existing);
        const fs::path ready = install.Root() / ("ready-" + exe.filename().string());
        install.SetGame("READY", ready.string());
        install.SetGame("LIFETIME_MS", "30000");
        process.setProgram(QString::fromStdU16String(exe.u16string()));
        process.setWorkingDirectory(QString::fromStdU16String(exe.parent_path().u16string()));
        process.start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(10);
        up = fs::exists(ready);
    }
    ~Started() { End(); }
    void End()
    {
        process.kill();
        process.waitForFinished(10000);
    }

    QProcess process;
    bool up = false;
};

bool Running(const fs::path& folder)
{
    bool running = true;
    std::string error;
    EXPECT_TRUE(FindInstallProgram(folder, running, error)) << error;
    return running;
}

TEST(InstallPrograms, FindsTheLauncherOrGameRunningDirectlyInTheInstallFolder)
{
    struct Case
    {
        const char* name;
        fs::path relative; // where the program runs from, below the install's root
        bool counts;
    };
    const std::vector<Case> cases = {
        {"the game", "app/brennock.exe", true},
        {"the launcher", "app/Halvane.exe", true},
        {"another letter case", "app/BRENNOCK.EXE", true},
#ifndef _WIN32 // Windows runs no program without its suffix
        {"without the suffix", "app/brennock", true},
#endif
        {"another program of the install", "app/tool.exe", false},
        {"a game in a folder below it", "app/mods/brennock.exe", false},
        {"a game in a folder of a longer name", "app2/brennock.exe", false},
        {"a game in the folder above", "brennock.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstall install(false);
        const fs::path app = install.AppDir();
        EXPECT_FALSE(Running(app));
        Started program(install, install.Root() / c.relative);
        ASSERT_TRUE(program.up);
        EXPECT_EQ(Running(app), c.counts);
        // However the folder is written.
        EXPECT_EQ(Running(app / ""), c.counts);
        EXPECT_EQ(Running(app / ".." / "app"), c.counts);
        // Once it has ended, it no longer counts.
        program.End();
        EXPECT_FALSE(Running(app));
    }
}

#ifndef _WIN32
// The names are read from /proc; a process that ends while its name is read fails the read (as
// reading a folder does), and must count as gone rather than end the search.
TEST(InstallPrograms, AProcessFileThatFailsToReadReadsAsEmpty)
{
    HalvaneLauncher::testing::TempDir dir;
    HalvaneLauncher::testing::WriteBytes(dir / "comm", std::string("brennock.exe\n\0", 14));
    EXPECT_EQ(ReadProcText(dir / "comm"), "brennock.exe");
    EXPECT_EQ(ReadProcText(dir.path()), "");
    EXPECT_EQ(ReadProcText(dir / "missing"), "");
}
#endif

} // namespace
} // namespace HalvaneLauncher::platform
