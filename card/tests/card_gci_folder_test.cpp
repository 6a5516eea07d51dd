/*
 * Tests a card that is a folder with one GCI file per save. The usual path is that Put writes
 * saves to disk, Open reads them into entries numbered in file name order, the card is driven by
 * name, number or handle, and the raw files or a second card over the same folder show what
 * reached the disk. WriteFile stores data at once, while SetStatus changes an entry in memory
 * until Commit writes its header. Some tests change the files behind an open card to pin how its
 * entries and result code follow.
 */
#include "card/card_gci_folder.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "card/card_file.h"
#include "card/card_format.h"
#include "card/tests/card_image_builder.h"
#include "card/tests/failing_disk.h"
#include "card/tests/gci_file_builder.h"

namespace virezu::card {
namespace {

namespace fs = std::filesystem;
using testing::GciBytes;
using testing::GciHeader;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::WriteGci;

// Names come back as a sorted set, so the order of the directory does not matter, and subfolders
// such as _deleted are listed too. A missing folder gives an empty set, since the error goes into
// ec.
std::set<std::string> FileNames(const fs::path& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

class GciFolderTest : public ::testing::Test
{
protected:
    // Only the path is made here; tests that need a missing card rely on the folder not being
    // there until Put or Open creates it.
    fs::path Card() const { return dir_ / "Card A"; }

    // Writes a save straight to disk and not through the card, so tests call it before they open
    // one. The file name and the name in the header are independent.
    void Put(const std::string& file, const std::string& name, uint16_t blocks = 1,
             const std::string& game = "GM8E", const std::string& maker = "01", uint8_t seed = 1)
    {
        WriteGci(Card() / file, GciBytes(GciHeader(game, maker, name, blocks), seed));
    }

    // Opens the folder as a card of GM8E/01.
    CardGciFolder Open()
    {
        fs::create_directories(Card());
        CardGciFolder card;
        card.Init("GM8E", "01");
        EXPECT_TRUE(card.OpenCard(Card()));
        EXPECT_EQ(card.GetResult(), Ready);
        return card;
    }

    ScratchDir dir_;
};

TEST_F(GciFolderTest, OpenTakesOnlyGciFilesInNameOrder)
{
    Put("b.gci", "Second", 2);
    Put("a.gci", "First", 1);
    // The extension is compared with its case, so this file is left out.
    Put("c.GCI", "Upper case extension");
    Put("_deleted/d.gci", "Deleted before");
    HalvaneLauncher::testing::WriteBytes(Card() / "notes.txt", "not a save");
#ifndef _WIN32
    // The link leads to a real save. Following it would add a second GM8E/01 save named "First"
    // and break the open, as DuplicateIdentityBreaksTheOpen shows.
    fs::create_symlink(Card() / "a.gci", Card() / "link.gci");
#endif
    CardGciFolder card = Open();
    ASSERT_EQ(card.Entries().size(), 2u);
    EXPECT_EQ(card.Entries()[0].fileName, "a.gci");
    EXPECT_EQ(card.Entries()[1].fileName, "b.gci");
    EXPECT_EQ(card.Entries()[1].fileSize, 64u + 2 * 8192u);
    EXPECT_EQ(card.IndexOf("Second"), 1);
    EXPECT_EQ(card.IndexOf("Deleted before"), -1);
    EXPECT_TRUE(card.GetPath().empty());
}

TEST_F(GciFolderTest, FailedOpensLeaveNoEntries)
{
    CardGciFolder card;
    card.Init("GM8E", "01");
    EXPECT_FALSE(card.OpenCard(Card()));
    // A missing folder and a file in its place both mean no card; a folder with a save that cannot
    // be read is a card with an error instead.
    EXPECT_EQ(card.GetResult(), NoCard);

    HalvaneLauncher::testing::WriteBytes(dir_ / "file", "x");
    EXPECT_FALSE(card.OpenCard(dir_ / "file"));
    EXPECT_EQ(card.GetResult(), NoCard);

    // A GCI shorter than its header cannot be read.
    HalvaneLauncher::testing::WriteBytes(Card() / "short.gci", std::string(10, 'x'));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(card.OpenCard(Card()));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to read GCI file '"), std::string::npos);
    EXPECT_EQ(card.GetResult(), IoError);
    EXPECT_TRUE(card.Entries().empty());

    // Nothing works on a card that did not open.
    CardFileHandle h;
    EXPECT_EQ(card.CreateFile("New", 8192, h), IoError);
    EXPECT_EQ(card.OpenFile("New", h), IoError);
    EXPECT_EQ(card.FastOpenFile(0, h), IoError);
    EXPECT_EQ(card.DeleteFile("New"), IoError);
    EXPECT_EQ(card.RenameFile("New", "Old"), IoError);
    EXPECT_EQ(card.Commit(), IoError);
    CardFileStatus status;
    // The status calls report the missing entry, and a read through a handle that was filled in by
    // hand reports NoCard, rather than the IoError of the calls above.
    EXPECT_EQ(card.GetStatus(0, status), NoFile);
    EXPECT_EQ(card.SetStatus(0, status), NoFile);
    uint8_t byte = 0;
    h = {0, 0};
    EXPECT_EQ(card.ReadFile(h, &byte, 1), NoCard);
}

TEST_F(GciFolderTest, DuplicateIdentityBreaksTheOpen)
{
    Put("one.gci", "MetroidPrime A");
    // A save is identified by game, maker and name. The block count does not matter, so 3 blocks
    // here still clash with one.gci, while the maker "02" in "other maker.gci" makes that a save
    // of its own.
    Put("two.gci", "MetroidPrime A", 3);
    Put("other maker.gci", "MetroidPrime A", 1, "GM8E", "02");
    CardGciFolder card;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(card.OpenCard(Card()));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(card.GetResult(), Broken);
    EXPECT_NE(log.find("Duplicate CARD identity in GCI folder: 'one.gci' and '"), std::string::npos) << log;
    EXPECT_NE(log.find("two.gci'"), std::string::npos) << log;
    EXPECT_TRUE(card.Entries().empty());
}

TEST_F(GciFolderTest, HoldsAtMost127Files)
{
    for (int i = 0; i < 127; ++i)
        Put("f" + std::to_string(1000 + i) + ".gci", "Save " + std::to_string(i));
    {
        CardGciFolder card = Open();
        EXPECT_EQ(card.Entries().size(), 127u);
        int32_t bytes = 0, entries = -1;
        card.GetFreeBlocks(bytes, entries);
        EXPECT_EQ(entries, 0);
        CardFileHandle h;
        // 127 saves of one block leave 2043 - 127 = 1916 blocks free, so it is the number of files
        // and not the space that refuses this one.
        EXPECT_EQ(card.CreateFile("One more", 8192, h), NoEntry);
    }
    Put("f9999.gci", "Save 127");
    CardGciFolder card;
    EXPECT_FALSE(card.OpenCard(Card()));
    EXPECT_EQ(card.GetResult(), Broken);
}

TEST_F(GciFolderTest, CreateWritesAHeaderThatReadsBack)
{
    CardGciFolder card = Open();
    CardFileHandle h;
    ASSERT_EQ(card.CreateFile("MetroidPrime A", 3 * 8192, h), Ready);
    EXPECT_EQ(h, (CardFileHandle{0, 0}));
    const fs::path file = Card() / "01-GM8E-MetroidPrime A.gci";
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    ASSERT_EQ(bytes.size(), 64u + 3 * 8192u);
    // A new save is filled with zeros to its full size, so the file has its final length from the
    // start.
    EXPECT_TRUE(std::all_of(bytes.begin() + 64, bytes.end(), [](uint8_t b) { return b == 0; }));
    const CardDirEntry header = CardDirEntry::FromBytes(bytes.data());
    EXPECT_EQ(header.GameCodeText(), "GM8E");
    EXPECT_EQ(header.MakerCodeText(), "01");
    EXPECT_EQ(header.FileNameText(), "MetroidPrime A");
    EXPECT_EQ(header.blockCount, 3);
    EXPECT_EQ(header.firstBlock, 5);
    EXPECT_EQ(header.permissions, 0x04);
    EXPECT_EQ(header.imageOffset, kNoOffset);
    EXPECT_EQ(header.commentOffset, kNoOffset);
    EXPECT_EQ(header.iconSpeeds, 1);
    EXPECT_EQ(header.bannerFormat, 0);
    // Compared as doubles, because unsigned subtraction would wrap when the header is older than
    // now; 5 seconds allow for a slow run.
    EXPECT_NEAR(double(header.modTime), double(uint32_t(CardTimeNow())), 5.0);

    // A second card over the same folder sees the same file.
    CardGciFolder again = Open();
    ASSERT_EQ(again.Entries().size(), 1u);
    EXPECT_EQ(again.Entries()[0].header, header);
}

TEST_F(GciFolderTest, CreateRefusesBadRequests)
{
    // 2000 + 43 blocks fill the card's 2043 exactly. Bad names, bad sizes and duplicates still get
    // their own codes, so those checks come before the one for space.
    Put("big.gci", "Big", 2000);
    Put("mid.gci", "Mid", 43);
    CardGciFolder card = Open();
    CardFileHandle h;
    const struct
    {
        const char* name;
        uint64_t size;
        CardResult expected;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", 8192, NameTooLong},
        {"Odd size", 8191, BadArgument},
        {"Zero size", 0, BadArgument},
        {"Big", 8192, Exists},
        {"Too big", 8192, InsufficientSpace},
        {nullptr, 8192, BadArgument},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(card.CreateFile(c.name, c.size, h), c.expected) << (c.name ? c.name : "null");
    }
    EXPECT_EQ(FileNames(Card()).size(), 2u);
    // A name of exactly 32 bytes fits.
    ASSERT_EQ(card.DeleteFile("Mid"), Ready);
    EXPECT_EQ(card.CreateFile("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 8192, h), Ready);
}

TEST_F(GciFolderTest, FreeSpaceCountsLiveFiles)
{
    {
        CardGciFolder card = Open();
        int32_t bytes = 0, entries = 0;
        EXPECT_EQ(card.GetFreeBlocks(bytes, entries), 0xFF6000);
        EXPECT_EQ(bytes, 0xFF6000);
        EXPECT_EQ(entries, 127);
    }
    Put("a.gci", "A", 2000);
    Put("b.gci", "B", 50);
    CardGciFolder card = Open();
    int32_t bytes = 0, entries = 0;
    // 2050 blocks exceed the card by 7. The return value goes negative, to -57344, while the out
    // parameter stops at 0. Files put into the folder by hand can lead here, and the card still
    // opens.
    EXPECT_EQ(card.GetFreeBlocks(bytes, entries), (2043 - 2050) * 8192);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(entries, 125);
    ASSERT_EQ(card.DeleteFile("A"), Ready);
    card.GetFreeBlocks(bytes, entries);
    EXPECT_EQ(bytes, (2043 - 50) * 8192);
    EXPECT_EQ(entries, 126);
}

TEST_F(GciFolderTest, NamesFromMakerGameAndFileName)
{
    CardGciFolder card = Open();
    // Each character that a file system may refuse becomes one underscore, which is why the seven
    // in the fourth row give seven. With its slash replaced, "../up" stays a plain name inside the
    // card folder.
    const struct
    {
        const char* name;
        const char* file;
    } cases[] = {
        {"MetroidPrime A", "01-GM8E-MetroidPrime A.gci"},
        {"a:b", "01-GM8E-a_b.gci"},
        {"../up", "01-GM8E-.._up.gci"},
        {"<>\"\\|?*", "01-GM8E-_______.gci"},
        {"tab\there", "01-GM8E-tab_here.gci"},
    };
    for (const auto& c : cases) {
        CardFileHandle h;
        ASSERT_EQ(card.CreateFile(c.name, 8192, h), Ready) << c.name;
        EXPECT_TRUE(fs::exists(Card() / c.file)) << c.file;
        // The header keeps the name as the game gave it.
        EXPECT_EQ(CardDirEntry::FromBytes(ReadFileBytes(Card() / c.file).data()).FileNameText(), c.name);
    }
    EXPECT_EQ(FileNames(Card()).size(), std::size(cases));
    EXPECT_EQ(FileNames(dir_.path()), std::set<std::string>{"Card A"});

    // A file that holds the name already (of another game) pushes the new one to "-1", "-2".
    Put("01-GM8E-Taken.gci", "Taken", 1, "GM8P");
    // Saves of other games may share the name, so CreateFile does not report Exists; only the file
    // name clashes. The plain name and "-1" are taken, so the search ends at "-2".
    Put("01-GM8E-Taken-1.gci", "Taken", 1, "GM8J");
    CardGciFolder again = Open();
    CardFileHandle h;
    ASSERT_EQ(again.CreateFile("Taken", 8192, h), Ready);
    EXPECT_TRUE(fs::exists(Card() / "01-GM8E-Taken-2.gci"));
}

TEST_F(GciFolderTest, WriteThenReadThroughOpenHandles)
{
    Put("a.gci", "MetroidPrime A", 2);
    CardGciFolder card = Open();
    CardFileHandle h;
    uint8_t buffer[400] = {};
    // A handle that was never opened reads nothing.
    h = {0, 0};
    // File 0 exists, but the card itself tracks which files are open, so a handle filled in by
    // hand is not enough.
    EXPECT_EQ(card.ReadFile(h, buffer, 1), NoCard);

    ASSERT_EQ(card.OpenFile("MetroidPrime A", h), Ready);
    std::vector<uint8_t> data(400);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 3 + 1);
    card.SeekFile(h, 8000, 0);
    ASSERT_EQ(card.WriteFile(h, data.data(), int64_t(data.size())), Ready);
    // WriteFile leaves the offset where it was, so a caller that writes in pieces must seek
    // between them.
    EXPECT_EQ(h.offset, 8000);

    CardGciFolder other = Open();
    CardFileHandle r;
    ASSERT_EQ(other.OpenFile("MetroidPrime A", r), Ready);
    other.SeekFile(r, 8000, 0);
    ASSERT_EQ(other.ReadFile(r, buffer, sizeof buffer), Ready);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer));
    // The header and the bytes around the write are as they were.
    const std::vector<uint8_t> original = GciBytes(GciHeader("GM8E", "01", "MetroidPrime A", 2));
    std::vector<uint8_t> expected = original;
    std::copy(data.begin(), data.end(), expected.begin() + 64 + 8000);
    EXPECT_EQ(ReadFileBytes(Card() / "a.gci"), expected);

    ASSERT_EQ(card.CloseFile(h), Ready);
    EXPECT_EQ(card.ReadFile(h, buffer, 1), NoCard);
    EXPECT_EQ(card.CloseFile(h), NoFile);
}

TEST_F(GciFolderTest, TransfersStayInsideTheFile)
{
    Put("a.gci", "A", 2);
    CardGciFolder card = Open();
    CardFileHandle h;
    ASSERT_EQ(card.OpenFile("A", h), Ready);
    std::vector<uint8_t> buffer(3 * 8192);
    // The file has 16384 data bytes. An empty transfer at 16384 is allowed, one at 16385 is not,
    // and 8193 bytes from 8192 go one byte too far. Negative values must fail instead of turning
    // into large unsigned ones.
    const struct
    {
        int32_t offset;
        int64_t length;
        CardResult expected;
    } cases[] = {
        {0, 2 * 8192, Ready},     {2 * 8192, 0, Ready}, {8192, 8193, Limit},
        {2 * 8192 + 1, 0, Limit}, {-1, 1, Limit},       {0, -1, Limit},
    };
    for (const auto& c : cases) {
        // SeekFile accepts an offset past the end; the limit is enforced by the transfer.
        card.SeekFile(h, c.offset, 0);
        EXPECT_EQ(card.ReadFile(h, buffer.data(), c.length), c.expected) << c.offset << "+" << c.length;
        EXPECT_EQ(card.WriteFile(h, buffer.data(), c.length), c.expected) << c.offset << "+" << c.length;
    }
    // Seeking from the end counts back from the end of the data.
    card.SeekFile(h, 100, 2);
    EXPECT_EQ(h.offset, 2 * 8192 - 100);
    // Origin 1 is relative: 16284 + 50 = 16334. Origin 9 does not exist and leaves the offset as
    // it is.
    card.SeekFile(h, 50, 1);
    EXPECT_EQ(h.offset, 2 * 8192 - 50);
    card.SeekFile(h, 7, 9);
    EXPECT_EQ(h.offset, 2 * 8192 - 50);

    // A file removed behind the card's back.
    fs::remove(Card() / "a.gci");
    h.offset = 0;
    // The transfer looks for the file again, so an open handle does not hide that it is gone.
    EXPECT_EQ(card.ReadFile(h, buffer.data(), 1), NoFile);
}

TEST_F(GciFolderTest, DeleteMovesAsideAndFreesTheSlot)
{
    CardGciFolder card = Open();
    CardFileHandle h;
    ASSERT_EQ(card.CreateFile("MetroidPrime A", 8192, h), Ready);
    ASSERT_EQ(card.CreateFile("MetroidPrime B", 8192, h), Ready);
    EXPECT_EQ(h.fileNo, 1);
    uint8_t marker = 0xA1;
    ASSERT_EQ(card.WriteFile(h, &marker, 1), Ready);

    EXPECT_EQ(card.DeleteFile("MetroidPrime A"), Ready);
    EXPECT_EQ(card.DeleteFile("MetroidPrime A"), NoFile);
    EXPECT_EQ(FileNames(Card() / "_deleted"), std::set<std::string>{"01-GM8E-MetroidPrime A.gci"});
    CardFileStatus status;
    EXPECT_EQ(card.GetStatus(0, status), NoFile);

    // The next file takes the deleted one's number; later numbers stay.
    ASSERT_EQ(card.CreateFile("MetroidPrime C", 8192, h), Ready);
    // A delete does not shift the other numbers, so the number in a handle keeps naming the same
    // save. The first free number is reused: C takes 0, and the next file takes 2, since B still
    // has 1.
    EXPECT_EQ(h.fileNo, 0);
    ASSERT_EQ(card.CreateFile("MetroidPrime A", 8192, h), Ready);
    EXPECT_EQ(h.fileNo, 2);
    ASSERT_EQ(card.OpenFile("MetroidPrime B", h), Ready);
    EXPECT_EQ(h.fileNo, 1);

    // Deleting a save of the same name again keeps the earlier one.
    ASSERT_EQ(card.FastDeleteFile(2), Ready);
    EXPECT_EQ(FileNames(Card() / "_deleted"),
              (std::set<std::string>{"01-GM8E-MetroidPrime A.gci", "01-GM8E-MetroidPrime A-1.gci"}));
    ASSERT_EQ(card.OpenFile("MetroidPrime B", h), Ready);
    ASSERT_EQ(card.DeleteOpenFile(h), Ready);
    // Deleting through the handle has closed it as well.
    EXPECT_EQ(card.CloseFile(h), NoFile);
    const std::vector<uint8_t> kept = ReadFileBytes(Card() / "_deleted" / "01-GM8E-MetroidPrime B.gci");
    ASSERT_EQ(kept.size(), 64u + 8192u);
    EXPECT_EQ(kept[64], 0xA1);
    EXPECT_EQ(FileNames(Card()), (std::set<std::string>{"_deleted", "01-GM8E-MetroidPrime C.gci"}));
}

TEST_F(GciFolderTest, DeleteThatCannotMoveAsideKeepsTheFile)
{
    Put("a.gci", "A");
    // The plain file keeps the _deleted folder from being made. Without a place to move the save
    // to, the delete must fail and keep the entry, or the save would be lost.
    HalvaneLauncher::testing::WriteBytes(Card() / "_deleted", "a file where the folder goes");
    CardGciFolder card = Open();
    EXPECT_EQ(card.DeleteFile("A"), IoError);
    EXPECT_EQ(card.IndexOf("A"), 0);
    EXPECT_TRUE(fs::exists(Card() / "a.gci"));
}

TEST_F(GciFolderTest, RenameMovesTheFileAndTheHeaderName)
{
    Put("a.gci", "Old", 1);
    Put("b.gci", "Other", 1);
    {
        CardGciFolder card = Open();
        EXPECT_EQ(card.RenameFile("Old", "Other"), Exists);
        EXPECT_EQ(card.RenameFile("Missing", "New"), NoFile);
        EXPECT_EQ(card.RenameFile("Old", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"), NameTooLong);
        // The colon stays in the header and becomes an underscore in the file name, so the two
        // names differ from here on.
        ASSERT_EQ(card.RenameFile("Old", "New:1"), Ready);
        EXPECT_EQ(card.IndexOf("New:1"), 0);
        EXPECT_EQ(card.IndexOf("Old"), -1);
        EXPECT_FALSE(fs::exists(Card() / "a.gci"));
        EXPECT_TRUE(fs::exists(Card() / "01-GM8E-New_1.gci"));
        ASSERT_EQ(card.Commit(), Ready);
    }
    CardGciFolder card = Open();
    EXPECT_EQ(card.IndexOf("New:1"), 0);
    // The data went with the file.
    const std::vector<uint8_t> moved = ReadFileBytes(Card() / "01-GM8E-New_1.gci");
    const std::vector<uint8_t> original = GciBytes(GciHeader("GM8E", "01", "Old", 1));
    ASSERT_EQ(moved.size(), original.size());
    EXPECT_TRUE(std::equal(moved.begin() + 64, moved.end(), original.begin() + 64));
}

TEST_F(GciFolderTest, FailedRenameKeepsTheOldName)
{
    Put("a.gci", "Old", 1);
    CardGciFolder card = Open();
    // With the file gone the move cannot work. The entry must go back to the old name and not stay
    // dirty, or a later Commit would try to write a header for a rename that never happened.
    fs::remove(Card() / "a.gci");
    EXPECT_EQ(card.RenameFile("Old", "New"), IoError);
    EXPECT_EQ(card.IndexOf("Old"), 0);
    EXPECT_EQ(card.IndexOf("New"), -1);
    EXPECT_FALSE(card.Entries()[0].dirty);
}

TEST_F(GciFolderTest, StatusRoundTripsThroughTheFile)
{
    Put("a.gci", "A", 2);
    {
        CardGciFolder card = Open();
        CardFileStatus status;
        ASSERT_EQ(card.GetStatus(0, status), Ready);
        EXPECT_STREQ(status.fileName.data(), "A");
        EXPECT_EQ(status.length, 2 * 8192u);
        EXPECT_EQ(status.modTime, 0x1234u);
        EXPECT_EQ(status.bannerOffset, kNoOffset);
        EXPECT_EQ(status.iconPaletteOffset, kNoOffset);
        EXPECT_EQ(status.dataOffset, kNoOffset + 64); // the comment offset plus 64, wrapping

        status.bannerFormat = 0xFD; // bits beyond the banner kind are carried
        status.imageOffset = 0x100;
        status.iconFormats = 0x0001;
        status.iconSpeeds = 0x5555;
        status.commentOffset = 0x40;
        status.modTime = 99; // not a status field the card takes
        ASSERT_EQ(card.SetStatus(0, status), Ready);
        EXPECT_EQ(card.SetStatus(1, status), NoFile);
        ASSERT_EQ(card.Commit(), Ready);
    }
    CardGciFolder card = Open();
    CardFileStatus status;
    ASSERT_EQ(card.GetStatus(0, status), Ready);
    EXPECT_EQ(status.bannerFormat, 0xFD);
    EXPECT_EQ(status.imageOffset, 0x100u);
    EXPECT_EQ(status.iconSpeeds, 0x5555);
    EXPECT_EQ(status.commentOffset, 0x40u);
    EXPECT_EQ(status.modTime, 0x1234u);
    // Banner kind 1 with one indexed icon.
    EXPECT_EQ(status.bannerOffset, 0x100u);
    EXPECT_EQ(status.bannerPaletteOffset, 0x100u + 3584);
    EXPECT_EQ(status.iconOffsets[0], 0x100u + 4096);
    // Icon formats take two bits each, and 0x0001 gives only icon 0 a picture. It fills 1024
    // bytes, from 4096 to 5120; the other seven take no space and point to where the next picture
    // would begin. The icon palette starts there too, and its 512 bytes end at 5632, where the
    // data begins.
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(status.iconOffsets[size_t(i)], 0x100u + 5120) << i;
    EXPECT_EQ(status.iconPaletteOffset, 0x100u + 5120);
    EXPECT_EQ(status.dataOffset, 0x100u + 5632);
    // The data did not move.
    const std::vector<uint8_t> bytes = ReadFileBytes(Card() / "a.gci");
    const std::vector<uint8_t> original = GciBytes(GciHeader("GM8E", "01", "A", 2));
    EXPECT_TRUE(std::equal(bytes.begin() + 64, bytes.end(), original.begin() + 64));

    // A 16-bit banner and 16-bit icons have no palettes.
    CardFileHandle h;
    ASSERT_EQ(card.OpenFile("A", h), Ready);
    status.bannerFormat = 2;
    status.iconFormats = 0x000A; // icons 0 and 1 of 2048 bytes
    ASSERT_EQ(card.SetOpenFileStatus(h, status), Ready);
    ASSERT_EQ(card.GetOpenFileStatus(h, status), Ready);
    EXPECT_EQ(status.bannerPaletteOffset, 0x100u + 6144);
    EXPECT_EQ(status.iconOffsets[1], 0x100u + 6144 + 2048);
    // Icon 2 has format 0 and points behind icon 1, at 6144 + 2 * 2048. No icon uses a palette
    // now, so the data starts at the same place.
    EXPECT_EQ(status.iconOffsets[2], 0x100u + 6144 + 4096);
    EXPECT_EQ(status.iconPaletteOffset, kNoOffset);
    EXPECT_EQ(status.dataOffset, 0x100u + 6144 + 4096);
}

TEST_F(GciFolderTest, FailedCommitFollowsTheFile)
{
    Put("a.gci", "A");
    Put("b.gci", "B");
    CardGciFolder card = Open();
    CardFileStatus status;
    ASSERT_EQ(card.GetStatus(0, status), Ready);
    status.commentOffset = 0x80;
    ASSERT_EQ(card.SetStatus(0, status), Ready);
    ASSERT_EQ(card.SetStatus(1, status), Ready);
    fs::remove(Card() / "a.gci");
    EXPECT_EQ(card.Commit(), IoError);
    // The header can be neither written nor read back: the card is unusable until reopened.
    EXPECT_EQ(card.GetResult(), IoError);
    CardFileHandle h;
    EXPECT_EQ(card.OpenFile("B", h), IoError);
    EXPECT_TRUE(card.OpenCard(Card()));
    EXPECT_EQ(card.Entries().size(), 1u);
}

TEST_F(GciFolderTest, FailedWritesChangeNothing)
{
    Put("a.gci", "A", 1);
    CardGciFolder card = Open();
    const std::vector<uint8_t> before = ReadFileBytes(Card() / "a.gci");
    CardFileHandle h;
    ASSERT_EQ(card.OpenFile("A", h), Ready);
    CardFileStatus status;
    ASSERT_EQ(card.GetStatus(0, status), Ready);
    status.commentOffset = 0x80;
    // The change is pending before the disk starts to fail, so that Commit has a header to write.
    ASSERT_EQ(card.SetStatus(0, status), Ready);
    {
        const testing::SyncFails failing;
        uint8_t byte = 1;
        EXPECT_EQ(card.WriteFile(h, &byte, 1), IoError);
        CardFileHandle created;
        EXPECT_EQ(card.CreateFile("B", 8192, created), IoError);
        EXPECT_EQ(created.fileNo, -1);
        // The header write fails, but the file still reads: memory follows the file.
        EXPECT_EQ(card.Commit(), IoError);
    }
    EXPECT_EQ(card.GetResult(), Ready);
    EXPECT_EQ(card.Entries().size(), 1u);
    EXPECT_EQ(FileNames(Card()), std::set<std::string>{"a.gci"});
    EXPECT_EQ(ReadFileBytes(Card() / "a.gci"), before);
    ASSERT_EQ(card.GetStatus(0, status), Ready);
    // The header was read back after the failed write, so the pending 0x80 is gone and the value
    // is the file's again. A caller who still wants the change has to set it anew.
    EXPECT_EQ(status.commentOffset, kNoOffset);
    EXPECT_FALSE(card.Entries()[0].dirty);
    EXPECT_EQ(card.Commit(), Ready);
}

TEST_F(GciFolderTest, CodesSelectTheFilesSeen)
{
    Put("a.gci", "Save", 1, "GM8E", "01");
    Put("b.gci", "Save", 1, "GM8P", "01");
    CardGciFolder card = Open();
    EXPECT_EQ(card.IndexOf("Save"), 0);
    // Both saves have the same name; the current game decides which one a lookup by name finds,
    // while the numbers stay as they are.
    card.SetCurrentGame("GM8P");
    EXPECT_EQ(card.IndexOf("Save"), 1);
    // Codes of the wrong length and null are ignored and the earlier ones stay, whereas
    // DirBlockFind lets a code of the wrong length match any file.
    card.SetCurrentGame("GM8");
    card.SetCurrentMaker("0");
    card.SetCurrentGame(nullptr);
    EXPECT_STREQ(card.GetCurrentGame(), "GM8P");
    EXPECT_STREQ(card.GetCurrentMaker(), "01");
    CardGciFolder fresh;
    EXPECT_EQ(fresh.GetCurrentGame(), nullptr);
    EXPECT_EQ(fresh.GetCurrentMaker(), nullptr);
    // A file of another game opens by number.
    CardFileHandle h;
    card.SetCurrentGame("GM8E");
    EXPECT_EQ(card.FastOpenFile(1, h), Ready);
    EXPECT_EQ(card.FastOpenFile(2, h), NoFile);
    EXPECT_EQ(card.FastOpenFile(-1, h), NoFile);
}

TEST_F(GciFolderTest, CardWideQueries)
{
    CardGciFolder card;
    // Probe takes a path and needs no open card. The size agrees with the free space reported
    // elsewhere: 128 * 16 = 2048 blocks, of which 2043 are for files.
    EXPECT_EQ(card.Probe(dir_.path()).result, Ready);
    EXPECT_EQ(card.Probe(dir_.path()).sizeMbit, 128);
    EXPECT_EQ(card.Probe(dir_.path()).sectorSize, 8192);
    EXPECT_EQ(card.Probe(Card()).result, NoCard);
    HalvaneLauncher::testing::WriteBytes(dir_ / "file", "x");
    EXPECT_EQ(card.Probe(dir_ / "file").result, NoCard);

    // Formatting makes the folder.
    EXPECT_EQ(card.Format(0, 128, 0), IoError);
    // The open fails, but the card remembers the path, and Format then creates this folder.
    // Without a path, as in the call before, Format has nothing to work on.
    EXPECT_FALSE(card.OpenCard(Card() / "nested"));
    EXPECT_EQ(card.Format(1, 128, 3), Ready);
    EXPECT_TRUE(fs::is_directory(Card() / "nested"));
    EXPECT_EQ(card.GetResult(), Ready);
    uint16_t encoding = 0;
    EXPECT_EQ(card.GetEncoding(encoding), 3);
    EXPECT_EQ(encoding, 3);
    uint16_t a = 1, b = 1;
    card.GetChecksum(a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);

    uint64_t serial = 0;
    card.GetSerial(serial);
    // The serial comes from the folder's path and not from the saves in it, so a folder under
    // another path counts as another card. Backslashes and slashes count alike.
    EXPECT_EQ(serial, GciFolderSerial(Card() / "nested"));
    EXPECT_EQ(GciFolderSerial("C:\\Games\\Card A"), GciFolderSerial("C:/Games/Card A"));
    EXPECT_NE(GciFolderSerial("C:/Games/Card A"), GciFolderSerial("C:/Games/Card B"));
    // FNV-1a of the empty text.
    EXPECT_EQ(GciFolderSerial(""), 0xcbf29ce484222325ull);

    card.CloseCard();
    EXPECT_EQ(card.GetResult(), NoCard);
    EXPECT_TRUE(card.FolderPath().empty());
}

} // namespace
} // namespace virezu::card
