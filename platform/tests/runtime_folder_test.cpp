// The folder where the launcher's lock and meeting point lie must be this user's alone: a
// runtime folder that others may use or that leads elsewhere is passed over, and whatever
// stands at the fallback's name is set aside, never used or written through.
#include "platform/runtime_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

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

#ifndef _WIN32
// lstat looks at the name itself, so a link fails S_ISDIR even when it points to a private folder.
// The mode must be exactly 0700 once masked with 0777: 0750 and 0777 both fail, while a sticky or
// set-group bit is not looked at.
bool IsOwnPrivateFolder(const fs::path& path)
{
    struct stat info = {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 0777) == 0700;
}

// Sets the owner of `path` to nobody; false where that cannot be done (not root).
bool GiveToNobody(const fs::path& path)
{
    // Without root the change of owner is not tried, and the false makes the loop skip that case
    // instead of failing it.
    return ::geteuid() == 0 && ::lchown(path.c_str(), 65534, 65534) == 0;
}

// Each case puts something different at `runtime` in a fresh folder and expects either that same
// path back or the fallback under `cache`. A refused runtime folder is no error: the call must
// still succeed and give a private folder.
TEST(RuntimeFolder, TheRuntimeFolderIsUsedOnlyWhenItIsThisUsersAlone)
{
    struct Case
    {
        const char* what;
        std::function<bool(const fs::path& runtime, const fs::path& base)> make; // false: cannot here
        bool used;
    };
    const std::vector<Case> cases = {
        {"a folder of this user's with mode 0700",
         [](const fs::path& runtime, const fs::path&) {
             fs::create_directory(runtime);
             // The mode is set outright, because the one create_directory gives depends on the
             // umask.
             fs::permissions(runtime, fs::perms::owner_all);
             return true;
         },
         true},
        {"a folder others may write to",
         [](const fs::path& runtime, const fs::path&) {
             fs::create_directory(runtime);
             // Mode 1777, as on a shared temporary folder. The owner is still this user, so the
             // mode alone must cause the refusal.
             fs::permissions(runtime, fs::perms::all | fs::perms::sticky_bit);
             return true;
         },
         false},
        {"a folder others may read",
         [](const fs::path& runtime, const fs::path&) {
             fs::create_directory(runtime);
             // Mode 0750: nobody else can write here, but the group can list the folder, and that
             // is enough to refuse it.
             fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
             return true;
         },
         false},
        {"a link to a folder of this user's",
         [](const fs::path& runtime, const fs::path& base) {
             fs::create_directory(base / "real");
             // The target would pass on its own, so only the link in front of it can be the reason
             // to refuse.
             fs::permissions(base / "real", fs::perms::owner_all);
             fs::create_directory_symlink(base / "real", runtime);
             return true;
         },
         false},
        {"another user's folder",
         [](const fs::path& runtime, const fs::path&) {
             fs::create_directory(runtime);
             fs::permissions(runtime, fs::perms::owner_all);
             // The mode stays 0700 and only the owner differs, so a check of the mode alone would
             // wrongly accept this folder.
             return GiveToNobody(runtime);
         },
         false},
        {"a file",
         [](const fs::path& runtime, const fs::path&) {
             WriteBytes(runtime, "x");
             return true;
         },
         false},
        {"nothing", [](const fs::path&, const fs::path&) { return true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path runtime = dir / "runtime";
        if (!c.make(runtime, dir.path()))
            continue;
        fs::path folder;
        std::string error;
        // `cache` was never created, so a fallback case also needs the missing parent folder to be
        // made.
        ASSERT_TRUE(RuntimeFolderFrom(runtime.c_str(), dir / "cache", folder, error)) << error;
        EXPECT_EQ(folder, c.used ? runtime : dir / "cache" / "halvane-runtime");
        // Holds for both outcomes: for mode 1777 at `runtime`, the folder checked is
        // cache/halvane-runtime, and it must be 0700.
        EXPECT_TRUE(IsOwnPrivateFolder(folder));
    }
}

// A null runtime folder leads straight to the fallback, so every case meets what `make` left at
// that name. The call must succeed each time, with a private folder standing at exactly that path.
TEST(RuntimeFolder, WhateverStandsAtTheFallbacksNameIsSetAsideAndNeverUsed)
{
    struct Case
    {
        const char* what;
        std::function<bool(const fs::path& own, const fs::path& elsewhere)> make; // false: cannot here
    };
    const std::vector<Case> cases = {
        {"nothing, nor the cache folder", [](const fs::path&, const fs::path&) { return true; }},
        {"a folder of this user's that others may write to",
         [](const fs::path& own, const fs::path&) {
             fs::create_directories(own);
             fs::permissions(own, fs::perms::all);
             return true;
         }},
        {"a link to another folder",
         [](const fs::path& own, const fs::path& elsewhere) {
             fs::create_directories(own.parent_path());
             // The link's target is open to all and empty, so creating something through the link
             // or narrowing its mode would show in the checks below.
             fs::create_directory_symlink(elsewhere, own);
             return true;
         }},
        {"a link to nowhere",
         [](const fs::path& own, const fs::path& elsewhere) {
             fs::create_directories(own.parent_path());
             // A check that follows links finds nothing here, yet the name is taken and creating a
             // folder at it fails.
             fs::create_directory_symlink(elsewhere / "missing", own);
             return true;
         }},
        {"a file",
         [](const fs::path& own, const fs::path&) {
             WriteBytes(own, "the player's");
             return true;
         }},
        {"a FIFO",
         [](const fs::path& own, const fs::path&) {
             fs::create_directories(own.parent_path());
             // A plain open of a FIFO for reading waits until a writer comes, so this case would
             // hang code that opens the entry to see what it is.
             return ::mkfifo(own.c_str(), 0600) == 0;
         }},
        {"another user's folder",
         [](const fs::path& own, const fs::path&) {
             fs::create_directories(own);
             fs::permissions(own, fs::perms::owner_all);
             // The marker is written before the folder is given away. If it is still under `own`
             // after the call, the old folder was reused and not replaced.
             WriteBytes(own / "theirs", "theirs");
             return GiveToNobody(own);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path cache = dir / "home" / ".cache";
        const fs::path own = cache / "halvane-runtime";
        const fs::path elsewhere = dir / "elsewhere";
        fs::create_directory(elsewhere);
        // Mode 0777 is set so that a chmod to 0700 that followed the link could be noticed
        // afterwards.
        fs::permissions(elsewhere, fs::perms::all);
        if (!c.make(own, elsewhere))
            continue;
        fs::path folder;
        std::string error;
        ASSERT_TRUE(RuntimeFolderFrom(nullptr, cache, folder, error)) << error;
        EXPECT_EQ(folder, own);
        EXPECT_TRUE(IsOwnPrivateFolder(own));
        EXPECT_FALSE(fs::exists(own / "theirs")) << "another user's folder is used";
        // The folder a link named is left as it was.
        EXPECT_TRUE(fs::is_empty(elsewhere));
        // Only the nine permission bits are compared; all of them must still be set.
        EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, fs::perms::all);
        // A file the player had there is kept, under another name.
        if (std::string(c.what) == "a file") {
            // The case is picked by its label, so the text in the table and the text here must
            // stay equal, or this check would silently stop running.
            bool kept = false;
            // The new name is not fixed here, so the file is found by its contents. `own` is
            // skipped because it is a folder by now.
            for (const auto& entry : fs::directory_iterator(cache))
                kept = kept || (entry.path() != own && ReadBytes(entry.path()) == "the player's");
            EXPECT_TRUE(kept);
        }
        // Asked again, the same folder.
        fs::path again;
        // The first call left a private folder at `own`, so the second must accept it and not set
        // it aside in turn.
        ASSERT_TRUE(RuntimeFolderFrom(nullptr, cache, again, error)) << error;
        EXPECT_EQ(again, own);
    }
}
#else
TEST(RuntimeFolder, IsAFolderOfTheUsersLocalApplicationData)
{
    fs::path folder;
    std::string error;
    ASSERT_TRUE(RuntimeFolder(folder, error)) << error;
    // symlink_status does not follow links, so a link to a folder would fail here.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
    EXPECT_EQ(folder.filename(), "Halvane");
}
#endif

} // namespace
} // namespace HalvaneLauncher::platform
