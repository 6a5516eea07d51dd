/*
 * Checks how the current game id is held and how .gci files are recognised, named, listed and
 * read. The id is shared by the whole program: SetGameId changes it, and region, save kind and the
 * folder search all follow, so tests that set it use a fixture that puts it back. Files are judged
 * by their 64-byte header and exact size first, then filtered by game code and maker. The reading
 * tests at the end cover the size limit and what the output holds after a refusal.
 */
#include "transfer/game_id.h"
#include "transfer/gci_files.h"

#include "transfer/tests/card_folder_fixture.h"

#include "card/card_gci_folder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace HalvaneLauncher {
namespace {

using namespace test;

// Cuts a save down to its 64-byte header. The iterator arithmetic needs at least 64 bytes in b,
// which the saves passed here have.
Bytes Head(const Bytes& b)
{
    return Bytes(b.begin(), b.begin() + 64);
}

class GameIdTest : public ::testing::Test
{
protected:
    // The id outlives the test that set it, so without this reset a later test in the same run
    // would start with another region.
    void TearDown() override { SetGameId("GM8E"); }
};

TEST_F(GameIdTest, OnlyTextsOfFourOrMoreCharactersChangeIt)
{
    SetGameId("GM8P");
    // The cast is needed because every element of the braced list must deduce to one type, and a
    // bare nullptr is not a const char*. Each ignored text must leave the PAL id from the line
    // above in place.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "GM8"}) {
        SetGameId(ignored);
        EXPECT_STREQ(GameId(), "GM8P");
    }
    // A longer id is cut to its first four characters: "GM8E01" becomes "GM8E".
    SetGameId("GM8E01");
    EXPECT_STREQ(GameId(), "GM8E");
}

TEST_F(GameIdTest, RegionAndKindFollowTheId)
{
    struct Case
    {
        const char* id;
        const char* region;
        SaveKind kind;
        bool trilogy;
        // What the id and region come to when asked for a Trilogy card while c.id is current. A
        // current Trilogy id is used as it is; otherwise the answer falls back to R3ME and USA,
        // even when the current game is the PAL GM8P.
        const char* idForTrilogyCard;
        const char* regionForTrilogyCard;
    };
    for (const Case c : {Case{"GM8E", "USA", SaveKind::Usa, false, "R3ME", "USA"},
                         Case{"GM8P", "EUR", SaveKind::Pal, false, "R3ME", "USA"},
                         Case{"R3MP", "EUR", SaveKind::TrilogyCard, true, "R3MP", "EUR"},
                         Case{"R3ME", "USA", SaveKind::TrilogyCard, true, "R3ME", "USA"}}) {
        SCOPED_TRACE(c.id);
        SetGameId(c.id);
        EXPECT_STREQ(CurrentRegionName(), c.region);
        EXPECT_EQ(CurrentSaveKind(), c.kind);
        EXPECT_EQ(IsTrilogyGameId(), c.trilogy);
        EXPECT_STREQ(GameIdForKind(SaveKind::TrilogyCard), c.idForTrilogyCard);
        EXPECT_STREQ(RegionNameForKind(SaveKind::TrilogyCard), c.regionForTrilogyCard);
        // Unlike the Trilogy card, these kinds have a fixed answer, so they are repeated for all
        // four ids. The earlier port's PAL saves map to GM8E, not to GM8P.
        EXPECT_STREQ(GameIdForKind(SaveKind::Pal), "GM8P");
        EXPECT_STREQ(GameIdForKind(SaveKind::PalEarlierPort), "GM8E");
        EXPECT_STREQ(RegionNameForKind(SaveKind::Pal), "EUR");
    }
}

TEST(GciHeader, ChecksInOrder)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* error; // "" for success
    };
    // Each broken header starts from a good save and changes one thing, so only the check under
    // test can refuse it. The game code is bytes 0 to 3 and the file name is the 32 bytes from
    // offset 8.
    Bytes thirdByteNul = UsaSave();
    thirdByteNul[2] = 0;
    Bytes emptyName = UsaSave();
    std::memset(emptyName.data() + 8, 0, 32);
    Bytes longer = UsaSave();
    longer.push_back(0);
    // 2043 is the largest block count accepted: a 128-Mbit card has 2048 blocks of 8192 bytes and
    // the first five hold the card's own tables. 2044 is therefore refused for its count.
    const Case cases[] = {
        {"40 bytes", Bytes(40, 'G'), "not a .gci file (too short)"},
        {"game code with a NUL", thirdByteNul, "not a .gci file (bad header)"},
        {"maker of one byte", Gci("GM8E", "x", 1, 1, "0"), "not a .gci file (bad header)"},
        {"empty file name", emptyName, "not a .gci file (bad header)"},
        {"no blocks", Head(UsaSave()), "truncated"},
        {"2044 blocks", Gci("GM8E", "x", 0, 2044), "not a .gci file (bad block count)"},
        {"one byte too long", longer, "not a .gci file (size does not match its header)"},
        {"2043 blocks", Gci("GM8E", "x", 0, 2043), ""},
        {"a save", UsaSave(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GciInfo info;
        std::string error;
        // The parse must return true exactly when no error text is expected, and on success the
        // error string must still be empty.
        EXPECT_EQ(ParseGciHeader(c.bytes.data(), c.bytes.size(), info, error), *c.error == '\0');
        EXPECT_EQ(error, c.error);
    }
    Bytes zeroBlocks = UsaSave();
    // The block count is the big-endian 16-bit value at 0x38. With zero there the file size no
    // longer fits the header either, so the message shows that the count is checked before the
    // size.
    virezu::card::WriteBe16(zeroBlocks.data() + 0x38, 0);
    GciInfo info;
    std::string error;
    EXPECT_FALSE(ParseGciHeader(zeroBlocks.data(), zeroBlocks.size(), info, error));
    EXPECT_EQ(error, "not a .gci file (bad block count)");
    // The fields stay filled after a failed check.
    EXPECT_EQ(info.gameCode, "GM8E");
    EXPECT_EQ(info.maker, "01");
    EXPECT_EQ(info.fileName, "MetroidPrime A");
    // A null pointer is refused as too short even though the length given is 100. The error left
    // from the parse above is overwritten.
    EXPECT_FALSE(ParseGciHeader(nullptr, 100, info, error));
    EXPECT_EQ(error, "not a .gci file (too short)");
}

// The transfer and the folder card name one save alike: one valid UTF-8 name inside the folder.
TEST(GciHeader, FileNameStaysInsideItsFolderAndMatchesTheFolderCard)
{
    struct Case
    {
        std::string fileName;
        std::string expected;
    };
    // The name is maker, game code and file name joined by dashes. Each forbidden character or
    // invalid byte becomes one underscore, so the length in bytes is kept: the three surrogate
    // bytes give "___" and the two overlong ones "__". Dots may stay, because without a separator
    // ".." cannot leave the folder.
    const Case cases[] = {
        {"MetroidPrime A", "01-GM8E-MetroidPrime A.gci"},
        {"A:B\x07", "01-GM8E-A_B_.gci"},
        {"../..\\x/<y>|\"?*", "01-GM8E-.._.._x__y_____.gci"},
        {"caf\xC3\xA9", "01-GM8E-caf\xC3\xA9.gci"},      // valid UTF-8 passes
        {"a\xFF\xC3(b\xE2\x82", "01-GM8E-a__(b__.gci"},  // invalid bytes and a cut sequence
        {"\xED\xA0\x80z\xC0\xAF", "01-GM8E-___z__.gci"}, // a surrogate and an overlong '/'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        GciInfo info{"GM8E", "01", c.fileName, 1};
        const std::string name = GciFileName(info);
        EXPECT_EQ(name, c.expected);
        const fs::path path = Utf8TextToPath(name);
        // A path equal to its own filename has no folder part. The next check makes sure that
        // going to a path and back to text loses nothing.
        EXPECT_EQ(path.filename(), path);
        EXPECT_EQ(PathToUtf8Text(path), name);

        testing::TempDir dir;
        // Creates the same file through the folder card and lists what appeared on disk. If the
        // two naming rules drifted apart, a transferred save and the one the game writes would
        // become two files.
        virezu::card::CardGciFolder card;
        card.Init("GM8E", "01");
        ASSERT_TRUE(card.OpenCard(dir.path()));
        virezu::card::CardFileHandle handle;
        ASSERT_EQ(card.CreateFile(c.fileName.c_str(), 8192, handle), virezu::card::Ready);
        std::vector<std::string> written;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
            written.push_back(PathToUtf8Text(entry.path().filename()));
        EXPECT_EQ(written, std::vector<std::string>{name});
    }
}

TEST(GciFiles, HeaderFromFileMustMatchTheSizeOnDisk)
{
    testing::TempDir dir;
    PutFile(dir / "exact.gci", PalSave());
    Bytes longer = PalSave();
    longer.push_back(0);
    PutFile(dir / "longer.gci", longer);
    // This header is valid and announces three blocks that are not there, so reading the header
    // alone is not enough: the size on disk has to be compared as well.
    PutFile(dir / "header-only.gci", Head(PalSave()));
    GciInfo info;
    EXPECT_TRUE(ReadGciInfoFromFile(dir / "exact.gci", info));
    EXPECT_EQ(info.blocks, 3);
    EXPECT_FALSE(ReadGciInfoFromFile(dir / "longer.gci", info));
    EXPECT_FALSE(ReadGciInfoFromFile(dir / "header-only.gci", info));
    EXPECT_FALSE(ReadGciInfoFromFile(dir / "missing.gci", info));
}

TEST(GciFiles, ListingKeepsOnlyTheGamesSoundFiles)
{
    // Only the first two files and pal.gci qualify. The others each fail one test: wrong maker,
    // wrong extension, a .tmp ending, a size one byte short, or being a folder.
    CardFolder card;
    card.With("b.GCI", UsaSave(1, "B"))
        .With("a.gci", UsaSave(2, "A"))
        .With("maker.gci", Gci("GM8E", "C", 1, 1, "02"))
        .With("pal.gci", PalSave())
        .With("save.bin", UsaSave(3, "D"))
        .With("a.gci.tmp", UsaSave(4, "E"));
    Bytes wrongSize = UsaSave(5, "F");
    wrongSize.pop_back();
    card.With("size.gci", wrongSize);
    fs::create_directories(card / "dir.gci");

    // The extension matches in either case, and the result is sorted by name, since b.GCI was
    // added first but comes second.
    EXPECT_EQ(ListGciOfGame(card.path(), "GM8E"), (std::vector<fs::path>{card / "a.gci", card / "b.GCI"}));
    EXPECT_EQ(ListGciOfGame(card.path(), "GM8P"), std::vector<fs::path>{card / "pal.gci"});
    EXPECT_TRUE(ListGciOfGame(card / "missing", "GM8E").empty());
    // A path that names a file instead of a folder gives an empty list, just as a missing folder
    // does.
    EXPECT_TRUE(ListGciOfGame(card / "a.gci", "GM8E").empty());
}

TEST_F(GameIdTest, FindTakesTheFirstGameCodeWithSaves)
{
    CardFolder card;
    card.With("usa.gci", UsaSave()).With("tri.gci", Gci("R3MP", "T", 1, 3));
    SetGameId("GM8P");
    // No GM8P save exists, so the search moves on to another game code and stops at the first one
    // with saves: tri.gci is not added to the result. ListOwnGameGci has no such fallback and
    // stays empty.
    EXPECT_EQ(FindGciInFolder(card.path()), std::vector<fs::path>{card / "usa.gci"});
    EXPECT_EQ(ListOwnGameGci(card.path()), std::vector<fs::path>{});
    EXPECT_TRUE(IsOwnGameSave({"GM8P", "01", "x", 1}));
    EXPECT_FALSE(IsOwnGameSave({"GM8P", "02", "x", 1}));
    EXPECT_FALSE(IsOwnGameSave({"GM8E", "01", "x", 1}));
    // The code must match in full; a three-character prefix of the current id does not count.
    EXPECT_FALSE(IsOwnGameSave({"GM8", "01", "x", 1}));
    SetGameId("R3MP");
    // The current game's code is tried first, so the same folder now gives the Trilogy file.
    EXPECT_EQ(FindGciInFolder(card.path()), std::vector<fs::path>{card / "tri.gci"});
    EXPECT_TRUE(FindGciInFolder(card / "missing").empty());
}

TEST(GciFiles, ReadFileBytesRefusesWhatItCannotOrMustNotRead)
{
    testing::TempDir dir;
    PutFile(dir / "save.gci", UsaSave(7));
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(ReadFileBytes(dir / "save.gci", bytes, error)) << error;
    EXPECT_EQ(bytes, UsaSave(7));

    // An empty file is a successful read. The buffer still holds the save read above, so this also
    // shows that old content is replaced.
    PutFile(dir / "empty", {});
    ASSERT_TRUE(ReadFileBytes(dir / "empty", bytes, error)) << error;
    EXPECT_TRUE(bytes.empty());

    EXPECT_FALSE(ReadFileBytes(dir / "missing.gci", bytes, error));
    EXPECT_EQ(error, "cannot open " + PathToUtf8Text(dir / "missing.gci"));
    EXPECT_FALSE(ReadFileBytes(dir.path(), bytes, error));
    EXPECT_EQ(error, "cannot open " + PathToUtf8Text(dir.path()) + ": it is a folder");

    // A full 128-Mbit image is the largest source; one byte more is refused
    // before it is read (the file is sparse, so it costs no disk).
    {
        // The temporary stream creates the file and closes it at the end of the statement, before
        // the resize below.
        std::ofstream(dir / "card.raw", std::ios::binary);
    }
    fs::resize_file(dir / "card.raw", kMaxImportBytes);
    ASSERT_TRUE(ReadFileBytes(dir / "card.raw", bytes, error)) << error;
    EXPECT_EQ(bytes.size(), kMaxImportBytes);
    fs::resize_file(dir / "card.raw", kMaxImportBytes + 1);
    // Marker bytes: a refused file must leave the caller's buffer untouched.
    bytes = {1, 2, 3};
    EXPECT_FALSE(ReadFileBytes(dir / "card.raw", bytes, error));
    EXPECT_EQ(error, "cannot read " + PathToUtf8Text(dir / "card.raw") +
                         ": it is larger than any memory card image (16777217 bytes)");
    EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
}

TEST(GciFiles, ReadStreamBytesWithoutAKnownSize)
{
    std::istringstream text("abc");
    EXPECT_EQ(ReadStreamBytes(text), (Bytes{'a', 'b', 'c'}));
    std::istringstream failed("abc");
    failed.setstate(std::ios::failbit);
    EXPECT_TRUE(ReadStreamBytes(failed).empty());
    std::istringstream big(std::string(100, 'x'));
    // With a limit of 10 the read stops at 11 bytes. The extra byte lets a caller tell a source
    // that is too long from one that just fits.
    EXPECT_EQ(ReadStreamBytes(big, 10).size(), 11u);
}

} // namespace
} // namespace HalvaneLauncher
