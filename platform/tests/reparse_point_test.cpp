// Windows marks many ordinary files with reparse tags (OneDrive, `compact /exe`,
// deduplication); only the name-surrogate tags are links. Wine makes no such
// files, so each file here is given its tag through the test hook, and goes
// through the same checks as a real one.
#ifdef _WIN32
#include "platform/file_lock.h"
#include "platform/file_probe.h"
#include "platform/file_sync.h"
#include "platform/file_target.h"
#include "platform/folder_handle.h"
#include "platform/folder_identity.h"
#include "platform/regular_file.h"
#include "platform/removable_folder.h"
#include "platform/reparse_tag_for_test.h"
#include "tests/support/folder_link.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;
using Kind = RegularFileFailure::Kind;

struct TagClass
{
    const char* name;
    std::uint32_t tag;
    bool link;
};

const TagClass kTagClasses[] = {
    {"symbolic link", 0xA000000C, true},
    {"junction or mount point", 0xA0000003, true},
    {"OneDrive file", 0x9000601A, false},
    {"compressed by compact", 0x80000017, false},
    {"deduplicated", 0x80000013, false},
    {"another program's tag", 0x00001234, false},
    {"another program's name surrogate", 0x20001234, true},
};

class ReparseTags : public ::testing::Test
{
protected:
    ~ReparseTags() override { ClearReparseTagsForTest(); }

    static fs::path Write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    static FolderHandle::Entry::Kind KindListed(const fs::path& folder, const fs::path& name)
    {
        FolderHandle handle;
        std::string error;
        std::vector<FolderHandle::Entry> entries;
        EXPECT_TRUE(handle.Open(folder, error)) << error;
        EXPECT_TRUE(handle.List(entries, error)) << error;
        for (const FolderHandle::Entry& entry : entries)
            if (entry.name == name)
                return entry.kind;
        ADD_FAILURE() << "not listed";
        return FolderHandle::Entry::Kind::Other;
    }

    HalvaneLauncher::testing::TempDir scratch;
};

TEST_F(ReparseTags, AFileIsReadListedLockedAndSavedAsALinkOnlyWhenItsTagIsOne)
{
    const std::vector<uint8_t> text{'a', '=', '1', '\n'};
    int n = 0;
    for (const TagClass& c : kTagClasses) {
        SCOPED_TRACE(c.name);
        const fs::path folder = scratch.path() / std::to_string(n++);
        const fs::path file = Write(folder / "port_settings.ini", "a=1\n");
        const fs::path lock = Write(folder / "port_settings.ini.lock", "");
        ASSERT_TRUE(SetReparseTagForTest(file, c.tag));
        ASSERT_TRUE(SetReparseTagForTest(lock, c.tag));

        std::vector<uint8_t> bytes;
        RegularFileFailure failure;
        EXPECT_EQ(ReadRegularFile(file, 100, bytes, failure), !c.link) << failure.reason;
        if (c.link) {
            EXPECT_EQ(failure.kind, Kind::NotRegular);
            EXPECT_EQ(failure.reason, "a link");
        } else {
            EXPECT_EQ(bytes, text);
        }

        RegularFileReader reader;
        std::vector<uint8_t> start;
        EXPECT_EQ(reader.Open(file, failure) && reader.ReadMore(2, start, failure), !c.link)
            << failure.reason;
        EXPECT_EQ(start,
                  c.link ? std::vector<uint8_t>() : std::vector<uint8_t>(text.begin(), text.begin() + 2));

        FolderHandle handle;
        std::string error;
        ASSERT_TRUE(handle.Open(folder, error)) << error;
        uint64_t size = 0;
        int64_t modified = 0;
        bytes.clear();
        EXPECT_EQ(handle.Read("port_settings.ini", 100, false, bytes, size, modified, failure), !c.link)
            << failure.reason;
        EXPECT_EQ(bytes, c.link ? std::vector<uint8_t>() : text);
        EXPECT_EQ(KindListed(folder, "port_settings.ini"),
                  c.link ? FolderHandle::Entry::Kind::Link : FolderHandle::Entry::Kind::File);

        EXPECT_EQ(IsLinkOrJunction(file), c.link);

        FileLock fileLock;
        const LockResult locked = fileLock.Acquire(lock, std::chrono::milliseconds(0), error);
        EXPECT_EQ(locked, c.link ? LockResult::Failed : LockResult::Locked) << error;
        if (c.link) {
            EXPECT_NE(error.find("it is a link"), std::string::npos) << error;
        }

        // A save replaces the name itself unless a link stands there.
        const fs::path spelled = folder / "sub" / ".." / "port_settings.ini";
        fs::create_directories(folder / "sub");
        fs::path target;
        ASSERT_TRUE(ResolveLinkTarget(spelled, target, error)) << error;
        if (c.link) {
            EXPECT_TRUE(IsSameFile(target, file)) << target.string();
        } else {
            EXPECT_EQ(target, spelled);
        }
    }
}

TEST_F(ReparseTags, AFolderIsOpenedWalkedAndRemovedAsALinkOnlyWhenItsTagIsOne)
{
    int n = 0;
    for (const TagClass& c : kTagClasses) {
        SCOPED_TRACE(c.name);
        const fs::path parent = scratch.path() / std::to_string(n++);
        const fs::path folder = parent / "Card A";
        const fs::path save = Write(folder / "01-GM8E-MetroidPrime A.gci", "save");
        ASSERT_TRUE(SetReparseTagForTest(folder, c.tag));

        std::string identity;
        EXPECT_EQ(FolderIdentity(folder, identity), !c.link);

        FolderHandle handle;
        std::string error;
        EXPECT_EQ(handle.Open(folder, error), !c.link) << error;
        if (c.link) {
            EXPECT_EQ(error, "it is a link");
        } else {
            EXPECT_EQ(handle.Identity(), identity);
            std::vector<FolderHandle::Entry> entries;
            ASSERT_TRUE(handle.List(entries, error)) << error;
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].kind, FolderHandle::Entry::Kind::File);
        }
        handle.Close();
        EXPECT_EQ(KindListed(parent, "Card A"),
                  c.link ? FolderHandle::Entry::Kind::Link : FolderHandle::Entry::Kind::Folder);
        EXPECT_EQ(IsLinkOrJunction(folder), c.link);

        // A link is removed itself and never walked through; an ordinary folder goes whole.
        const bool removed = RemoveFolderTree(folder);
        if (c.link) {
            EXPECT_TRUE(fs::exists(save));
        } else {
            EXPECT_TRUE(removed);
            EXPECT_FALSE(fs::exists(folder));
        }
    }
}

// Below the folder asked for, the same rule holds: a sub-folder is walked and a file is removed
// as the ordinary entries they are, whatever their tag, unless the tag is a link's; then the
// entry alone is removed, and never what it holds or names.
TEST_F(ReparseTags, InsideATreeAnEntryIsWalkedAsALinkOnlyWhenItsTagIsOne)
{
    int n = 0;
    for (const TagClass& c : kTagClasses) {
        SCOPED_TRACE(c.name);
        const fs::path tree = scratch.path() / std::to_string(n++);
        const fs::path save = Write(tree / "sub" / "Card A" / "01-GM8E-MetroidPrime A.gci", "save");
        const fs::path file = Write(tree / "sub" / "tagged.gci", "save");
        ASSERT_TRUE(SetReparseTagForTest(tree / "sub" / "Card A", c.tag));
        ASSERT_TRUE(SetReparseTagForTest(file, c.tag));

        const bool removed = RemoveFolderTree(tree);
        if (c.link) {
            // What the folder "link" holds is never emptied; here it is a real folder, so it stays.
            EXPECT_FALSE(removed);
            EXPECT_TRUE(fs::exists(save));
        } else {
            EXPECT_TRUE(removed);
            EXPECT_FALSE(fs::exists(tree));
        }
        EXPECT_FALSE(fs::exists(file)); // a file, or a link to one, goes itself
        ClearReparseTagsForTest(); // a file id freed here may come back in the next case
    }
}

// However the system shows a link to a folder, with its tag or without one,
// it is a link: listed as one, never walked through, removed by itself.
TEST_F(ReparseTags, AFolderLinkThatShowsNoTagIsStillALink)
{
    const fs::path outside = scratch.path() / "outside";
    const fs::path kept = Write(outside / "inner" / "keep.gci", "kept");
    const fs::path tree = scratch.path() / "tree";
    fs::create_directories(tree);
    if (!HalvaneLauncher::testing::MakeFolderLink(outside, tree / "link"))
        GTEST_SKIP() << "no link to a folder can be made here";

    EXPECT_TRUE(IsLinkOrJunction(tree / "link"));
    EXPECT_EQ(KindListed(tree, "link"), FolderHandle::Entry::Kind::Link);
    fs::path target;
    std::string error;
    ASSERT_TRUE(ResolveLinkTarget(tree / "link", target, error)) << error;
    EXPECT_TRUE(IsSameFile(target, outside)) << target.string();

    const bool removed = RemoveFolderTree(tree);
    EXPECT_TRUE(fs::exists(kept)) << "removed through the link";
    // Wine cannot remove a Unix link through Windows calls: only a removal that says it
    // is done must be done.
    if (removed) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    }
}

} // namespace
} // namespace HalvaneLauncher::platform
#endif
