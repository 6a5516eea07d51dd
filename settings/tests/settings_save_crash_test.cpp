// Saving port_settings.ini from several processes, and killed at random moments.
#include "settings/tests/settings_writer_text.h"
#include "tests/support/crash_trials.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace HalvaneLauncher {
namespace {

using testing::ReadBytes;
using testing::TaggedSettingsFile;
using testing::TempDir;
using testing::WriteBytes;

pid_t StartWriter(const std::filesystem::path& ini, const std::string& tag, int lines, int saves)
{
    const std::string linesText = std::to_string(lines);
    const std::string savesText = std::to_string(saves);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(HALVANE_SETTINGS_WRITER, HALVANE_SETTINGS_WRITER, ini.c_str(), tag.c_str(), linesText.c_str(),
                savesText.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Two launchers saving at once must each replace the file whole, and neither
// may fail; a reader in between sees one writer's file or the other's.
TEST(SettingsSaveConcurrency, TwoWritersNeverTearOrFail)
{
    TempDir dir;
    const auto ini = dir / "port_settings.ini";
    constexpr int kLines = 3000;
    const std::string textA = TaggedSettingsFile("A", kLines).Text();
    const std::string textB = TaggedSettingsFile("B", kLines).Text();
    WriteBytes(ini, textA);

    const pid_t a = StartWriter(ini, "A", kLines, 150);
    const pid_t b = StartWriter(ini, "B", kLines, 150);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    int reads = 0;
    int bad = 0;
    std::string firstBad;
    int statusA = -1;
    int statusB = -1;
    bool doneA = false;
    bool doneB = false;
    while (!doneA || !doneB) {
        const std::string now = ReadBytes(ini);
        ++reads;
        if (now != textA && now != textB) {
            if (bad++ == 0)
                firstBad = std::to_string(now.size()) + " bytes";
        }
        doneA = doneA || ::waitpid(a, &statusA, WNOHANG) == a;
        doneB = doneB || ::waitpid(b, &statusB, WNOHANG) == b;
    }
    EXPECT_EQ(bad, 0) << "of " << reads << " reads; first: " << firstBad;
    EXPECT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0) << "writer A failed a save";
    EXPECT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0) << "writer B failed a save";
    const std::string last = ReadBytes(ini);
    EXPECT_TRUE(last == textA || last == textB);
    EXPECT_FALSE(std::filesystem::exists(dir / "port_settings.ini.launcher.tmp"));
}

TEST(SettingsSaveCrash, KilledSaveLeavesOldOrNewFile)
{
    TempDir dir;
    const auto ini = dir / "port_settings.ini";
    const auto staged = dir / "port_settings.ini.launcher.tmp";
    constexpr int kLines = 20000;
    const std::string oldText = TaggedSettingsFile("old", kLines).Text();
    const std::string newText = TaggedSettingsFile("new", kLines).Text();
    const testing::CrashTrialStats stats = testing::RunCrashTrials(
        "settings-save", {HALVANE_SETTINGS_WRITER, ini.string(), "new", std::to_string(kLines), "1"},
        testing::CrashTrialCount(30),
        // A temporary file left by the last kill stays: the next save must cope.
        [&](int) { WriteBytes(ini, oldText); },
        [&](int, bool) {
            testing::CrashCheck c;
            std::error_code ec;
            if (!std::filesystem::exists(ini, ec)) {
                c.lost = true;
                c.detail = "port_settings.ini is gone";
                return c;
            }
            const std::string now = ReadBytes(ini);
            c.torn = now != oldText && now != newText;
            if (c.torn)
                c.detail = "port_settings.ini holds " + std::to_string(now.size()) + " bytes of neither";
            c.tempLeft = std::filesystem::exists(staged, ec) ? 1 : 0;
            return c;
        });
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
}

} // namespace
} // namespace HalvaneLauncher
#else
TEST(SettingsSaveConcurrency, NeedsPosix)
{
    GTEST_SKIP() << "starts writer processes with fork";
}
#endif
