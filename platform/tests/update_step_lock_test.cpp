// One update step at a time per installation: what a running step holds, a second step and
// a launcher asking both see, and asking leaves nothing behind.
#include "platform/update_step_lock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UpdateStepLock, OneStepAtATimeAndTheLauncherCanTell)
{
    testing::TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directories(install);
    std::string error;

    EXPECT_FALSE(UpdateStepOfInstallRuns(install));
    EXPECT_TRUE(fs::is_empty(install)) << "asking left something in the installation";
    {
        InstallStepLock step;
        ASSERT_EQ(step.Take(install, 0ms, error), LockResult::Locked) << error;
        EXPECT_TRUE(UpdateStepOfInstallRuns(install));
        EXPECT_FALSE(UpdateStepOfInstallRuns(dir / "other"));
        InstallStepLock second;
        EXPECT_EQ(second.Take(install, 200ms, error), LockResult::Busy);
        EXPECT_FALSE(second.Held());
        // Asking while a step holds it takes nothing from the step.
        EXPECT_TRUE(UpdateStepOfInstallRuns(install));
        EXPECT_EQ(second.Take(install, 0ms, error), LockResult::Busy);
    }
    // Gone with its holder.
    EXPECT_FALSE(UpdateStepOfInstallRuns(install));
    InstallStepLock next;
    EXPECT_EQ(next.Take(install, 0ms, error), LockResult::Locked) << error;

    // No installation there: the step's own checks say so.
    InstallStepLock nowhere;
    bool missing = false;
    EXPECT_EQ(nowhere.Take(dir / "missing", 0ms, error, &missing), LockResult::Failed);
    EXPECT_TRUE(missing);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

#ifndef _WIN32
// A launcher asking holds the lock for a moment: a step starting then waits for it instead of
// refusing. Another step's hold is told at once, not after the whole patience.
TEST(UpdateStepLock, AStepWaitsOutALauncherAskingButNotAnotherStep)
{
    testing::TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directories(install);
    std::string error;

    const int asking = ::open(install.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(asking, 0);
    ASSERT_EQ(::flock(asking, LOCK_SH), 0);
    std::thread done([asking] {
        std::this_thread::sleep_for(200ms);
        ::close(asking);
    });
    InstallStepLock step;
    EXPECT_EQ(step.Take(install, 60s, error), LockResult::Locked) << error;
    done.join();

    InstallStepLock second;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(second.Take(install, 60s, error), LockResult::Busy);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

    // The installation by a link is the same installation to a launcher asking; a step never
    // takes it through the link.
    fs::create_directory_symlink(install, dir / "linked");
    EXPECT_TRUE(UpdateStepOfInstallRuns(dir / "linked"));
    bool missing = false;
    EXPECT_EQ(second.Take(dir / "linked", 0ms, error, &missing), LockResult::Failed);
    EXPECT_TRUE(missing);
}
#endif

} // namespace
} // namespace HalvaneLauncher::platform
