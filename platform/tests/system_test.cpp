#include "platform/app_folders.h"
#include "platform/emulator_registry.h"
#include "platform/no_console_process.h"
#include "platform/system_programs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <SDL3/SDL_stdinc.h>

#include <cstdlib>
#include <fstream>

namespace HalvaneLauncher::platform {
namespace {

TEST(SystemPrograms, ComposedUnderTheWindowsFolder)
{
    struct Case
    {
        const char* root;
        const char* relative;
        const char* path;
    };
    const Case cases[] = {
        {"", "System32/curl.exe", "C:/Windows/System32/curl.exe"},
        {"D:\\WINNT", "System32/curl.exe", "D:\\WINNT/System32/curl.exe"},
        {"C:\\Windows\\", "System32/WindowsPowerShell/v1.0/powershell.exe",
         "C:\\Windows\\System32/WindowsPowerShell/v1.0/powershell.exe"},
        {"E:/W/", "System32/curl.exe", "E:/W/System32/curl.exe"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemProgramUnder(c.root, c.relative).string(), c.path);
}

TEST(SystemPrograms, PosixTakesThemFromPath)
{
    const std::filesystem::path curl = CurlProgram();
    if (std::filesystem::exists("/usr/bin/curl")) {
        EXPECT_TRUE(curl.is_absolute()) << curl;
        EXPECT_EQ(curl.filename(), "curl");
    } else {
        EXPECT_EQ(curl, "curl");
    }
    EXPECT_EQ(PowerShellProgram().filename(), "pwsh");
}

TEST(NoConsoleProcess, ProcessStillStartsAndReportsItsExit)
{
    QProcess process;
    HideConsoleWindow(process);
    process.start("/bin/sh", {"-c", "echo out; exit 3"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 3);
    EXPECT_EQ(process.readAllStandardOutput(), "out\n");
}

TEST(EmulatorRegistry, NoRegistryOffWindows)
{
    EXPECT_TRUE(EmulatorUserConfigPath().empty());
}

TEST(Documents, XdgEntryElseHomeDocuments)
{
    EXPECT_EQ(DocumentsFolderFrom("/home/a/Dokumente/", "/home/a"), "/home/a/Dokumente/");
    EXPECT_EQ(DocumentsFolderFrom(nullptr, "/home/a"), "/home/a/Documents");
    EXPECT_EQ(DocumentsFolderFrom("", "/home/a"), "/home/a/Documents");
    EXPECT_TRUE(DocumentsFolderFrom(nullptr, "").empty());
}

TEST(Documents, SdlReadsTheUserDirsFile)
{
    const HalvaneLauncher::testing::TempDir scratch;
    const std::filesystem::path home = scratch.path();
    std::filesystem::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // SDL copies the environment on its first use; ctest runs this case in a
    // process of its own, where that copy is made now.
    const char* sdlHome = SDL_getenv("HOME");
    const bool sdlSeesHome = sdlHome && home == sdlHome;
    const std::filesystem::path docs = DocumentsFolder();
    if (!sdlSeesHome)
        GTEST_SKIP() << "SDL copied the environment before this test";
    EXPECT_EQ(docs.lexically_normal(), (home / "Dokumente" / "").lexically_normal());
}

} // namespace
} // namespace HalvaneLauncher::platform
