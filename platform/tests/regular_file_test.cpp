/*
 * Checks four ways of getting at a file's bytes: whole within a limit, only the start up to a
 * limit, a head together with the full size, and step by step through a reader that stays open.
 * Each test puts its files into a scratch folder through the fixture, then compares the bytes read
 * or the kind and reason of the refusal. Folders and missing names are tried on all four ways,
 * links and FIFOs on the three free functions. Buffers and sizes often start with marker values
 * such as 7 or 99, which show whether a call wrote to them.
 */
#include "platform/regular_file.h"
#include "platform/path_text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#ifndef _WIN32
#include <sys/stat.h>
#else
#include <windows.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;
using Kind = RegularFileFailure::Kind;

class RegularFile : public ::testing::Test
{
protected:
    // Creates the file or replaces its content, so a test may use one name repeatedly. The stream
    // is a temporary that closes at the end of its statement, which puts the bytes in the file
    // before the path is returned. Binary mode keeps a newline one byte on Windows.
    fs::path Write(const std::string& name, const std::string& text)
    {
        const fs::path path = dir / PathFromUtf8(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Must be declared before dir, which is initialised from it. GoogleTest builds a new fixture
    // for each test, so no test sees another's files.
    HalvaneLauncher::testing::TempDir scratch;
    fs::path dir = scratch.path();
};

TEST_F(RegularFile, ReadsWholeFilesUpToTheLimit)
{
    // Starts filled to show that a read replaces the content: appending would give five bytes
    // instead of three.
    std::vector<uint8_t> bytes{9, 9};
    RegularFileFailure failure;
    // Three bytes against a limit of 3: the limit itself is still allowed. The name holds a
    // two-byte UTF-8 character, so names outside ASCII are covered as well.
    ASSERT_TRUE(ReadRegularFile(Write("s\xC3\xA9.gci", "abc"), 3, bytes, failure)) << failure.reason;
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
    ASSERT_TRUE(ReadRegularFile(Write("empty", ""), 3, bytes, failure)) << failure.reason;
    EXPECT_TRUE(bytes.empty());
}

TEST_F(RegularFile, RefusesWhatIsNotAWholeRegularFileAndKeepsTheBuffer)
{
    // Four bytes, one more than the limit of 3 in the first case below.
    const fs::path file = Write("save.gci", "abcd");
    fs::create_directory(dir / "folder.gci");
    const struct
    {
        fs::path path;
        uint64_t limit;
        Kind kind;
    } cases[] = {
        {file, 3, Kind::TooLarge},
        {dir / "missing.gci", 10, Kind::Missing},
        {dir / "no-folder" / "save.gci", 10, Kind::Missing},
        {dir / "folder.gci", 10, Kind::NotRegular},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes{7};
        RegularFileFailure failure;
        EXPECT_FALSE(ReadRegularFile(c.path, c.limit, bytes, failure)) << PathToUtf8(c.path);
        EXPECT_EQ(failure.kind, c.kind) << PathToUtf8(c.path) << ": " << failure.reason;
        EXPECT_FALSE(failure.reason.empty());
        EXPECT_EQ(bytes, std::vector<uint8_t>{7});
    }
    RegularFileFailure failure;
    std::vector<uint8_t> bytes;
    ASSERT_FALSE(ReadRegularFile(file, 3, bytes, failure));
    // A file refused as too large still reports its real size, 4, and not the limit of 3.
    EXPECT_EQ(failure.size, 4u);
}

TEST_F(RegularFile, NeverFollowsALinkAtTheName)
{
    const fs::path outside = Write("outside.pdf", "not yours");
    std::error_code ec;
    // The error code form does not throw where the system refuses to make links, as Windows may do
    // without the needed privilege.
    fs::create_symlink(outside, dir / "link.gci", ec);
    if (ec)
        GTEST_SKIP() << "links cannot be made here: " << ec.message();
    std::vector<uint8_t> bytes;
    RegularFileFailure failure;
    // The limit of 100 is well above the target's nine bytes, so the size cannot be what causes
    // the refusal.
    EXPECT_FALSE(ReadRegularFile(dir / "link.gci", 100, bytes, failure));
    EXPECT_EQ(failure.kind, Kind::NotRegular);
    EXPECT_EQ(failure.reason, "a link");
    EXPECT_TRUE(bytes.empty());
}

// A log needs only its start: a longer file is read up to the limit instead of refused, and
// what is not a regular file of its own is refused as before.
TEST_F(RegularFile, TheStartOfALongerFileIsReadWhenThatIsEnough)
{
    struct Case
    {
        const char* text;
        std::string expected;
        bool cut;
    };
    // All are read with a limit of 3: "abc" fits exactly and is not cut, while "abcd" gives the
    // same three bytes with cut set.
    const Case cases[] = {
        {"", "", false},
        {"ab", "ab", false},
        {"abc", "abc", false},
        {"abcd", "abc", true},
        {"abcdefghij", "abc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> bytes{7};
        // Starts as the opposite of the expected value, so the check passes only if the call sets
        // it, to false as well as to true.
        bool cut = !c.cut;
        RegularFileFailure failure;
        ASSERT_TRUE(ReadRegularFileStart(Write("log", c.text), 3, bytes, cut, failure)) << failure.reason;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected);
        EXPECT_EQ(cut, c.cut);
    }

    fs::create_directory(dir / "folder");
    std::vector<uint8_t> bytes{7};
    bool cut = true;
    RegularFileFailure failure;
    EXPECT_FALSE(ReadRegularFileStart(dir / "folder", 3, bytes, cut, failure));
    EXPECT_EQ(failure.kind, Kind::NotRegular);
    EXPECT_FALSE(ReadRegularFileStart(dir / "missing", 3, bytes, cut, failure));
    EXPECT_EQ(failure.kind, Kind::Missing);
    // Still the marker after both refusals: a failed call leaves the buffer alone.
    EXPECT_EQ(bytes, std::vector<uint8_t>{7});
    std::error_code ec;
    fs::create_symlink(Write("outside", "not yours"), dir / "link", ec);
    if (!ec) {
        EXPECT_FALSE(ReadRegularFileStart(dir / "link", 3, bytes, cut, failure));
        EXPECT_EQ(failure.reason, "a link");
    }
}

TEST_F(RegularFile, AHeadComesWithTheSizeAndTheSameChecks)
{
    struct Case
    {
        fs::path path;
        size_t count;
        std::string head;
        uint64_t size;
    };
    // With 4 bytes asked for, the ten-byte file gives "0123" and size 10. A file shorter than that
    // is no failure: "01" comes back whole with size 2.
    const Case cases[] = {
        {Write("long.gci", "0123456789"), 4, "0123", 10},
        {Write("short.gci", "01"), 4, "01", 2},
        {Write("empty.gci", ""), 4, "", 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> head{7};
        uint64_t size = 99;
        RegularFileFailure failure;
        ASSERT_TRUE(ReadRegularFileHead(c.path, c.count, head, size, failure)) << failure.reason;
        EXPECT_EQ(std::string(head.begin(), head.end()), c.head);
        EXPECT_EQ(size, c.size);
    }
    fs::create_directory(dir / "folder.gci");
    std::vector<uint8_t> head{7};
    uint64_t size = 99;
    RegularFileFailure failure;
    EXPECT_FALSE(ReadRegularFileHead(dir / "folder.gci", 4, head, size, failure));
    EXPECT_EQ(failure.kind, Kind::NotRegular);
    EXPECT_FALSE(ReadRegularFileHead(dir / "missing.gci", 4, head, size, failure));
    EXPECT_EQ(failure.kind, Kind::Missing);
    EXPECT_EQ(head, std::vector<uint8_t>{7});
    EXPECT_EQ(size, 99u);

    std::error_code ec;
    fs::create_symlink(dir / "long.gci", dir / "link.gci", ec);
    // Returns instead of skipping, since the checks above have already run and their result should
    // count.
    if (ec)
        return;
    EXPECT_FALSE(ReadRegularFileHead(dir / "link.gci", 4, head, size, failure));
    EXPECT_EQ(failure.reason, "a link");
}

#ifndef _WIN32
// Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
// here.
TEST_F(RegularFile, AFifoIsRefusedAtOnceInsteadOfWaitingForAWriter)
{
    const fs::path fifo = dir / "pipe.gci";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* how : {"the whole file", "the start", "the head"}) {
        SCOPED_TRACE(how);
        // Runs on a thread of its own, so that the test can put a time limit on the wait for the
        // result.
        auto read = std::async(std::launch::async, [&] {
            std::vector<uint8_t> bytes;
            RegularFileFailure failure;
            bool cut = false;
            uint64_t size = 0;
            // Made a std::string so that the comparisons below look at the text and not at
            // pointers.
            const std::string way = how;
            const bool ok = way == "the start"  ? ReadRegularFileStart(fifo, 100, bytes, cut, failure)
                            : way == "the head" ? ReadRegularFileHead(fifo, 64, bytes, size, failure)
                                                : ReadRegularFile(fifo, 100, bytes, failure);
            return std::make_pair(ok, failure);
        });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "the read blocked on a FIFO";
        const auto [ok, failure] = read.get();
        EXPECT_FALSE(ok);
        EXPECT_EQ(failure.kind, Kind::NotRegular);
        EXPECT_EQ(failure.reason, "a FIFO");
    }
}
#endif

#ifdef _WIN32
// A file another program holds open without sharing it, or whose bytes it has locked, is told
// apart from one that cannot be read at all: it is worth trying again in a moment.
TEST_F(RegularFile, AFileHeldOpenOrLockedByAnotherProgramIsInUse)
{
    const fs::path file = Write("held.ini", "a=1\n");
    std::vector<uint8_t> bytes;
    RegularFileFailure failure;

    // Share mode 0 refuses every other open while this handle lives, so here it is the opening of
    // the file that fails.
    HANDLE holder =
        ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReadRegularFile(file, 1024, bytes, failure));
    EXPECT_EQ(failure.kind, RegularFileFailure::Kind::Unreadable);
    EXPECT_TRUE(failure.inUse) << failure.reason;
    ::CloseHandle(holder);

    // This handle shares reading and writing, so the file can be opened and only the lock stands
    // in the way of its bytes.
    holder = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The four bytes locked are the whole content, "a=1" and its newline.
    ASSERT_TRUE(::LockFile(holder, 0, 0, 4, 0));
    // Wine lets the process that holds a lock read through it; Windows refuses any other handle.
    if (!ReadRegularFile(file, 1024, bytes, failure)) {
        EXPECT_TRUE(failure.inUse) << failure.reason;
    }
    ::UnlockFile(holder, 0, 0, 4, 0);
    ::CloseHandle(holder);

    ASSERT_TRUE(ReadRegularFile(file, 1024, bytes, failure)) << failure.reason;
    // The same failure object had inUse set by the first refusal, so a stale value would show
    // here.
    EXPECT_FALSE(failure.inUse);
    // A folder is no file in use.
    EXPECT_FALSE(ReadRegularFile(dir, 1024, bytes, failure));
    EXPECT_FALSE(failure.inUse);
}
#endif

TEST_F(RegularFile, AReaderInStepsReadsNoFurtherThanAskedNorPastTheEnd)
{
    RegularFileReader reader;
    RegularFileFailure failure;
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(reader.ReadMore(4, bytes, failure)); // not open yet
    ASSERT_TRUE(reader.Open(Write("disc.iso", "abcdefgh"), failure)) << failure.reason;
    EXPECT_EQ(reader.Size(), 8u);
    // The buffer carries over from call to call: the next, larger request leaves "abc" in front
    // and brings in the rest.
    ASSERT_TRUE(reader.ReadMore(3, bytes, failure));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
    ASSERT_TRUE(reader.ReadMore(size_t(1) << 40, bytes, failure)); // held no larger than the file
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdefgh");
    // At the end of the file a further request succeeds and adds nothing; reaching the end is not
    // a failure.
    ASSERT_TRUE(reader.ReadMore(5, bytes, failure));
    EXPECT_EQ(bytes.size(), 8u);

    fs::create_directory(dir / "folder.iso");
    // Opened again without a close in between, while disc.iso is still open.
    EXPECT_FALSE(reader.Open(dir / "folder.iso", failure));
    EXPECT_EQ(failure.kind, Kind::NotRegular);
    EXPECT_FALSE(reader.Open(dir / "missing.iso", failure));
    EXPECT_EQ(failure.kind, Kind::Missing);
    // After a failed Open nothing is open: the reader does not fall back to disc.iso, which it
    // held before.
    EXPECT_FALSE(reader.ReadMore(1, bytes, failure));
}

} // namespace
} // namespace HalvaneLauncher::platform
