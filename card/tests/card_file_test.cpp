/*
 * Tests the layer between the card code and the disk with real files: exact stream transfers,
 * whole-file helpers, the writer that fills a temporary file and renames it over its destination,
 * the backing file of a card image, and the log. Tests that touch the disk get a ScratchDir, set
 * up a file, act on it and compare what is read back. TempFiles is the shared check that neither
 * success nor failure leaves a temporary file behind. Where SDL's error text is checked, it is
 * read right after the failing call, since later calls may overwrite it.
 */
#include "card/card_file.h"

#include <SDL3/SDL.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "card/atomic_file_writer.h"
#include "card/card_backing_file.h"
#include "card/card_log.h"
#include "card/tests/card_image_builder.h"
#include "card/tests/failing_disk.h"

namespace virezu::card {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchDir;

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Every file in the folder whose name holds ".tmp-".
std::vector<std::string> TempFiles(const fs::path& dir)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            found.push_back(e.path().filename().string());
    }
    return found;
}

TEST(CardFileTest, ExactReadAndWriteArguments)
{
    ScratchDir dir;
    ASSERT_TRUE(FileWriteAll(dir / "f", Bytes("abc")));
    SdlStream stream = FileOpenStream(dir / "f", "rb");
    ASSERT_TRUE(stream);

    EXPECT_TRUE(FileReadExact(stream.get(), nullptr, 0));
    EXPECT_FALSE(FileReadExact(stream.get(), nullptr, 1));
    EXPECT_STREQ(SDL_GetError(), "Parameter 'dst' is invalid");
    // The stream is checked even for an empty transfer, and the error names the stream although
    // the buffer is null too.
    EXPECT_FALSE(FileReadExact(nullptr, nullptr, 0));
    EXPECT_STREQ(SDL_GetError(), "Parameter 'stream' is invalid");
    // The stream was opened with "rb", so a write could not succeed anyway; the text shows that
    // the pointer is checked before a write is tried.
    EXPECT_FALSE(FileWriteExact(stream.get(), nullptr, 1));
    EXPECT_STREQ(SDL_GetError(), "Parameter 'src' is invalid");

    char buf[4] = {};
    EXPECT_FALSE(FileReadAt(stream.get(), -1, buf, 1));
    EXPECT_STREQ(SDL_GetError(), "Read offset is too large");
    EXPECT_FALSE(FileWriteAt(stream.get(), -1, buf, 1));
    EXPECT_STREQ(SDL_GetError(), "Write offset is too large");

    // Offset 1 and length 2 in "abc" give "bc", ending exactly at the end of the file, which still
    // counts as a full read.
    EXPECT_TRUE(FileReadAt(stream.get(), 1, buf, 2));
    EXPECT_EQ(std::string(buf, 2), "bc");
    // Past the end: a short read is a failure, with a reason.
    EXPECT_FALSE(FileReadAt(stream.get(), 2, buf, 2));
    EXPECT_STRNE(SDL_GetError(), "");
    EXPECT_TRUE(FileCloseStream(stream));
    EXPECT_FALSE(stream);
}

TEST(CardFileTest, PathsRoundTripUtf8)
{
    const std::string name = "Karte \xC3\xA4\xE2\x82\xAC/Card A";
    EXPECT_EQ(FilePathToUtf8(FileUtf8ToPath(name)), name);
    // Text that is not UTF-8 (a name read off a card, say) must not throw on any system.
    const std::string broken = "Card \xFF\xC3";
    // 0xFF cannot occur in UTF-8, and 0xC3 starts a sequence that is cut off here. Only the
    // absence of an exception is promised, not the text that comes back.
    EXPECT_NO_THROW(FilePathToUtf8(FileUtf8ToPath(broken)));
}

TEST(CardFileTest, ParentText)
{
    const struct
    {
        const char* path;
        const char* parent;
    } cases[] = {
        {"file.raw", ""},   {"a/b.raw", "a"},         {"a//b.raw", "a"},   {"a\\b\\c.raw", "a\\b"},
        {"/card.raw", "/"}, {"C:\\card.raw", "C:\\"}, {"a/b//\\c", "a/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileParentText(c.path), c.parent) << c.path;
}

TEST(CardFileTest, WholeFileFunctions)
{
    ScratchDir dir;
    const fs::path nested = dir / "x/y/z.bin";
    ASSERT_TRUE(FileWriteAll(nested, Bytes("hello")));
    auto [bytes, ok] = FileReadAll(nested);
    EXPECT_TRUE(ok);
    EXPECT_EQ(bytes, Bytes("hello"));

    ASSERT_TRUE(FileWriteAll(dir / "empty", {}));
    // The flag beside the bytes tells an empty file from a failed read; an empty vector alone must
    // not be taken as a failure.
    auto [empty, emptyOk] = FileReadAll(dir / "empty");
    EXPECT_TRUE(emptyOk);
    EXPECT_TRUE(empty.empty());

    EXPECT_FALSE(FileReadAll(dir / "missing").second);
    // A folder where the file should be.
    EXPECT_FALSE(FileWriteAll(dir / "x", Bytes("no")));

    ASSERT_TRUE(FileWriteAtomically(dir / "a/atomic.bin", Bytes("one")));
    ASSERT_TRUE(FileWriteAtomically(dir / "a/atomic.bin", Bytes("two!")));
    EXPECT_EQ(ReadFileBytes(dir / "a/atomic.bin"), Bytes("two!"));
    EXPECT_TRUE(TempFiles(dir / "a").empty());

    // An empty path counts as success; it is the parent of a bare file name such as "file.raw",
    // which needs no folder.
    EXPECT_TRUE(FileCreateDirectories({}));
    EXPECT_TRUE(FileCreateDirectories(dir / "p/q/r"));
    EXPECT_TRUE(fs::is_directory(dir / "p/q/r"));
    EXPECT_FALSE(FileCreateDirectories(dir / "empty/sub"));

    // The flag takes no object or path, so this first check relies on nothing having set it
    // earlier in the process.
    EXPECT_FALSE(FileModuleFlag());
    EXPECT_TRUE(SetFileModuleFlag());
    EXPECT_TRUE(FileModuleFlag());
}

TEST(AtomicFileWriterTest, BeginModes)
{
    ScratchDir dir;
    // Copy of a destination that must exist: none, no writer and no leftovers.
    AtomicFileWriter missing =
        AtomicFileWriter::Begin(dir / "none.raw", AtomicFileWriter::Mode::CopyExisting);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_TRUE(missing.TempPath().empty());
    EXPECT_TRUE(TempFiles(dir.path()).empty());

    AtomicFileWriter fresh = AtomicFileWriter::Begin(dir / "none.raw", AtomicFileWriter::Mode::CopyIfExists);
    ASSERT_TRUE(fresh.IsOpen());
    EXPECT_EQ(SDL_GetIOSize(fresh.Stream()), 0);

    ASSERT_TRUE(FileWriteAll(dir / "card.raw", Bytes("0123456789")));
    AtomicFileWriter copy = AtomicFileWriter::Begin(dir / "card.raw", AtomicFileWriter::Mode::CopyExisting);
    ASSERT_TRUE(copy.IsOpen());
    EXPECT_EQ(SDL_GetIOSize(copy.Stream()), 10);
    // The copy leaves the stream at 0 rather than at byte 10, so a caller's first write replaces
    // the start instead of appending.
    EXPECT_EQ(SDL_TellIO(copy.Stream()), 0);
    AtomicFileWriter empty = AtomicFileWriter::Begin(dir / "card.raw", AtomicFileWriter::Mode::Empty);
    ASSERT_TRUE(empty.IsOpen());
    EXPECT_EQ(SDL_GetIOSize(empty.Stream()), 0);

    // Writers for one destination never share a temporary name.
    EXPECT_NE(copy.TempPath(), empty.TempPath());
    // With start 0, rfind can match only at the front, which makes this a starts-with test: the
    // temporary file lies beside the destination, so the commit can rename within one folder.
    EXPECT_EQ(copy.TempPath().rfind(FilePathToUtf8(dir / "card.raw.tmp-"), 0), 0u) << copy.TempPath();
    EXPECT_EQ(TempFiles(dir.path()).size(), 3u);

    // Destroying uncommitted writers removes their files and leaves the destination.
    fresh = AtomicFileWriter();
    copy.Discard();
    {
        // The move hands the temporary file to gone, so it is removed at the end of this block
        // although empty is still in scope.
        AtomicFileWriter gone = std::move(empty);
    }
    EXPECT_TRUE(TempFiles(dir.path()).empty());
    EXPECT_EQ(ReadFileBytes(dir / "card.raw"), Bytes("0123456789"));
    EXPECT_FALSE(fs::exists(dir / "none.raw"));

    // A parent that is a file cannot be created.
    EXPECT_FALSE(AtomicFileWriter::Begin(dir / "card.raw/inner", AtomicFileWriter::Mode::Empty).IsOpen());
}

TEST(AtomicFileWriterTest, BeginFailuresLeaveNoTemporaryFile)
{
    ScratchDir dir;
    fs::create_directories(dir / "folder.raw");
#ifndef _WIN32
    // Windows makes links only with a privilege a player's account lacks.
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
#endif
    const struct
    {
        const char* what;
        fs::path destination;
        AtomicFileWriter::Mode mode;
        // An empty start matches any text, so the folder cases only require that some error is
        // set.
        const char* errorStart;
    } cases[] = {
        // The copy of a folder cannot be read.
        {"folder copied", dir / "folder.raw", AtomicFileWriter::Mode::CopyExisting, ""},
        {"folder copied if there", dir / "folder.raw", AtomicFileWriter::Mode::CopyIfExists, ""},
#ifndef _WIN32
        // Neither there nor missing: the destination cannot be inspected.
        {"link loop", dir / "loop-a", AtomicFileWriter::Mode::CopyIfExists,
         "Failed to inspect destination: "},
        {"link loop copied", dir / "loop-a", AtomicFileWriter::Mode::CopyExisting,
         "Failed to inspect destination: "},
#endif
    };
    for (const auto& c : cases) {
        // Text left by an earlier case would otherwise satisfy the check for a non-empty error.
        SDL_ClearError();
        AtomicFileWriter writer = AtomicFileWriter::Begin(c.destination, c.mode);
        EXPECT_FALSE(writer.IsOpen()) << c.what;
        EXPECT_TRUE(writer.TempPath().empty()) << c.what;
        const std::string error = SDL_GetError();
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << c.what << ": " << error;
        EXPECT_TRUE(TempFiles(dir.path()).empty()) << c.what;
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder.raw"));
}

TEST(AtomicFileWriterTest, CommitReplacesTheDestination)
{
    ScratchDir dir;
    ASSERT_TRUE(FileWriteAll(dir / "card.raw", Bytes("old old old")));
    AtomicFileWriter writer = AtomicFileWriter::Begin(dir / "card.raw", AtomicFileWriter::Mode::CopyExisting);
    ASSERT_TRUE(writer.IsOpen());
    // Bytes 4 to 6 are the middle word. The words around it survive only because the writer began
    // with a copy of the destination.
    ASSERT_TRUE(FileWriteAt(writer.Stream(), 4, "new", 3));
    // Until the commit the destination is untouched.
    EXPECT_EQ(ReadFileBytes(dir / "card.raw"), Bytes("old old old"));
    EXPECT_TRUE(writer.Commit());
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(ReadFileBytes(dir / "card.raw"), Bytes("old new old"));
    EXPECT_TRUE(TempFiles(dir.path()).empty());

    EXPECT_FALSE(writer.Commit());
    EXPECT_STREQ(SDL_GetError(), "Atomic file writer is not open");
}

TEST(AtomicFileWriterTest, FailedCommitKeepsTheOldFile)
{
    ScratchDir dir;
    ASSERT_TRUE(FileWriteAll(dir / "card.raw", Bytes("old")));
    {
        // The data cannot be synced: nothing is renamed.
        const testing::SyncFails failing;
        AtomicFileWriter writer = AtomicFileWriter::Begin(dir / "card.raw", AtomicFileWriter::Mode::Empty);
        ASSERT_TRUE(FileWriteExact(writer.Stream(), "new", 3));
        EXPECT_FALSE(writer.Commit());
        EXPECT_STREQ(SDL_GetError(), "disk went away");
        EXPECT_EQ(ReadFileBytes(dir / "card.raw"), Bytes("old"));
        // Checked while writer is still alive, so it is the failed Commit that removed the file
        // and not the destructor.
        EXPECT_TRUE(TempFiles(dir.path()).empty());
    }
    {
        // The destination is a folder with something in it: the rename fails.
        fs::create_directories(dir / "folder/inside");
        AtomicFileWriter writer = AtomicFileWriter::Begin(dir / "folder", AtomicFileWriter::Mode::Empty);
        // With Mode::Empty a folder as destination is noticed only by the rename; the copying
        // modes already fail on it in Begin.
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_FALSE(writer.Commit());
        EXPECT_STRNE(SDL_GetError(), "");
        EXPECT_TRUE(fs::is_directory(dir / "folder/inside"));
        EXPECT_TRUE(TempFiles(dir.path()).empty());
    }
}

TEST(CardBackingFileTest, OpenReadWrite)
{
    ScratchDir dir;
    ASSERT_TRUE(FileWriteAll(dir / "card.raw", Bytes("abcdef")));

    EXPECT_FALSE(CardBackingFile(dir / "missing.raw", false).IsOpen());
    EXPECT_FALSE(CardBackingFile(dir.path(), false).IsOpen());
    CardBackingFile none;
    char buf[8] = {};
    EXPECT_FALSE(none.IsOpen());
    EXPECT_FALSE(none.ReadAt(buf, 1, 0));
    EXPECT_FALSE(none.WriteAt(buf, 1, 0));
    EXPECT_EQ(none.Size(), 0u);

    CardBackingFile file(dir / "card.raw", false);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), 6u);
    // The order is buffer, length, offset, unlike FileReadAt, which takes the offset first: 3
    // bytes from offset 2 of "abcdef" are "cde".
    EXPECT_TRUE(file.ReadAt(buf, 3, 2));
    EXPECT_EQ(std::string(buf, 3), "cde");
    EXPECT_FALSE(file.ReadAt(buf, 1, -1));
    EXPECT_FALSE(file.ReadAt(buf, 2, 5));
    EXPECT_FALSE(file.WriteAt("x", 1, -1));

    // A write past the end extends the file through an atomic copy.
    EXPECT_TRUE(file.WriteAt("XYZ", 3, 5));
    EXPECT_EQ(ReadFileBytes(dir / "card.raw"), Bytes("abcdeXYZ"));
    EXPECT_TRUE(TempFiles(dir.path()).empty());

    CardBackingFile moved = std::move(file);
    // The use after the move is deliberate: a moved-from file must count as closed, so that a
    // single object owns the open file.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(moved.IsOpen());

    // The create flag truncates what is there.
    CardBackingFile created(dir / "card.raw", true);
    EXPECT_TRUE(created.IsOpen());
    EXPECT_EQ(fs::file_size(dir / "card.raw"), 0u);

    EXPECT_TRUE(created.Remove());
    EXPECT_FALSE(created.IsOpen());
    EXPECT_FALSE(fs::exists(dir / "card.raw"));
}

TEST(CardLogTest, PrintsOneLinePerMessage)
{
    const LogModule log("virezu::card");
    EXPECT_STREQ(log.Name(), "virezu::card");
    ::testing::internal::CaptureStderr();
    log.Report(kLogNotice, "level zero is printed");
    log.Report(kLogWarning, "block {} of {}", 2046u, std::string("/cards/a.raw"));
    // One argument for two placeholders: the message is printed unformatted instead of throwing or
    // being lost.
    log.Report(kLogError, "{} and {}", "x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "level zero is printed\nblock 2046 of /cards/a.raw\n{} and {}\n");
}

TEST(CardLogDeathTest, FatalPrintsThenAborts)
{
    const LogModule log("virezu::card");
    // The statement runs in a child process, so the abort does not end the test run. The second
    // argument is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(ReportFatalAndAbort(log, "CARDInit() called twice!"), "CARDInit\\(\\) called twice!");
}

} // namespace
} // namespace virezu::card
