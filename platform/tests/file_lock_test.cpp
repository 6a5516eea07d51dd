#include "platform/file_lock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <vector>
#include <thread>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, ExcludesASecondHolderUntilReleased)
{
    HalvaneLauncher::testing::TempDir dir;
    const auto lockFile = dir / "settings.lock";
    std::string error;
    FileLock first;
    ASSERT_EQ(first.Acquire(lockFile, 1s, error), LockResult::Locked) << error;
    EXPECT_TRUE(first.Held());

    FileLock second;
    EXPECT_EQ(second.Acquire(lockFile, 30ms, error), LockResult::Busy);
    EXPECT_FALSE(second.Held());
    EXPECT_NE(error.find("locked"), std::string::npos) << error;

    // A waiter gets the lock as soon as the holder lets go.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        std::string e;
        got = second.Acquire(lockFile, 5s, e) == LockResult::Locked;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got);
    first.Release();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(std::filesystem::exists(lockFile));
}

TEST(FileLock, FailsWithoutAFolderAndAfterScopeEnds)
{
    HalvaneLauncher::testing::TempDir dir;
    std::string error;
    FileLock lock;
    EXPECT_EQ(lock.Acquire(dir / "missing" / "x.lock", 1s, error), LockResult::Failed);
    EXPECT_FALSE(error.empty());

    {
        FileLock scoped;
        ASSERT_EQ(scoped.Acquire(dir / "x.lock", 1s, error), LockResult::Locked) << error;
    }
    EXPECT_EQ(lock.Acquire(dir / "x.lock", 0ms, error), LockResult::Locked) << error;
}

// A link at the lock's name, to a missing name or to a file, must neither
// create nor lock anything where it points.
TEST(FileLock, RefusesALinkAtItsName)
{
    HalvaneLauncher::testing::TempDir dir;
    std::filesystem::create_directories(dir / "elsewhere");
    const auto existing = dir / "elsewhere" / "existing";
    std::ofstream(existing) << "theirs";
    for (const auto& to : {dir / "elsewhere" / "created", existing}) {
        SCOPED_TRACE(to.filename().string());
        const auto lockFile = dir / ("x.lock." + to.filename().string());
        std::error_code ec;
        std::filesystem::create_symlink(to, lockFile, ec);
        if (ec)
            GTEST_SKIP() << "links cannot be made here: " << ec.message();
        std::string error;
        FileLock lock;
        EXPECT_EQ(lock.Acquire(lockFile, 0ms, error), LockResult::Failed);
        EXPECT_FALSE(lock.Held());
        EXPECT_NE(error.find("link"), std::string::npos) << error;
        EXPECT_TRUE(std::filesystem::is_symlink(lockFile));
        // The existing file is still free for anyone else to lock.
        FileLock other;
        if (to == existing) {
            EXPECT_EQ(other.Acquire(existing, 0ms, error), LockResult::Locked) << error;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere" / "created"));
    EXPECT_EQ(std::filesystem::file_size(existing), 6u);
}

#ifndef _WIN32
// Two users who share one folder (a memory card both their launchers use):
// the lock file is the first one's, writable by them alone, and the second
// still takes turns with them through it.
TEST(FileLock, AnotherUsersLockFileStillTakesTurns)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody";
    HalvaneLauncher::testing::TempDir dir;
    const auto shared = dir / "shared";
    std::filesystem::create_directories(shared);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(shared, std::filesystem::perms(0777));
    const auto lockFile = shared / "card.lock";
    std::string error;
    FileLock mine;
    ASSERT_EQ(mine.Acquire(lockFile, 0ms, error), LockResult::Locked) << error;
    std::filesystem::permissions(lockFile, std::filesystem::perms(0644));

    // What the other user's try gives: 0 locked, 1 busy, 2 failed.
    auto theirs = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                ::_exit(3);
            std::string e;
            FileLock lock;
            switch (lock.Acquire(lockFile, 0ms, e)) {
            case LockResult::Locked:
                ::_exit(0);
            case LockResult::Busy:
                ::_exit(1);
            case LockResult::Failed:
                ::_exit(2);
            }
            ::_exit(4);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(theirs(), 1);
    mine.Release();
    EXPECT_EQ(theirs(), 0);
}

// Another user squats the lock's name in a folder both use with something that
// is no file. Taking the lock must neither hang (a pipe opened for reading
// waits for a writer that never comes) nor lock what a squatter can hold
// forever: it fails at once, saying why.
TEST(FileLock, RefusesWhatIsNoFileAtItsNameWithoutWaiting)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody";
    HalvaneLauncher::testing::TempDir dir;
    const auto shared = dir / "shared";
    std::filesystem::create_directories(shared);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(shared, std::filesystem::perms(0777));
    struct Squat
    {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const std::vector<Squat> squats = {
        {"pipe, theirs to write only", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"pipe, anyone's", [](const auto& p) {
             ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0);
             ::chmod(p.c_str(), 0666);
         }},
        {"folder", [](const auto& p) { std::filesystem::create_directory(p); }},
    };
    for (const Squat& squat : squats) {
        SCOPED_TRACE(squat.name);
        const auto lockFile = shared / (std::string("card.lock.") + std::to_string(&squat - squats.data()));
        squat.make(lockFile);
        // Our launcher runs as the player (nobody here); the alarm only ends a hang.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(20);
            if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                ::_exit(3);
            std::string e;
            FileLock lock;
            const LockResult got = lock.Acquire(lockFile, 0ms, e);
            ::_exit(got == LockResult::Failed && !e.empty() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "hung or died: " << status;
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    }
}
#endif

} // namespace
} // namespace HalvaneLauncher::platform
