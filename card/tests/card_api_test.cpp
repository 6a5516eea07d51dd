/*
 * Runs the card API against cards in a scratch folder and compares result codes, log text on
 * stderr and the files left on disk. The API's state is shared by the whole process, so the
 * fixture resets it before and after a test. Paths and card mode have to be set before CARDInit,
 * which is why a test that needs another setup does that first and calls CARDInit itself, while
 * the others go through InitWith. Raw images are checked by reading the file again, GCI folders by
 * looking at the files and their 64-byte headers.
 */
#include "card/card_api.h"

#include <SDL3/SDL.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "card/card_file.h"
#include "card/card_gci_folder.h"
#include "card/icard.h"
#include "card/raw_card_export.h"
#include "card/tests/card_image_builder.h"
#include "card/tests/gci_file_builder.h"

namespace virezu::card {
namespace {

namespace fs = std::filesystem;
using testing::CardImageBuilder;
using testing::GciBytes;
using testing::GciHeader;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::WriteGci;

// u8string holds char8_t in C++20, which does not convert to std::string, so the bytes are copied
// one by one. The API takes and logs paths as UTF-8 on every platform.
std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Collects what the asynchronous forms report.
struct Calls
{
    // The callback gets a channel and a result but no user pointer, so the results have to go into
    // a static list. It outlives a test, hence the clear in SetUp.
    static inline std::vector<std::pair<int32_t, int32_t>> seen;
    static void Record(int32_t channel, int32_t result) { seen.emplace_back(channel, result); }
};

// Gives a test its own scratch folder as card base and an API without cards. CARDInit is left to
// the test, because the mode, the base and the files on the card must be in place before it.
class CardApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reset comes before the base folder is set; the other way round it would drop the
        // base again, as the test without a base folder relies on.
        CardApiResetForTesting();
        Calls::seen.clear();
        CARDSetBaseFolder(Utf8(dir_.path()).c_str());
    }
    void TearDown() override { CardApiResetForTesting(); }

    // The USA folder follows from the game code GM8E, whose last letter picks the region. A test
    // that starts with another region's code would find its card elsewhere.
    fs::path CardA() const { return dir_ / "USA" / "Card A"; }

    // Starts the API in GCI folder mode with card A holding these files.
    void InitWith(const std::vector<CardDirEntry>& files)
    {
        // File number i is written as f<i>.gci with i + 1 handed to GciBytes, so a test can
        // rebuild the bytes it expects: f0.gci equals GciBytes(header, 1).
        for (size_t i = 0; i < files.size(); ++i)
            WriteGci(CardA() / ("f" + std::to_string(i) + ".gci"), GciBytes(files[i], uint8_t(i + 1)));
        // With an empty list the loop above writes nothing, so the folder is made here.
        fs::create_directories(CardA());
        CARDInit("GM8E", "01");
    }

    ScratchDir dir_;
};

// Channel 0 gets a card, channel 1 has a path but no card, and 2 and -1 are not channels. The
// calls below keep these apart: Ready, NoCard and BadArgument.
TEST_F(CardApiTest, InitCreatesCardAUnderTheBaseFolder)
{
    ::testing::internal::CaptureStderr();
    CARDInit("GM8E", "01");
    const std::string log = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start, so this is a prefix test. What follows the
    // bracket may differ from build to build and is not compared.
    EXPECT_EQ(log.rfind("CARD API Initialized BUILT <", 0), 0u) << log;
    EXPECT_TRUE(fs::is_directory(CardA()));
    EXPECT_FALSE(fs::exists(dir_ / "USA" / "Card B"));
    EXPECT_EQ(CARDMount(0), Ready);
    EXPECT_EQ(CARDMount(1), NoCard);
    EXPECT_EQ(CARDMount(2), BadArgument);
    EXPECT_EQ(CARDMount(-1), BadArgument);
    EXPECT_EQ(CARDCheck(0), Ready);
    EXPECT_EQ(GetCardKind(0), kCardKindGciFolder);
    EXPECT_EQ(GetCardKind(1), kCardKindGciFolder); // it has a path, even without a card there
    EXPECT_EQ(GetCardKind(2), kCardKindNone);
    EXPECT_TRUE(IsCardPresent(0));
    EXPECT_FALSE(IsCardPresent(1));
    EXPECT_TRUE(CARDProbe(0));
    EXPECT_FALSE(CARDProbe(1));
    EXPECT_FALSE(CARDProbe(2));
    int32_t size = 0, sector = 0;
    EXPECT_EQ(CARDProbeEx(0, &size, &sector), Ready);
    // The size is in Mbit: 128 Mbit are 16 MiB, or 2048 blocks of 8192 bytes. Other tests count
    // free space from this number.
    EXPECT_EQ(size, 128);
    EXPECT_EQ(sector, 8192);
    EXPECT_EQ(CARDProbeEx(1, &size, &sector), NoCard);
    EXPECT_EQ(CARDProbeEx(5, &size, &sector), BadArgument);

    // A second init changes nothing.
    ICard* before = CardForChannel(0);
    CARDInit("GM8P", "01");
    // The same object and the old game code show that the second call neither rebuilt the card nor
    // switched it to GM8P.
    EXPECT_EQ(CardForChannel(0), before);
    EXPECT_STREQ(before->GetCurrentGame(), "GM8E");
}

TEST_F(CardApiTest, WithoutABaseFolderNoCardIsMadeAnywhere)
{
    // Drops the base folder that SetUp has just set.
    CardApiResetForTesting();
    const fs::path cwd = fs::current_path();
    // The scratch folder becomes the working directory, so that a card made from an empty base,
    // and thus a relative path, would land there and fail the is_empty check.
    fs::current_path(dir_.path());
    ::testing::internal::CaptureStderr();
    CARDInit("GM8E", "01");
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Restored before the first expectation, since the working directory belongs to the process
    // and later tests would inherit it.
    fs::current_path(cwd);
    EXPECT_NE(log.find("no card base folder is set"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(dir_.path()));
    EXPECT_EQ(GetCardKind(0), kCardKindNone);
    EXPECT_EQ(CARDMount(0), NoCard);
    // Starts out non-empty, so the check below proves that a failed lookup clears the buffer and
    // does not merely leave it alone.
    char buffer[8] = "x";
    EXPECT_EQ(GetCardPath("GM8E", kCardKindRaw, 0, buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], '\0');
}

// Covers the path helpers that need no card first, then GetCardPath after init. Where a buffer is
// filled, the return value is the size needed with the terminator, and a buffer that is too small
// ends up empty instead of cut off.
TEST_F(CardApiTest, PathFunctions)
{
    const struct
    {
        // The fourth character decides: J gives JAP, P gives EUR. An unknown letter and a code too
        // short to have a fourth character both fall back to USA; only a null code has no region.
        const char* id;
        const char* region;
    } regions[] = {{"GM8J", "JAP"}, {"GM8P", "EUR"}, {"GM8E", "USA"}, {"GM8X", "USA"}, {"GM", "USA"}};
    for (const auto& r : regions)
        EXPECT_STREQ(RegionNameOf(r.id), r.region) << r.id;
    EXPECT_EQ(RegionNameOf(nullptr), nullptr);

    const fs::path base = "/games/user";
    EXPECT_EQ(DefaultCardPath(base, "GM8E", kCardKindGciFolder, 0), base / "USA" / "Card A");
    EXPECT_EQ(DefaultCardPath(base, "GM8P", kCardKindGciFolder, 1), base / "EUR" / "Card B");
    EXPECT_EQ(DefaultCardPath(base, "GM8E", kCardKindRaw, 0), base / "MemoryCardA.USA.raw");
    // Without a kind the raw image name is given, the same form as for kCardKindRaw.
    EXPECT_EQ(DefaultCardPath(base, "GM8J", kCardKindNone, 1), base / "MemoryCardB.JAP.raw");
    EXPECT_TRUE(DefaultCardPath("", "GM8E", kCardKindRaw, 0).empty());
    EXPECT_TRUE(DefaultCardPath(base, nullptr, kCardKindRaw, 0).empty());

    char buffer[64];
    const fs::path accented = FileUtf8ToPath("/a/b\xC3\xA9");
    // The accented letter takes two bytes in UTF-8, so the path has 6 bytes and needs 7 with its
    // terminator.
    EXPECT_EQ(CopyPathToBuffer(accented, buffer, sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "/a/b\xC3\xA9");
    buffer[0] = 'x';
    // One byte short: the call still reports 7, so a caller can allocate and try again, and the
    // half-fitting path is not handed out.
    EXPECT_EQ(CopyPathToBuffer(accented, buffer, 6), 7u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(CopyPathToBuffer(fs::path(), buffer, sizeof buffer), 0u);
    // A null buffer of size 0 is a pure size query: 2 characters and the terminator make 3.
    EXPECT_EQ(CopyPathToBuffer(fs::path("/a"), nullptr, 0), 3u);

    CARDInit("GM8E", "01");
    // The channel's own kind gives its path; the other kind the default under the base.
    const std::string cardA = Utf8(CardA());
    std::vector<char> text(cardA.size() + 1);
    EXPECT_EQ(GetCardPath("GM8E", kCardKindGciFolder, 0, text.data(), text.size()), cardA.size() + 1);
    EXPECT_EQ(std::string(text.data()), cardA);
    const std::string raw = Utf8(dir_ / "MemoryCardA.USA.raw");
    std::vector<char> rawText(raw.size() + 1);
    EXPECT_EQ(GetCardPath("GM8E", kCardKindRaw, 0, rawText.data(), rawText.size()), raw.size() + 1);
    EXPECT_EQ(std::string(rawText.data()), raw);
    rawText[0] = 'x';
    // The size passed is raw.size(), one less than the vector holds, so the text would fit but its
    // terminator would not.
    EXPECT_EQ(GetCardPath("GM8E", kCardKindRaw, 0, rawText.data(), raw.size()), raw.size() + 1);
    EXPECT_EQ(rawText[0], '\0');
    // Kind 3 and, on the next line, slot 2 are outside the known ranges; the answer is 0, which no
    // real path gives because the terminator counts.
    EXPECT_EQ(GetCardPath("GM8E", 3, 0, rawText.data(), rawText.size()), 0u);
    EXPECT_EQ(GetCardPath("GM8E", kCardKindRaw, 2, rawText.data(), rawText.size()), 0u);
}

// Follows one save from creation to deletion and looks at the folder after the steps that should
// show there. The order matters: the later counts and names build on the earlier calls.
TEST_F(CardApiTest, FileLifecycleOverAGciFolder)
{
    InitWith({});
    CardFileInfo info;
    ASSERT_EQ(CARDCreate(0, "MetroidPrime A", 2 * 8192, &info), Ready);
    EXPECT_EQ(info.channel, 0);
    EXPECT_EQ(info.fileNo, 0);
    EXPECT_TRUE(fs::exists(CardA() / "01-GM8E-MetroidPrime A.gci"));

    std::vector<uint8_t> data(9000);
    // 251 does not divide the block size, so the pattern is shifted from one block to the next and
    // data from the wrong block would not compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i % 251);
    // Bytes 7000 to 15999 lie in both blocks of the file: 1192 in the first and 7808 in the
    // second. The end stays below the file size of 16384.
    ASSERT_EQ(CARDWrite(&info, data.data(), int32_t(data.size()), 7000), Ready);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(CARDRead(&info, back.data(), int32_t(back.size()), 7000), Ready);
    EXPECT_EQ(back, data);
    // The transfer calls take the offset as an argument, so the record must not have moved to
    // 16000.
    EXPECT_EQ(info.offset, 0); // offsets travel as arguments
    const std::vector<uint8_t> file = ReadFileBytes(CardA() / "01-GM8E-MetroidPrime A.gci");
    // The file starts with a 64-byte header, so card offset 7000 is byte 7064 on disk. No separate
    // commit was asked for; CARDWrite has to bring the data there itself.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 64 + 7000));

    CardFileStatus status{};
    ASSERT_EQ(CARDGetStatus(0, info.fileNo, &status), Ready);
    EXPECT_STREQ(status.fileName.data(), "MetroidPrime A");
    EXPECT_EQ(status.length, 2 * 8192u);
    // These three values are read back from the header on disk below, so they show that the fields
    // end up in the right places and not just in memory.
    status.commentOffset = 0x200;
    status.imageOffset = 0;
    status.bannerFormat = 1;
    ASSERT_EQ(CARDSetStatus(0, info.fileNo, &status), Ready);
    // Set status is committed into the file's header.
    const CardDirEntry header =
        CardDirEntry::FromBytes(ReadFileBytes(CardA() / "01-GM8E-MetroidPrime A.gci").data());
    EXPECT_EQ(header.commentOffset, 0x200u);
    EXPECT_EQ(header.imageOffset, 0u);
    EXPECT_EQ(header.bannerFormat, 1);

    ASSERT_EQ(CARDClose(&info), Ready);
    // A closed record gives NoCard, not NoFile: it no longer refers to a card.
    EXPECT_EQ(CARDRead(&info, back.data(), 1, 0), NoCard); // closed

    // A rename changes both the name inside the header and the name of the file on disk. The check
    // reads the file under its new name, so it fails if either is left behind.
    ASSERT_EQ(CARDRename(0, "MetroidPrime A", "MetroidPrime B"), Ready);
    EXPECT_EQ(
        CardDirEntry::FromBytes(ReadFileBytes(CardA() / "01-GM8E-MetroidPrime B.gci").data()).FileNameText(),
        "MetroidPrime B");
    CardFileInfo opened;
    ASSERT_EQ(CARDOpen(0, "MetroidPrime B", &opened), Ready);
    ASSERT_EQ(CARDRead(&opened, back.data(), int32_t(back.size()), 7000), Ready);
    EXPECT_EQ(back, data);
    CardFileInfo fast;
    // Opening by number must lead to the same entry as opening by name.
    ASSERT_EQ(CARDFastOpen(0, opened.fileNo, &fast), Ready);
    EXPECT_EQ(fast.fileNo, opened.fileNo);

    int32_t freeBytes = 0, freeEntries = 0;
    ASSERT_EQ(CARDFreeBlocks(0, &freeBytes, &freeEntries), Ready);
    // Of the 2048 blocks of a 128 Mbit card 5 belong to the system, which leaves 2043. The save
    // uses 2 of them and one of the 127 directory entries.
    EXPECT_EQ(freeBytes, (2043 - 2) * 8192);
    EXPECT_EQ(freeEntries, 126);

    ASSERT_EQ(CARDDelete(0, "MetroidPrime B"), Ready);
    // Deleting moves the file into _deleted under the same name, so the save can still be found
    // there.
    EXPECT_TRUE(fs::exists(CardA() / "_deleted" / "01-GM8E-MetroidPrime B.gci"));
    ASSERT_EQ(CARDCreate(0, "Again", 8192, &info), Ready);
    ASSERT_EQ(CARDFastDelete(0, info.fileNo), Ready);
    // The first call emptied this entry, so the number no longer names a file.
    EXPECT_EQ(CARDFastDelete(0, info.fileNo), NoFile);
    ASSERT_EQ(CARDFreeBlocks(0, &freeBytes, &freeEntries), Ready);
    EXPECT_EQ(freeEntries, 127);
    EXPECT_EQ(CARDUnmount(0), Ready);
}

// Each row makes one call that must fail and gives the result and the exact log text, where an
// empty text means that nothing may be logged. The rows share one card and one record, so they
// also rely on failures leaving the card unchanged.
TEST_F(CardApiTest, ResultCodesPassThroughWithTheirLogLines)
{
    // The two files take 2001 of the 2043 blocks and leave 42. That makes 43 blocks the smallest
    // request that fails for lack of space, which the "create too big" row uses.
    InitWith({GciHeader("GM8E", "01", "Full", 2000), GciHeader("GM8E", "01", "Small", 1)});
    CardFileInfo info;
    const struct
    {
        const char* what;
        // std::function lets lambdas of different types share one table. They capture by reference
        // and run in the loop below, while info is still alive.
        std::function<CardResult()> call;
        CardResult expected;
        const char* log;
    } cases[] = {
        {"open missing", [&] { return CARDOpen(0, "Missing", &info); }, NoFile, "No file to open: Missing\n"},
        {"create existing", [&] { return CARDCreate(0, "Small", 8192, &info); }, Exists,
         "Failed to create file: Small\n"},
        {"create too long", [&] { return CARDCreate(0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", 8192, &info); },
         NameTooLong, "Failed to create file: ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456\n"},
        {"create too big", [&] { return CARDCreate(0, "Big", 43 * 8192, &info); }, InsufficientSpace,
         "Failed to create file: Big\n"},
        {"create odd size", [&] { return CARDCreate(0, "Odd", 100, &info); }, BadArgument,
         "Failed to create file: Odd\n"},
        {"create without a name", [&] { return CARDCreate(0, nullptr, 8192, &info); }, BadArgument, ""},
        {"fast open", [&] { return CARDFastOpen(0, 9, &info); }, NoFile, "Failed to open file at idx: 9\n"},
        {"delete missing", [&] { return CARDDelete(0, "Missing"); }, NoFile,
         "Failed to delete file: Missing\n"},
        {"fast delete", [&] { return CARDFastDelete(0, 9); }, NoFile, "Failed to delete file at idx: 9\n"},
        {"rename missing", [&] { return CARDRename(0, "Missing", "Other"); }, NoFile, ""},
        {"rename to taken", [&] { return CARDRename(0, "Small", "Full"); }, Exists, ""},
        {"rename too long", [&] { return CARDRename(0, "Small", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"); },
         NameTooLong, ""},
        {"get status",
         [&] {
             CardFileStatus status;
             return CARDGetStatus(0, 9, &status);
         },
         NoFile, "Failed to get status of file at idx: 9\n"},
        {"set status",
         [&] {
             CardFileStatus status;
             return CARDSetStatus(0, -1, &status);
         },
         NoFile, "Failed to set status of file at idx: -1\n"},
        {"status without a record", [&] { return CARDGetStatus(0, 0, nullptr); }, BadArgument, ""},
        {"no card B", [&] { return CARDOpen(1, "Small", &info); }, NoCard, ""},
        {"bad channel", [&] { return CARDCreate(2, "New", 8192, &info); }, BadArgument, ""},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // The call happens here and not when the table is built, so the captured text belongs to
        // this row alone.
        EXPECT_EQ(c.call(), c.expected) << c.what;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log) << c.what;
    }
    // None of them changed the card.
    EXPECT_EQ(CARDOpen(0, "Small", &info), Ready);
    EXPECT_EQ(CARDOpen(0, "Full", &info), Ready);
    // Still just the two files: no failed create left a new one, and no _deleted folder appeared.
    EXPECT_EQ(std::distance(fs::directory_iterator(CardA()), fs::directory_iterator()), 2);
}

TEST_F(CardApiTest, FullCardAndFailedMoves)
{
    // Fills the 127 directory entries with one block each. 1916 blocks are still free, so the
    // failing create below can only be short of an entry, and NoEntry must be told apart from
    // InsufficientSpace.
    std::vector<CardDirEntry> files;
    for (int i = 0; i < 127; ++i)
        files.push_back(GciHeader("GM8E", "01", "Save " + std::to_string(i), 1));
    InitWith(files);
    CardFileInfo info;
    EXPECT_EQ(CARDCreate(0, "One more", 8192, &info), NoEntry);
    // A file where the folder for deleted saves goes.
    HalvaneLauncher::testing::WriteBytes(CardA() / "_deleted", "x");
    ::testing::internal::CaptureStderr();
    // A plain file holds the name of the folder that deleted saves move to, so the move cannot
    // work. The save must then stay on the card, as the open below confirms.
    EXPECT_EQ(CARDDelete(0, "Save 3"), IoError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to delete file: Save 3\n");
    EXPECT_EQ(CARDOpen(0, "Save 3", &info), Ready);
}

// Bad arguments are refused without a log line, while a range past the end of the file gives Limit
// and is logged. The stderr check covers just the second group, because the capture starts after
// the first.
TEST_F(CardApiTest, TransfersCheckTheirArguments)
{
    InitWith({GciHeader("GM8E", "01", "Save", 1)});
    CardFileInfo info;
    ASSERT_EQ(CARDOpen(0, "Save", &info), Ready);
    uint8_t buffer[16] = {};
    EXPECT_EQ(CARDRead(&info, buffer, 16, -1), BadArgument);
    EXPECT_EQ(CARDRead(&info, buffer, -1, 0), BadArgument);
    EXPECT_EQ(CARDRead(&info, nullptr, 16, 0), BadArgument);
    EXPECT_EQ(CARDRead(nullptr, buffer, 16, 0), BadArgument);
    EXPECT_EQ(CARDWrite(&info, buffer, 16, -1), BadArgument);
    // A copy of a valid record in which only the channel changes, so the result comes from the
    // channel check and not from a missing file.
    CardFileInfo elsewhere = info;
    elsewhere.channel = 2;
    EXPECT_EQ(CARDRead(&elsewhere, buffer, 16, 0), BadArgument);
    EXPECT_EQ(CARDClose(&elsewhere), BadArgument);
    elsewhere.channel = 1;
    EXPECT_EQ(CARDRead(&elsewhere, buffer, 16, 0), NoCard);

    ::testing::internal::CaptureStderr();
    // 8190 + 16 is 8206, past the single block of 8192 bytes. The transfer is refused as a whole;
    // the 2 bytes that would fit are not written either.
    EXPECT_EQ(CARDRead(&info, buffer, 16, 8190), Limit);
    EXPECT_EQ(CARDWrite(&info, buffer, 16, 8190), Limit);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to read 16 bytes from card\nFailed to write 16 bytes to card\n");
    // A failed write leaves the file as it was.
    EXPECT_EQ(ReadFileBytes(CardA() / "f0.gci"), GciBytes(GciHeader("GM8E", "01", "Save", 1), 1));

    // Channel 0 and file number 7, which does not exist on a card with one file. The number turns
    // up again in the log line.
    CardFileInfo stale{0, 7, 0};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CARDClose(&stale), NoFile);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to close file at idx: 7\n");
}

// First the queries that give real answers, then the stored flag, then the stubs. A stub logs its
// name and returns Ready, but a bad channel is still refused before that.
TEST_F(CardApiTest, QueriesAndStubs)
{
    InitWith({});
    uint64_t serial = 0;
    EXPECT_EQ(CARDGetSerialNo(0, &serial), Ready);
    EXPECT_EQ(serial, GciFolderSerial(CardA()));
    // Starts at 7, so the 0 below must have been written by the call.
    uint16_t encoding = 7;
    EXPECT_EQ(CARDGetEncoding(0, &encoding), Ready);
    EXPECT_EQ(encoding, 0);
    uint32_t sector = 0;
    EXPECT_EQ(CARDGetSectorSize(0, &sector), Ready);
    EXPECT_EQ(sector, 8192u);
    EXPECT_EQ(CARDGetSectorSize(1, &sector), NoCard);
    EXPECT_EQ(CARDGetSerialNo(3, &serial), BadArgument);
    EXPECT_EQ(CARDGetResultCode(0), Ready);
    EXPECT_EQ(CARDCheckEx(0, nullptr), Ready);
    EXPECT_EQ(CARDFormat(0), Ready);
    EXPECT_EQ(CARDFormat(1), NoCard);
    EXPECT_EQ(CARDNoCardForChannel(1), NoCard);
    EXPECT_EQ(CARDNoCardForChannel(2), BadArgument);
    EXPECT_EQ(CARDNoCard(), NoCard);

    EXPECT_FALSE(CARDGetStoredFlag());
    // The setter returns the previous value, not the new one: false here although 5 is being
    // stored, and true on the next set although that clears the flag. A non-zero value reads back
    // as true.
    EXPECT_FALSE(CARDSetStoredFlag(5));
    EXPECT_TRUE(CARDGetStoredFlag());
    EXPECT_TRUE(CARDSetStoredFlag(0));
    EXPECT_FALSE(CARDGetStoredFlag());

    ::testing::internal::CaptureStderr();
    uint8_t attributes = 0;
    uint16_t memSize = 0;
    CardDirEntry entry;
    EXPECT_EQ(CARDGetAttributes(3, 0, &attributes), BadArgument);
    EXPECT_EQ(CARDGetXferredBytes(-1), BadArgument);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CARDGetAttributes(0, 0, &attributes), Ready);
    // This stub answers Ready even for channel 1, which has no card. CARDGetXferredBytes below
    // does look for a card there, returns NoCard and logs nothing for it, which is why its line is
    // expected once.
    EXPECT_EQ(CARDGetMemSize(1, &memSize), Ready);
    EXPECT_EQ(__CARDGetStatusEx(0, 0, &entry), Ready);
    EXPECT_EQ(CARDSetAttributes(0, 0, 1), Ready);
    EXPECT_EQ(CARDSetAttributesAsync(0, 0, 1, &Calls::Record), Ready);
    EXPECT_EQ(__CARDSetStatusEx(0, 0, &entry), Ready);
    EXPECT_EQ(CARDGetXferredBytes(0), Ready);
    EXPECT_EQ(CARDGetXferredBytes(1), NoCard);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "CARDGetAttributes is stubbed.\nCARDGetMemSize is stubbed.\n__CARDGetStatusEx is stubbed.\n"
              "CARDSetAttributes is stubbed.\nCARDSetAttributesAsync is stubbed.\n__CARDSetStatusEx is "
              "stubbed.\nCARDGetXferredBytes is stubbed.\n");
    // The asynchronous stub was given a callback but must not call it.
    EXPECT_TRUE(Calls::seen.empty());
}

// The asynchronous forms finish their work before they return: the read follows the write directly
// and finds its data. The result comes back twice, as the return value and through the callback.
TEST_F(CardApiTest, AsyncFormsReportThroughTheirCallback)
{
    InitWith({});
    CardFileInfo info;
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(CARDCreateAsync(0, "Async", 8192, &info, &Calls::Record), Ready);
    EXPECT_EQ(CARDWriteAsync(&info, buffer, 4, 0, &Calls::Record), Ready);
    uint8_t back[4] = {};
    EXPECT_EQ(CARDReadAsync(&info, back, 4, 0, &Calls::Record), Ready);
    EXPECT_TRUE(std::equal(buffer, buffer + 4, back));
    CardFileStatus status{};
    ASSERT_EQ(CARDGetStatus(0, info.fileNo, &status), Ready);
    EXPECT_EQ(CARDSetStatusAsync(0, info.fileNo, &status, &Calls::Record), Ready);
    EXPECT_EQ(CARDRenameAsync(0, "Async", "Renamed", &Calls::Record), Ready);
    // The file was renamed one line above, so the old name is gone. The number in info still leads
    // to it, as the next call shows.
    EXPECT_EQ(CARDDeleteAsync(0, "Async", &Calls::Record), NoFile);
    EXPECT_EQ(CARDFastDeleteAsync(0, info.fileNo, &Calls::Record), Ready);
    EXPECT_EQ(CARDFormatAsync(1, &Calls::Record), NoCard);
    EXPECT_EQ(CARDMountAsync(0, nullptr, nullptr, &Calls::Record), Ready);
    EXPECT_EQ(CARDCheckAsync(0, &Calls::Record), Ready);
    EXPECT_EQ(CARDCheckExAsync(0, nullptr, &Calls::Record), Ready);
    // One pair per asynchronous call above, in call order. CARDGetStatus is synchronous and has no
    // entry, and the single NoCard carries channel 1 from CARDFormatAsync.
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {0, Ready}, {0, Ready},  {0, Ready}, {0, Ready}, {0, Ready}, {0, NoFile},
        {0, Ready}, {1, NoCard}, {0, Ready}, {0, Ready}, {0, Ready},
    };
    EXPECT_EQ(Calls::seen, expected);

    // A bad channel is refused before anything runs.
    Calls::seen.clear();
    CardFileInfo elsewhere{2, 0, 0};
    EXPECT_EQ(CARDCreateAsync(2, "X", 8192, &info, &Calls::Record), BadArgument);
    EXPECT_EQ(CARDDeleteAsync(-1, "X", &Calls::Record), BadArgument);
    EXPECT_EQ(CARDFastDeleteAsync(2, 0, &Calls::Record), BadArgument);
    EXPECT_EQ(CARDFormatAsync(2, &Calls::Record), BadArgument);
    EXPECT_EQ(CARDRenameAsync(2, "X", "Y", &Calls::Record), BadArgument);
    EXPECT_EQ(CARDSetStatusAsync(2, 0, &status, &Calls::Record), BadArgument);
    EXPECT_EQ(CARDReadAsync(&elsewhere, back, 4, 0, &Calls::Record), BadArgument);
    EXPECT_EQ(CARDWriteAsync(nullptr, back, 4, 0, &Calls::Record), BadArgument);
    EXPECT_EQ(CARDCheckAsync(2, &Calls::Record), BadArgument);
    // For a bad channel or a null record the return value is the only report. A caller that waits
    // for its callback would wait forever unless it looks at that value.
    EXPECT_TRUE(Calls::seen.empty());
    // Without a callback the result still comes back.
    EXPECT_EQ(CARDMountAsync(1, nullptr, nullptr, nullptr), NoCard);
}

// Two files with the same game, maker and name make a folder card Broken, since a lookup by name
// would be ambiguous. The card still mounts; CARDCheck and the file calls report the damage.
TEST_F(CardApiTest, ABrokenFolderIsPresentButBroken)
{
    WriteGci(CardA() / "a.gci", GciBytes(GciHeader("GM8E", "01", "Twice", 1)));
    WriteGci(CardA() / "b.gci", GciBytes(GciHeader("GM8E", "01", "Twice", 1)));
    ::testing::internal::CaptureStderr();
    CARDInit("GM8E", "01");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Failed to load GC Card Image: " + Utf8(CardA()) + "\n"), std::string::npos) << log;
    EXPECT_EQ(CARDMount(0), Ready);
    EXPECT_EQ(CARDCheck(0), Broken);
    CardFileInfo info;
    EXPECT_EQ(CARDCreate(0, "New", 8192, &info), Broken);
    // Nothing was created next to it.
    EXPECT_FALSE(fs::exists(dir_ / "USA" / "Card B"));

    // Once the duplicate is gone, a reload makes it usable.
    fs::remove(CardA() / "b.gci");
    // The card does not notice the removed file by itself: ReloadCard reads the folder again. It
    // returns false for channel 1, which has no card, and for channel 2, which does not exist.
    EXPECT_TRUE(ReloadCard(0));
    EXPECT_EQ(CARDCheck(0), Ready);
    EXPECT_EQ(CARDOpen(0, "Twice", &info), Ready);
    EXPECT_FALSE(ReloadCard(1));
    EXPECT_FALSE(ReloadCard(2));
}

// The save belongs to GM8P and sits on the card opened for GM8E, so it is there but not seen.
// Switching the game makes it visible without moving the card to the EUR folder.
TEST_F(CardApiTest, GameAndMakerSelectTheFiles)
{
    InitWith({GciHeader("GM8P", "01", "Save", 1)});
    CardFileInfo info;
    EXPECT_EQ(CARDOpen(0, "Save", &info), NoFile);
    CARDSetGameAndMaker(0, "GM8P", "01");
    EXPECT_EQ(CARDOpen(0, "Save", &info), Ready);
    CARDSetGameAndMaker(5, "GM8E", "01"); // ignored
}

TEST_F(CardApiTest, SetBasePathBeforeInit)
{
    fs::create_directories(dir_ / "cards");
    HalvaneLauncher::testing::WriteBytes(dir_ / "cards" / "card.raw", "x");
    // A path that is not an existing folder loses its last part: both cards/card.raw and
    // cards/missing leave cards, and the change is logged. An existing folder is kept, with or
    // without a slash at the end.
    const struct
    {
        std::string given;
        fs::path base;
        bool discarded;
    } cases[] = {
        {Utf8(dir_ / "cards"), dir_ / "cards", false},
        {Utf8(dir_ / "cards") + "/", dir_ / "cards" / "", false},
        {Utf8(dir_ / "cards" / "card.raw"), dir_ / "cards", true},
        {Utf8(dir_ / "cards" / "missing"), dir_ / "cards", true},
    };
    for (const auto& c : cases) {
        // The base can only be set before CARDInit, so each case has to start from a fresh API.
        CardApiResetForTesting();
        ::testing::internal::CaptureStderr();
        // Channel 2 stands for both channels, so the paths of card A and card B are both checked
        // below.
        CARDSetBasePath(c.given.c_str(), 2);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("Path supplied a filename, discarding. New Path: ") == 0, c.discarded) << log;
        CARDInit("GM8E", "01");
        char buffer[512];
        ASSERT_GT(GetCardPath("GM8E", kCardKindGciFolder, 0, buffer, sizeof buffer), 0u);
        // Normalised on both sides, so that a different spelling of the separators does not count
        // as a different path.
        EXPECT_EQ(fs::path(buffer).lexically_normal(), (c.base / "USA" / "Card A").lexically_normal())
            << c.given;
        ASSERT_GT(GetCardPath("GM8E", kCardKindGciFolder, 1, buffer, sizeof buffer), 0u);
        EXPECT_EQ(fs::path(buffer).lexically_normal(), (c.base / "USA" / "Card B").lexically_normal())
            << c.given;
    }

    // One channel only; the other keeps the default.
    CardApiResetForTesting();
    CARDSetBaseFolder(Utf8(dir_.path()).c_str());
    // Channel 1 alone gets the new base. Card A must still appear under the default one, and card
    // B is not created by init.
    CARDSetBasePath(Utf8(dir_ / "cards").c_str(), 1);
    CARDInit("GM8E", "01");
    EXPECT_TRUE(fs::is_directory(CardA()));
    EXPECT_FALSE(IsCardPresent(1));
}

// Moving the base points the channels to another folder and opens the cards there; the saves are
// not copied. The old save is therefore missing under the new base and back again after the
// return.
TEST_F(CardApiTest, MoveCardBaseFollowsTheCards)
{
    InitWith({GciHeader("GM8E", "01", "Old base", 1)});
    EXPECT_FALSE(MoveCardBase(nullptr));
    EXPECT_FALSE(MoveCardBase(""));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(MoveCardBase(Utf8(dir_ / "moved").c_str()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Card base moved to: " + Utf8(dir_ / "moved") + "\n");
    EXPECT_TRUE(fs::is_directory(dir_ / "moved" / "USA" / "Card A"));
    CardFileInfo info;
    EXPECT_EQ(CARDOpen(0, "Old base", &info), NoFile);
    EXPECT_TRUE(MoveCardBase(Utf8(dir_.path()).c_str()));
    EXPECT_EQ(CARDOpen(0, "Old base", &info), Ready);

    CardApiResetForTesting();
    // After a reset there are no cards to move, so even a valid folder is refused.
    EXPECT_FALSE(MoveCardBase(Utf8(dir_.path()).c_str()));
}

TEST_F(CardApiTest, RawCardsAreReadThroughTheChannels)
{
    // A 4 Mbit image has 64 blocks, 5 of them for the system, so the first data block is 5.
    CardImageBuilder image(4);
    // The blocks are out of order on purpose: a reader that takes the blocks after the first in a
    // row instead of following the chain would return the wrong data.
    const int entry = image.AddFile("GM8E", "01", "MetroidPrime A", {5, 9, 6});
    image.AddFile("GM8E", "01", "MetroidPrime B", {7});
    image.WriteTo(dir_ / "MemoryCardA.USA.raw");
    // Mode 0 selects raw images and must be set before CARDInit, which then looks for the default
    // name used above.
    SetCardMode(0);
    ::testing::internal::CaptureStderr();
    CARDInit("GM8E", "01");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Loaded GC Card Image: " + Utf8(dir_ / "MemoryCardA.USA.raw") + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(GetCardKind(0), kCardKindRaw);
    EXPECT_EQ(CurrentCardKind(), kCardKindRaw);
    EXPECT_EQ(CARDMount(0), Ready);
    EXPECT_EQ(CARDCheck(0), Ready);
    EXPECT_EQ(CARDMount(1), NoCard);
    EXPECT_TRUE(CARDProbe(0));

    CardFileInfo info;
    ASSERT_EQ(CARDOpen(0, "MetroidPrime A", &info), Ready);
    EXPECT_EQ(info.fileNo, entry);
    const std::vector<uint8_t> gci = image.ExpectedGci(entry);
    std::vector<uint8_t> data(10000);
    // The range 8000 to 17999 touches all three blocks of the chain: 192 bytes from block 5, 8192
    // from block 9 and 1616 from block 6.
    ASSERT_EQ(CARDRead(&info, data.data(), int32_t(data.size()), 8000), Ready);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), gci.begin() + 64 + 8000));
    // The file ends at 24576. Two bytes from 24575 would go one byte past it.
    EXPECT_EQ(CARDRead(&info, data.data(), 2, 3 * 8192 - 1), Limit);
    EXPECT_EQ(CARDOpen(0, "Missing", &info), NoFile);
    CardFileInfo fast;
    EXPECT_EQ(CARDFastOpen(0, 1, &fast), Ready);
    EXPECT_EQ(CARDFastOpen(0, 50, &fast), NoFile);
    EXPECT_EQ(CARDClose(&fast), Ready);
    int32_t freeBytes = 0, freeEntries = 0;
    EXPECT_EQ(CARDFreeBlocks(0, &freeBytes, &freeEntries), Ready);
    // 64 blocks less 5 for the system and 4 in use, 3 for the first save and 1 for the second,
    // leave 55.
    EXPECT_EQ(freeBytes, (64 - 5 - 4) * 8192);
    EXPECT_EQ(freeEntries, 125);
    // Nothing was written.
    EXPECT_EQ(ReadFileBytes(dir_ / "MemoryCardA.USA.raw"), image.Bytes());
}

// Changes made through the raw channel reach the image, as a fresh read of
// the file shows.
TEST_F(CardApiTest, RawCardChangesReachTheImage)
{
    CardImageBuilder image(4);
    image.AddFile("GM8E", "01", "Old", {5});
    const fs::path raw = dir_ / "MemoryCardA.USA.raw";
    image.WriteTo(raw);
    SetCardMode(0);
    ::testing::internal::CaptureStderr();
    CARDInit("GM8E", "01");
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(CARDMount(0), Ready);

    CardFileInfo info;
    ASSERT_EQ(CARDCreate(0, "MetroidPrime A", 2 * 8192, &info), Ready);
    // The name is taken by the file just created, and the size asked for does not matter. The open
    // record in info must survive the failure, because the write below uses it.
    EXPECT_EQ(CARDCreate(0, "MetroidPrime A", 8192, &info), Exists);
    std::vector<uint8_t> data(2 * 8192);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 3);
    ASSERT_EQ(CARDWrite(&info, data.data(), int32_t(data.size()), 0), Ready);
    ASSERT_EQ(CARDClose(&info), Ready);
    ASSERT_EQ(CARDRename(0, "MetroidPrime A", "MetroidPrime B"), Ready);
    ASSERT_EQ(CARDDelete(0, "Old"), Ready);
    EXPECT_EQ(CARDDelete(0, "Old"), NoFile);

    std::vector<std::string> names;
    // Opens the image separately from the channel's card, so the names come from the file on disk
    // and not from what the channel holds in memory. The lambda has no captures, as a plain
    // function pointer requires, and gets the list through the user pointer.
    ASSERT_TRUE(ListRawCardFiles(
        Utf8(raw).c_str(), "GM8E", "01",
        [](const char* name, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); },
        &names));
    EXPECT_EQ(names, std::vector<std::string>{"MetroidPrime B"});
    std::vector<uint8_t> gci(64 + data.size());
    ASSERT_EQ(ExportRawCardFile(Utf8(raw).c_str(), "GM8E", "01", "MetroidPrime B", gci.data(), gci.size()),
              gci.size());
    // Skips the 64-byte header in front of the exported data.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), gci.begin() + 64));

    int32_t freeBytes = 0, freeEntries = 0;
    ASSERT_EQ(CARDFreeBlocks(0, &freeBytes, &freeEntries), Ready);
    // The deleted save's block counts as free again: 64 less 5 system blocks and the 2 blocks of
    // the new save.
    EXPECT_EQ(freeBytes, (64 - 5 - 2) * 8192);
    EXPECT_EQ(freeEntries, 126);
}

// As with a broken folder, a damaged image mounts but its check and its result code say Broken, so
// a caller can tell a damaged card from an absent one.
TEST_F(CardApiTest, ABrokenRawCardReportsBroken)
{
    CardImageBuilder image(4);
    image.CorruptHeader();
    image.WriteTo(dir_ / "MemoryCardA.USA.raw");
    SetCardMode(0);
    CARDInit("GM8E", "01");
    EXPECT_EQ(CARDMount(0), Ready);
    EXPECT_EQ(CARDCheck(0), Broken);
    EXPECT_EQ(CARDGetResultCode(0), Broken);
}

TEST_F(CardApiTest, AnotherCardModeMakesNoCards)
{
    SetCardMode(7);
    CARDInit("GM8E", "01");
    EXPECT_EQ(CardForChannel(0), nullptr);
    EXPECT_EQ(CARDMount(0), NoCard);
    EXPECT_FALSE(CARDProbe(0));
    // The missing card is reported before the null output pointers could matter.
    EXPECT_EQ(CARDProbeEx(0, nullptr, nullptr), NoCard);
}

#ifndef _WIN32
// Points SDL and the process at a home folder of this test's own.
class HomeFolder
{
public:
    // Remembers the two variables and points them at the test's folder, so the search for the
    // Documents folder stays away from the real home.
    explicit HomeFolder(const fs::path& home)
    {
        const char* oldHome = SDL_getenv("HOME");
        const char* oldConfig = SDL_getenv("XDG_CONFIG_HOME");
        oldHome_ = oldHome ? oldHome : "";
        oldConfig_ = oldConfig ? oldConfig : "";
        SDL_setenv_unsafe("HOME", home.c_str(), 1);
        // On Linux SDL also looks in the configuration folder for a user-dirs file, which may name
        // another Documents folder, so HOME alone would not be enough.
        SDL_setenv_unsafe("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    }
    // A failed ASSERT returns from the test early; restoring in the destructor covers that way out
    // too.
    ~HomeFolder()
    {
        SDL_setenv_unsafe("HOME", oldHome_.c_str(), 1);
        SDL_setenv_unsafe("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    }

private:
    std::string oldHome_;
    std::string oldConfig_;
};
#endif

TEST_F(CardApiTest, EmulatorCardInTheDocumentsFolder)
{
#ifdef _WIN32
    GTEST_SKIP() << "the emulator folder comes from the registry and the Known Folders there";
#else
    const HomeFolder home(dir_.path());
    const fs::path user = dir_ / "Documents" / "Dolphin Emulator";
    ::testing::internal::CaptureStderr();
    // Nothing exists yet, so the result is empty and the log names the path that was tried.
    EXPECT_TRUE(FindDolphinCardPath(0, "USA", true).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unable to find Dolphin Card file! Search Path: " +
                                                            Utf8(user / "GC" / "USA" / "Card A") + "\n");

    fs::create_directories(user / "GC" / "USA" / "Card A");
    HalvaneLauncher::testing::WriteBytes(user / "GC" / "MemoryCardB.EUR.raw", "raw");
    EXPECT_EQ(FindDolphinCardPath(0, "USA", true), user / "GC" / "USA" / "Card A");
    EXPECT_EQ(FindDolphinCardPath(1, "EUR", false), user / "GC" / "MemoryCardB.EUR.raw");
    // Slot 7 is taken as card B: anything that is not 0 gives B here, without an error.
    EXPECT_EQ(FindDolphinCardPath(7, "EUR", false), user / "GC" / "MemoryCardB.EUR.raw");
    EXPECT_TRUE(FindDolphinCardPath(0, nullptr, true).empty());

    // Detection sets the channel paths before init.
    ::testing::internal::CaptureStderr();
    CARDDetectDolphin(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Detected Dolphin Card at: " + Utf8(user / "GC" / "USA" / "Card A") + "\n");
    ::testing::internal::CaptureStderr();
    // There is no card for channel 1 in the emulator's folder. The log is searched instead of
    // compared, as it may hold more than this line.
    CARDDetectDolphin(1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Failed to detect Dolphin Card!\n"), std::string::npos) << log;
    ::testing::internal::CaptureStderr();
    // Looks for both cards. Only A is found, so the place after "and" stays empty in the log.
    CARDDetectDolphin(2);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "Detected Dolphin Card at: " + Utf8(user / "GC" / "USA" / "Card A") + " and \n"),
              std::string::npos);
    CARDInit("GM8E", "01");
    EXPECT_EQ(CARDMount(0), Ready);
    CardFileInfo info;
    ASSERT_EQ(CARDCreate(0, "In the emulator", 8192, &info), Ready);
    // The save lands in the detected folder and not under the base from SetUp, so detection takes
    // precedence over the base.
    EXPECT_TRUE(fs::exists(user / "GC" / "USA" / "Card A" / "01-GM8E-In the emulator.gci"));
    // Card B had no emulator card and none is made.
    EXPECT_EQ(CARDMount(1), NoCard);
#endif
}

using CardApiDeathTest = CardApiTest;

// googletest runs suites whose name ends in DeathTest before the others, and the alias gives this
// fixture such a name.
TEST_F(CardApiDeathTest, BaseAndDetectionAfterInitAbort)
{
    CARDInit("GM8E", "01");
    // The call runs in a child process, so the abort does not end the test and the next check
    // still finds the API initialised. The text is a regular expression, hence the escaped
    // brackets.
    EXPECT_DEATH(CARDSetBasePath(Utf8(dir_.path()).c_str(), 0),
                 "CARDSetBasePath\\(\\) called after CARDInit\\(\\)!");
    EXPECT_DEATH(CARDDetectDolphin(0), "CARDDetectDolphin\\(\\) called after CARDInit\\(\\)!");
}

} // namespace
} // namespace virezu::card
