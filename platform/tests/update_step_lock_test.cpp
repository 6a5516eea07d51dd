// One update step at a time per installation: what a running step holds, a second step and
// a launcher asking both see, and asking leaves nothing behind.
#include "platform/update_step_lock.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The player's cache folder (where POSIX keeps the lock) set to `folder` while it lives.
class CacheFolderAt
{
public:
    explicit CacheFolderAt(const fs::path& folder)
    {
        if (const char* old = std::getenv("XDG_CACHE_HOME"))
            saved = old;
        testing::SetEnv("XDG_CACHE_HOME", folder.string());
    }
    ~CacheFolderAt()
    {
        if (saved)
            testing::SetEnv("XDG_CACHE_HOME", *saved);
        else
            testing::UnsetEnv("XDG_CACHE_HOME");
    }

private:
    std::optional<std::string> saved;
};

TEST(UpdateStepLock, OneStepAtATimeAndTheLauncherCanTell)
{
    testing::TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directories(install);
    const CacheFolderAt cache(dir / "cache");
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

#ifdef _WIN32
// The lock file lies in the installation, where anyone who can write the folder could delete
// it: while a step holds it, it cannot be deleted or renamed, so no second step locks a new one.
TEST(UpdateStepLock, TheHeldLockFileCannotBeTakenAwayFromTheStep)
{
    testing::TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directories(install);
    const fs::path lockFile = install / kInstallLockName;
    std::string error;
    InstallStepLock step;
    ASSERT_EQ(step.Take(install, 0ms, error), LockResult::Locked) << error;
    EXPECT_FALSE(::DeleteFileW(lockFile.c_str()));
    EXPECT_FALSE(::MoveFileW(lockFile.c_str(), (install / "moved.lock").c_str()));
    EXPECT_TRUE(fs::exists(lockFile));
    InstallStepLock second;
    EXPECT_EQ(second.Take(install, 0ms, error), LockResult::Busy) << error;
    EXPECT_TRUE(UpdateStepOfInstallRuns(install));
}
#endif

#ifndef _WIN32
// A launcher asking holds the lock for a moment: a step starting then waits for it instead of
// refusing. Another step's hold is told at once, not after the whole patience. The lock lies
// in the player's own folder, named after the installation itself: any path to it, a link
// too, finds the same lock, and nothing of it stays once the step ends.
TEST(UpdateStepLock, AStepWaitsOutALauncherAskingButNotAnotherStep)
{
    testing::TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directories(install);
    fs::create_directory_symlink(install, dir / "linked");
    const CacheFolderAt cache(dir / "cache");
    std::string error;

    // What a launcher asking holds, as it holds it.
    fs::path lockFile;
    {
        InstallStepLock probe;
        ASSERT_EQ(probe.Take(install, 0ms, error), LockResult::Locked) << error;
        for (const auto& item : fs::recursive_directory_iterator(dir / "cache"))
            if (item.is_regular_file())
                lockFile = item.path();
        EXPECT_EQ((fs::status(dir / "cache" / "halvane-update-locks").permissions() & fs::perms::all), fs::perms::owner_all);
    }
    ASSERT_FALSE(lockFile.empty());
    EXPECT_FALSE(fs::exists(lockFile)) << "the lock file stayed after its step";
    const int asking = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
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
    EXPECT_EQ(second.Take(dir / "linked", 60s, error), LockResult::Busy);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(UpdateStepOfInstallRuns(dir / "linked"));
    EXPECT_TRUE(fs::is_empty(install));
}

// Another user who can read the installation holds whatever lock on it they like: the player's
// step still runs, as its lock lies where only the player can reach.
TEST(UpdateStepLock, AnotherUserCannotHoldTheStepOff)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    testing::TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directories(install);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const CacheFolderAt cache(dir / "cache");
    const pid_t other = ::fork();
    if (other == 0) {
        // A group of its own, so it goes whole with the kill below.
        ::setpgid(0, 0);
        ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/flock",
                "--no-fork", "-x", install.c_str(), "/bin/sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until the other user holds the installation folder.
    const int folder = ::open(install.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool held = false;
    while (!held && std::chrono::steady_clock::now() < deadline) {
        held = ::flock(folder, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!held) {
            ::flock(folder, LOCK_UN);
            std::this_thread::sleep_for(10ms);
        }
    }
    ::close(folder);
    std::string error;
    InstallStepLock step;
    const LockResult result = step.Take(install, 0ms, error);
    ::kill(-other, SIGKILL);
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ASSERT_TRUE(held) << "the other user never held the folder";
    EXPECT_EQ(result, LockResult::Locked) << error;
}
#endif

} // namespace
} // namespace HalvaneLauncher::platform
