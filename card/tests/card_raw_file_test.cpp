/*
 * Tests the raw card file class against images made by CardImageBuilder, whose bytes serve as the
 * expected result. A typical test builds an image, has the fixture write it to disk, opens it with
 * OpenCard() and then checks results, handles and, where writing matters, the file itself. The
 * tests cover the choice and repair of directory and map copies, reads and seeks along block
 * chains, lookups, commits, moves, and images 0x8000 bytes short. A hard link made before a write
 * tells a replaced file from one changed in place, and SyncFails makes a write fail.
 */
#include "card/card_raw_file.h"

#include <SDL3/SDL.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "card/big_endian.h"
#include "card/card_file.h"
#include "card/tests/card_image_builder.h"
#include "card/tests/failing_disk.h"
#include "card/tests/raw_card_test.h"

namespace virezu::card {
namespace {

namespace fs = std::filesystem;
using testing::CardImageBuilder;
using testing::ReadFileBytes;
using testing::ScratchDir;

// Turns a directory into its block form, so that two copies can be compared byte for byte;
// MapBytes() does the same for a map.
std::vector<uint8_t> DirBytes(const CardDirectory& dir)
{
    std::vector<uint8_t> bytes(kBlockSize);
    dir.ToBytes(bytes.data());
    return bytes;
}

std::vector<uint8_t> MapBytes(const CardBlockMap& map)
{
    std::vector<uint8_t> bytes(kBlockSize);
    map.ToBytes(bytes.data());
    return bytes;
}

using RawCardTest = testing::RawCardImageTest;

// The newer counter wins even across the wrap: 0x0000 follows 0xFFFF, so the second row expects
// directory copy 1. Equal counters choose copy 1. In the last row 0x8000 is one step after 0x7FFF,
// where a plain signed comparison would pick the wrong copy. Several rows expect different copies
// for directory and map, which shows up a choice made for one and used for both.
TEST_F(RawCardTest, CurrentCopiesComeFromTheirOwnCounters)
{
    const struct
    {
        uint16_t dir0, dir1, map0, map1;
        int currentDir, currentMap;
    } cases[] = {
        {7, 7, 7, 7, 1, 1}, {0xFFFF, 0x0000, 0, 0, 0, 1}, {0x0000, 0xFFFF, 0, 0, 1, 1},
        {3, 5, 5, 3, 1, 0}, {5, 3, 3, 5, 0, 1},           {0x8000, 0x7FFF, 2, 1, 0, 0},
    };
    for (const auto& c : cases) {
        CardImageBuilder image;
        image.SetDirCounter(0, c.dir0);
        image.SetDirCounter(1, c.dir1);
        image.SetMapCounter(0, c.map0);
        image.SetMapCounter(1, c.map1);
        CardRawFile card;
        ASSERT_TRUE(card.OpenCard(Write(image)));
        ASSERT_EQ(card.GetResult(), Ready);
        EXPECT_EQ(card.CurrentDirectoryCopy(), c.currentDir) << c.dir0 << " " << c.dir1;
        EXPECT_EQ(card.CurrentMapCopy(), c.currentMap) << c.map0 << " " << c.map1;
    }
}

// Covers a bad copy of the directory, of the map, and of both in each pairing. After loading, the
// two copies must be equal, valid and made from the good one.
TEST_F(RawCardTest, OneBadCopyIsRepairedInMemoryOnly)
{
    const struct
    {
        int badDir; // -1: none
        int badMap;
    } cases[] = {{0, -1}, {1, -1}, {-1, 0}, {-1, 1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (const auto& c : cases) {
        CardImageBuilder image;
        image.AddFile("GM8E", "01", "save", {5, 6});
        // The bad copy also carries the higher counter: it must still lose.
        if (c.badDir >= 0) {
            // The order matters: SetDirCounter() seals the directory again, so a corruption made
            // before it would be undone. The same holds for the map below.
            image.SetDirCounter(c.badDir, 9);
            image.CorruptDirectory(c.badDir);
        }
        if (c.badMap >= 0) {
            image.SetMapCounter(c.badMap, 9);
            image.CorruptMap(c.badMap);
        }
        const fs::path path = Write(image);
        {
            CardRawFile card;
            ASSERT_TRUE(card.OpenCard(path));
            EXPECT_EQ(card.GetResult(), Ready);
            EXPECT_EQ(DirBytes(card.Directory(0)), DirBytes(card.Directory(1)));
            EXPECT_EQ(MapBytes(card.BlockMap(0)), MapBytes(card.BlockMap(1)));
            EXPECT_TRUE(card.Directory(0).ChecksumValid());
            EXPECT_TRUE(card.BlockMap(0).ChecksumValid());
            // The bad copy had counter 9 and the good one 0, so a 0 here proves that the good copy
            // was the source of the repair.
            EXPECT_EQ(card.Directory(card.CurrentDirectoryCopy()).updateCounter, 0);
            CardFileHandle h;
            // Init() was not called, so this also shows that a name is found while no game is set.
            EXPECT_EQ(card.OpenFile("save", h), Ready);
            // The repair alone must not mark the card as changed, or closing it would write to the
            // file.
            EXPECT_FALSE(card.IsDirty());
        }
        // Nothing is written back by loading or closing.
        EXPECT_EQ(ReadFileBytes(path), image.Bytes());
    }
}

// A card can be opened and still be broken: OpenCard() returns true and GetResult() carries the
// verdict. A bad header has no second copy to fall back on, while a directory or map has to be bad
// in both copies.
TEST_F(RawCardTest, BrokenImages)
{
    const struct
    {
        const char* what;
        // The lambdas capture nothing, which is what lets them convert to this plain function
        // pointer.
        void (*breakIt)(CardImageBuilder&);
    } cases[] = {
        {"header checksum", [](CardImageBuilder& i) { i.CorruptHeader(); }},
        {"both directories",
         [](CardImageBuilder& i) {
             i.CorruptDirectory(0);
             i.CorruptDirectory(1);
         }},
        {"both maps",
         [](CardImageBuilder& i) {
             i.CorruptMap(0);
             i.CorruptMap(1);
         }},
    };
    for (const auto& c : cases) {
        CardImageBuilder image;
        image.AddFile("GM8E", "01", "save", {5});
        c.breakIt(image);
        const fs::path path = Write(image);
        CardRawFile card;
        EXPECT_TRUE(card.OpenCard(path)) << c.what;
        EXPECT_EQ(card.GetResult(), Broken) << c.what;
        // The other operations still work on what was loaded.
        CardFileHandle h;
        // The corrupted bytes lie outside the entries and the links in use, so the name can still
        // be found even with both directory checksums wrong.
        EXPECT_EQ(card.OpenFile("save", h), Ready) << c.what;
    }
}

// Covers a file that is too short, one that is missing, a folder and an empty path. Each must
// leave the object in a state where later calls answer NoCard or an empty handle.
TEST_F(RawCardTest, ImagesThatCannotBeOpened)
{
    CardImageBuilder image;
    // One byte less than the five blocks that hold the header, both directories and both maps.
    image.Resize(5 * kBlockSize - 1);
    const fs::path shortPath = Write(image);
    fs::create_directories(dir_ / "folder.raw");
    for (const fs::path& path : {shortPath, dir_ / "missing.raw", dir_ / "folder.raw", fs::path()}) {
        CardRawFile card;
        EXPECT_FALSE(card.OpenCard(path)) << path;
        EXPECT_EQ(card.GetResult(), NoCard) << path;
        CardFileHandle h{0, 0};
        char buf[4];
        EXPECT_EQ(card.OpenFile("save", h), NoCard);
        EXPECT_EQ(card.ReadFile(h, buf, 1), NoCard);
        EXPECT_EQ(card.FirstFile().fileNo, -1);
        // The path is kept even though opening failed.
        EXPECT_EQ(card.GetPath(), path);
    }
}

// The chain runs backwards from block 12 to block 5, so a read that simply went on to the next
// block in the image would return the wrong bytes.
TEST_F(RawCardTest, ReadFollowsTheChain)
{
    CardImageBuilder image;
    const int n = image.AddFile("GM8E", "01", "save", {12, 5});
    const std::vector<uint8_t> gci = image.ExpectedGci(n);
    CardRawFile card;
    card.Init("GM8E", "01");
    ASSERT_TRUE(card.OpenCard(Write(image)));
    CardFileHandle h;
    ASSERT_EQ(card.OpenFile("save", h), Ready);
    EXPECT_EQ(h, (CardFileHandle{n, 0}));

    // 192 bytes from block 12, then 208 from block 5.
    std::vector<uint8_t> got(400);
    card.SeekFile(h, 8000, 0);
    ASSERT_EQ(card.ReadFile(h, got.data(), 400), Ready);
    // The GCI starts with the 64-byte entry, so file offset 8000 is found at index 8064.
    EXPECT_EQ(got, std::vector<uint8_t>(gci.begin() + 64 + 8000, gci.begin() + 64 + 8400));
    EXPECT_EQ(h.offset, 8400);

    card.SeekFile(h, 0, 2);
    EXPECT_EQ(h.offset, 16384);
    // A read of no bytes at the exact end is allowed and needs no buffer.
    EXPECT_EQ(card.ReadFile(h, nullptr, 0), Ready);
    EXPECT_EQ(h.offset, 16384);

    const struct
    {
        int32_t offset;
        int64_t length;
    } limits[] = {{16385, 0}, {16000, 385}, {-1, 1}, {0, -1}, {0, 16385}, {0, INT64_MAX}};
    // The file is 16384 bytes long. One byte past the end is refused even for length 0, and 16000
    // + 385 overshoots by one. The INT64_MAX length checks that offset plus length is not allowed
    // to wrap into range. A refused read must leave the offset where it was.
    for (const auto& l : limits) {
        h.offset = l.offset;
        EXPECT_EQ(card.ReadFile(h, got.data(), l.length), Limit) << l.offset << " " << l.length;
        EXPECT_EQ(h.offset, l.offset);
    }

    EXPECT_EQ(card.CloseFile(h), Ready);
    EXPECT_EQ(h.offset, 0);
}

// Whole-block reads: a chain that only reorders one run of blocks, with
// several cycles, one block in place, a start past the first block, and a
// chain that meets a block twice, each against the image's own blocks.
TEST_F(RawCardTest, WholeBlockReadsPutEveryBlockInChainOrder)
{
    const struct
    {
        const char* what;
        std::vector<uint16_t> chain;
        uint16_t relinkFrom = 0; // when set, block relinkFrom links to relinkTo
        uint16_t relinkTo = 0;
        std::vector<uint16_t> read; // the blocks the file's bytes come from
        int32_t startBlock = 0;
    } cases[] = {
        {"in order", {5, 6, 7}, 0, 0, {5, 6, 7}},
        {"reversed", {9, 8, 7, 6, 5}, 0, 0, {9, 8, 7, 6, 5}},
        {"three cycles, one in place", {10, 5, 7, 6, 12, 9, 8, 11}, 0, 0, {10, 5, 7, 6, 12, 9, 8, 11}},
        {"from the third block", {12, 9, 5, 7, 6, 8}, 0, 0, {5, 7, 6, 8}, 2},
        {"a gap", {20, 5, 6}, 0, 0, {20, 5, 6}},
        {"a block met twice", {5, 7, 6}, 7, 5, {5, 7, 5}},
    };
    for (const auto& c : cases) {
        CardImageBuilder image;
        image.AddFile("GM8E", "01", "save", c.chain);
        // In the last case block 7 links back to 5, which makes the chain a loop. The entry still
        // counts three blocks, so the read gives 5, 7, 5 and stops there.
        if (c.relinkFrom != 0)
            image.SetLink(c.relinkFrom, c.relinkTo);
        CardRawFile card;
        card.Init("GM8E", "01");
        ASSERT_TRUE(card.OpenCard(Write(image)));
        CardFileHandle h;
        ASSERT_EQ(card.OpenFile("save", h), Ready);
        // Starting at block 2 skips the first two links: {12, 9, 5, 7, 6, 8} is read as 5, 7, 6,
        // 8.
        card.SeekFile(h, c.startBlock * int32_t(kBlockSize), 0);
        std::vector<uint8_t> got(c.read.size() * kBlockSize);
        ASSERT_EQ(card.ReadFile(h, got.data(), int64_t(got.size())), Ready) << c.what;
        std::vector<uint8_t> expected;
        // Built from the image's blocks and not with ExpectedGci(), which follows the chain as
        // first added and would miss the changed link.
        for (uint16_t b : c.read) {
            const auto at = image.Bytes().begin() + ptrdiff_t(b) * ptrdiff_t(kBlockSize);
            expected.insert(expected.end(), at, at + ptrdiff_t(kBlockSize));
        }
        EXPECT_EQ(got, expected) << c.what;
        EXPECT_EQ(h.offset, int32_t((size_t(c.startBlock) + c.read.size()) * kBlockSize)) << c.what;
    }
}

// The link of block 6 is replaced, so a read of all three blocks gets through two and then needs
// the bad link. A chain that ends before the entry's block count gives NoFile, whereas a link to a
// block that cannot hold file data gives Broken. On this card the blocks are numbered 0 to 63, so
// 64 is the first one past it, and block 3 is a map copy.
TEST_F(RawCardTest, ReadOfABadChain)
{
    const struct
    {
        const char* what;
        uint16_t badBlock;
        uint16_t link;
        CardResult expected;
    } cases[] = {
        {"ends early", 6, 0xFFFF, NoFile},   {"free block", 6, 0x0000, Broken},
        {"system block", 6, 0x0003, Broken}, {"past the card", 6, 64, Broken},
        {"past the map", 6, 4090, Broken},
    };
    for (const auto& c : cases) {
        CardImageBuilder image;
        image.AddFile("GM8E", "01", "save", {5, 6, 7});
        image.SetLink(c.badBlock, c.link);
        CardRawFile card;
        ASSERT_TRUE(card.OpenCard(Write(image)));
        CardFileHandle h;
        ASSERT_EQ(card.OpenFile("save", h), Ready);
        std::vector<uint8_t> buf(3 * kBlockSize);
        const CardResult r = card.ReadFile(h, buf.data(), int64_t(buf.size()));
        EXPECT_EQ(r, c.expected) << c.what;
    }
}

// Both files have the same name, and the one of the other game comes first in the directory. A
// lookup that ignored the current game would return entry 0 instead of 1.
TEST_F(RawCardTest, OpenByNameAndByIndex)
{
    CardImageBuilder image;
    image.AddFile("GM8P", "01", "save", {5});
    const int usa = image.AddFile("GM8E", "01", "save", {6});
    CardRawFile card;
    card.Init("GM8E", "01");
    ASSERT_TRUE(card.OpenCard(Write(image)));
    CardFileHandle h;
    EXPECT_EQ(card.OpenFile("save", h), Ready);
    EXPECT_EQ(h.fileNo, usa);
    // Names have 32 bytes in an entry, so 33 characters can match nothing. The failure must also
    // reset the handle, which still named a valid file from the call before.
    EXPECT_EQ(card.OpenFile(std::string(33, 's').c_str(), h), NoFile);
    EXPECT_EQ(h.fileNo, -1);
    EXPECT_EQ(card.OpenFile("other", h), NoFile);
    EXPECT_EQ(card.OpenFile(nullptr, h), NoFile);

    // By index the game does not matter, but the entry must be in use.
    EXPECT_EQ(card.FastOpenFile(0, h), Ready);
    EXPECT_EQ(h, (CardFileHandle{0, 0}));
    // Entries 2 and 126 are within the directory but unused, and 127 is the first index past it.
    for (int32_t bad : {2, 126, 127, -1, -7, INT32_MAX}) {
        EXPECT_EQ(card.FastOpenFile(bad, h), NoFile) << bad;
        EXPECT_EQ(h.fileNo, -1);
    }
}

// The handle -1 is the null file and prints a message on each use; other numbers outside 0 to 126
// fail silently. Index 5 is in range but its entry is unused, so reading fails there too, while
// its name and its offset after the seek are left unchecked.
TEST_F(RawCardTest, NullAndStrayHandles)
{
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "save", {5});
    CardRawFile card;
    ASSERT_TRUE(card.OpenCard(Write(image)));
    char buf[8];
    for (CardFileHandle h : {CardFileHandle{-1, 0}, CardFileHandle{-2, 0}, CardFileHandle{127, 0},
                             CardFileHandle{INT32_MIN, 0}, CardFileHandle{5, 0}}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(card.ReadFile(h, buf, 1), NoFile) << h.fileNo;
        card.SeekFile(h, 10, 0);
        EXPECT_EQ(card.NextFile(h).fileNo, -1);
        if (h.fileNo != 5) {
            EXPECT_EQ(card.FileNameOf(h), nullptr);
        }
        const std::string printed = ::testing::internal::GetCapturedStderr();
        const std::string message = "Attempted to access null file\n";
        // Four messages for four calls: ReadFile(), SeekFile(), NextFile() and FileNameOf().
        EXPECT_EQ(printed, h.fileNo == -1 ? message + message + message + message : "") << h.fileNo;
        if (h.fileNo != 5) {
            EXPECT_EQ(h.offset, 0) << h.fileNo;
        }
    }
}

// Origin 0 counts from the start, 1 from the current offset and 2 backwards from the end, so 16
// with origin 2 gives 16384 - 16 = 16368. An unknown origin such as 3 changes nothing.
TEST_F(RawCardTest, SeekOrigins)
{
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "save", {5, 6});
    CardRawFile card;
    ASSERT_TRUE(card.OpenCard(Write(image)));
    // Seeking does not load the card.
    ASSERT_EQ(card.GetResult(), Ready);
    CardFileHandle h{0, 100};
    card.SeekFile(h, 50, 1);
    EXPECT_EQ(h.offset, 150);
    card.SeekFile(h, 16, 2);
    EXPECT_EQ(h.offset, 16384 - 16);
    card.SeekFile(h, 7, 0);
    EXPECT_EQ(h.offset, 7);
    card.SeekFile(h, 9, 3);
    EXPECT_EQ(h.offset, 7);
    // Sums that do not fit leave the offset alone instead of wrapping.
    h.offset = INT32_MAX - 1;
    card.SeekFile(h, 10, 1);
    EXPECT_EQ(h.offset, INT32_MAX - 1);
    // Counting back from the end subtracts the value, and 16384 - INT32_MIN is larger than an
    // int32_t can hold.
    card.SeekFile(h, INT32_MIN, 2);
    EXPECT_EQ(h.offset, INT32_MAX - 1);
}

// Four of the 59 free blocks are taken, which leaves 55 * 8192 = 450560 bytes. Two of the 127
// entries are in use, and the 125 left come back both as the return value and in entries.
TEST_F(RawCardTest, CardWideQueries)
{
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "a", {5, 6, 7});
    image.AddFile("GM8E", "01", "b", {8});
    CardRawFile card;
    ASSERT_TRUE(card.OpenCard(Write(image)));
    ASSERT_EQ(card.GetResult(), Ready);
    EXPECT_EQ(card.SizeInBlocks(), 64);
    int32_t bytes = 0;
    int32_t entries = 0;
    EXPECT_EQ(card.GetFreeBlocks(bytes, entries), 125);
    EXPECT_EQ(bytes, (59 - 4) * 8192);
    EXPECT_EQ(entries, 125);
    // The encoding starts at 7 so that the expected 0 has to be written by the call.
    uint16_t a = 0, b = 0, enc = 7;
    card.GetChecksum(a, b);
    EXPECT_EQ(a, ReadBe16(image.Bytes().data() + 508));
    EXPECT_EQ(b, ReadBe16(image.Bytes().data() + 510));
    EXPECT_EQ(card.GetEncoding(enc), 0);
    EXPECT_EQ(enc, 0);
    uint64_t serial = 0;
    card.GetSerial(serial);
    EXPECT_EQ(serial, CardSerialFromHeader(CardHeader::FromBytes(image.Bytes().data())));
}

// A code of the wrong length, shorter or longer, is ignored and the old one stays. Null is
// different: it clears the code.
TEST_F(RawCardTest, CodesNeedTheirExactLength)
{
    CardRawFile card;
    EXPECT_EQ(card.GetCurrentGame(), nullptr);
    card.Init("GM8E", "01");
    EXPECT_STREQ(card.GetCurrentGame(), "GM8E");
    EXPECT_STREQ(card.GetCurrentMaker(), "01");
    card.SetCurrentGame("GM8");
    card.SetCurrentMaker("011");
    EXPECT_STREQ(card.GetCurrentGame(), "GM8E");
    EXPECT_STREQ(card.GetCurrentMaker(), "01");
    card.SetCurrentGame("GM8P");
    EXPECT_STREQ(card.GetCurrentGame(), "GM8P");
    card.SetCurrentGame(nullptr);
    card.SetCurrentMaker(nullptr);
    EXPECT_EQ(card.GetCurrentGame(), nullptr);
    EXPECT_EQ(card.GetCurrentMaker(), nullptr);
}

// Reaches the step that makes a change current, which the file operations use.
class ChangingCard : public CardRawFile
{
public:
    void RenameFirstEntry(const char* name)
    {
        // Works on a copy of the current directory and hands it over with the unchanged current
        // map, since StoreDirAndMap() takes both together.
        CardDirectory dir = Directory(CurrentDirectoryCopy());
        dir.entries[0].SetFileName(name);
        StoreDirAndMap(dir, BlockMap(CurrentMapCopy()));
    }
};

TEST_F(RawCardTest, CommitWritesOnlyWhenChanged)
{
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "old", {5});
    // Makes directory copy 1 the current one, so the change below must go to copy 0 with counter 4
    // + 1 = 5. The map counters are both 0, so its next counter is 1.
    image.SetDirCounter(1, 4);
    const fs::path path = Write(image);
    // The link keeps a second name on the present file. If the path is later given a new file, the
    // two names stop being equivalent.
    fs::create_hard_link(path, dir_ / "before.raw");
    {
        ChangingCard card;
        ASSERT_TRUE(card.OpenCard(path));
        ASSERT_EQ(card.GetResult(), Ready);
        EXPECT_EQ(card.Commit(), Ready);
        // Nothing changed: the file was not even replaced.
        EXPECT_TRUE(fs::equivalent(path, dir_ / "before.raw"));

        card.RenameFirstEntry("new");
        EXPECT_TRUE(card.IsDirty());
        EXPECT_EQ(card.CurrentDirectoryCopy(), 0);
        EXPECT_EQ(card.Directory(0).updateCounter, 5);
        EXPECT_EQ(card.BlockMap(card.CurrentMapCopy()).UpdateCounter(), 1);
        EXPECT_EQ(card.Commit(), Ready);
        EXPECT_FALSE(card.IsDirty());
    }
    EXPECT_FALSE(fs::equivalent(path, dir_ / "before.raw"));
    CardRawFile reread;
    ASSERT_TRUE(reread.OpenCard(path));
    ASSERT_EQ(reread.GetResult(), Ready);
    CardFileHandle h;
    EXPECT_EQ(reread.OpenFile("new", h), Ready);
    EXPECT_TRUE(reread.Directory(0).ChecksumValid());
    EXPECT_TRUE(reread.Directory(1).ChecksumValid());
    // Data blocks are copied through unchanged.
    const std::vector<uint8_t> after = ReadFileBytes(path);
    // 0xA000 is five blocks of 0x2000 bytes, where the file data begins.
    EXPECT_TRUE(std::equal(after.begin() + 0xA000, after.end(), image.Bytes().begin() + 0xA000));
}

// A commit that fails must not leave the unsaved change behind. The card returns to what the disk
// holds: the old name is found, the new one is gone and the file has its former bytes.
TEST_F(RawCardTest, FailedCommitRereadsTheImage)
{
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "old", {5});
    const fs::path path = Write(image);
    ChangingCard card;
    ASSERT_TRUE(card.OpenCard(path));
    ASSERT_EQ(card.GetResult(), Ready);
    card.RenameFirstEntry("new");
    {
        // The failure is in force while this object lives, so the block keeps it to the one
        // commit.
        const testing::SyncFails failing;
        EXPECT_EQ(card.Commit(), IoError);
    }
    EXPECT_FALSE(card.IsDirty());
    CardFileHandle h;
    EXPECT_EQ(card.OpenFile("old", h), Ready);
    EXPECT_EQ(card.OpenFile("new", h), NoFile);
    EXPECT_EQ(ReadFileBytes(path), image.Bytes());
}

// The rename is still uncommitted when the card is moved, so the target has to take over the
// pending change along with the path.
TEST_F(RawCardTest, MovedCardKeepsItsState)
{
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "save", {5});
    const fs::path path = Write(image);
    ChangingCard source;
    ASSERT_TRUE(source.OpenCard(path));
    ASSERT_EQ(source.GetResult(), Ready);
    source.RenameFirstEntry("moved");
    CardRawFile target(std::move(source));
    EXPECT_TRUE(target.IsLoaded());
    EXPECT_TRUE(target.IsDirty());
    EXPECT_EQ(target.GetPath(), path);
    // No Commit() comes before this: closing the card has to write the pending change, which the
    // second card then looks for on disk.
    target.CloseCard();
    CardRawFile reread;
    reread.OpenCard(path);
    CardFileHandle h;
    EXPECT_EQ(reread.OpenFile("moved", h), Ready);
}

// --- legacy images 0x8000 bytes short ---

class LegacyImageTest : public RawCardTest
{
protected:
    // Opens the image and returns what the card log printed.
    std::string OpenAndCaptureLog(const fs::path& path, bool expectOpen = true)
    {
        // The card is local, so it is closed again before the caller looks at the file. The
        // capture spans OpenCard() alone.
        CardRawFile card;
        ::testing::internal::CaptureStderr();
        const bool opened = card.OpenCard(path);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, expectOpen);
        return log;
    }
};

TEST_F(LegacyImageTest, ShortImageIsCompletedThroughARename)
{
    // A card of 128 Mbit has 2048 blocks, and 0x8000 bytes are four of them, so blocks 2044 to
    // 2047 are missing. The file's last block, 2040, is still there, and that is why the image may
    // be completed.
    CardImageBuilder image(128);
    const int n = image.AddFile("GM8E", "01", "save", {5, 2040});
    image.Resize(0x1000000 - 0x8000);
    const fs::path path = Write(image);
    fs::create_hard_link(path, dir_ / "before.raw");

    EXPECT_EQ(OpenAndCaptureLog(path), "Repaired legacy raw card image: " + FilePathToUtf8(path) + "\n");

    const std::vector<uint8_t> after = ReadFileBytes(path);
    ASSERT_EQ(after.size(), 0x1000000u);
    // The old bytes must return unchanged as the front part, with 0xFF filling the four added
    // blocks.
    EXPECT_TRUE(std::equal(image.Bytes().begin(), image.Bytes().end(), after.begin()));
    EXPECT_TRUE(std::all_of(after.end() - 0x8000, after.end(), [](uint8_t b) { return b == 0xFF; }));
    // The old file was replaced, not written in place.
    EXPECT_EQ(fs::file_size(dir_ / "before.raw"), 0x1000000u - 0x8000);
    EXPECT_FALSE(fs::equivalent(path, dir_ / "before.raw"));

    // Once complete it is a normal card and is left alone.
    EXPECT_EQ(OpenAndCaptureLog(path), "");
    std::vector<uint8_t> gci(64 + 2 * kBlockSize);
    CardRawFile card;
    card.Init("GM8E", "01");
    ASSERT_TRUE(card.OpenCard(path));
    EXPECT_EQ(card.ExportGci("save", gci.data(), gci.size()), gci.size());
    EXPECT_EQ(gci, image.ExpectedGci(n));
}

// These images must keep their bytes, and the log tells why only where the size fits the legacy
// pattern. With 4 Mbit the missing blocks are 60 to 63, so a file on 60 tests the lower edge and
// one on 62 the inside. A wrong shortfall, a full image and a header size of 5 Mbit are passed
// over without a message.
TEST_F(LegacyImageTest, ImagesLeftAsTheyAre)
{
    const std::string prefix = "Not repairing legacy raw card image";
    const struct
    {
        const char* what;
        uint16_t mbit;
        int64_t shortBy;
        void (*setUp)(CardImageBuilder&);
        std::string log; // "{path}" is replaced
    } cases[] = {
        {"missing block allocated", 4, 0x8000,
         [](CardImageBuilder& i) {
             i.AddFile("GM8E", "01", "save", {5, 62});
         },
         prefix + " because missing block 62 is allocated: {path}"},
        {"first missing block allocated", 4, 0x8000,
         [](CardImageBuilder& i) { i.AddFile("GM8E", "01", "s", {60}); },
         prefix + " because missing block 60 is allocated: {path}"},
        {"bad metadata", 4, 0x8000, [](CardImageBuilder& i) { i.CorruptHeader(); },
         prefix + " with invalid metadata: {path}"},
        {"both maps bad", 4, 0x8000,
         [](CardImageBuilder& i) {
             i.CorruptMap(0);
             i.CorruptMap(1);
         },
         prefix + " with invalid metadata: {path}"},
        {"full size", 4, 0, [](CardImageBuilder&) {}, ""},
        {"short by another amount", 4, 0x2000, [](CardImageBuilder&) {}, ""},
        {"size of 5 Mbit", 4, 0x8000, [](CardImageBuilder& i) { i.SetHeaderSizeMbit(5); }, ""},
    };
    for (const auto& c : cases) {
        CardImageBuilder image(c.mbit);
        c.setUp(image);
        // Size from the header's own size field, so the 5 Mbit case is short of 5 Mbit.
        const uint16_t mbit = ReadBe16(image.Bytes().data() + 34);
        // This cuts off blocks that setUp may have filled, but their links stay in the map. In the
        // 5 Mbit case it lengthens the image, from 524288 to 655360 - 32768 = 622592 bytes.
        image.Resize(size_t(mbit) * 0x20000 - size_t(c.shortBy));
        const fs::path path = Write(image);
        std::string expected = c.log;
        // The path is not known until the image is written, so the placeholder is filled in here.
        if (!expected.empty())
            expected.replace(expected.find("{path}"), 6, FilePathToUtf8(path)).append("\n");
        EXPECT_EQ(OpenAndCaptureLog(path), expected) << c.what;
        EXPECT_EQ(ReadFileBytes(path), image.Bytes()) << c.what;
    }
}

// A failed repair is logged but does not stop the card from opening, as OpenAndCaptureLog()
// expects success by default. The short file must stay as it was.
TEST_F(LegacyImageTest, FailedRepairIsLogged)
{
    CardImageBuilder image;
    image.Resize(image.Bytes().size() - 0x8000);
    const fs::path path = Write(image);
    std::string log;
    {
        const testing::SyncFails failing;
        log = OpenAndCaptureLog(path);
    }
    EXPECT_EQ(log, "Failed to repair legacy raw card image: " + FilePathToUtf8(path) + "\n");
    EXPECT_EQ(ReadFileBytes(path), image.Bytes());
}

} // namespace
} // namespace virezu::card
