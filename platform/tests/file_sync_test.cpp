/*
 * Runs the file helpers on real files in a scratch folder and checks both what a success leaves on
 * disk and what a failure must leave alone. Tests set up content with Write, call a helper, then
 * look at the result with Read or std::filesystem, so the helpers are not used to judge
 * themselves. Messages are mostly compared by their start, because the reason after it comes from
 * the system. Whether data would survive a power cut cannot be seen from here; the tests cover
 * only results, messages and visible content.
 */
#include "platform/file_sync.h"
#include "platform/file_target.h"
#include "platform/removable_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif
#include <iterator>
#include <string>

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so a test must make every file it needs
// and can rely on none from another test.
class FileSync : public ::testing::Test
{
protected:
    static void Write(const fs::path& file, const std::string& text)
    {
        // Binary mode keeps line ends as given on Windows. The unnamed stream is destroyed at the
        // end of this statement, so the file is closed before a helper touches it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string Read(const fs::path& file)
    {
        // A file that cannot be opened reads as an empty string, so comparing with "" does not by
        // itself prove that the file exists.
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    HalvaneLauncher::testing::TempDir scratch;
    // Initialised from scratch, so it has to stay declared after it: members are set up in the
    // order of their declaration.
    fs::path dir = scratch.path();
};

TEST_F(FileSync, FlushNeedsAnExistingFile)
{
    Write(dir / "a", "data");
    std::string error;
    EXPECT_TRUE(FlushFileToDisk(dir / "a", error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(Read(dir / "a"), "data");

    // Errors name the file, in the same form on every system.
    EXPECT_FALSE(FlushFileToDisk(dir / "missing", error));
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // test: 0 on a match, npos otherwise.
    EXPECT_EQ(error.rfind("cannot open " + (dir / "missing").string() + ": ", 0), 0u) << error;
}

TEST_F(FileSync, WriteFlushedReplacesTheContentOrSaysWhyNot)
{
    std::string error;
    ASSERT_TRUE(WriteFileFlushed(dir / "a", "longer text", error)) << error;
    // The second text is shorter on purpose. Writing over the old bytes without cutting the file
    // would leave "shortr text".
    ASSERT_TRUE(WriteFileFlushed(dir / "a", "short", error)) << error;
    EXPECT_EQ(Read(dir / "a"), "short");
    ASSERT_TRUE(WriteFileFlushed(dir / "empty", "", error)) << error;
    EXPECT_EQ(Read(dir / "empty"), "");

    fs::create_directory(dir / "folder");
    Write(dir / "file", "x");
    // Three ways a write cannot work: the target is a folder, its parent does not exist, and its
    // parent is a plain file.
    for (const fs::path& bad : {dir / "folder", dir / "missing" / "a", dir / "file" / "a"}) {
        // Emptied each round, so the message checked below comes from this call alone.
        error.clear();
        EXPECT_FALSE(WriteFileFlushed(bad, "data", error));
        const std::string prefix = "cannot write " + bad.string() + ": ";
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        EXPECT_GT(error.size(), prefix.size()) << "no reason given";
    }
    // The refused writes must not have removed the folder, or the file that was used as if it were
    // one.
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(Read(dir / "file"), "x");
}

// A name that is a second name of another file, or a link to one, is never written through:
// the other file keeps every byte.
TEST_F(FileSync, WriteFlushedNeverWritesThroughAnotherName)
{
    Write(dir / "players", "the player's file");
    struct Case
    {
        const char* name;
        // Makes the second name `at` for `target`. A plain function pointer is enough because the
        // lambdas capture nothing.
        void (*make)(const fs::path& target, const fs::path& at, std::error_code& ec);
    };
    const Case cases[] = {
        {"a hard link",
         [](const fs::path& t, const fs::path& at, std::error_code& ec) { fs::create_hard_link(t, at, ec); }},
        {"a link",
         [](const fs::path& t, const fs::path& at, std::error_code& ec) { fs::create_symlink(t, at, ec); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = dir / (std::string("at-") + c.name);
        std::error_code ec;
        // The error_code overloads report a refusal instead of throwing, for example on Windows
        // where making a symbolic link can need a special right.
        c.make(dir / "players", at, ec);
        if (ec)
            continue; // a system that makes no such name has nothing to write through
        std::string error;
        EXPECT_FALSE(WriteFileFlushed(at, "settings", error));
        const std::string prefix = "cannot write " + at.string() + ": ";
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        // Both names lead to the same bytes, so opening `at` with truncation would have emptied
        // this file even if the write failed later.
        EXPECT_EQ(Read(dir / "players"), "the player's file");
    }
}

TEST_F(FileSync, ReplaceSwapsTheStagedFileIn)
{
    Write(dir / "target", "old");
    Write(dir / "staged", "new");
    std::string error;
    ASSERT_TRUE(ReplaceFileDurably(dir / "staged", dir / "target", error)) << error;
    EXPECT_EQ(Read(dir / "target"), "new");
    // The staged file is moved, not copied, so its old name must be gone afterwards.
    EXPECT_FALSE(fs::exists(dir / "staged"));

    // A new target, named relative to the working folder (the folder sync then
    // uses the working folder itself).
    const fs::path previous = fs::current_path();
    // The working folder belongs to the whole process. The result is therefore kept in a variable
    // and checked only after the old folder is back, so a failed replace cannot leave later tests
    // running in the scratch folder.
    fs::current_path(dir);
    Write("staged2", "fresh");
    const bool relative = ReplaceFileDurably("staged2", "created", error);
    fs::current_path(previous);
    EXPECT_TRUE(relative) << error;
    EXPECT_EQ(Read(dir / "created"), "fresh");
}

TEST_F(FileSync, FailedReplaceLeavesBothSides)
{
    struct Case
    {
        const char* name;
        bool stagedExists;
        bool targetIsFolder;
    };
    using Replace = bool (*)(const fs::path&, const fs::path&, std::string&);
    // Both functions go through the same cases because they promise the same on failure: the same
    // message and both sides untouched.
    for (const auto& [replaceName, replace] : {std::pair<const char*, Replace>{"durably", ReplaceFileDurably},
                                               {"in a batch", ReplaceFileInBatch}}) {
        for (const Case c :
             {Case{"staged file missing", false, false}, Case{"target is a full folder", true, true}}) {
            SCOPED_TRACE(std::string(replaceName) + ": " + c.name);
            // The target changes between a file and a folder from round to round, so the leftovers
            // go first. remove_all on a missing path is no error.
            fs::remove_all(dir / "target");
            fs::remove_all(dir / "staged");
            if (c.targetIsFolder) {
                fs::create_directories(dir / "target");
                // A file inside shows that the folder was neither replaced nor emptied to make
                // room.
                Write(dir / "target" / "inside", "kept");
            } else {
                Write(dir / "target", "old");
            }
            if (c.stagedExists)
                Write(dir / "staged", "new");

            std::string error;
            EXPECT_FALSE(replace(dir / "staged", dir / "target", error));
            EXPECT_EQ(error.rfind("cannot rename onto " + (dir / "target").string() + ": ", 0), 0u) << error;
            if (c.targetIsFolder)
                EXPECT_EQ(Read(dir / "target" / "inside"), "kept");
            else
                EXPECT_EQ(Read(dir / "target"), "old");
            // With a staged file, it must still be there after the failure so its content is not
            // lost; without one, none may have appeared.
            EXPECT_EQ(fs::exists(dir / "staged"), c.stagedExists);
        }
    }
}

TEST_F(FileSync, ABatchOfReplacesEndsWithOneFolderSync)
{
    for (const char* name : {"a", "b", "c"}) {
        Write(dir / name, "old");
        Write(dir / (std::string(name) + ".staged"), std::string("new ") + name);
    }
    std::string error;
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(ReplaceFileInBatch(dir / (std::string(name) + ".staged"), dir / name, error)) << error;
    // One sync is enough for the three replaces because all of them changed entries of this same
    // folder.
    EXPECT_TRUE(SyncFolder(dir, error)) << error;
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_EQ(Read(dir / name), std::string("new ") + name);
        EXPECT_FALSE(fs::exists(dir / (std::string(name) + ".staged")));
    }
}

TEST_F(FileSync, NoReplaceMoveNeverOverwrites)
{
    Write(dir / "from", "new");
    Write(dir / "taken", "old");
    std::string error;
    // The outcome tells a taken name apart from other failures, so a caller can react to a clash
    // without reading the message.
    EXPECT_EQ(MoveFileNoReplace(dir / "from", dir / "taken", error), MoveOutcome::TargetExists);
    EXPECT_EQ(Read(dir / "taken"), "old");
    EXPECT_EQ(Read(dir / "from"), "new");

    fs::create_directories(dir / "folder");
    // A folder takes the name just as a file does; the source must not be moved into it.
    EXPECT_EQ(MoveFileNoReplace(dir / "from", dir / "folder", error), MoveOutcome::TargetExists);

    // "sub" was never made. A missing parent is a failure, not a clash, and the move does not
    // create it.
    EXPECT_EQ(MoveFileNoReplace(dir / "from", dir / "sub" / "free", error), MoveOutcome::Failed);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(MoveFileNoReplace(dir / "missing", dir / "free", error), MoveOutcome::Failed);

    // The source has been through three refused moves by now, so arriving with its content also
    // shows that none of them harmed it.
    ASSERT_EQ(MoveFileNoReplace(dir / "from", dir / "folder" / "free", error), MoveOutcome::Moved) << error;
    EXPECT_EQ(Read(dir / "folder" / "free"), "new");
    EXPECT_FALSE(fs::exists(dir / "from"));
}

TEST_F(FileSync, PrivateFolderAndExclusiveFile)
{
    fs::path a, b;
    std::string error;
    ASSERT_TRUE(CreatePrivateFolder(dir, a, error)) << error;
    ASSERT_TRUE(CreatePrivateFolder(dir, b, error)) << error;
    // Same parent, two calls, two different folders: the function has to pick a new name each
    // time.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), dir);
    EXPECT_TRUE(fs::is_empty(a));
#ifndef _WIN32
    // An exact comparison with mode 0700, so any right for the group or others fails it.
    EXPECT_EQ(fs::status(a).permissions(), fs::perms::owner_all);
#endif
    EXPECT_FALSE(CreatePrivateFolder(dir / "missing", a, error));

    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(WriteNewFile(b / "copy", bytes, sizeof bytes, error)) << error;
    EXPECT_EQ(Read(b / "copy"), "\x01\x02\x03");
    // Passing only one byte makes a wrong overwrite visible: the file would then hold "\x01"
    // instead of the three bytes.
    EXPECT_FALSE(WriteNewFile(b / "copy", bytes, 1, error));
    EXPECT_EQ(Read(b / "copy"), "\x01\x02\x03");
#ifndef _WIN32
    Write(dir / "victim", "kept");
    fs::create_symlink(dir / "victim", b / "link");
    EXPECT_FALSE(WriteNewFile(b / "link", bytes, sizeof bytes, error));
    EXPECT_EQ(Read(dir / "victim"), "kept");
    // A link to nothing is the harder case. A check that follows the link would find no file, and
    // creating through it would make "nowhere" outside the private folder.
    fs::create_symlink(dir / "nowhere", b / "dangling");
    EXPECT_FALSE(WriteNewFile(b / "dangling", bytes, sizeof bytes, error));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
#endif
}

TEST_F(FileSync, CreateNewFileNeverOpensAnExistingOne)
{
    // Starts as true so that the false expected after the success must have been written by the
    // call.
    bool exists = true;
    std::string error;
    ASSERT_TRUE(CreateNewFile(dir / "fresh", exists, error)) << error;
    EXPECT_FALSE(exists);
    EXPECT_TRUE(fs::exists(dir / "fresh"));
    EXPECT_EQ(fs::file_size(dir / "fresh"), 0u);

    // A file of that name stays as it is, and the clash is told apart.
    Write(dir / "taken", "keep me");
    EXPECT_FALSE(CreateNewFile(dir / "taken", exists, error));
    EXPECT_TRUE(exists);
    EXPECT_EQ(Read(dir / "taken"), "keep me");
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(CreateNewFile(dir / "folder", exists, error));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));

    // Any other failure is not a clash.
    EXPECT_FALSE(CreateNewFile(dir / "no-such-folder" / "file", exists, error));
    // Callers may try another name on a clash, but that would not help with a missing folder, so
    // the flag has to be false here.
    EXPECT_FALSE(exists);
    EXPECT_FALSE(error.empty());
}

TEST_F(FileSync, RemoveFolderTreeNeverStepsThroughALink)
{
    fs::create_directories(dir / "tree" / "a" / "b");
    Write(dir / "tree" / "a" / "b" / "file", "x");
    Write(dir / "tree" / "top", "y");
    fs::create_directories(dir / "outside" / "inner");
    Write(dir / "outside" / "inner" / "keep", "kept");
    // Stays false on Windows, where this test makes no links, and so skips the alias part below.
    bool linked = false;
#ifndef _WIN32
    // One link to a folder and one to a file, both leading out of the tree. Following the first
    // while deleting would reach "keep", which is checked after the removal.
    fs::create_directory_symlink(dir / "outside", dir / "tree" / "a" / "link");
    fs::create_symlink(dir / "outside" / "inner" / "keep", dir / "tree" / "file-link");
    linked = true;
    EXPECT_TRUE(IsLinkOrJunction(dir / "tree" / "a" / "link"));
#endif
    EXPECT_FALSE(IsLinkOrJunction(dir / "tree"));
    EXPECT_FALSE(IsLinkOrJunction(dir / "tree" / "top"));
    // A path with nothing there is no link, and asking about it is not an error.
    EXPECT_FALSE(IsLinkOrJunction(dir / "missing"));

    EXPECT_TRUE(RemoveFolderTree(dir / "tree"));
    // symlink_status looks at the name itself; following links could report a leftover dangling
    // link as missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_EQ(Read(dir / "outside" / "inner" / "keep"), "kept");
    // A link given as the folder itself goes alone.
    if (linked) {
        fs::create_directory_symlink(dir / "outside", dir / "alias");
        EXPECT_TRUE(RemoveFolderTree(dir / "alias"));
        EXPECT_EQ(Read(dir / "outside" / "inner" / "keep"), "kept");
    }
    // Nothing to remove counts as success, so a caller need not check for the folder first.
    EXPECT_TRUE(RemoveFolderTree(dir / "missing"));
}

// A replace that keeps the permission of the file it replaces keeps a read-only one read-only
// (the system would refuse to replace it otherwise), and a writable one writable. What is
// read-only is told by the same check the settings save asks.
TEST_F(FileSync, AReplaceKeepsTheReadOnlyMarkOfTheFileItReplaces)
{
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        Write(dir / "target", "old");
        if (readOnly)
            fs::permissions(dir / "target", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        // Asked before the replace to show that the setup took effect, and again after it. The
        // staged file is made writable, so the mark can only have been carried over from the old
        // target.
        EXPECT_EQ(IsReadOnlyFile(dir / "target"), readOnly);
        Write(dir / "staged", "new");
        std::string error;
        ASSERT_TRUE(ReplaceKeepingPermission(dir / "staged", dir / "target", error)) << error;
        EXPECT_EQ(Read(dir / "target"), "new");
        EXPECT_EQ(IsReadOnlyFile(dir / "target"), readOnly);
        // Gives back the write right, because the next round's Write has to open this file again.
        fs::permissions(dir / "target", fs::perms::owner_write, fs::perm_options::add);
    }
    // A missing path and a folder both answer false: the question is only about files that exist.
    EXPECT_FALSE(IsReadOnlyFile(dir / "missing"));
    EXPECT_FALSE(IsReadOnlyFile(dir));
}

#ifdef _WIN32
// A settings file that another program holds open cannot be replaced; the player is told what to
// do about it, and the caller names the file, once. Only a sharing or lock violation says so: a
// refused access has other reasons (a read-only file, a folder, a policy).
TEST_F(FileSync, AFileAnotherProgramHoldsOpenIsToldInWordsThePlayerCanActOn)
{
    const std::string held = "another program has the file open; close it and save again";
    Write(dir / "target", "old");
    fs::create_directories(dir / "folder");
    struct Case
    {
        unsigned long code;
        fs::path target;
        // True when the fixed text about another program is expected, false for the general rename
        // message that names the target.
        bool heldOpen;
    };
    // The codes are passed in directly, so each case is checked without having to bring about a
    // full disk or a locked file. Access denied is tried on a file and on a folder, and neither
    // may blame another program.
    for (const Case& c : {Case{ERROR_SHARING_VIOLATION, dir / "target", true},
                         Case{ERROR_LOCK_VIOLATION, dir / "target", true},
                         Case{ERROR_ACCESS_DENIED, dir / "target", false},
                         Case{ERROR_ACCESS_DENIED, dir / "folder", false},
                         Case{ERROR_DISK_FULL, dir / "target", false}}) {
        SCOPED_TRACE(c.code);
        const std::string text = ReplaceFailureText(c.code, c.target);
        if (c.heldOpen)
            EXPECT_EQ(text, held);
        else
            EXPECT_EQ(text.rfind("cannot rename onto " + c.target.string() + ": ", 0), 0u) << text;
    }

    // The real thing, where the system refuses to replace a file held open without sharing.
    HANDLE holder = ::CreateFileW((dir / "target").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Write(dir / "staged", "new");
    std::string error;
    // Kept until the handle is closed, since a check that left the test early would leave the file
    // locked and in the way of later cleanup.
    const bool replaced = ReplaceFileDurably(dir / "staged", dir / "target", error);
    ::CloseHandle(holder);
    if (replaced)
        GTEST_SKIP() << "this system replaces a file held open without sharing";
    // Compared whole, not by its start: the message must not name the file, because the caller
    // adds that.
    EXPECT_EQ(error, held);
    EXPECT_EQ(Read(dir / "target"), "old");
}

// A reader that shares the file for deletion (as many viewers and sync tools open files) does
// not keep the file from being replaced, whether it shares writing too or not; the reader keeps
// the old text it opened. With nothing there yet, the file is simply moved in.
TEST_F(FileSync, AReaderThatAllowsDeletionDoesNotBlockTheReplace)
{
    // The two modes differ only in FILE_SHARE_WRITE. Both include FILE_SHARE_DELETE, which is what
    // lets the name be taken from under an open handle.
    for (const DWORD share : {DWORD(FILE_SHARE_READ | FILE_SHARE_DELETE),
                              DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)}) {
        SCOPED_TRACE(share);
        Write(dir / "target", "old");
        HANDLE reader = ::CreateFileW((dir / "target").c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        Write(dir / "staged", "new");
        std::string error;
        // The reader stays open across the replace and reads only afterwards, so the "old" it gets
        // comes from the file it opened and not from the one now at that name.
        const bool replaced = ReplaceFileDurably(dir / "staged", dir / "target", error);
        char held[8] = {};
        DWORD got = 0;
        ::ReadFile(reader, held, sizeof held, &got, nullptr);
        ::CloseHandle(reader);
        EXPECT_TRUE(replaced) << error;
        EXPECT_EQ(Read(dir / "target"), "new");
        // ReadFile adds no terminator, so the length it reports, 3 here, sets the end of the
        // string.
        EXPECT_EQ(std::string(held, got), "old");
        EXPECT_FALSE(fs::exists(dir / "staged"));
    }
    Write(dir / "staged", "first");
    std::string error;
    EXPECT_TRUE(ReplaceFileDurably(dir / "staged", dir / "fresh", error)) << error;
    EXPECT_EQ(Read(dir / "fresh"), "first");
}
#endif

} // namespace
} // namespace HalvaneLauncher::platform
