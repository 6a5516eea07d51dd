/*
 * Checks on real files when two paths count as one file, through IsSameFile and GetFileId, and
 * when a file counts as writable. The fixture gives each test a fresh tree with two card folders
 * and one save in the first, so a test may add links or change permissions without touching
 * another.
 */
#include "platform/file_probe.h"
#include "platform/path_text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;

class FileProbe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "Card A");
        fs::create_directories(dir / "Card B");
        std::ofstream(dir / "Card A" / "save.gci") << "x";
    }

    // Must be declared before `dir`, whose initializer uses it; members are initialized in the
    // order of declaration.
    HalvaneLauncher::testing::TempDir scratch;
    // The letter outside ASCII takes every path of these tests through the text conversion, where
    // a wrong encoding would miss the folder.
    fs::path dir = scratch.path() / PathFromUtf8("b\xC3\xA9");
};

TEST_F(FileProbe, SameFileHoweverThePathIsWritten)
{
    const fs::path card = dir / "Card A";
    const struct
    {
        fs::path other;
        bool same;
    } cases[] = {
        {card, true},
        {card / "", true},
        {card / "." / "", true},
        {dir / "Card B" / ".." / "Card A", true},
        {dir / "." / "Card A", true},
        {dir / "Card B", false},
        {dir, false},
        {card / "save.gci", false},
        {dir / "missing", false},
    };
    for (const auto& c : cases) {
        // Asked both ways round, since the answer must not depend on which path comes first.
        EXPECT_EQ(IsSameFile(card, c.other), c.same) << PathToUtf8(c.other);
        EXPECT_EQ(IsSameFile(c.other, card), c.same) << PathToUtf8(c.other);
    }
    EXPECT_TRUE(IsSameFile(card / "save.gci", dir / "Card B" / ".." / "Card A" / "save.gci"));
    // A missing file is not the same as anything, even under the same path: equality needs a file
    // that exists.
    EXPECT_FALSE(IsSameFile(dir / "missing", dir / "missing"));
}

TEST_F(FileProbe, IdentityIsSharedByEveryPathToOneFileAndNoOther)
{
    const fs::path file = dir / "Card A" / "save.gci";
    FileId id;
    ASSERT_TRUE(GetFileId(file, id));
    fs::copy_file(file, dir / "Card B" / "copy.gci");
    std::error_code ec;
    // Some file systems have no hard links; the error code keeps that from throwing, and the
    // linked case is then left out.
    fs::create_hard_link(file, dir / "Card B" / "linked.gci", ec);
    const bool hardLinks = !ec;

    const struct
    {
        fs::path path;
        bool same;
    } cases[] = {
        {dir / "Card B" / ".." / "Card A" / "save.gci", true},
        {dir / "Card B" / "linked.gci", hardLinks},
        {dir / "Card B" / "copy.gci", false}, // the same bytes, another file
        {dir / "Card A", false},
    };
    for (const auto& c : cases) {
        // Without the link there is no file here, and the ASSERT below would end the test.
        if (c.path.filename() == "linked.gci" && !hardLinks)
            continue;
        FileId other;
        ASSERT_TRUE(GetFileId(c.path, other)) << PathToUtf8(c.path);
        EXPECT_EQ(other == id, c.same) << PathToUtf8(c.path);
        // Both ways of asking must agree: equal ids exactly where IsSameFile says yes.
        EXPECT_EQ(IsSameFile(c.path, file), c.same) << PathToUtf8(c.path);
    }

    FileId folder;
    FileId sameFolder;
    ASSERT_TRUE(GetFileId(dir / "Card A", folder));
    // The separator at the end must not change a folder's identity.
    ASSERT_TRUE(GetFileId(dir / "Card A" / "", sameFolder));
    EXPECT_EQ(folder, sameFolder);
    FileId missing;
    EXPECT_FALSE(GetFileId(dir / "missing", missing));
}

TEST_F(FileProbe, WritableFileIsAnExistingRegularFile)
{
    const fs::path file = dir / "Card A" / "save.gci";
    EXPECT_TRUE(IsWritableFile(file));
    // A folder is refused whatever its permissions, and a missing file is not created by asking.
    EXPECT_FALSE(IsWritableFile(dir / "Card A"));
    EXPECT_FALSE(IsWritableFile(dir / "missing.gci"));
    // Another reader holding the file open changes nothing.
    std::ifstream reader(file, std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    EXPECT_TRUE(IsWritableFile(file));
}

TEST_F(FileProbe, ReadOnlyFileIsNotWritable)
{
#ifndef _WIN32
    // Permission bits do not hold root back, so the first expectation would fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes read-only files";
#endif
    const fs::path file = dir / "Card A" / "save.gci";
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_FALSE(IsWritableFile(file));
    // Giving the permission back shows that it alone decided the answer.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(IsWritableFile(file));
}

} // namespace
} // namespace HalvaneLauncher::platform
