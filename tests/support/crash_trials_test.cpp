// The crash harness must see a torn in-place write and pass an atomic one.
#include "tests/support/crash_trials.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
namespace HalvaneLauncher::testing {
namespace {

// With `slowWhenTimed`, the whole runs that time the writer stall as under a
// load spike, and the trials run at full speed.
CrashTrialStats RunDemo(const std::string& mode, int trials, bool slowWhenTimed = false)
{
    TempDir dir;
    const auto file = dir / "data.bin";
    const auto stall = dir / "stall";
    const std::string oldContent(1 << 20, 'o');
    const std::string newContent(1 << 20, 'n');
    return RunCrashTrials(
        "demo-" + mode, {HALVANE_CRASH_DEMO_WRITER, mode, file.string(), "n", stall.string()}, trials,
        [&](int trial) {
            if (slowWhenTimed && trial < 0)
                WriteBytes(stall, "");
            else
                std::filesystem::remove(stall);
            std::filesystem::remove(dir / "data.bin.tmp");
            WriteBytes(file, oldContent);
        },
        [&](int, bool) {
            CrashCheck c;
            const std::string now = ReadBytes(file);
            c.torn = now != oldContent && now != newContent;
            c.tempLeft = std::filesystem::exists(dir / "data.bin.tmp") ? 1 : 0;
            if (c.torn)
                c.detail = "the file holds " + std::to_string(now.size()) + " bytes of neither";
            return c;
        },
        12345);
}

} // namespace

TEST(CrashTrials, SeesATornInPlaceWrite)
{
    const CrashTrialStats stats = RunDemo("in-place", 150);
    EXPECT_GT(stats.killed, 0);
    EXPECT_GT(stats.torn, 0);
}

TEST(CrashTrials, PassesAnAtomicWrite)
{
    const CrashTrialStats stats = RunDemo("atomic", CrashTrialCount(40));
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
}

TEST(CrashTrials, KillsInsideTheWriteWhenTheTimedRunsWereSlow)
{
    // Timed at 500 ms, written in a few: one window taken from the timing
    // alone would end nearly every trial unkilled.
    const int trials = 40;
    const CrashTrialStats stats = RunDemo("atomic", trials, true);
    EXPECT_GE(stats.killed, trials / 4);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
}

} // namespace HalvaneLauncher::testing
#else
TEST(CrashTrials, NeedsPosix) { GTEST_SKIP() << "no SIGKILL on Windows"; }
#endif
