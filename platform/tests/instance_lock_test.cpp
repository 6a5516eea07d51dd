// The one-launcher lock: one holder at a time, let go with its handle, a text of the holder's
// that others read while it is held, and nothing but a regular file of this user's is a lock,
// found out at once whatever stands at the name.
#include "platform/instance_lock.h"
#include "platform/regular_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;
using HalvaneLauncher::testing::ReadBytes;
using HalvaneLauncher::testing::TempDir;
using HalvaneLauncher::testing::WriteBytes;

std::string Published(const fs::path& file)
{
    std::vector<uint8_t> bytes;
    RegularFileFailure failure;
    EXPECT_TRUE(ReadRegularFile(file, 1024, bytes, failure)) << failure.reason;
    return std::string(bytes.begin(), bytes.end());
}

// What can stand at a lock's name and be no lock. `place` puts it at `name`, with whatever a
// link names at `elsewhere`; false where this system cannot make it.
struct Stray
{
    const char* what;
    std::function<bool(const fs::path& name, const fs::path& elsewhere)> place;
};

const std::vector<Stray>& Strays()
{
    static const std::vector<Stray> strays = {
        {"a folder", [](const fs::path& name, const fs::path&) { return fs::create_directory(name); }},
        {"a folder that holds a file",
         [](const fs::path& name, const fs::path&) {
             WriteBytes(name / "inside", "kept");
             return true;
         }},
        {"a link to a file",
         [](const fs::path& name, const fs::path& elsewhere) {
             WriteBytes(elsewhere, "theirs");
             std::error_code ec;
             fs::create_symlink(elsewhere, name, ec);
             return !ec;
         }},
        {"a link to a folder",
         [](const fs::path& name, const fs::path& elsewhere) {
             WriteBytes(elsewhere / "inside", "theirs");
             std::error_code ec;
             fs::create_directory_symlink(elsewhere, name, ec);
             return !ec;
         }},
        {"a link to nothing",
         [](const fs::path& name, const fs::path& elsewhere) {
             std::error_code ec;
             fs::create_symlink(elsewhere, name, ec);
             return !ec;
         }},
        {"a hard link to a file",
         [](const fs::path& name, const fs::path& elsewhere) {
             WriteBytes(elsewhere, "theirs");
             std::error_code ec;
             fs::create_hard_link(elsewhere, name, ec);
             return !ec;
         }},
#ifndef _WIN32
        {"a FIFO without a writer",
         [](const fs::path& name, const fs::path&) { return ::mkfifo(name.c_str(), 0600) == 0; }},
        {"another user's file",
         [](const fs::path& name, const fs::path&) {
             WriteBytes(name, "");
             return ::geteuid() == 0 && ::chown(name.c_str(), 65534, 65534) == 0;
         }},
#endif
    };
    return strays;
}

// What a link named is as it was.
void ExpectElsewhereAsItWas(const fs::path& elsewhere)
{
    if (fs::is_regular_file(fs::symlink_status(elsewhere))) {
        EXPECT_EQ(ReadBytes(elsewhere), "theirs");
    }
    if (fs::is_directory(fs::symlink_status(elsewhere))) {
        EXPECT_EQ(ReadBytes(elsewhere / "inside"), "theirs");
    }
}

TEST(InstanceLock, OneHolderAtATimeWhoseTextOthersRead)
{
    TempDir dir;
    const fs::path file = dir / "one.lock";
    std::string error;
    InstanceLock first;
    ASSERT_EQ(first.Take(file, error), InstanceLockState::Taken) << error;
    ASSERT_TRUE(first.Publish("a longer text of the first holder\n", error)) << error;
    ASSERT_TRUE(first.Publish("short\n", error)) << error;
    EXPECT_EQ(Published(file), "short\n");

    InstanceLock second;
    EXPECT_EQ(second.Take(file, error), InstanceLockState::HeldByAnother);
    EXPECT_FALSE(second.Held());
    EXPECT_FALSE(second.Publish("mine\n", error));
    EXPECT_EQ(Published(file), "short\n");

    first.Release();
    ASSERT_EQ(second.Take(file, error), InstanceLockState::Taken) << error;
    EXPECT_TRUE(fs::exists(file));
}

TEST(InstanceLock, NothingButARegularFileOfThisUsersIsALock)
{
    for (const Stray& c : Strays()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path name = dir / "one.lock";
        const fs::path elsewhere = dir / "elsewhere";
        if (!c.place(name, elsewhere))
            continue;
        std::string error;
        InstanceLock lock;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lock.Take(name, error), InstanceLockState::Unusable);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "waited on the name";
        EXPECT_FALSE(lock.Held());
        EXPECT_FALSE(error.empty());
        // Nothing made or locked where a link points.
        ExpectElsewhereAsItWas(elsewhere);
        // A file a link names is free to be a lock of its own (a second name of it never is);
        // where a link names nothing, nothing was made.
        const fs::file_status named = fs::symlink_status(elsewhere);
        if (fs::is_regular_file(named) && std::string(c.what) != "a hard link to a file") {
            InstanceLock other;
            EXPECT_EQ(other.Take(elsewhere, error), InstanceLockState::Taken) << error;
        } else if (std::string(c.what) == "a link to nothing") {
            EXPECT_FALSE(fs::exists(named));
        }
    }
}

// In the player's own folder, whatever stands at the lock's name that can be no lock is taken
// away (the link itself, never what it names) so that the lock can be made there again; a lock
// file of this user's, held or not, is never taken away, and two who set aside take turns.
TEST(InstanceLock, WhatCanBeNoLockIsSetAsideAndTheLockMadeAgain)
{
    for (const Stray& c : Strays()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path name = dir / "one.lock";
        const fs::path elsewhere = dir / "elsewhere";
        if (!c.place(name, elsewhere))
            continue;
        std::string error;
        InstanceLock lock;
        ASSERT_EQ(lock.Take(name, error), InstanceLockState::Unusable);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SetAsideNonLock(name, error), SetAsideResult::Done) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "waited on the name";
        ASSERT_EQ(lock.Take(name, error), InstanceLockState::Taken) << error;
        InstanceLock second;
        EXPECT_EQ(second.Take(name, error), InstanceLockState::HeldByAnother);
        ExpectElsewhereAsItWas(elsewhere);

        // A lock file of this user's is a lock: it stays, and stays held.
        EXPECT_EQ(SetAsideNonLock(name, error), SetAsideResult::Done) << error;
        EXPECT_EQ(second.Take(name, error), InstanceLockState::HeldByAnother);
        lock.Release();
        EXPECT_EQ(SetAsideNonLock(name, error), SetAsideResult::Done) << error;
        EXPECT_EQ(second.Take(name, error), InstanceLockState::Taken) << error;
    }

    // While another sets aside, a second finds it busy at once, and takes nothing away.
    TempDir dir;
    const fs::path name = dir / "one.lock";
    fs::create_directory(name);
    InstanceLock turn;
    std::string error;
    ASSERT_EQ(turn.Take(dir / "one.lock.replacing", error), InstanceLockState::Taken) << error;
    EXPECT_EQ(SetAsideNonLock(name, error), SetAsideResult::Busy);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(name)));
    turn.Release();
    EXPECT_EQ(SetAsideNonLock(name, error), SetAsideResult::Done) << error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
}

// A second name of a player's file at the lock's name is no lock: the holder's text would be
// written into that file. It is refused, and setting it aside removes that name alone.
TEST(InstanceLock, AHardLinkToAPlayersFileIsNeverWrittenThrough)
{
    TempDir dir;
    const fs::path name = dir / "one.lock";
    const fs::path players = dir / "players.sav";
    WriteBytes(players, "the player's save");
    std::error_code ec;
    fs::create_hard_link(players, name, ec);
    if (ec)
        GTEST_SKIP() << "no hard links here: " << ec.message();
    std::string error;
    InstanceLock lock;
    EXPECT_EQ(lock.Take(name, error), InstanceLockState::Unusable);
    EXPECT_EQ(SetAsideNonLock(name, error), SetAsideResult::Done) << error;
    ASSERT_EQ(lock.Take(name, error), InstanceLockState::Taken) << error;
    ASSERT_TRUE(lock.Publish("holder text\n", error)) << error;
    EXPECT_EQ(ReadBytes(players), "the player's save");
    EXPECT_EQ(Published(name), "holder text\n");
}

// A kill can cut a set-aside short between giving a lock that came meanwhile its name back and
// dropping the name it was set aside under: the holder's lock then has two names. While it is
// held it is still that launcher's lock, never set aside from under it; once let go it is set
// aside and made again.
TEST(InstanceLock, AHeldLockWithASecondNameLeftByAKillIsStillHeld)
{
#ifdef _WIN32
    GTEST_SKIP() << "a set-aside on Windows moves the lock back in one step";
#else
    TempDir dir;
    const fs::path name = dir / "one.lock";
    std::string error;
    InstanceLock holder;
    ASSERT_EQ(holder.Take(name, error), InstanceLockState::Taken) << error;
    ASSERT_TRUE(holder.Publish("holder text\n", error)) << error;
    std::error_code ec;
    fs::create_hard_link(name, dir / "one.lock.set-aside-1-1", ec);
    if (ec)
        GTEST_SKIP() << "no hard links here: " << ec.message();

    InstanceLock second;
    EXPECT_EQ(second.Take(name, error), InstanceLockState::HeldByAnother) << error;
    EXPECT_EQ(Published(name), "holder text\n");

    holder.Release();
    EXPECT_EQ(second.Take(name, error), InstanceLockState::Unusable);
    EXPECT_EQ(SetAsideNonLock(name, error), SetAsideResult::Done) << error;
    EXPECT_EQ(second.Take(name, error), InstanceLockState::Taken) << error;
#endif
}

// Whatever stands at the name through which setters-aside take turns is taken away too, else
// no launcher could ever make its lock again; what it names or holds stays.
TEST(InstanceLock, WhatStandsAtTheTurnsNameIsSetAsideToo)
{
    for (const Stray& c : Strays()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path name = dir / "one.lock";
        const fs::path turn = dir / "one.lock.replacing";
        const fs::path elsewhere = dir / "elsewhere";
        if (!c.place(turn, elsewhere))
            continue;
        fs::create_directory(name);
        std::string error;
        InstanceLock lock;
        ASSERT_EQ(lock.Take(name, error), InstanceLockState::Unusable);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SetAsideNonLock(name, error), SetAsideResult::Done) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "waited on the name";
        ASSERT_EQ(lock.Take(name, error), InstanceLockState::Taken) << error;
        ExpectElsewhereAsItWas(elsewhere);
        // The folder that held something is kept whole, under another name.
        if (std::string(c.what) == "a folder that holds a file") {
            bool kept = false;
            for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
                kept = kept || (entry.is_directory() && fs::exists(entry.path() / "inside") &&
                                ReadBytes(entry.path() / "inside") == "kept");
            EXPECT_TRUE(kept);
        }
        // The turn works as before: one at a time.
        InstanceLock held;
        ASSERT_EQ(held.Take(turn, error), InstanceLockState::Taken) << error;
        lock.Release();
        fs::remove(name);
        fs::create_directory(name);
        EXPECT_EQ(SetAsideNonLock(name, error), SetAsideResult::Busy);
    }
}

} // namespace
} // namespace HalvaneLauncher::platform
