// Removal through folder handles: a folder swapped for a link, or for another
// folder, while it is removed never costs what the link or the other folder holds.
#include "platform/file_lock.h"
#include "platform/removable_folder.h"
#include "tests/support/folder_age.h"
#include "tests/support/folder_link.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/win32_error_text.h"

#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;
using HalvaneLauncher::testing::AgeFolder;
using HalvaneLauncher::testing::ReadBytes;
using HalvaneLauncher::testing::TempDir;
using HalvaneLauncher::testing::WriteBytes;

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
    WriteBytes(tree / "top", "1");
    WriteBytes(tree / "a" / "b" / "c" / "deep", "2");
    WriteBytes(tree / "a" / "locked", "3");
    fs::permissions(tree / "a" / "locked", fs::perms::owner_read);
#ifdef _WIN32
    ::SetFileAttributesW((tree / "a" / "locked").c_str(), FILE_ATTRIBUTE_READONLY);
    ::SetFileAttributesW((tree / "a" / "b").c_str(), FILE_ATTRIBUTE_READONLY);
#endif
    EXPECT_TRUE(RemoveFolderTree(tree));
    EXPECT_FALSE(Exists(tree));

    // A file given as the folder goes alone; nothing there (or no parent) is nothing left.
    WriteBytes(scratch / "file", "x");
    EXPECT_TRUE(RemoveFolderTree(scratch / "file"));
    EXPECT_FALSE(Exists(scratch / "file"));
    EXPECT_TRUE(RemoveFolderTree(scratch / "missing"));
    EXPECT_TRUE(RemoveFolderTree(scratch / "missing" / "below"));
    // A trailing separator names the same folder.
    fs::create_directories(scratch / "slash" / "in");
    EXPECT_TRUE(RemoveFolderTree(scratch.path().string() + "/slash/"));
    EXPECT_FALSE(Exists(scratch / "slash"));
}

// A chain of folders deeper than any of ours, as someone who may write into a folder can build
// it, past the path limit: the walk stops at a bounded depth and says so, never exhausting its
// stack (nor, on POSIX, counting on the descriptor limit), and a chain of ordinary depth still
// goes whole. The reason given is the depth, not the folders it left unemptied above.
TEST(RemoveFolderTree, AChainDeeperThanAnyOfOursStopsTheWalkWithoutACrash)
{
    TempDir dir;
    const auto chain = [&](const char* name, int depth) {
#ifdef _WIN32
        std::wstring path = L"\\\\?\\" + fs::absolute(dir / name).make_preferred().wstring();
        for (int i = 0; i <= depth; ++i) {
            if (!::CreateDirectoryW(path.c_str(), nullptr))
                return false;
            path += L"\\a";
        }
#else
        fs::path path = dir / name;
        for (int i = 0; i <= depth; ++i) {
            if (!fs::create_directory(path))
                return false;
            path /= "a";
        }
#endif
        return true;
    };
    ASSERT_TRUE(chain("deep", 400));
    EXPECT_FALSE(RemoveFolderTree(dir / "deep"));
    EXPECT_TRUE(fs::exists(dir / "deep"));
    ASSERT_TRUE(chain("usual", 40));
    EXPECT_TRUE(RemoveFolderTree(dir / "usual"));
    EXPECT_FALSE(fs::exists(dir / "usual"));

    RemovableFolder folder;
    std::string error;
    ASSERT_EQ(folder.Open(dir.path(), error), RemovableFolder::OpenResult::Opened) << error;
    EXPECT_FALSE(folder.RemoveEntry("deep", error));
#ifdef _WIN32
    EXPECT_EQ(error, Win32ErrorText(ERROR_FILENAME_EXCED_RANGE));
#else
    EXPECT_EQ(error, std::strerror(ENAMETOOLONG));
#endif
    folder.Close();

#ifdef _WIN32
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
#endif
}

#ifdef _WIN32
// A file another program holds open: done is said only when nothing is left, whether the
// program lets it be deleted (the name may stay until it closes) or not.
TEST(RemoveFolderTree, AFileHeldOpenIsNeverToldRemovedWhileItStays)
{
    TempDir scratch;
    for (const DWORD share : {DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), DWORD(FILE_SHARE_READ)}) {
        SCOPED_TRACE(share);
        const fs::path tree = scratch / "tree";
        WriteBytes(tree / "sub" / "held.gci", "drop");
        WriteBytes(tree / "sub" / "free.gci", "drop");
        HANDLE held = ::CreateFileW((tree / "sub" / "held.gci").c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const bool removed = RemoveFolderTree(tree);
        EXPECT_EQ(removed, !Exists(tree));
        if (!(share & FILE_SHARE_DELETE)) {
            EXPECT_FALSE(removed);
            EXPECT_EQ(ReadBytes(tree / "sub" / "held.gci"), "drop");
        }
        ::CloseHandle(held);
        EXPECT_TRUE(RemoveFolderTree(tree));
        EXPECT_FALSE(Exists(tree));
    }
}
#endif

// Another writer keeps adding files and folders while the tree is removed: the removal
// ends all the same, and what the writer left goes once it has stopped.
TEST(RemoveFolderTree, EndsWhileAnotherWriterKeepsAdding)
{
    TempDir scratch;
    for (int round = 0; round < 10; ++round) {
        const fs::path tree = scratch / ("tree" + std::to_string(round));
        for (int i = 0; i < 100; ++i)
            WriteBytes(tree / "sub" / ("f" + std::to_string(i)), "drop");
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            // Only inside the tree: once it is gone, nothing makes it again.
            for (int i = 0; !stop; ++i) {
                std::error_code ec;
                fs::create_directory(tree / "sub" / ("d" + std::to_string(i)), ec);
                std::ofstream(tree / "sub" / ("w" + std::to_string(i)), std::ios::binary) << "late";
                std::ofstream(tree / ("w" + std::to_string(i)), std::ios::binary) << "late";
            }
        });
        const bool removed = RemoveFolderTree(tree);
        stop = true;
        writer.join();
        if (removed) {
            EXPECT_FALSE(Exists(tree));
        }
        EXPECT_TRUE(RemoveFolderTree(tree));
        EXPECT_FALSE(Exists(tree));
    }
}

#ifndef _WIN32
// Whatever may sit in a folder being removed goes itself: a FIFO or a socket is never
// opened (a FIFO would block), a link of any kind goes without what it names, and a
// name with any bytes is taken as it is.
TEST(RemoveFolderTree, RemovesEveryKindOfEntryItselfAndNothingItNames)
{
    TempDir scratch;
    const fs::path card = scratch / "card";
    WriteBytes(card / "save.gci", "player's");
    const fs::path tree = scratch / "tree";
    fs::create_directories(tree / "sub");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((tree / "sub" / "fifo").c_str(), 0600), 0);
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string at = (tree / "socket").string();
        ASSERT_LT(at.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, at.c_str(), at.size() + 1);
        EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(s);
    }
    fs::create_directory_symlink(card, tree / "card link");
    fs::create_directory_symlink(card, tree / "sub" / "card link");
    fs::create_symlink(card / "save.gci", tree / "sub" / "save link");
    fs::create_symlink(scratch / "nowhere", tree / "dangling");
    fs::create_symlink("loop", tree / "loop");
    for (const char* name : {"new\nline", "\xff\xfe", "-rf", " ", "...", "*", "\\", "\x01"}) {
        WriteBytes(tree / "sub" / name, "drop");
        fs::create_directories(tree / name / name);
    }

    RemovableFolder folder;
    std::string error;
    ASSERT_EQ(folder.Open(tree, error), RemovableFolder::OpenResult::Opened) << error;
    std::vector<RemovableFolder::Entry> entries;
    ASSERT_TRUE(folder.List(entries, error)) << error;
    std::map<std::string, RemovableFolder::Kind> kinds;
    for (const RemovableFolder::Entry& entry : entries)
        kinds[entry.name.string()] = entry.kind;
    EXPECT_EQ(kinds["fifo"], RemovableFolder::Kind::Other);
    EXPECT_EQ(kinds["socket"], RemovableFolder::Kind::Other);
    EXPECT_EQ(kinds["card link"], RemovableFolder::Kind::Link);
    EXPECT_EQ(kinds["loop"], RemovableFolder::Kind::Link);
    EXPECT_EQ(kinds["\xff\xfe"], RemovableFolder::Kind::Folder);
    folder.Close();

    EXPECT_TRUE(RemoveFolderTree(tree));
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(ReadBytes(card / "save.gci"), "player's");
}

// A read-only folder of the player's own (as a copy from a read-only disc keeps it) goes
// like any other, as it does on Windows, where a folder's read-only mark never stops it.
TEST(RemoveFolderTree, RemovesReadOnlyFoldersOfItsOwner)
{
    TempDir scratch;
    const fs::path home = scratch / "home";
    fs::create_directory(home);
    struct Case
    {
        const char* name;
        fs::perms perms;
    };
    const std::vector<Case> cases = {{"read and search", fs::perms(0555)},
                                     {"the owner's read and search", fs::perms(0500)},
                                     {"read without search", fs::perms(0444)}};
    for (const Case& c : cases) {
        const fs::path tree = home / c.name;
        WriteBytes(tree / "top", "drop");
        WriteBytes(tree / "sub" / "save.gci", "drop");
        fs::permissions(tree / "sub", c.perms);
        fs::permissions(tree, c.perms);
    }
    // Root passes every permission: there the tree is another user's, removed as that user.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home))
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                     ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(255);
        int left = 0;
        for (size_t i = 0; i < cases.size(); ++i)
            if (!RemoveFolderTree(home / cases[i].name))
                left |= 1 << i;
        ::_exit(left);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 255) << "cannot act as another user";
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(WEXITSTATUS(status) & (1 << i), 0);
        EXPECT_FALSE(Exists(home / cases[i].name));
    }
}

// A folder mounted inside the tree, the player's own bound there or another file system,
// is never emptied (on Windows a mount point is a link): the removal says what stays.
TEST(RemoveFolderTree, NeverEmptiesAMountInside)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    TempDir scratch;
    const fs::path card = scratch / "card";
    WriteBytes(card / "save.gci", "player's");
    struct Case
    {
        const char* name;
        bool bind;
    };
    for (const Case& c : {Case{"the player's folder bound in", true}, Case{"another file system", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path tree = scratch / "tree";
        const fs::path mounted = tree / "sub" / "mounted";
        fs::create_directories(mounted);
        WriteBytes(tree / "top", "drop");
        // In a child with mounts of its own, so that none outlives the test.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(77);
            if (c.bind ? ::mount(card.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0
                       : ::mount("none", mounted.c_str(), "tmpfs", 0, nullptr) != 0)
                ::_exit(77);
            if (!c.bind)
                WriteBytes(mounted / "inside", "theirs");
            int result = RemoveFolderTree(tree) ? 1 : 0;
            std::error_code ec;
            if (!c.bind && !fs::exists(mounted / "inside", ec))
                result |= 2;
            ::_exit(result);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no mounts of our own here";
        EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "told removed while the mount point stays";
        EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "emptied through the mount";
        EXPECT_EQ(ReadBytes(card / "save.gci"), "player's");
        // Unmounted (the child has ended), it all goes.
        EXPECT_TRUE(RemoveFolderTree(tree));
        EXPECT_FALSE(Exists(tree));
    }
}
#endif

TEST(RemovableFolder, OpensOnlyARealFolderAndTellsWhatElseIsThere)
{
    TempDir scratch;
    fs::create_directory(scratch / "folder");
    WriteBytes(scratch / "file", "x");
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
    WriteBytes(path / "file", "x");
#ifndef _WIN32
    fs::create_symlink(scratch / "elsewhere", path / "dangling");
#endif
    ASSERT_NO_FATAL_FAILURE(AgeFolder(path, std::chrono::hours(48)));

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
    WriteBytes(scratch / "work" / "free.lock", "");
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
    WriteBytes(work / "update.zip", "ours");
    WriteBytes(work / "sub" / "save.gci", "ours");

    RemovableFolder folder;
    std::string error;
    ASSERT_EQ(folder.Open(work, error), RemovableFolder::OpenResult::Opened) << error;
    EXPECT_TRUE(folder.RemoveEntry("never there", error)) << error;
    EXPECT_FALSE(folder.RemoveEntry("../work", error));
    fs::rename(work, scratch / "moved");
    fs::create_directories(work / "sub");
    WriteBytes(work / "update.zip", "player's");
    WriteBytes(work / "sub" / "save.gci", "player's");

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
    EXPECT_EQ(ReadBytes(work / "update.zip"), "player's");
    EXPECT_EQ(ReadBytes(work / "sub" / "save.gci"), "player's");
}

#ifndef _WIN32
TEST(RemovableFolder, ALinkInTheFoldersPlaceIsNeverEmptiedNorRemovedAsIt)
{
    TempDir scratch;
    const fs::path work = scratch / "work";
    const fs::path player = scratch / "player";
    fs::create_directories(work);
    fs::create_directories(player);
    WriteBytes(work / "update.zip", "ours");
    WriteBytes(player / "update.zip", "player's");
    RemovableFolder folder;
    std::string error;
    ASSERT_EQ(folder.Open(work, error), RemovableFolder::OpenResult::Opened) << error;
    fs::rename(work, scratch / "moved");
    fs::create_directory_symlink(player, work);

    EXPECT_TRUE(folder.RemoveEntry("update.zip", error)) << error;
    EXPECT_FALSE(folder.RemoveItself(error));
    EXPECT_EQ(ReadBytes(player / "update.zip"), "player's");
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
                WriteBytes(card / fileName(i), "save " + std::to_string(i));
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
                WriteBytes(sub / fileName(i), "drop");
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
            if (ReadBytes(card / fileName(i)) != "save " + std::to_string(i))
                ++lost;
        fillCard();
        ASSERT_TRUE(RemoveFolderTree(tree)); // what the other user moved aside, now at rest
        ASSERT_FALSE(Exists(tree));
    }
    EXPECT_EQ(lost, 0);
    EXPECT_GT(swaps, 0); // the other user did get to swap
}
#endif


// Wine's folder links are Unix links, and a handle on one reaches the folder it names: it can
// be removed only by its path, never through a handle, so a removal by handle keeps it.
bool UnderWine()
{
#ifdef _WIN32
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// What may stand at the name of a file of ours when it is removed as a file, and what is
// left: the file or the link goes, a folder stays whole with everything in it. Once through
// an open folder, once by path.
TEST(RemovableFolder, RemovesAFileOrALinkAtItsNameButNeverAFolder)
{
    TempDir scratch;
    const fs::path players = scratch / "players";
    fs::create_directories(players);
    WriteBytes(players / "notes.txt", "the player's");

    struct Case
    {
        const char* what;
        std::function<bool(const fs::path& at)> make;
        bool removed;
    };
    std::vector<Case> cases = {
        {"nothing", [](const fs::path&) { return true; }, true},
        {"a file", [](const fs::path& at) { WriteBytes(at, "ours"); return true; }, true},
        {"a read-only file",
         [](const fs::path& at) {
             WriteBytes(at, "ours");
             fs::permissions(at, fs::perms::owner_read);
             return true;
         },
         true},
        {"a folder with the player's file",
         [](const fs::path& at) {
             fs::create_directory(at);
             WriteBytes(at / "notes.txt", "the player's");
             return true;
         },
         false},
        {"an empty folder", [](const fs::path& at) { return fs::create_directory(at); }, false},
        {"a link to the player's folder",
         [&](const fs::path& at) { return testing::MakeFolderLink(players, at); }, !UnderWine()},
    };
#ifndef _WIN32
    cases.push_back({"a link to the player's file", [&](const fs::path& at) {
                         fs::create_symlink(players / "notes.txt", at);
                         return true;
                     }, true});
    cases.push_back({"a pipe", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0600) == 0; }, true});
#endif
    for (const bool byPath : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (byPath ? ", by path" : ", through the folder"));
            // A folder of its own for each case: what one leaves never meets the next.
            const fs::path work = scratch / ((byPath ? "by path, " : "through the folder, ") + std::string(c.what));
            fs::create_directories(work);
            const fs::path at = work / "update.zip";
            if (!c.make(at))
                continue; // the system cannot make one here
            std::string error;
            bool removed = false;
            if (byPath) {
                removed = RemoveFileOnly(at, error);
            } else {
                RemovableFolder folder;
                ASSERT_EQ(folder.Open(work, error), RemovableFolder::OpenResult::Opened) << error;
                removed = folder.RemoveFile("update.zip", error);
            }
            EXPECT_EQ(removed, c.removed) << error;
            EXPECT_EQ(Exists(at), !c.removed);
            if (!c.removed) {
                EXPECT_EQ(error, "it is a folder");
            }
            EXPECT_EQ(ReadBytes(players / "notes.txt"), "the player's");
            if (Exists(at / "notes.txt")) {
                EXPECT_EQ(ReadBytes(at / "notes.txt"), "the player's");
            }
        }
    }
    std::string error;
    RemovableFolder folder;
    ASSERT_EQ(folder.Open(scratch.path(), error), RemovableFolder::OpenResult::Opened) << error;
    EXPECT_FALSE(folder.RemoveFile("../players", error));
    EXPECT_FALSE(RemoveFileOnly(scratch / "..", error));
    EXPECT_TRUE(RemoveFileOnly(scratch / "missing" / "update.zip", error)) << error;
    EXPECT_EQ(ReadBytes(players / "notes.txt"), "the player's");
}

// The same user's other program puts a folder of the player's in place of a file of ours,
// at moments of its own, while the file is removed over and over: the folder never loses
// a file, and a removal that leaves it never says the name is clear.
TEST(RemovableFolder, AFolderSwappedInForAFileBeingRemovedStaysWhole)
{
    TempDir scratch;
    const fs::path work = scratch / "work";
    fs::create_directories(work);
    RemovableFolder folder;
    std::string error;
    ASSERT_EQ(folder.Open(work, error), RemovableFolder::OpenResult::Opened) << error;
#ifdef _WIN32
    constexpr int kRounds = 40; // each round is far slower under Wine
#else
    constexpr int kRounds = 200;
#endif
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const bool byPath = round % 2 == 1;
        const fs::path players = scratch / ("players-" + std::to_string(round));
        fs::create_directories(players);
        WriteBytes(players / "notes.txt", "the player's");
        WriteBytes(work / "update.zip", "ours");
        std::atomic<bool> swapped{false};
        std::thread swapper([&] {
            std::error_code ec;
            fs::rename(work / "update.zip", scratch / ("aside-" + std::to_string(round)), ec);
            fs::rename(players, work / "update.zip", ec);
            swapped = true;
        });
        bool clear = false;
        for (bool last = false; !last;) {
            last = swapped;
            clear = byPath ? RemoveFileOnly(work / "update.zip", error) : folder.RemoveFile("update.zip", error);
        }
        swapper.join();
        // Wherever the swap left the player's folder, it is whole.
        const fs::path moved = work / "update.zip";
        EXPECT_TRUE(Exists(players / "notes.txt") || Exists(moved / "notes.txt"));
        if (Exists(moved / "notes.txt")) {
            EXPECT_EQ(ReadBytes(moved / "notes.txt"), "the player's");
            EXPECT_FALSE(clear);
            fs::rename(moved, players);
        }
        if (::testing::Test::HasFailure())
            return;
    }
}

} // namespace
} // namespace HalvaneLauncher::platform
