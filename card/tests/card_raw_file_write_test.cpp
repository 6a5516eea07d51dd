// The write side of a raw card: every change is checked by reading the image
// back with a fresh card (or the export), never by the writer's own memory.
#include <SDL3/SDL.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

#include "card/atomic_file_writer.h"
#include "card/big_endian.h"
#include "card/card_file.h"
#include "card/card_raw_file.h"
#include "card/raw_card_export.h"
#include "card/raw_card_import.h"
#include "card/tests/card_image_builder.h"
#include "card/tests/failing_disk.h"
#include "card/tests/raw_card_test.h"

namespace virezu::card {
namespace {

namespace fs = std::filesystem;
using testing::CardImageBuilder;
using testing::ReadFileBytes;
using testing::ScratchDir;

// Opens the file in truncating mode, so existing content is replaced. The stream is a temporary
// that closes at the end of the statement, so the bytes can be read back once the function
// returns. A failed open or write is not reported.
void WriteBytesTo(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    // Byte i is seed + 13 * i + i / 512, cut to 8 bits. The product alone repeats after 256 bytes
    // and would make 8192-byte blocks identical; the last term adds 16 per block. With seed 7 the
    // first three blocks start with 7, 23 and 39, so swapped or repeated blocks show up in a
    // comparison.
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 13 + (i >> 9));
    return bytes;
}

// The blocks of a chain as the map on disk links them, at most `limit`.
std::vector<uint16_t> ChainOf(const CardRawFile& card, uint16_t first, size_t limit = 4096)
{
    // The walk ends at kChainEnd or after `limit` blocks, whichever comes first, so a looped map
    // gives a long vector instead of a hang. The default of 4096 is above the 2043 data blocks of
    // the largest card used here.
    std::vector<uint16_t> chain;
    const CardBlockMap& map = card.BlockMap(card.CurrentMapCopy());
    for (uint32_t b = first; b != kChainEnd && chain.size() < limit; b = AllocMapNextBlock(map, b))
        chain.push_back(uint16_t(b));
    return chain;
}

// The helpers here take a card apart from the one that wrote, so that a test can close its writer
// in an inner scope and then judge the result from disk. Both are static and depend on nothing but
// their arguments.
class RawCardWriteTest : public testing::RawCardImageTest
{
protected:
    // A fresh card on the image as it is on disk now.
    static void Reopen(CardRawFile& card, const fs::path& path, const char* game = "GM8E",
                       const char* maker = "01")
    {
        // The ASSERT macros need a function returning void, and they leave only Reopen itself; a
        // caller goes on with its next line after a failure here.
        card.Init(game, maker);
        ASSERT_TRUE(card.OpenCard(path));
        ASSERT_EQ(card.GetResult(), Ready);
    }

    static std::vector<uint8_t> ReadAll(CardRawFile& card, const char* name)
    {
        // A file that cannot be opened gives an empty vector, so the caller's comparison with the
        // expected data fails without a crash. The buffer is sized from the status length, which
        // is whole blocks, and is read in one call from the offset a fresh handle starts with.
        CardFileHandle h;
        if (card.OpenFile(name, h) != Ready)
            return {};
        CardFileStatus status;
        EXPECT_EQ(card.GetStatus(h.fileNo, status), Ready);
        std::vector<uint8_t> bytes(status.length);
        EXPECT_EQ(card.ReadFile(h, bytes.data(), int64_t(bytes.size())), Ready);
        return bytes;
    }
};

// A 128-Mbit card has 2048 blocks, of which 0 to 4 belong to the system, so 2043 are free at first
// and allocation starts at block 5.
TEST_F(RawCardWriteTest, CreateTakesTheNextFreeBlocksAndFlipsBothCopies)
{
    const fs::path path = Write(CardImageBuilder(128));
    {
        // The inner scope ends the writing card before the image is opened again, so what follows
        // can come only from disk.
        CardRawFile card;
        Reopen(card, path);
        CardFileHandle h;
        ASSERT_EQ(card.CreateFile("three", 3 * 8192, h), Ready);
        // The first file takes directory entry 0, and its handle starts at offset 0.
        EXPECT_EQ(h, (CardFileHandle{0, 0}));
        // Creating changes the directory and map in memory only; the image is rewritten by Commit,
        // by a WriteFile, or when the card is destroyed with a change pending.
        EXPECT_TRUE(card.IsDirty());
        EXPECT_EQ(card.Commit(), Ready);
    }
    CardRawFile card;
    Reopen(card, path);
    const CardDirEntry* e = DirBlockEntryAt(card.Directory(card.CurrentDirectoryCopy()), 0);
    EXPECT_EQ(e->FileNameText(), "three");
    EXPECT_EQ(e->GameCodeText(), "GM8E");
    EXPECT_EQ(e->MakerCodeText(), "01");
    EXPECT_EQ(e->blockCount, 3);
    EXPECT_EQ(ChainOf(card, e->firstBlock), (std::vector<uint16_t>{5, 6, 7}));
    const CardBlockMap& map = card.BlockMap(card.CurrentMapCopy());
    // 2043 data blocks less the 3 just taken. The free count and the last-allocated word are
    // stored beside the links and have to be updated with them.
    EXPECT_EQ(map.FreeBlocks(), 2040);
    EXPECT_EQ(map.LastAllocated(), 7);
    // Directory and map are versioned apart, each with two copies and an update counter. Both must
    // have moved to copy 0 with counter 1, or a reader would pair a new directory with an old map.
    EXPECT_EQ(card.CurrentDirectoryCopy(), 0);
    EXPECT_EQ(card.CurrentMapCopy(), 0);
    EXPECT_EQ(card.Directory(0).updateCounter, 1);
    EXPECT_EQ(map.UpdateCounter(), 1);
    // Both copies are sound on disk: the old one is the fallback.
    EXPECT_TRUE(card.Directory(0).ChecksumValid() && card.Directory(1).ChecksumValid());
    EXPECT_TRUE(card.BlockMap(0).ChecksumValid() && card.BlockMap(1).ChecksumValid());
    // The time comes from the clock, so the test can only ask that it was set.
    EXPECT_NE(e->modTime, 0u);
}

TEST_F(RawCardWriteTest, CreateRefusalsChangeNothing)
{
    // 127 one-block files on blocks 5 to 131 use up the directory entries while 1916 blocks stay
    // free, so the refusal of the 128th file can come only from the directory.
    CardImageBuilder full(128);
    for (int i = 0; i < 127; ++i)
        full.AddFile("GM8E", "01", "f" + std::to_string(i), {uint16_t(5 + i)});
    const struct
    {
        const char* what;
        // Null selects the `base` image below, which holds the single file "taken".
        const CardImageBuilder* image;
        const char* name;
        // The size is 64 bits wide on purpose. 1 << 40 bytes are 2^27 blocks, whose low 16 bits
        // are zero, so a count narrowed before the space check would look like an empty file.
        uint64_t size;
        CardResult expected;
    } cases[] = {
        {"not whole blocks", nullptr, "a", 8191, BadArgument},
        {"zero bytes", nullptr, "a", 0, BadArgument},
        {"33-byte name", nullptr, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", 8192, NameTooLong},
        {"name taken", nullptr, "taken", 8192, Exists},
        {"one block more than free", nullptr, "a", 2044 * 8192ull - 8192, InsufficientSpace},
        {"far too large", nullptr, "a", (1ull << 40), InsufficientSpace},
        {"128th file", &full, "one more", 8192, NoEntry},
    };
    // With one block used, 2042 are free. The case "one block more than free" therefore asks for
    // 2044 - 1 = 2043 blocks.
    CardImageBuilder base(128);
    base.AddFile("GM8E", "01", "taken", {5});
    for (const auto& c : cases) {
        const CardImageBuilder& image = c.image != nullptr ? *c.image : base;
        const fs::path path = Write(image);
        {
            CardRawFile card;
            Reopen(card, path);
            // The handle starts with a plausible file number so that the -1 checked below must
            // have been written by the refused call.
            CardFileHandle h{3, 3};
            EXPECT_EQ(card.CreateFile(c.name, c.size, h), c.expected) << c.what;
            EXPECT_EQ(h.fileNo, -1) << c.what;
            EXPECT_FALSE(card.IsDirty()) << c.what;
        }
        // Read after the card is gone, so a write made by its destructor would be noticed as well.
        // The comparison covers the whole image, not just the directory and map.
        EXPECT_EQ(ReadFileBytes(path), image.Bytes()) << c.what;
    }
}

TEST_F(RawCardWriteTest, WholeCardInOneFileThenNoMore)
{
    const fs::path path = Write(CardImageBuilder(128));
    {
        CardRawFile card;
        Reopen(card, path);
        CardFileHandle h;
        // 2043 is the full number of data blocks: 2048 less the 5 system blocks.
        ASSERT_EQ(card.CreateFile("all", 2043 * 8192ull, h), Ready);
        // No Commit follows. The create above reaches the disk when the card goes out of scope,
        // and this refusal must not drop it.
        EXPECT_EQ(card.CreateFile("more", 8192, h), InsufficientSpace);
    }
    CardRawFile card;
    Reopen(card, path);
    const CardDirEntry* e = DirBlockEntryAt(card.Directory(card.CurrentDirectoryCopy()), 0);
    std::vector<uint16_t> expected(2043);
    std::iota(expected.begin(), expected.end(), uint16_t(5));
    // On an empty card the chain runs without a gap from block 5 to the last block, 2047.
    EXPECT_EQ(ChainOf(card, e->firstBlock), expected);
    EXPECT_EQ(card.BlockMap(card.CurrentMapCopy()).FreeBlocks(), 0);
}

// 8 of the 59 data blocks are used, which leaves 51: the gaps 7, 9, 12 and 13, the run 14 to 59,
// and 63. The files created below take 4 + 47 of them, so the sizes fit exactly.
TEST_F(RawCardWriteTest, AllocationFillsGapsOfAFragmentedMapAndWraps)
{
    // 4 Mbit: blocks 5..63. Used: 5-6, 8, 10-11, 60-62.
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "a", {5, 6});
    image.AddFile("GM8E", "01", "b", {8});
    image.AddFile("GM8E", "01", "c", {11, 10});
    // These blocks sit near the card's end so that the long file has to step over them to reach
    // 63.
    image.AddFile("GM8E", "01", "d", {60, 61, 62});
    const fs::path path = Write(image);
    {
        CardRawFile card;
        Reopen(card, path);
        CardFileHandle h;
        ASSERT_EQ(card.CreateFile("gaps", 4 * 8192, h), Ready);
        // The last-allocated word is now 13: the next search starts at 14,
        // runs to the card's end, then wraps to the lowest free block.
        ASSERT_EQ(card.CreateFile("late", 47 * 8192, h), Ready);
        // The map is full here. Without this check the success after the delete would not prove
        // that the freed block was the one used.
        ASSERT_EQ(card.CreateFile("wrapped", 8192, h), InsufficientSpace);
        ASSERT_EQ(card.DeleteFile("b"), Ready);
        // The last allocation was block 63, the end of the card, so the search can find block 8
        // only by wrapping.
        ASSERT_EQ(card.CreateFile("wrapped", 8192, h), Ready);
        EXPECT_EQ(card.Commit(), Ready);
    }
    CardRawFile card;
    Reopen(card, path);
    // Finds the entry by name and follows its links, so the checks do not depend on which
    // directory entry a file was given.
    auto chain = [&](const char* name) {
        CardFileHandle h;
        EXPECT_EQ(card.OpenFile(name, h), Ready) << name;
        return ChainOf(card, card.EntryForHandle(h)->firstBlock);
    };
    EXPECT_EQ(chain("gaps"), (std::vector<uint16_t>{7, 9, 12, 13}));
    // 46 blocks from 14 to 59, then 63 as the 47th.
    std::vector<uint16_t> late(46);
    std::iota(late.begin(), late.end(), uint16_t(14)); // 14..59, then past d's blocks
    late.push_back(63);
    EXPECT_EQ(chain("late"), late);
    EXPECT_EQ(chain("wrapped"), (std::vector<uint16_t>{8}));
    EXPECT_EQ(card.BlockMap(card.CurrentMapCopy()).FreeBlocks(), 0);
}

// In the map a word holds the number of the next block, kChainEnd for the last block of a chain,
// and 0 for a free block. Freeing must check the chain against the file's block count before it
// clears a word.
TEST_F(RawCardWriteTest, FreeChainWalksAreBoundedAndChecked)
{
    // Map of a 4-Mbit card with one 3-block chain 5 -> 6 -> 7.
    auto base = [] {
        CardBlockMap map = CardBlockMap::New(64);
        map.words[5] = 6;
        map.words[6] = 7;
        map.words[7] = kChainEnd;
        // A new 64-block map has 59 free blocks; the three links set by hand do not adjust the
        // stored count, so it is lowered to 56 here.
        map.SetFreeBlocks(56);
        return map;
    };
    const struct
    {
        const char* what;
        // An empty function leaves the base map as it is; calling one would throw, hence the test
        // before the call in the loop.
        std::function<void(CardBlockMap&)> change;
        uint16_t first;
        // The length the directory entry claims. The chain must end after exactly this many
        // blocks: for 5, 6, 7 a count of 2 stops before the end mark, and a count of 4 runs past
        // it.
        uint32_t count;
        bool freed;
    } cases[] = {
        {"sound chain", nullptr, 5, 3, true},
        {"count too small", nullptr, 5, 2, false},
        {"count too large", nullptr, 5, 4, false},
        {"loop", [](CardBlockMap& m) { m.words[7] = 5; }, 5, 3, false},
        {"loop, huge count", [](CardBlockMap& m) { m.words[7] = 6; }, 5, 0xFFFF, false},
        {"link into a free block", [](CardBlockMap& m) { m.words[6] = 0; }, 5, 3, false},
        {"link into the system blocks", [](CardBlockMap& m) { m.words[6] = 3; }, 5, 3, false},
        {"link past the card", [](CardBlockMap& m) { m.words[6] = 64; }, 5, 3, false},
        {"first block in the system blocks", nullptr, 2, 3, false},
        {"first block zero", nullptr, 0, 3, false},
        {"empty chain of zero blocks", nullptr, kChainEnd, 0, true},
        {"end mark with a count", nullptr, kChainEnd, 3, false},
    };
    for (const auto& c : cases) {
        CardBlockMap map = base();
        if (c.change)
            c.change(map);
        // A copy taken before the call shows a half-done free: a walk that cleared blocks 5 and 6
        // before meeting a bad link at 7 would differ from it.
        const CardBlockMap before = map;
        EXPECT_EQ(AllocMapFreeChain(map, c.first, c.count, 64), c.freed) << c.what;
        // A chain of zero blocks that starts at the end mark is accepted too, but has nothing to
        // free, so it is checked with the refused cases for an unchanged map.
        if (c.freed && c.count > 0) {
            // 56 + 3 gives back the 59 data blocks of an empty card.
            EXPECT_EQ(map.FreeBlocks(), 59) << c.what;
            // The OR is zero only if all three words are zero, that is, all three blocks are free.
            EXPECT_EQ(map.words[5] | map.words[6] | map.words[7], 0) << c.what;
        } else {
            EXPECT_EQ(map.words, before.words) << c.what;
        }
    }

    // The stored last-allocated word is outside input too.
    CardBlockMap map = base();
    map.SetLastAllocated(0xFFF0);
    // The start block lies far beyond the 64 blocks of the card. The search must not index the map
    // with it, and comes back to the lowest free block: 5 to 7 are used, so 8.
    EXPECT_EQ(AllocMapFindFreeBlock(map, 64, 0xFFF1), 8);
    // With a stored count of zero the search gives up at once, although the words still show free
    // blocks from 8 on.
    map.SetFreeBlocks(0);
    EXPECT_EQ(AllocMapFindFreeBlock(map, 64, 5), kChainEnd);
    // A free count that claims blocks the map does not have: the copy is
    // given up, nothing loops.
    map = CardBlockMap::New(64);
    // Blocks 5 to 63 are all marked used, so the count of 10 set below contradicts the words.
    for (uint16_t b = 5; b < 64; ++b)
        map.words[b] = kChainEnd;
    map.SetFreeBlocks(10);
    EXPECT_EQ(AllocMapAllocateChain(map, 2, 64), kChainEnd);
}

// The four files use 1 + 3 + 2 + 1 = 7 of the 59 data blocks. Their chains are out of order or
// looped, so freeing has to follow the links and not a range of block numbers.
TEST_F(RawCardWriteTest, DeleteFreesTheChainAndBlanksTheEntry)
{
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "keep", {5});
    image.AddFile("GM8E", "01", "three", {9, 6, 7});
    image.AddFile("GM8E", "01", "looped", {10, 11});
    image.SetLink(11, 10); // 10 -> 11 -> 10 ...
    image.AddFile("GM8P", "01", "three", {12});
    const fs::path path = Write(image);
    {
        CardRawFile card;
        Reopen(card, path);
        EXPECT_EQ(card.DeleteFile("three"), Ready);
        // The file of the same name under GM8P must not match, since a lookup covers the game and
        // maker as well as the name.
        EXPECT_EQ(card.DeleteFile("three"), NoFile);
        // A broken chain frees nothing, and never hangs, but the entry goes.
        EXPECT_EQ(card.DeleteFile("looped"), Ready);
        // Entries are numbered 0 to 126, so 127 is the first number out of range. It is refused,
        // unlike the free entry 100 below.
        EXPECT_EQ(card.FastDeleteFile(127), NoFile);
        EXPECT_EQ(card.FastDeleteFile(100), Ready); // a free entry: nothing to free
        EXPECT_EQ(card.Commit(), Ready);
    }
    CardRawFile card;
    // No game is set because the checks read directory entries by number and look at files of two
    // games.
    Reopen(card, path, nullptr, nullptr);
    const CardDirectory& dir = card.Directory(card.CurrentDirectoryCopy());
    EXPECT_EQ(dir.entries[1], BlankDirEntry());
    EXPECT_EQ(dir.entries[2], BlankDirEntry());
    EXPECT_EQ(dir.entries[0].FileNameText(), "keep");
    EXPECT_EQ(dir.entries[3].GameCodeText(), "GM8P"); // another game's file of that name stays
    const CardBlockMap& map = card.BlockMap(card.CurrentMapCopy());
    // 52 blocks were free before, and only the 3 blocks of "three" come back. The 2 blocks of
    // "looped" stay taken although its entry is gone.
    EXPECT_EQ(map.FreeBlocks(), 59 - 7 + 3);
    EXPECT_EQ(map.words[9] | map.words[6] | map.words[7], 0);
    // The looped links are left as they were; clearing them partway could free blocks that another
    // file's chain shares.
    EXPECT_EQ(map.words[10], 11);

    // The plain entry point: one call, one rewrite.
    const std::string utf8 = FilePathToUtf8(path);
    // The second call finds no such file and the third has no name; both report false.
    EXPECT_TRUE(DeleteRawCardFile(utf8.c_str(), "GM8E", "01", "keep"));
    EXPECT_FALSE(DeleteRawCardFile(utf8.c_str(), "GM8E", "01", "keep"));
    EXPECT_FALSE(DeleteRawCardFile(utf8.c_str(), "GM8E", "01", nullptr));
    CardRawFile after;
    Reopen(after, path);
    CardFileHandle h;
    EXPECT_EQ(after.OpenFile("keep", h), NoFile);
}

TEST_F(RawCardWriteTest, RenameKeepsEverythingButTheName)
{
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "old", {5, 6});
    image.AddFile("GM8E", "01", "other", {7});
    const fs::path path = Write(image);
    // 32 bytes fill the name field completely, which leaves no room for a terminating NUL. One
    // byte more is refused.
    const std::string name32(32, 'N');
    {
        CardRawFile card;
        Reopen(card, path);
        // The long name is refused before the old one is looked up.
        EXPECT_EQ(card.RenameFile("missing", (name32 + "!").c_str()), NameTooLong);
        EXPECT_EQ(card.RenameFile("missing", "new"), NoFile);
        // The new name is looked up among the same game's files, and a match stops the rename
        // before the entry is touched.
        EXPECT_EQ(card.RenameFile("old", "other"), Exists);
        EXPECT_FALSE(card.IsDirty());
        EXPECT_EQ(card.RenameFile("old", name32.c_str()), Ready);
        EXPECT_EQ(card.Commit(), Ready);
    }
    CardRawFile card;
    Reopen(card, path);
    CardFileHandle h;
    EXPECT_EQ(card.OpenFile("old", h), NoFile);
    ASSERT_EQ(card.OpenFile(name32.c_str(), h), Ready);
    // Entry 0 of the first directory copy, at block 1 of the image. Taking the original bytes and
    // changing only the name makes the comparison cover the other fields too, the modification
    // time and first block included.
    CardDirEntry expected = CardDirEntry::FromBytes(image.Bytes().data() + 0x2000);
    expected.SetFileName(name32);
    EXPECT_EQ(*card.EntryForHandle(h), expected);
    // With a null buffer and size 0 the export returns the size it needs: a 64-byte entry and two
    // blocks. It also shows that a name without a NUL is found through the plain entry point.
    EXPECT_EQ(ExportRawCardFile(FilePathToUtf8(path).c_str(), "GM8E", "01", name32.c_str(), nullptr, 0),
              64u + 2 * 8192);
}

TEST_F(RawCardWriteTest, WritesLandWithPendingChangesInOneRename)
{
    const fs::path path = Write(CardImageBuilder());
    const std::vector<uint8_t> data = Pattern(3 * 8192, 7);
    {
        CardRawFile card;
        Reopen(card, path);
        CardFileHandle h;
        // The create is left uncommitted so that the first WriteFile has to carry the directory
        // and map along with the data.
        ASSERT_EQ(card.CreateFile("save", data.size(), h), Ready);
        // Nothing on disk yet.
        EXPECT_EQ(ListRawCardFiles(
                      FilePathToUtf8(path).c_str(), "GM8E", "01", [](const char*, void*) { ADD_FAILURE(); },
                      nullptr),
                  true);
        // Pieces across block boundaries.
        ASSERT_EQ(card.WriteFile(h, data.data(), 8000), Ready);
        // No Commit was called: the write replaced the image once, with data and pending changes
        // together, and that clears the dirty state.
        EXPECT_FALSE(card.IsDirty());
        EXPECT_EQ(card.FileOffsetOf(h), 8000);
        // Covers bytes 8000 to 16999 and so crosses the block boundaries at 8192 and 16384,
        // starting and ending inside a block. The last piece is the remaining 24576 - 17000 = 7576
        // bytes.
        ASSERT_EQ(card.WriteFile(h, data.data() + 8000, 9000), Ready);
        ASSERT_EQ(card.WriteFile(h, data.data() + 17000, int64_t(data.size()) - 17000), Ready);
        // The handle's offset moves on with each successful write, which is why the pieces need no
        // seek between them.
        EXPECT_EQ(h.offset, int32_t(data.size()));
        // At the end: nothing more fits.
        EXPECT_EQ(card.WriteFile(h, data.data(), 1), Limit);
        // At 16384 exactly 8192 bytes remain, so a write of 8193 is one byte too long. It is
        // refused as a whole, not cut short.
        card.SeekFile(h, 2 * 8192, 0);
        EXPECT_EQ(card.WriteFile(h, data.data(), 8193), Limit);
        // A negative offset has to be caught before it is used to find a block, or the write would
        // land before the file's data.
        h.offset = -1;
        EXPECT_EQ(card.WriteFile(h, data.data(), 1), Limit);
        CardFileHandle none;
        EXPECT_EQ(card.WriteFile(none, data.data(), 1), NoFile);
        // The number is in range, but the entry holds no file.
        CardFileHandle freeEntry{50, 0};
        EXPECT_EQ(card.WriteFile(freeEntry, data.data(), 1), NoFile);
    }
    CardRawFile card;
    Reopen(card, path);
    // Also shows that none of the refused writes above altered a byte.
    EXPECT_EQ(ReadAll(card, "save"), data);
    // The GCI export reads the same bytes.
    std::vector<uint8_t> gci(64 + data.size());
    ASSERT_EQ(ExportRawCardFile(FilePathToUtf8(path).c_str(), "GM8E", "01", "save", gci.data(), gci.size()),
              gci.size());
    // The export puts the 64-byte directory entry before the data.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), gci.begin() + 64));
}

// A card keeps reading after its own rewrites: it must see the new image,
// not the file it had open before the rename.
TEST_F(RawCardWriteTest, ACardReadsItsOwnWrites)
{
    CardImageBuilder image;
    // The chain runs from block 6 back to 5, so code that assumed consecutive blocks would fail
    // the comparison.
    image.AddFile("GM8E", "01", "save", {6, 5});
    const fs::path path = Write(image);
    CardRawFile card;
    Reopen(card, path);
    // This read comes before the first rewrite so that a handle or cached data kept from it would
    // show up as stale content in the rounds below.
    const std::vector<uint8_t> before = ReadAll(card, "save");
    ASSERT_EQ(before.size(), 2u * 8192);
    // A new seed in each round makes the content differ from the round before; writing the same
    // data again would hide a stale read.
    for (uint8_t round = 1; round <= 3; ++round) {
        const std::vector<uint8_t> data = Pattern(2 * 8192, round);
        CardFileHandle h;
        ASSERT_EQ(card.OpenFile("save", h), Ready);
        ASSERT_EQ(card.WriteFile(h, data.data(), int64_t(data.size())), Ready);
        EXPECT_EQ(ReadAll(card, "save"), data) << int(round);
    }
    CardFileHandle h;
    ASSERT_EQ(card.CreateFile("second", 8192, h), Ready);
    ASSERT_EQ(card.Commit(), Ready);
    const std::vector<uint8_t> data = Pattern(8192, 77);
    // The handle from CreateFile is used after the Commit and must still name the same entry.
    ASSERT_EQ(card.WriteFile(h, data.data(), 8192), Ready);
    EXPECT_EQ(ReadAll(card, "second"), data);
}

#ifndef _WIN32
// How many of this process's open files are `path` (Linux: /proc).
int OpenHandlesOf(const fs::path& path)
{
    // Each entry in this folder is a link to the open file's path. The comparison is of text, so
    // `path` must be absolute and free of symbolic links.
    int n = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        // A link that cannot be read gives an empty path, which does not match and is not counted.
        n += fs::read_symlink(fd.path(), linkError) == path ? 1 : 0;
    }
    return n;
}
#endif

// Between operations a card holds no handle on its image (on Windows one
// would stop others from replacing it), unless asked to for a pass of reads.
TEST_F(RawCardWriteTest, NoHandleStaysOpenUnlessKept)
{
#ifdef _WIN32
    GTEST_SKIP() << "counts open files through /proc";
#else
    if (!fs::exists("/proc/self/fd"))
        GTEST_SKIP() << "no /proc";
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "save", {5, 6});
    // Made canonical so that it equals the link targets even if the scratch folder is reached
    // through a symbolic link. The file must exist for this, so it is written first.
    const fs::path path = fs::canonical(Write(image));
    CardRawFile card;
    Reopen(card, path);
    EXPECT_EQ(OpenHandlesOf(path), 0);
    EXPECT_EQ(ReadAll(card, "save").size(), 2u * 8192);
    EXPECT_EQ(OpenHandlesOf(path), 0);
    card.KeepImageOpen(true);
    EXPECT_EQ(ReadAll(card, "save").size(), 2u * 8192);
    // One handle after the first read and still one after the second: the kept handle is reused,
    // not opened again.
    EXPECT_EQ(OpenHandlesOf(path), 1);
    EXPECT_EQ(ReadAll(card, "save").size(), 2u * 8192);
    EXPECT_EQ(OpenHandlesOf(path), 1);
    card.KeepImageOpen(false);
    // Turning the setting off closes the kept handle at once, without waiting for another read.
    EXPECT_EQ(OpenHandlesOf(path), 0);
#endif
}

// "save" should run 5, 6, 7. Each case bends the link of block 6, so block 5 is still good and the
// fault appears partway through a three-block write.
TEST_F(RawCardWriteTest, WritesIntoBrokenChainsAreRefused)
{
    const struct
    {
        const char* what;
        std::function<void(CardImageBuilder&)> breakIt;
    } cases[] = {
        {"loop back", [](CardImageBuilder& i) { i.SetLink(6, 5); }},
        {"link into the system blocks", [](CardImageBuilder& i) { i.SetLink(6, 2); }},
        {"link into another file", [](CardImageBuilder& i) { i.SetLink(6, 20); }},
        {"chain ends early", [](CardImageBuilder& i) { i.SetLink(6, kChainEnd); }},
        {"block past the card", [](CardImageBuilder& i) { i.SetLink(6, 64); }},
    };
    for (const auto& c : cases) {
        CardImageBuilder image;
        image.AddFile("GM8E", "01", "save", {5, 6, 7});
        image.AddFile("GM8E", "01", "neighbour", {20, 21});
        c.breakIt(image);
        const fs::path path = Write(image);
        {
            CardRawFile card;
            Reopen(card, path);
            CardFileHandle pending;
            // A change that is valid in itself waits in memory when the write fails, to show what
            // becomes of it.
            ASSERT_EQ(card.CreateFile("pending", 8192, pending), Ready);
            CardFileHandle h;
            ASSERT_EQ(card.OpenFile("save", h), Ready);
            const std::vector<uint8_t> data = Pattern(3 * 8192, 1);
            EXPECT_EQ(card.WriteFile(h, data.data(), int64_t(data.size())), Broken) << c.what;
            // The pending change went with the failed write.
            EXPECT_FALSE(card.IsDirty()) << c.what;
            EXPECT_EQ(card.OpenFile("pending", pending), NoFile) << c.what;
        }
        // Compared after the card's destructor has run, so neither the failed write nor a late
        // commit of "pending" may have touched the image.
        EXPECT_EQ(ReadFileBytes(path), image.Bytes()) << c.what;
    }
}

TEST_F(RawCardWriteTest, FailedWriteRereadsTheImage)
{
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "save", {5});
    const fs::path path = Write(image);
    CardRawFile card;
    Reopen(card, path);
    CardFileHandle created;
    ASSERT_EQ(card.CreateFile("new", 8192, created), Ready);
    CardFileHandle h;
    ASSERT_EQ(card.OpenFile("save", h), Ready);
    const std::vector<uint8_t> data = Pattern(8192, 9);
    {
        // Syncing fails only while this object lives. The braces end that before the retry below.
        const testing::SyncFails failing;
        EXPECT_EQ(card.WriteFile(h, data.data(), 8192), IoError);
    }
    // The offset did not move, so the same handle can repeat the write from where it was.
    EXPECT_EQ(h.offset, 0);
    EXPECT_FALSE(card.IsDirty());
    // After a failure the directory and map come from disk again, so a file that was only created
    // in memory is gone and has to be created anew.
    EXPECT_EQ(card.OpenFile("new", created), NoFile);
    EXPECT_EQ(ReadFileBytes(path), image.Bytes());
    // The card works on afterwards.
    EXPECT_EQ(card.WriteFile(h, data.data(), 8192), Ready);
    // A second card reads the image while the first is still open, which shows that the retry
    // reached the disk.
    CardRawFile reread;
    Reopen(reread, path);
    EXPECT_EQ(ReadAll(reread, "save"), data);
}

TEST_F(RawCardWriteTest, InitOnAnOpenCardKeepsItsHeader)
{
    // Init at each point of an open card's life, then a change and a commit.
    enum class When { AfterOpen, AfterLoad, WithAChangePending };
    for (const When when : {When::AfterOpen, When::AfterLoad, When::WithAChangePending}) {
        SCOPED_TRACE(int(when));
        CardImageBuilder image;
        image.AddFile("GM8E", "01", "save", {5});
        const fs::path path = Write(image);
        // Block 0, copied before any card touches the image. A commit that built the image with a
        // blank header would differ here.
        const std::vector<uint8_t> header(image.Bytes().begin(), image.Bytes().begin() + kBlockSize);

        CardRawFile card;
        card.Init("GM8E", "01");
        ASSERT_TRUE(card.OpenCard(path));
        if (when != When::AfterOpen) {
            ASSERT_EQ(card.GetResult(), Ready);
        }
        CardFileHandle h;
        if (when == When::WithAChangePending) {
            ASSERT_EQ(card.CreateFile("first", 8192, h), Ready);
        }
        // Init with another game on a card that is already open changes the game but does not
        // close the image: the next GetResult is Ready without a new OpenCard.
        card.Init("GM8P", "01");
        EXPECT_EQ(card.GetResult(), Ready);
        ASSERT_EQ(card.CreateFile("pal", 8192, h), Ready);
        ASSERT_EQ(card.Commit(), Ready);

        const std::vector<uint8_t> disk = ReadFileBytes(path);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), disk.begin()));
        CardRawFile reread;
        Reopen(reread, path, "GM8P", "01");
        EXPECT_EQ(reread.OpenFile("pal", h), Ready);
        // Switches the game used for lookups without opening the card again, so files of both
        // games can be checked with one card.
        reread.SetCurrentGame("GM8E");
        EXPECT_EQ(reread.OpenFile("save", h), Ready);
        // A change pending at the time of Init is kept and written by the later Commit; "first"
        // still belongs to GM8E, the game set when it was created.
        EXPECT_EQ(reread.OpenFile("first", h), when == When::WithAChangePending ? Ready : NoFile);
    }
}

TEST_F(RawCardWriteTest, StatusOffsetsAndRoundTrip)
{
    CardImageBuilder image; // entries: image offset 0x100, banner 1, icons 0x0001, comment 0x40
    const int n = image.AddFile("GM8E", "01", "save", {5, 6});
    const int none = image.AddFile("GM8E", "01", "plain", {7});
    // Marks the file as having no image, in both directory copies so that the result does not
    // depend on which is current. It must come before SetEntryField16, whose new checksums cover
    // these bytes too.
    for (int c = 0; c < 2; ++c) {
        const size_t at = CardImageBuilder::DirOffset(c) + size_t(none) * 64;
        WriteBe32(image.Bytes().data() + at + 0x2C, 0xFFFFFFFF);
    }
    image.SetEntryField16(none, 0x30, 0); // re-seals both copies
    const fs::path path = Write(image);
    CardRawFile card;
    Reopen(card, path);

    CardFileStatus s;
    ASSERT_EQ(card.GetStatus(n, s), Ready);
    EXPECT_STREQ(s.fileName.data(), "save");
    EXPECT_EQ(s.length, 2u * 8192);
    EXPECT_EQ(s.modTime, 0x2A2B2C2Du);
    EXPECT_EQ(s.bannerOffset, 0x100u);
    EXPECT_EQ(s.bannerPaletteOffset, 0x100u + 3584);
    // Icon 0 takes 1024 bytes, from 4096 to 5120. Icons 1 to 7 are absent and report the place
    // where the icons end, which is also where the icon palette starts. That palette is 512 bytes
    // long, so the data follows at 5632.
    EXPECT_EQ(s.iconOffsets[0], 0x100u + 4096);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(s.iconOffsets[size_t(i)], 0x100u + 5120) << i;
    EXPECT_EQ(s.iconPaletteOffset, 0x100u + 5120);
    EXPECT_EQ(s.dataOffset, 0x100u + 5632);

    ASSERT_EQ(card.GetStatus(none, s), Ready);
    // Without an image nothing can be placed, and the offsets hold kNoOffset. The data then starts
    // right after the 64-byte comment at 0x40.
    EXPECT_EQ(s.bannerOffset, kNoOffset);
    EXPECT_EQ(s.iconOffsets[7], kNoOffset);
    EXPECT_EQ(s.iconPaletteOffset, kNoOffset);
    EXPECT_EQ(s.dataOffset, 0x40u + 64);

    // Entry 50 is free and 127 is out of range; both give NoFile, as does a default handle.
    EXPECT_EQ(card.GetStatus(50, s), NoFile);
    EXPECT_EQ(card.GetStatus(127, s), NoFile);
    EXPECT_EQ(card.GetOpenFileStatus(CardFileHandle{}, s), NoFile);

    // Set: only the image fields change; a second 16-bit banner, two icons.
    CardFileStatus set;
    ASSERT_EQ(card.GetStatus(n, set), Ready);
    set.bannerFormat = 0x06;
    set.imageOffset = 0x200;
    // Each icon has two bits, the lowest pair for icon 0. 0x0009 is binary 10 01: icon 0 has
    // format 1, icon 1 has format 2, and the others have none.
    set.iconFormats = 0x0009;
    set.iconSpeeds = 0x00FF;
    set.commentOffset = 0x10;
    // The length and modification time are set to wrong values on purpose: SetStatus must ignore
    // them, and the old values are expected back below.
    set.length = 1;
    set.modTime = 5;
    EXPECT_EQ(card.SetStatus(50, set), NoFile);
    EXPECT_EQ(card.SetOpenFileStatus(CardFileHandle{n, 0}, set), Ready);
    EXPECT_EQ(card.Commit(), Ready);

    CardRawFile reread;
    Reopen(reread, path);
    ASSERT_EQ(reread.GetStatus(n, s), Ready);
    EXPECT_EQ(s.bannerFormat, 0x06);
    EXPECT_EQ(s.imageOffset, 0x200u);
    EXPECT_EQ(s.iconFormats, 0x0009);
    EXPECT_EQ(s.iconSpeeds, 0x00FF);
    EXPECT_EQ(s.commentOffset, 0x10u);
    EXPECT_EQ(s.length, 2u * 8192);
    EXPECT_EQ(s.modTime, 0x2A2B2C2Du);
    // 16-bit banner: 6144 bytes, no palette; icon 0 indexed, icon 1 16-bit.
    EXPECT_EQ(s.bannerPaletteOffset, 0x200u + 6144);
    EXPECT_EQ(s.iconOffsets[0], 0x200u + 6144);
    EXPECT_EQ(s.iconOffsets[1], 0x200u + 6144 + 1024);
    // Icon 2 is absent, so its offset is the end of icon 1, the same place as the icon palette.
    EXPECT_EQ(s.iconOffsets[2], 0x200u + 6144 + 1024 + 2048);
    EXPECT_EQ(s.iconPaletteOffset, 0x200u + 6144 + 1024 + 2048);
    EXPECT_EQ(s.dataOffset, 0x200u + 6144 + 1024 + 2048 + 512);
}

TEST_F(RawCardWriteTest, PermissionBitsReachTheDiskWithTheNextChange)
{
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "save", {5}); // permissions 0x04
    const fs::path path = Write(image);
    {
        CardRawFile card;
        Reopen(card, path);
        CardFileHandle h;
        ASSERT_EQ(card.OpenFile("save", h), Ready);
        // The entry holds 0x04, yet all three calls return true: FileBit04 is true when its bit is
        // set, while FileBit08 and FileBit10 are true when theirs are clear.
        EXPECT_TRUE(card.FileBit04(h));
        EXPECT_TRUE(card.FileBit08(h));
        EXPECT_TRUE(card.FileBit10(h));
        // Clears 0x04, sets 0x08 because that flag is inverted, and leaves 0x10 clear, so the
        // permissions go from 0x04 to 0x08.
        card.SetFileBit04(h, false);
        card.SetFileBit08(h, false);
        card.SetFileBit10(h, true);
        EXPECT_EQ(card.EntryForHandle(h)->permissions, 0x08);
        // Changing the bits does not mark the card dirty. On their own they would not be written;
        // the rename below takes them to disk.
        EXPECT_FALSE(card.IsDirty());
        card.SetFileBit04(CardFileHandle{}, true); // null handle: nothing
        EXPECT_FALSE(card.FileBit10(CardFileHandle{}));
        EXPECT_EQ(card.RenameFile("save", "renamed"), Ready);
    }
    // The rename was not committed by hand; the first card wrote it on destruction.
    CardRawFile card;
    Reopen(card, path);
    CardFileHandle h;
    ASSERT_EQ(card.OpenFile("renamed", h), Ready);
    EXPECT_EQ(card.EntryForHandle(h)->permissions, 0x08);
    EXPECT_FALSE(card.FileBit04(h));
    EXPECT_FALSE(card.FileBit08(h));
    EXPECT_TRUE(card.FileBit10(h));
}

TEST_F(RawCardWriteTest, FormatMakesANewCardAtAWidePath)
{
    // Non-ASCII names must reach the disk as they are.
    const fs::path path = dir_.path() / fs::path(u8"k\u00e4rtchen \u2603") / fs::path(u8"card \u00e9.raw");
    fs::create_directories(path.parent_path());
    {
        CardRawFile card;
        // Opening fails because there is no image yet, but the card keeps the path, and Format
        // uses it to create the file.
        EXPECT_FALSE(card.OpenCard(path));
        // A size of 5 Mbit is refused before anything is written, so not even an empty file
        // appears.
        EXPECT_EQ(card.Format(0, 5, 0), BadArgument);
        EXPECT_FALSE(fs::exists(path));
        ASSERT_EQ(card.Format(1, 128, 7), Ready);
        EXPECT_EQ(card.GetResult(), Ready);
    }
    // 128 Mbit are 16 MiB, or 2048 blocks of 8192 bytes.
    EXPECT_EQ(fs::file_size(path), 0x1000000u);
    CardRawFile card;
    Reopen(card, path);
    EXPECT_EQ(card.Header().sizeMbit, 128);
    EXPECT_EQ(card.Header().counterBias, 0xFFFFFF40u);
    EXPECT_EQ(card.Header().encoding, 7);
    // The serial is derived from the first Format argument and the format time. The time is stored
    // in the header, so the test can compute the same serial again.
    EXPECT_EQ(card.Header().serial, MakeCardSerial(1, card.Header().formatTime));
    EXPECT_EQ(card.CurrentDirectoryCopy(), 1);
    int32_t freeBytes = 0;
    int32_t freeEntries = 0;
    EXPECT_EQ(card.GetFreeBlocks(freeBytes, freeEntries), 127);
    EXPECT_EQ(freeBytes, 2043 * 8192);
    uint16_t encoding = 0;
    EXPECT_EQ(card.GetEncoding(encoding), 7);
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    // Data blocks start after the five system blocks, at 5 * 0x2000 = 0xA000, and are filled with
    // 0xFF.
    EXPECT_TRUE(std::all_of(bytes.begin() + 0xA000, bytes.end(), [](uint8_t b) { return b == 0xFF; }));
    // The header uses the first 512 bytes of its block; the rest up to 0x2000 is padding.
    EXPECT_TRUE(
        std::all_of(bytes.begin() + 512, bytes.begin() + 0x2000, [](uint8_t b) { return b == 0xFF; }));

    const CardProbeResult probe = card.Probe(path);
    EXPECT_EQ(probe.result, Ready);
    EXPECT_EQ(probe.sizeMbit, 128);
    EXPECT_EQ(probe.sectorSize, 8192);
    // A path with nothing there counts as no card, while a folder in its place exists but cannot
    // be read as one, hence the different results.
    EXPECT_EQ(card.Probe(dir_ / "missing.raw").result, NoCard);
    EXPECT_EQ(card.Probe(dir_.path()).result, IoError);

    // Without an image path there is nothing to format.
    CardRawFile unnamed;
    EXPECT_EQ(unnamed.Format(0, 128, 0), NoCard);
}

// A GCI of the file `name` exported from `image`.
std::vector<uint8_t> GciOf(const fs::path& image, const char* name, const char* game = "GM8E")
{
    const std::string utf8 = FilePathToUtf8(image);
    // The first call, with a null buffer, returns the size the vector is built with; the second
    // fills it and must return the same size.
    std::vector<uint8_t> gci(ExportRawCardFile(utf8.c_str(), game, "01", name, nullptr, 0));
    EXPECT_EQ(ExportRawCardFile(utf8.c_str(), game, "01", name, gci.data(), gci.size()), gci.size());
    return gci;
}

TEST_F(RawCardWriteTest, ImportedGciExportsAsItCame)
{
    CardImageBuilder source;
    // A scattered chain makes the export gather the blocks in chain order. The import stores them
    // at other places, so equal bytes prove the order was kept both times.
    source.AddFile("GM8E", "01", "MetroidPrime A", {9, 5, 30});
    const fs::path sourcePath = Write(source, "source.raw");
    const std::vector<uint8_t> gci = GciOf(sourcePath, "MetroidPrime A");
    ASSERT_EQ(gci.size(), 64u + 3 * 8192);

    // A missing image is formatted first.
    const fs::path target = dir_ / "new" / "target.raw";
    // The folder is created here; only the image itself is left missing.
    fs::create_directories(target.parent_path());
    const std::string utf8 = FilePathToUtf8(target);
    ASSERT_TRUE(ImportGciIntoRawCard(utf8.c_str(), gci.data(), gci.size(), false));
    EXPECT_EQ(fs::file_size(target), 0x1000000u);
    // The same name again: refused without replace.
    EXPECT_FALSE(ImportGciIntoRawCard(utf8.c_str(), gci.data(), gci.size(), false));
    EXPECT_TRUE(ImportGciIntoRawCard(utf8.c_str(), gci.data(), gci.size(), true));

    const std::vector<uint8_t> back = GciOf(target, "MetroidPrime A");
    ASSERT_EQ(back.size(), gci.size());
    // Everything but the first-block field comes back.
    EXPECT_TRUE(std::equal(gci.begin() + 0x38, gci.end(), back.begin() + 0x38));
    EXPECT_TRUE(std::equal(gci.begin(), gci.begin() + 0x36, back.begin()));
    EXPECT_EQ(ReadBe16(back.data() + 0x36), 8); // blocks 5-7 held the replaced copy
    CardRawFile card;
    Reopen(card, target);
    // 2043 - 3: the replaced copy's blocks were freed, or only 2037 would be left.
    EXPECT_EQ(card.BlockMap(card.CurrentMapCopy()).FreeBlocks(), 2040);
    EXPECT_FALSE(ImportGciIntoRawCard(nullptr, gci.data(), gci.size(), false));
}

TEST_F(RawCardWriteTest, BadGcisAreRefusedAndChangeNothing)
{
    CardImageBuilder source;
    source.AddFile("GM8E", "01", "save", {5, 6});
    const std::vector<uint8_t> good = GciOf(Write(source, "source.raw"), "save");
    const struct
    {
        const char* what;
        // Changes a good GCI in one way, so a refusal can be put down to that fault. The entry has
        // the game code at 0, the maker code at 4, the name at 8 and the block count at 0x38.
        std::function<void(std::vector<uint8_t>&)> breakIt;
    } cases[] = {
        {"shorter than an entry", [](std::vector<uint8_t>& g) { g.resize(63); }},
        {"no data", [](std::vector<uint8_t>& g) { g.resize(64); }},
        {"data not whole blocks", [](std::vector<uint8_t>& g) { g.pop_back(); }},
        {"count disagrees", [](std::vector<uint8_t>& g) { WriteBe16(g.data() + 0x38, 3); }},
        {"count disagrees, data short", [](std::vector<uint8_t>& g) { g.resize(64 + 8192); }},
        {"NUL in the game code", [](std::vector<uint8_t>& g) { g[2] = 0; }},
        {"NUL in the maker code", [](std::vector<uint8_t>& g) { g[5] = 0; }},
        {"empty name", [](std::vector<uint8_t>& g) { g[8] = 0; }},
        {"a free entry", [](std::vector<uint8_t>& g) { g[0] = 0xFF; }},
        {"larger than the card",
         [](std::vector<uint8_t>& g) {
             // The data and the count agree on 60 blocks, so the GCI is sound in itself; a 4-Mbit
             // card has only 59 data blocks.
             g.resize(64 + 60 * 8192ull);
             WriteBe16(g.data() + 0x38, 60);
         }},
    };
    for (const auto& c : cases) {
        CardImageBuilder image;
        image.AddFile("GM8E", "01", "other", {5});
        const fs::path path = Write(image);
        std::vector<uint8_t> gci = good;
        c.breakIt(gci);
        EXPECT_FALSE(ImportGciIntoRawCard(FilePathToUtf8(path).c_str(), gci.data(), gci.size(), true))
            << c.what;
        // A refusal must come before any rewrite, so the whole image is compared, not just the
        // file list.
        EXPECT_EQ(ReadFileBytes(path), image.Bytes()) << c.what;
    }
}

TEST_F(RawCardWriteTest, ReplaceCountsTheBlocksOfTheFileItReplaces)
{
    // 4 Mbit, 59 data blocks: a 10-block file and 44 more used leave 5 free.
    CardImageBuilder image;
    // Blocks 5 to 14 for "save" and 15 to 58 for "filler", which leaves 59 to 63 free.
    std::vector<uint16_t> ten(10);
    std::iota(ten.begin(), ten.end(), uint16_t(5));
    std::vector<uint16_t> rest(44);
    std::iota(rest.begin(), rest.end(), uint16_t(15));
    image.AddFile("GM8E", "01", "save", ten);
    image.AddFile("GM8E", "01", "filler", rest);
    const fs::path path = Write(image);
    const std::string utf8 = FilePathToUtf8(path);

    auto gciOf = [](uint16_t blocks) {
        // Filled with one value throughout; ToBytes then overwrites the first 64 bytes with the
        // entry, so the data stays 0x5A.
        std::vector<uint8_t> gci(64 + blocks * 8192ull, 0x5A);
        CardDirEntry e = DirEntryFromName("save");
        std::memcpy(e.gameCode.data(), "GM8E", 4);
        std::memcpy(e.makerCode.data(), "01", 2);
        e.blockCount = blocks;
        e.ToBytes(gci.data());
        return gci;
    };
    const std::vector<uint8_t> sixteen = gciOf(16);
    // 5 free blocks and 10 from the old file make 15, so 16 are one too many. The old file must
    // still be there afterwards, which the comparison of the image shows.
    EXPECT_FALSE(ImportGciIntoRawCard(utf8.c_str(), sixteen.data(), sixteen.size(), true));
    EXPECT_EQ(ReadFileBytes(path), image.Bytes());
    const std::vector<uint8_t> fifteen = gciOf(15);
    // 15 blocks fit only if the old file's 10 are counted as free. A check against the 5 free
    // blocks alone would refuse this.
    ASSERT_TRUE(ImportGciIntoRawCard(utf8.c_str(), fifteen.data(), fifteen.size(), true));
    CardRawFile card;
    Reopen(card, path);
    EXPECT_EQ(card.BlockMap(card.CurrentMapCopy()).FreeBlocks(), 0);
    EXPECT_EQ(ReadAll(card, "save"), std::vector<uint8_t>(15 * 8192, 0x5A));
}

// Each write starts by clearing what killed writes of the same image left.
TEST_F(RawCardWriteTest, StaleTemporaryFilesAreClearedByTheNextWrite)
{
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "save", {5});
    const fs::path path = Write(image);
    // Leftover names are the image's name, ".tmp-" and a decimal number. The second one is the
    // largest 64-bit value, so a narrower parse would miss it.
    const std::vector<std::string> stale = {"card.raw.tmp-1", "card.raw.tmp-18446744073709551615"};
    // Near misses that must survive: no digits, a letter after the digits, another image's
    // temporary file, another suffix, and a name that merely ends like a match.
    const std::vector<std::string> kept = {"card.raw.tmp-", "card.raw.tmp-12a", "other.raw.tmp-5",
                                           "card.raw.bak", "xcard.raw.tmp-7"};
    for (const auto& name : stale)
        WriteBytesTo(dir_ / name, std::vector<uint8_t>(100, 1));
    for (const auto& name : kept)
        WriteBytesTo(dir_ / name, std::vector<uint8_t>(100, 2));
    fs::create_directory(dir_ / "card.raw.tmp-9"); // not a file: left alone

    // A writer still open in this process is not stale.
    AtomicFileWriter open = AtomicFileWriter::Begin(path, AtomicFileWriter::Mode::CopyExisting);
    ASSERT_TRUE(open.IsOpen());
    const fs::path liveTemp = FileUtf8ToPath(open.TempPath());

    CardRawFile card;
    Reopen(card, path);
    // Gives the Commit below something to write, since the clearing is part of a write.
    ASSERT_EQ(card.RenameFile("save", "renamed"), Ready);
    ASSERT_EQ(card.Commit(), Ready);
    for (const auto& name : stale)
        EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir_ / "card.raw.tmp-9"));
    EXPECT_TRUE(fs::exists(liveTemp));
    EXPECT_TRUE(open.Commit());
    // The writer's own Commit still works after the other write, and its temporary file is gone
    // because it took the image's place.
    EXPECT_FALSE(fs::exists(liveTemp));
}

// The rename goes through the durable replace, which syncs the folder too.
TEST_F(RawCardWriteTest, CommitReplacesDurably)
{
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "save", {5});
    const fs::path path = Write(image);
    CardRawFile card;
    Reopen(card, path);
    ASSERT_EQ(card.RenameFile("save", "renamed"), Ready);
    // Stays in force to the end of the test, so both the card's commit and the bare writer's meet
    // the failing replace.
    const testing::ReplaceFails failing;
    EXPECT_EQ(card.Commit(), IoError);
    // The same failure without a card in between, to see the error text the writer itself leaves
    // behind.
    AtomicFileWriter writer = AtomicFileWriter::Begin(path, AtomicFileWriter::Mode::Empty);
    ASSERT_TRUE(writer.IsOpen());
    EXPECT_FALSE(writer.Commit());
    // Copied into a string right after the failure, because later SDL calls may change the text
    // behind the pointer.
    const std::string error = SDL_GetError();
    EXPECT_EQ(error, "replace failed");
    EXPECT_EQ(ReadFileBytes(path), image.Bytes());
    // No temporary file is left behind.
    int files = 0;
    // The writer is still alive at this point, so its temporary file was removed by the failed
    // Commit and not by the destructor. Only the image remains.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

} // namespace
} // namespace virezu::card
