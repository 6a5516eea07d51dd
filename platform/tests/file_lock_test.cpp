#include "platform/file_lock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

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

} // namespace
} // namespace HalvaneLauncher::platform
