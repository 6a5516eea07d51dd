// Saving port_settings.ini from several processes, and killed at random moments.
#include "settings/tests/settings_writer_text.h"
#include "tests/support/crash_trials.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

pid_t StartWriterWith(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(HALVANE_SETTINGS_WRITER));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(HALVANE_SETTINGS_WRITER, argv.data());
        ::_exit(127);
    }
    return pid;
}

pid_t StartWriter(const std::filesystem::path& ini, const std::string& tag, int lines, int saves)
{
    return StartWriterWith({ini.string(), tag, std::to_string(lines), std::to_string(saves)});
}

bool ExitedCleanly(pid_t pid)
{
    int status = -1;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

// Two launchers saving different keys: each reads the file afresh under the
// lock and sets only its own keys, so neither writes back a stale value of the
// other's key. A key both save ends with whichever saved last.
TEST(SettingsSaveConcurrency, TwoWritersOfDifferentKeysKeepBoth)
{
    constexpr int kRuns = 5;
    constexpr int kSaves = 200;
    const std::string last = std::to_string(kSaves);
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TempDir dir;
        const auto ini = dir / "port_settings.ini";
        WriteBytes(ini, "disc_path=D:/games/mp.iso # the game's own\n# VR (Halvane)\nvr_enabled=1\n");
        const pid_t a = StartWriterWith({"--edit", ini.string(), "A", last, "anisotropy", "shared"});
        const pid_t b =
            StartWriterWith({"--edit", ini.string(), "B", last, "vr_snap_turn_degrees", "shared"});
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        EXPECT_TRUE(ExitedCleanly(a)) << "writer A failed a save";
        EXPECT_TRUE(ExitedCleanly(b)) << "writer B failed a save";

        PortSettingsFile file;
        ASSERT_TRUE(file.Load(ini));
        EXPECT_EQ(file.Get("anisotropy"), "A-" + last);
        EXPECT_EQ(file.Get("vr_snap_turn_degrees"), "B-" + last);
        const std::string shared = file.Get("shared").value_or("missing");
        EXPECT_TRUE(shared == "A-" + last || shared == "B-" + last) << shared;
        EXPECT_EQ(file.Get("disc_path"), "D:/games/mp.iso");
        EXPECT_EQ(file.Get("vr_enabled"), "1");
        EXPECT_EQ(file.lines.size(), 6u) << file.Text(); // every key once, nothing else added
        EXPECT_FALSE(std::filesystem::exists(dir / "port_settings.ini.launcher.tmp"));
    }
}

// The game rewrites the file in place, without the lock, again and again;
// the launcher saves its key meanwhile, each time over the text it wrote
// last. Many re-reads catch the file empty or half written: no save may
// write a file that lacks any key or holds one twice, nor turn the LF line
// ends into CR LF. (The game keeps the launcher's key, as it keeps every key
// it does not know.) A save that never sees the file hold still writes nothing.
TEST(SettingsSaveConcurrency, AGameRewritingInPlaceNeverCostsASaveAKey)
{
    constexpr int kKeys = 50;
    TempDir dir;
    const auto ini = dir / "port_settings.ini";
    std::string seen;
    for (int i = 0; i < kKeys; ++i)
        seen += "key_" + std::to_string(i) + "=game-0\n";
    WriteBytes(ini, seen);
    const pid_t game = StartWriterWith({"--game", ini.string(), std::to_string(kKeys), "400"});
    ASSERT_GT(game, 0);
    int saves = 0;
    int refused = 0;
    int caught = 0; // saves that read the file while the game was writing it
    int bad = 0;
    std::string firstBad;
    int status = -1;
    while (::waitpid(game, &status, WNOHANG) != game) {
        ++saves;
        const std::string value = std::to_string(saves);
        PortSettingsFile file;
        std::string read;
        std::string error;
        SettingsSaveOps ops = SettingsSaveOps::Real();
        bool paused = false;
        ops.settle.sleep = [&](std::chrono::milliseconds pause) {
            paused = true;
            std::this_thread::sleep_for(pause);
        };
        const bool saved = file.Update(
            ini, seen, [&](PortSettingsFile& f) { f.Set("L", value); }, read, error, ops);
        caught += paused;
        if (!saved) {
            EXPECT_EQ(error, "another program kept writing the settings file, so nothing was saved; save again "
                             "in a moment");
            ++refused;
            continue;
        }
        const std::string written = file.Text();
        // Every key on one line. (A line without a key may stay: a game that
        // stopped inside a line for longer than the save waits leaves it so.)
        std::map<std::string, int> lines;
        for (const std::string& line : file.lines)
            ++lines[std::string(ParseSettingLine(line).key)];
        bool whole = written.find('\r') == std::string::npos && file.Get("L") == value && lines["L"] == 1;
        for (int i = 0; whole && i < kKeys; ++i)
            whole = lines["key_" + std::to_string(i)] == 1;
        if (!whole && bad++ == 0)
            firstBad = "save " + value + " wrote " + ::testing::PrintToString(written.substr(0, 80));
        seen = written;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the game's writer failed";
    // Each save waits for a rewrite it catches to finish, up to a second.
    EXPECT_GT(saves - refused, 5) << refused << " of " << saves << " saves refused";
    EXPECT_GT(caught, 5) << "too few saves caught the file empty or half written to tell";
    EXPECT_EQ(bad, 0) << "of " << saves << " saves; first: " << firstBad;
}

// Both ways of saving, killed at random moments: a whole file (a second
// launcher's own text) and an edit of the file as read under the lock (what
// Save Settings does).
TEST(SettingsSaveCrash, KilledSaveLeavesOldOrNewFile)
{
    constexpr int kLines = 20000;
    const std::string oldText = TaggedSettingsFile("old", kLines).Text();
    PortSettingsFile edited;
    edited.SplitLines(oldText);
    edited.Set("key_0", "new-1");
    edited.Set("vr_added", "new-1");
    struct Case
    {
        const char* name;
        std::vector<std::string> args; // INI stands for the file's path
        std::string newText;
    };
    const Case cases[] = {
        {"settings-save",
         {"INI", "new", std::to_string(kLines), "1"},
         TaggedSettingsFile("new", kLines).Text()},
        {"settings-edit", {"--edit", "INI", "new", "1", "key_0", "vr_added"}, edited.Text()},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        TempDir dir;
        const auto ini = dir / "port_settings.ini";
        const auto staged = dir / "port_settings.ini.launcher.tmp";
        std::vector<std::string> argv{HALVANE_SETTINGS_WRITER};
        for (const std::string& arg : t.args)
            argv.push_back(arg == "INI" ? ini.string() : arg);
        const testing::CrashTrialStats stats = testing::RunCrashTrials(
            t.name, argv, testing::CrashTrialCount(30),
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
                c.torn = now != oldText && now != t.newText;
                if (c.torn)
                    c.detail = "port_settings.ini holds " + std::to_string(now.size()) + " bytes of neither";
                c.tempLeft = std::filesystem::exists(staged, ec) ? 1 : 0;
                return c;
            });
        EXPECT_GT(stats.killed, 0);
        EXPECT_EQ(stats.torn, 0) << stats.firstFault;
        EXPECT_EQ(stats.lost, 0) << stats.firstFault;
    }
}

} // namespace
} // namespace HalvaneLauncher
#else
TEST(SettingsSaveConcurrency, NeedsPosix)
{
    GTEST_SKIP() << "starts writer processes with fork";
}
#endif
