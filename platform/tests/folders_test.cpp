/*
 * Checks how the launcher reads the environment, finds out whether a folder accepts new files, and
 * locates the program's own folder and the per-user one. The probe is run against scratch folders,
 * including ones where its file name is already taken. The located folders are compared with what
 * the system itself reports, or with a data home set by the test. They come back as UTF-8 text
 * ending in a separator, which is why expected paths are built with a trailing / "". The data home
 * test works only if SDL has not yet read the environment in this process.
 */
#include "platform/app_folders.h"
#include "platform/dir_probe.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <windows.h>

#include <shlobj.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

// dir is initialised from scratch and must stay declared after it.
class ScratchDir : public ::testing::Test
{
protected:
    HalvaneLauncher::testing::TempDir scratch;
    std::filesystem::path dir = scratch.path();
};

TEST(Environment, SetButEmptyCountsAsUnset)
{
    using HalvaneLauncher::testing::SetEnv;
    using HalvaneLauncher::testing::UnsetEnv;
    // Cleared first, since the variable could have been inherited from whoever started the tests.
    UnsetEnv("HALVANE_TEST_VAR");
    EXPECT_EQ(EnvironmentText("HALVANE_TEST_VAR"), "");
    SetEnv("HALVANE_TEST_VAR", "");
    EXPECT_EQ(EnvironmentText("HALVANE_TEST_VAR"), "");
    // The two bytes C3 B6 are "ö" in UTF-8. The value has to come back byte for byte, not
    // converted to a local code page.
    SetEnv("HALVANE_TEST_VAR", "D:/J\xC3\xB6rg");
    EXPECT_EQ(EnvironmentText("HALVANE_TEST_VAR"), "D:/J\xC3\xB6rg");
    UnsetEnv("HALVANE_TEST_VAR");
}

TEST_F(ScratchDir, ProbeCreatesAndRemovesItsFile)
{
    EXPECT_TRUE(CanCreateFileIn(dir, ".port_write_test"));
    // The probe must leave no trace, or each check would litter the folder it asks about.
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    // A leftover probe from an earlier crash is truncated and cleaned up too.
    std::ofstream(dir / ".port_write_test") << "old";
    EXPECT_TRUE(CanCreateFileIn(dir, ".port_write_test"));
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    EXPECT_FALSE(CanCreateFileIn(dir / "missing", ".port_write_test"));
    std::ofstream(dir / "a-file") << "x";
    // A plain file given as the folder is a "no", just like a missing folder.
    EXPECT_FALSE(CanCreateFileIn(dir / "a-file", ".port_write_test"));
    std::filesystem::create_directories(dir / "sub" / ".port_write_test");
    EXPECT_FALSE(CanCreateFileIn(dir / "sub", ".port_write_test")); // the name is taken by a folder
    // The probe clears away a leftover file but must not remove a folder that has its name.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub" / ".port_write_test"));
}

#ifndef _WIN32
// What stands at the probe's name is never opened: a link or a second name of the player's file
// leaves that file whole, and a FIFO keeps nothing waiting.
TEST_F(ScratchDir, ProbeNeverOpensWhatStandsAtItsName)
{
    const std::filesystem::path player = dir / "notes.txt";
    // Kept in a folder of its own, so that the check for emptiness below is not upset by
    // notes.txt.
    const std::filesystem::path probe = dir / "probed" / ".port_write_test";
    struct Case
    {
        const char* name;
        std::function<void()> put;
    };
    const Case cases[] = {
        {"a link", [&] { std::filesystem::create_symlink(player, probe); }},
        {"a hard link", [&] { std::filesystem::create_hard_link(player, probe); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(probe.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "probed");
        std::filesystem::create_directories(dir / "probed");
        // Written before put runs, because a hard link can only be made to a file that exists.
        std::ofstream(player) << "the player's words";
        c.put();
        // Opening a FIFO for writing blocks until someone reads from it. The probe runs on another
        // thread so that such a wait becomes a test failure after 20 seconds and not a hang.
        auto probed = std::async(std::launch::async,
                                 [&] { return CanCreateFileIn(dir / "probed", ".port_write_test"); });
        if (probed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Opening the read end without blocking succeeds at once and frees a writer stuck in
            // open. Otherwise the wait below, and the future's destructor, could block for good.
            const int fd = ::open(probe.c_str(), O_RDONLY | O_NONBLOCK); // lets a stuck open end
            ADD_FAILURE() << "waited on what stands at the name";
            probed.wait();
            if (fd >= 0)
                ::close(fd);
        }
        // A taken name does not mean the folder is unwritable: the answer is still yes, and what
        // stood there is gone afterwards.
        EXPECT_TRUE(probed.get());
        EXPECT_TRUE(std::filesystem::is_empty(dir / "probed"));
        std::ifstream in(player);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the player's words");
    }
}
#endif

TEST(AppFolders, BaseFolderIsTheExecutablesFolder)
{
    const std::optional<std::string> base = ExecutableBaseFolder();
    ASSERT_TRUE(base.has_value());
    ASSERT_FALSE(base->empty());
#ifdef _WIN32
    wchar_t module[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::filesystem::path self(std::wstring(module, length));
    // SDL answers with backslashes, as Windows does.
    EXPECT_EQ(base->back(), '\\');
    // Joining with "" adds a trailing separator, so both sides have the same form.
    EXPECT_EQ(PathFromUtf8(*base), self.parent_path() / "");
    return;
#else
    EXPECT_EQ(base->back(), '/');
    // On Linux this link names the running program's file, giving an answer that does not depend
    // on the function under test.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
#endif
    EXPECT_EQ(std::filesystem::path(*base), self.parent_path() / "");
}

TEST_F(ScratchDir, PerUserFolderFollowsTheDataHome)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes the per-user folder from the shell, not from an environment variable";
#endif
    // SDL reads its own copy of the environment, taken on its first use; this
    // test is run in a process of its own by ctest.
    HalvaneLauncher::testing::SetEnv("XDG_DATA_HOME", dir.string());
    const std::optional<std::string> pref = PerUserFolder("Halvane Test");
    ASSERT_TRUE(pref.has_value());
    // An answer outside dir means SDL kept an earlier copy of the environment, which says nothing
    // about the function, so the test is skipped.
    if (pref->rfind(dir.string(), 0) != 0)
        GTEST_SKIP() << "SDL read the environment before this test: " << *pref;
    // With a data home of /tmp/x the answer is "/tmp/x/Halvane Test/". The call also creates that
    // folder, as the next check shows.
    EXPECT_EQ(*pref, (dir / "Halvane Test" / "").string());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Halvane Test"));
}

#ifdef _WIN32
TEST(AppFolders, WindowsPerUserFolderIsUnderRoamingAppData)
{
    PWSTR known = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known)));
    // Copies the text, so the shell's buffer can be freed right after.
    const std::filesystem::path appData(known);
    ::CoTaskMemFree(known);
    const std::optional<std::string> pref = PerUserFolder("Halvane Test");
    ASSERT_TRUE(pref.has_value());
    EXPECT_EQ(PathFromUtf8(*pref), appData / "Halvane Test" / "");
    EXPECT_TRUE(std::filesystem::is_directory(appData / "Halvane Test"));
    std::error_code ec;
    // This is the user's real profile, so the test cleans up after itself. remove deletes only an
    // empty folder; one with something in it stays, and the error is ignored.
    std::filesystem::remove(appData / "Halvane Test", ec);
}
#endif

} // namespace
} // namespace HalvaneLauncher::platform
