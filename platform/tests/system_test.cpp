/*
 * Checks the helpers that find system programs, the emulator's configured folder and the Documents
 * folder, and the one that starts a process without a console window. Helpers that take their
 * inputs as arguments are checked with fixed values; the others read the environment, the registry
 * or the shell, so those tests set up that state before the call. What is expected differs by
 * platform, so several tests exist only on Windows or only elsewhere.
 */
#include "platform/app_folders.h"
#include "platform/emulator_registry.h"
#include "platform/no_console_process.h"
#include "platform/system_programs.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <SDL3/SDL_stdinc.h>

#include <cstdlib>
#include <fstream>

#ifdef _WIN32
#include <windows.h>

#include <shlobj.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

// An empty root stands for C:/Windows, and a slash is added only when the root ends in neither
// kind of slash: D:\WINNT gains one, E:/W/ does not. The strings are compared exactly, so joining
// with the path operator would not do: on Windows it adds a backslash, and elsewhere it adds a
// slash even after a trailing backslash.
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

#ifdef _WIN32
TEST(SystemPrograms, WindowsTakesThemFromTheSystemFolder)
{
    HalvaneLauncher::testing::SetEnv("SystemRoot", "D:\\WINNT");
    EXPECT_EQ(CurlProgram().string(), "D:\\WINNT/System32/curl.exe");
    EXPECT_EQ(PowerShellProgram().string(), "D:\\WINNT/System32/WindowsPowerShell/v1.0/powershell.exe");
}
#else
TEST(SystemPrograms, PosixTakesThemFromPath)
{
    const std::filesystem::path curl = CurlProgram();
    if (std::filesystem::exists("/usr/bin/curl")) {
        EXPECT_TRUE(curl.is_absolute()) << curl;
        EXPECT_EQ(curl.filename(), "curl");
    } else {
        // With no curl found the bare name comes back, not an empty path.
        EXPECT_EQ(curl, "curl");
    }
    // Only the last part is compared, so this holds for a bare name and for a full path, whether
    // or not PowerShell is installed.
    EXPECT_EQ(PowerShellProgram().filename(), "pwsh");
}
#endif

TEST(NoConsoleProcess, ProcessStillStartsAndReportsItsExit)
{
    QProcess process;
    // Must come before start, since it changes how the process is created.
    HideConsoleWindow(process);
#ifdef _WIN32
    // No space stands before the ampersand, because cmd would echo it as part of the line.
    process.start("cmd.exe", {"/c", "echo out& exit 3"});
    const QByteArray expected = "out\r\n";
#else
    process.start("/bin/sh", {"-c", "echo out; exit 3"});
    const QByteArray expected = "out\n";
#endif
    // Also false when the program could not be started, so the exit checks below never run on a
    // process that was not there.
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 3);
    EXPECT_EQ(process.readAllStandardOutput(), expected);
}

#ifdef _WIN32
TEST(EmulatorRegistry, ReadsTheUserConfigPathValue)
{
    // The value may be stored without its terminating null.
    const std::wstring value = L"D:\\Emu\\J\u00f6rg";
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Dolphin Emulator", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, L"UserConfigPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() * sizeof(wchar_t)));
    // The value was stored as 22 bytes for its 11 characters, without a terminator, so the reader
    // must take the length from the size.
    const std::filesystem::path read = EmulatorUserConfigPath();
    ::RegDeleteValueW(key, L"UserConfigPath");
    // The key is still there and only its value is gone; that too must give an empty path.
    EXPECT_TRUE(EmulatorUserConfigPath().empty());
    ::RegCloseKey(key);
    // Compared as wide text, so the ö does not pass through a code page.
    EXPECT_EQ(read.wstring(), value);
}
#else
TEST(EmulatorRegistry, NoRegistryOffWindows)
{
    EXPECT_TRUE(EmulatorUserConfigPath().empty());
}
#endif

TEST(Documents, XdgEntryElseHomeDocuments)
{
    // The entry is given back as it stands, with its trailing slash. Null and empty both count as
    // unset and lead to Documents under home; without a home there is nothing to build on, and the
    // result is empty.
    EXPECT_EQ(DocumentsFolderFrom("/home/a/Dokumente/", "/home/a"), "/home/a/Dokumente/");
    EXPECT_EQ(DocumentsFolderFrom(nullptr, "/home/a"), "/home/a/Documents");
    EXPECT_EQ(DocumentsFolderFrom("", "/home/a"), "/home/a/Documents");
    EXPECT_TRUE(DocumentsFolderFrom(nullptr, "").empty());
}

#ifdef _WIN32
TEST(Documents, WindowsAsksTheShellForTheKnownFolder)
{
    PWSTR known = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &known)));
    // The path copies the text, so the shell's buffer can be freed on the next line.
    const std::filesystem::path expected(known);
    ::CoTaskMemFree(known);
    // Keeps two empty paths from passing as equal below.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(DocumentsFolder(), expected);
}
#endif

TEST(Documents, SdlReadsTheUserDirsFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no XDG user-dirs file; the Documents folder comes from the shell";
#endif
    const HalvaneLauncher::testing::TempDir scratch;
    const std::filesystem::path home = scratch.path();
    std::filesystem::create_directories(home / ".config");
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before SDL reads it.
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    HalvaneLauncher::testing::SetEnv("HOME", home.string());
    // If set, this variable would take the place of .config under HOME, and the file written above
    // would not be read.
    HalvaneLauncher::testing::UnsetEnv("XDG_CONFIG_HOME");
    // SDL copies the environment on its first use; ctest runs this case in a
    // process of its own, where that copy is made now.
    const char* sdlHome = SDL_getenv("HOME");
    const bool sdlSeesHome = sdlHome && home == sdlHome;
    const std::filesystem::path docs = DocumentsFolder();
    if (!sdlSeesHome)
        GTEST_SKIP() << "SDL copied the environment before this test";
    // The empty last part gives the expected path a trailing separator, matching the one SDL puts
    // on the folders it returns.
    EXPECT_EQ(docs.lexically_normal(), (home / "Dokumente" / "").lexically_normal());
}

} // namespace
} // namespace HalvaneLauncher::platform
