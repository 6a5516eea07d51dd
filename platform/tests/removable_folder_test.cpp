// Removal through folder handles: a folder swapped for a link, or for another
// folder, while it is removed never costs what the link or the other folder holds.
#include "platform/file_lock.h"
#include "platform/removable_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;
using HalvaneLauncher::testing::TempDir;

void Write(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets a folder's last change to `hours` ago (the library cannot set a folder's time on Windows).
void AgeFolder(const fs::path& folder, int hours)
{
#ifdef _WIN32
    HANDLE h = ::CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const auto when = std::chrono::system_clock::now() - std::chrono::hours(hours);
    const long long steps =
        std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(when.time_since_epoch())
            .count() +
        116444736000000000LL;
    FILETIME time;
    time.dwLowDateTime = DWORD(steps);
    time.dwHighDateTime = DWORD(steps >> 32);
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &time));
    ::CloseHandle(h);
#else
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(hours));
#endif
}

bool Exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

TEST(RemoveFolderTree, RemovesNestedFoldersReadOnlyFilesAndWhatIsGivenAlone)
{
    TempDir scratch;
    const fs::path tree = scratch / "tree";
    fs::create_directories(tree / "a" / "b" / "c");
    Write(tree / "top", "1");
    Write(tree / "a" / "b" / "c" / "deep", "2");
    Write(tree / "a" / "locked", "3");
    fs::permissions(tree / "a" / "locked", fs::perms::owner_read);
#ifdef _WIN32
    ::SetFileAttributesW((tree / "a" / "locked").c_str(), FILE_ATTRIBUTE_READONLY);
#endif
    EXPECT_TRUE(RemoveFolderTree(tree));
    EXPECT_FALSE(Exists(tree));

    // A file given as the folder goes alone; nothing there (or no parent) is nothing left.
    Write(scratch / "file", "x");
    EXPECT_TRUE(RemoveFolderTree(scratch / "file"));
    EXPECT_FALSE(Exists(scratch / "file"));
    EXPECT_TRUE(RemoveFolderTree(scratch / "missing"));
    EXPECT_TRUE(RemoveFolderTree(scratch / "missing" / "below"));
    // A trailing separator names the same folder.
    fs::create_directories(scratch / "slash" / "in");
    EXPECT_TRUE(RemoveFolderTree(scratch.path().string() + "/slash/"));
    EXPECT_FALSE(Exists(scratch / "slash"));
}

#ifdef _WIN32
// A chain of folders deeper than any of ours, as someone who may write into a folder can build
// it, past the path limit: the walk stops at a bounded depth and says so, never exhausting its
// stack, and a chain of ordinary depth still goes whole.
TEST(RemoveFolderTree, AChainDeeperThanAnyOfOursStopsTheWalkWithoutACrash)
{
    TempDir dir;
    const auto chain = [&](const char* name, int depth) {
        std::wstring path = L"\\\\?\\" + fs::absolute(dir / name).make_preferred().wstring();
        for (int i = 0; i <= depth; ++i) {
            if (!::CreateDirectoryW(path.c_str(), nullptr))
                return false;
            path += L"\\a";
        }
        return true;
    };
    ASSERT_TRUE(chain("deep", 400));
    EXPECT_FALSE(RemoveFolderTree(dir / "deep"));
    EXPECT_TRUE(fs::exists(dir / "deep"));
    ASSERT_TRUE(chain("usual", 40));
    EXPECT_TRUE(RemoveFolderTree(dir / "usual"));
    EXPECT_FALSE(fs::exists(dir / "usual"));

    // What the walk left, from its bottom up (no call of the library reaches that deep).
    std::wstring path = L"\\\\?\\" + fs::absolute(dir / "deep").make_preferred().wstring();
    std::vector<std::wstring> levels;
    for (DWORD a = ::GetFileAttributesW(path.c_str()); a != INVALID_FILE_ATTRIBUTES;
         a = ::GetFileAttributesW(path.c_str())) {
        levels.push_back(path);
        path += L"\\a";
    }
    for (auto it = levels.rbegin(); it != levels.rend(); ++it)
        ::RemoveDirectoryW(it->c_str());
}
#endif

TEST(RemovableFolder, OpensOnlyARealFolderAndTellsWhatElseIsThere)
{
    TempDir scratch;
    fs::create_directory(scratch / "folder");
    Write(scratch / "file", "x");
    struct Case
    {
        const char* name;
        fs::path path;
        RemovableFolder::OpenResult result;
    };
    std::vector<Case> cases = {
        {"a folder", scratch / "folder", RemovableFolder::OpenResult::Opened},
        {"a file", scratch / "file", RemovableFolder::OpenResult::NotFolder},
        {"nothing", scratch / "missing", RemovableFolder::OpenResult::Missing},
    };
#ifndef _WIN32
    fs::create_directory_symlink(scratch / "folder", scratch / "link");
    cases.push_back({"a link to a folder", scratch / "link", RemovableFolder::OpenResult::Link});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemovableFolder folder;
        std::string error;
        EXPECT_EQ(folder.Open(c.path, error), c.result) << error;
        EXPECT_EQ(folder.IsOpen(), c.result == RemovableFolder::OpenResult::Opened);
    }
}

TEST(RemovableFolder, ListsOwnerAndTimeThroughItsHandle)
{
    TempDir scratch;
    const fs::path path = scratch / "work";
    fs::create_directories(path / "sub");
    Write(path / "file", "x");
#ifndef _WIN32
    fs::create_symlink(scratch / "elsewhere", path / "dangling");
#endif
    ASSERT_NO_FATAL_FAILURE(AgeFolder(path, 48));

    RemovableFolder folder;
    std::string error;
    ASSERT_EQ(folder.Open(path, error), RemovableFolder::OpenResult::Opened) << error;
    std::vector<RemovableFolder::Entry> entries;
    ASSERT_TRUE(folder.List(entries, error)) << error;
    std::map<std::string, RemovableFolder::Kind> kinds;
    for (const RemovableFolder::Entry& entry : entries)
        kinds[entry.name.string()] = entry.kind;
    std::map<std::string, RemovableFolder::Kind> expected = {{"sub", RemovableFolder::Kind::Folder},
                                                             {"file", RemovableFolder::Kind::File}};
#ifndef _WIN32
    expected["dangling"] = RemovableFolder::Kind::Link;
#endif
    EXPECT_EQ(kinds, expected);

    EXPECT_TRUE(folder.OwnedByCurrentUser(error)) << error;
    const auto now = std::chrono::system_clock::now();
    EXPECT_LT(folder.LastWriteTime(), now - std::chrono::hours(47));
    EXPECT_GT(folder.LastWriteTime(), now - std::chrono::hours(49));

#ifndef _WIN32
    // Another user's folder is told apart by its owner.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(folder.OwnedByCurrentUser(error));
    }
#endif
}

TEST(RemovableFolder, TriesALockWithoutMakingOrWaitingForIt)
{
    TempDir scratch;
    fs::create_directories(scratch / "work" / "a folder");
    Write(scratch / "work" / "free.lock", "");
    FileLock other;
    std::string error;
    ASSERT_EQ(other.Acquire(scratch / "work" / "held.lock", std::chrono::milliseconds(0), error), LockResult::Locked)
        << error;

    RemovableFolder folder;
    ASSERT_EQ(folder.Open(scratch / "work", error), RemovableFolder::OpenResult::Opened) << error;
    struct Case
    {
        const char* name;
        RemovableFolder::LockState state;
    };
    for (const Case& c : {Case{"missing.lock", RemovableFolder::LockState::Absent},
                          Case{"held.lock", RemovableFolder::LockState::Held},
                          Case{"free.lock", RemovableFolder::LockState::Taken},
                          Case{"a folder", RemovableFolder::LockState::Unusable}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(folder.TryLock(c.name, error), c.state);
    }
    EXPECT_FALSE(Exists(scratch / "work" / "missing.lock"));
    // What it took, it holds until it is closed.
    FileLock late;
    EXPECT_EQ(late.Acquire(scratch / "work" / "free.lock", std::chrono::milliseconds(0), error), LockResult::Busy);
    folder.Close();
    EXPECT_EQ(late.Acquire(scratch / "work" / "free.lock", std::chrono::milliseconds(0), error), LockResult::Locked)
        << error;
}

// The folder is opened, then moved aside and another folder, the player's, put at its
// name: everything removed after that comes out of the folder that was opened.
TEST(RemovableFolder, AFolderSwappedAfterItWasOpenedIsStillTheOneRemovedFrom)
{
    TempDir scratch;
    const fs::path work = scratch / "work";
    fs::create_directories(work / "sub");
    Write(work / "update.zip", "ours");
    Write(work / "sub" / "save.gci", "ours");

    RemovableFolder folder;
    std::string error;
    ASSERT_EQ(folder.Open(work, error), RemovableFolder::OpenResult::Opened) << error;
    EXPECT_TRUE(folder.RemoveEntry("never there", error)) << error;
    EXPECT_FALSE(folder.RemoveEntry("../work", error));
    fs::rename(work, scratch / "moved");
    fs::create_directories(work / "sub");
    Write(work / "update.zip", "player's");
    Write(work / "sub" / "save.gci", "player's");

#ifndef _WIN32
    EXPECT_TRUE(folder.RemoveEntry("update.zip", error)) << error;
    EXPECT_TRUE(folder.RemoveEntry("sub", error)) << error;
    EXPECT_TRUE(fs::is_empty(scratch / "moved"));
    // The name holds another folder now: it is not removed in place of the one opened.
    EXPECT_FALSE(folder.RemoveItself(error));
    EXPECT_TRUE(Exists(scratch / "moved"));
#else
    // Windows removes the moved folder's entries by their handles. (Wine keeps a handle's
    // first name and deletes nothing once another file holds it: it may refuse, never more.)
    folder.RemoveEntry("update.zip", error);
    folder.RemoveEntry("sub", error);
    folder.RemoveItself(error);
#endif
    EXPECT_EQ(Read(work / "update.zip"), "player's");
    EXPECT_EQ(Read(work / "sub" / "save.gci"), "player's");
}

#ifndef _WIN32
TEST(RemovableFolder, ALinkInTheFoldersPlaceIsNeverEmptiedNorRemovedAsIt)
{
    TempDir scratch;
    const fs::path work = scratch / "work";
    const fs::path player = scratch / "player";
    fs::create_directories(work);
    fs::create_directories(player);
    Write(work / "update.zip", "ours");
    Write(player / "update.zip", "player's");
    RemovableFolder folder;
    std::string error;
    ASSERT_EQ(folder.Open(work, error), RemovableFolder::OpenResult::Opened) << error;
    fs::rename(work, scratch / "moved");
    fs::create_directory_symlink(player, work);

    EXPECT_TRUE(folder.RemoveEntry("update.zip", error)) << error;
    EXPECT_FALSE(folder.RemoveItself(error));
    EXPECT_EQ(Read(player / "update.zip"), "player's");
    EXPECT_TRUE(fs::is_symlink(work));
}

// Another user who can write into a folder being removed swaps its sub-folders, at random
// moments, for links to the player's card folder, whose files have the same names.
TEST(RemoveFolderTree, AnotherUserSwappingSubFoldersForLinksNeverCostsThePlayerAFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "no setpriv";
    TempDir scratch;
    fs::permissions(scratch.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    // The other user runs a copy they can reach.
    const fs::path swapper = scratch / "link_swapper";
    fs::copy_file(HALVANE_LINK_SWAPPER_EXE, swapper);
    const fs::path card = scratch / "card";
    fs::create_directory(card);
    constexpr int kSubs = 6;
    constexpr int kFiles = 150;
    const auto fileName = [](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.gci", i);
        return std::string(name);
    };
    const auto fillCard = [&] {
        for (int i = 0; i < kFiles; ++i)
            if (!fs::exists(card / fileName(i)))
                Write(card / fileName(i), "save " + std::to_string(i));
    };
    fillCard();

    int lost = 0;
    int swaps = 0;
    for (int round = 0; round < 100; ++round) {
        const fs::path tree = scratch / ("drop" + std::to_string(round));
        fs::create_directory(tree);
        fs::permissions(tree, fs::perms::all);
        for (int s = 0; s < kSubs; ++s) {
            const fs::path sub = tree / ("sub" + std::to_string(s));
            fs::create_directory(sub);
            for (int i = 0; i < kFiles; ++i)
                Write(sub / fileName(i), "drop");
        }
        QProcess other;
        other.start(QStringLiteral("/usr/bin/setpriv"),
                    {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                     QStringLiteral("--clear-groups"), QString::fromStdString(swapper.string()),
                     QString::fromStdString(tree.string()), QString::fromStdString(card.string()),
                     QString::number(round), QString::number(kSubs)});
        ASSERT_TRUE(other.waitForStarted(10000));
        while (!other.canReadLine() && other.waitForReadyRead(10000)) {
        }
        ASSERT_EQ(other.readLine().trimmed(), "ready") << other.readAllStandardError().toStdString();
        RemoveFolderTree(tree);
        ASSERT_TRUE(other.waitForFinished(10000));
        swaps += other.readAllStandardOutput().trimmed().toInt();

        for (int i = 0; i < kFiles; ++i)
            if (Read(card / fileName(i)) != "save " + std::to_string(i))
                ++lost;
        fillCard();
        ASSERT_TRUE(RemoveFolderTree(tree)); // what the other user moved aside, now at rest
        ASSERT_FALSE(Exists(tree));
    }
    EXPECT_EQ(lost, 0);
    EXPECT_GT(swaps, 0); // the other user did get to swap
}
#endif

} // namespace
} // namespace HalvaneLauncher::platform
