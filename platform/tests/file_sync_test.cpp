#include "platform/file_sync.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;

class FileSync : public ::testing::Test
{
protected:
    static void Write(const fs::path& file, const std::string& text)
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string Read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    HalvaneLauncher::testing::TempDir scratch;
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
    EXPECT_EQ(error.rfind("cannot open " + (dir / "missing").string() + ": ", 0), 0u) << error;
}

TEST_F(FileSync, ReplaceSwapsTheStagedFileIn)
{
    Write(dir / "target", "old");
    Write(dir / "staged", "new");
    std::string error;
    ASSERT_TRUE(ReplaceFileDurably(dir / "staged", dir / "target", error)) << error;
    EXPECT_EQ(Read(dir / "target"), "new");
    EXPECT_FALSE(fs::exists(dir / "staged"));

    // A new target, named relative to the working folder (the folder sync then
    // uses the working folder itself).
    const fs::path previous = fs::current_path();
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
    for (const Case c :
         {Case{"staged file missing", false, false}, Case{"target is a full folder", true, true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "target");
        fs::remove_all(dir / "staged");
        if (c.targetIsFolder) {
            fs::create_directories(dir / "target");
            Write(dir / "target" / "inside", "kept");
        } else {
            Write(dir / "target", "old");
        }
        if (c.stagedExists)
            Write(dir / "staged", "new");

        std::string error;
        EXPECT_FALSE(ReplaceFileDurably(dir / "staged", dir / "target", error));
        EXPECT_EQ(error.rfind("cannot rename onto " + (dir / "target").string() + ": ", 0), 0u) << error;
        if (c.targetIsFolder)
            EXPECT_EQ(Read(dir / "target" / "inside"), "kept");
        else
            EXPECT_EQ(Read(dir / "target"), "old");
        EXPECT_EQ(fs::exists(dir / "staged"), c.stagedExists);
    }
}

} // namespace
} // namespace HalvaneLauncher::platform
