/*
 * Runs whole imports into a temporary card folder and compares the counts, the notes and often a
 * snapshot of every file on the card. A source may be a .gci, a raw card image, a Wii save or a
 * folder. Saves in the current game's layout are installed as they are; others go through
 * conversion or are refused with a note. Raw images pass through a scratch folder that must be
 * left as it was found. The current game id decides which saves count as own, so tests set it
 * before importing and the fixture restores it.
 */
#include "transfer/card_install.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/import_save.h"

#include "card/tests/card_image_builder.h"
#include "saves/save_parser.h"
#include "saves/tests/save_builders.h"
#include "transfer/tests/card_folder_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace HalvaneLauncher {
namespace {

using namespace test;
using virezu::card::testing::CardImageBuilder;

// A PAL save of the earlier port (a single-copy file that the codec parses),
// with its slot's stamp and the card file's own time at 0x28.
Bytes EarlierPortSave(uint32_t slotStamp, uint32_t fileTime)
{
    Bytes b = SingleCopyFile({slotStamp, 0, 0}, "GM8P", "MetroidPrime A");
    // The import accepts only maker "01" and a block count that fits the file size, so both are
    // written into the header here. The time at 0x28 is kept separate from the slot stamp so that
    // tests can make the two disagree.
    std::memcpy(b.data() + 4, "01", 2);
    virezu::card::WriteBe16(b.data() + 0x38, 1);
    virezu::card::WriteBe32(b.data() + 0x28, fileTime);
    return b;
}

class ImportSave : public ::testing::Test
{
protected:
    void TearDown() override { SetGameId("GM8E"); }

    // Starts from bytes already in memory, so no source file is needed; name only labels the
    // source in the notes.
    ImportResult Import(const Bytes& bytes, const std::string& name = "card.raw")
    {
        return ImportSaveBytes(bytes, name, card.path(), scratch.path());
    }

    // What the card store sees of a raw image: the files as the builder lays them out.
    static Bytes Raw(const std::function<void(CardImageBuilder&)>& fill)
    {
        CardImageBuilder image;
        fill(image);
        return image.Bytes();
    }

    // Used after an import to show that the working copy of a raw image was removed, on success
    // and on refusal alike.
    bool ScratchIsEmpty() const { return fs::is_empty(scratch.path()); }

    CardFolder card;
    testing::TempDir scratch;
};

TEST_F(ImportSave, RefusedSourcesLeaveTheCardAsItWas)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::string note;
    };
    // The header is that of an own PAL save, but the content is no layout the codec recognises. It
    // must be refused like a foreign save rather than copied unchecked.
    Bytes kindNone = Gci("GM8P", "MetroidPrime", 1, 1);
    // The sizes pick the message. 0x80000 bytes are 64 whole blocks, so the zeros are tried as a
    // card image and found unreadable; one byte more can no longer be an image, so the .gci header
    // error is given as well.
    const Case cases[] = {
        {"40 bytes", Bytes(40, 1),
         "src: not a .gci file (too short), and not a raw memory card image either"},
        {"another game", Gci("GALE", "save"), "src is a save of another game (GALE)"},
        {"another maker", Gci("GM8E", "MetroidPrime A", 1, 1, "8P"), "src is a save of another game (GM8E)"},
        {"a PAL file the codec does not know", kindNone, "src is a save of another game (GM8P)"},
        {"no card image", Bytes(0x80000, 0), "src is neither a .gci file nor a readable memory card image"},
        {"not a whole number of blocks", Bytes(0x80000 + 1, 0),
         "src: not a .gci file (bad header), and not a raw memory card image either"},
        {"a card without the game", Raw([](CardImageBuilder& i) { i.AddFile("GALE", "01", "x", {5}); }),
         "src holds no Metroid Prime save"},
    };
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(9));
    // The snapshot covers names and contents, so a file that was added, moved aside or rewritten
    // by a refused import would show up in the comparison.
    const Snapshot before = card.Files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImportResult r = Import(c.bytes, "src");
        EXPECT_EQ(r.imported, 0);
        EXPECT_EQ(r.notes, std::vector<std::string>{c.note});
        EXPECT_EQ(card.Files(), before);
        EXPECT_TRUE(ScratchIsEmpty());
    }
}

TEST_F(ImportSave, ARawImageInstallsTheSavesOfTheCurrentLayoutOnly)
{
    // The numbers in braces are the card blocks each file occupies. The image mixes two own USA
    // saves, one PAL save and one file of another maker, so one image can serve both game ids
    // below.
    const Bytes raw = Raw([](CardImageBuilder& i) {
        i.AddFile("GM8E", "01", "MetroidPrime A", {5});
        i.AddFile("GM8P", "01", "MetroidPrime", {6, 7, 8});
        i.AddFile("GM8E", "01", "MetroidPrime B", {9});
        i.AddFile("GM8E", "02", "other maker", {10});
    });
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(9)).With("01-GM8P-MetroidPrime.gci", PalSave(8));

    ImportResult r = Import(raw);
    // A replaces the save already there and B is new, which makes two transferred and one kept.
    // The PAL file and the other maker's file are passed over without a note, so nothing counts as
    // skipped.
    EXPECT_EQ(r.Summary("Transferred"), "Transferred 2 save files; 1 earlier file kept in _replaced.");
    EXPECT_TRUE(fs::exists(card / "01-GM8E-MetroidPrime B.gci"));
    EXPECT_EQ(FileBytes(card / "01-GM8P-MetroidPrime.gci"), PalSave(8));
    EXPECT_TRUE(ScratchIsEmpty());

    // The same image under the PAL id now gives only the three-block file, 64 + 3 * 8192 = 24640
    // bytes.
    SetGameId("GM8P");
    r = Import(raw);
    EXPECT_EQ(r.Summary("Transferred"), "Transferred 1 save file; 1 earlier file kept in _replaced.");
    EXPECT_EQ(FileBytes(card / "01-GM8P-MetroidPrime.gci").size(), 64u + 3 * 8192);
    // The size alone would not prove a replacement, because the PAL save that was there has three
    // blocks too.
    EXPECT_NE(FileBytes(card / "01-GM8P-MetroidPrime.gci"), PalSave(8));
    EXPECT_TRUE(ScratchIsEmpty());
}

TEST_F(ImportSave, SavesOfAnotherLayoutAreRefusedWithTheConversionError)
{
    card.With("01-GM8P-MetroidPrime.gci", PalSave(8));
    const Snapshot before = card.Files();
    SetGameId("GM8P");
    const Bytes usa = SingleCopyFile({5, 0, 0});
    // Without maker "01" the file would be refused as another game's save and never reach the
    // conversion whose error is tested here.
    Bytes usaGci = usa;
    std::memcpy(usaGci.data() + 4, "01", 2);
    virezu::card::WriteBe16(usaGci.data() + 0x38, 1);
    const Bytes raw = Raw([](CardImageBuilder& i) {
        i.AddFile("GM8E", "01", "MetroidPrime A", {5});
        i.AddFile("GM8E", "01", "MetroidPrime B", {6});
    });
    struct Case
    {
        const char* name;
        Bytes bytes;
        // One note is expected for each save, not for each source: the image holds two USA saves
        // and so gives two.
        size_t notes;
    };
    for (const Case& c :
         {Case{"usa.gci", usaGci, 1}, Case{"card.raw", raw, 2}, Case{"save.bin", SaveBin({7, 0, 0}), 1}}) {
        SCOPED_TRACE(c.name);
        const ImportResult r = Import(c.bytes, c.name);
        EXPECT_EQ(r.imported, 0);
        ASSERT_EQ(r.notes.size(), c.notes);
        // rfind with position 0 looks for a match only at the start, so this tests the prefix and
        // leaves the rest of the reason open.
        for (const std::string& note : r.notes)
            EXPECT_EQ(note.rfind(std::string(c.name) + ": cannot convert a ", 0), 0u) << note;
        EXPECT_EQ(card.Files(), before);
    }
    // A Wii export always goes through conversion too; here it cannot even be read.
    const Bytes wii = DataBin({DataBinFile{"save.bin", SaveBin({7, 0, 0})}});
    // Makes sure the bytes are recognised as a Wii export. Otherwise the refusal below could come
    // from failed detection instead of failed reading.
    ASSERT_EQ(DetectSaveKind(wii.data(), wii.size()), SaveKind::WiiDataBin);
    const ImportResult r = Import(wii, "data.bin");
    EXPECT_EQ(r.imported, 0);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].rfind("data.bin: ", 0), 0u) << r.notes[0];
    EXPECT_EQ(card.Files(), before);
}

TEST_F(ImportSave, TheNewestConversionWins)
{
    SetGameId("GM8P");
    // Times are 100, 300, 300, 300 and slot stamps 50, 10, 90, 20. a.gci drops out on its time
    // although its slot is newer than those of b and d; among the three left, c.gci wins with 90.
    CardFolder old;
    // The card file's time decides; equal times fall to the newest slot.
    old.With("a.gci", EarlierPortSave(50, 100))
        .With("b.gci", EarlierPortSave(10, 300))
        .With("c.gci", EarlierPortSave(90, 300))
        .With("d.gci", EarlierPortSave(20, 300));
    Bytes expected;
    {
        ConvertedSave converted;
        std::string error;
        // Converts the expected winner on its own, to have bytes to compare with. The source stamp
        // must come from the card file's time and the slot stamp from the save inside.
        ASSERT_TRUE(
            ConvertSaveForCard(EarlierPortSave(90, 300), {}, converted, error, SaveKind::Pal, nullptr))
            << error;
        expected = converted.bytes;
        EXPECT_EQ(converted.sourceStamp, 300u);
        EXPECT_EQ(converted.slotStamp, 90u);
        EXPECT_EQ(converted.description, "converted from PAL (earlier port save)");
    }
    const ImportResult r = ImportFromFolder(old.path(), card.path());
    // The older ones stay where they are, each named.
    std::string expectedSummary =
        "Transferred 1 save file; 3 skipped; converted from PAL (earlier port save).";
    for (const char* older : {"a.gci", "b.gci", "d.gci"})
        expectedSummary += "\n" + PathToUtf8Text(old / older) +
                           " was not installed: only the newest converted save, " +
                           PathToUtf8Text(old / "c.gci") + ", goes on the card";
    EXPECT_EQ(r.Summary("Transferred"), expectedSummary);
    const auto installed = ListGciOfGame(card.path(), "GM8P");
    ASSERT_EQ(installed.size(), 1u);
    Bytes got = FileBytes(installed[0]);
    // The comment carries the time of writing; everything before it must match.
    ASSERT_EQ(got.size(), expected.size());
    // 0x28 is where the header's time begins, so this compares game code, maker and file name.
    // Size and detected kind are checked separately.
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 0x28, expected.begin()));
    EXPECT_EQ(DetectSaveKind(got.data(), got.size()), SaveKind::Pal);
}

TEST_F(ImportSave, AFailedExportInstallsNothingFromTheImage)
{
    const Bytes raw = Raw([](CardImageBuilder& i) {
        i.AddFile("GM8E", "01", "MetroidPrime A", {5});
        i.AddFile("GM8E", "01", "MetroidPrime B", {6, 7, 8});
        // B occupies blocks 6, 7 and 8, and 0xFFFF marks the end of a chain. Its chain now stops
        // after two blocks while the directory still says three, so it cannot be extracted.
        i.SetLink(7, 0xFFFF);
    });
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(9));
    const Snapshot before = card.Files();
    const ImportResult r = Import(raw, "old.raw");
    EXPECT_EQ(r.notes, std::vector<std::string>{"cannot extract MetroidPrime B from old.raw"});
    // A is intact and could have been installed, but one failed extraction stops the whole image,
    // so the card never ends up with half of a source.
    EXPECT_EQ(r.imported, 0);
    EXPECT_EQ(card.Files(), before);
    EXPECT_TRUE(ScratchIsEmpty());
}

#ifndef _WIN32
TEST_F(ImportSave, TheScratchCopyIsPrivateAndNeverFollowsALink)
{
    // Another user's link under the old fixed name must not be written through.
    PutFile(scratch / "victim", {42});
    fs::create_symlink(scratch / "victim", scratch / "gci-import.raw");
    // A folder that is already in scratch must be neither used nor removed by the import.
    fs::create_directories(scratch / "import-AAAAAA");
    const Bytes raw = Raw([](CardImageBuilder& i) { i.AddFile("GM8E", "01", "MetroidPrime A", {5}); });
    const ImportResult r = Import(raw);
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(FileBytes(scratch / "victim"), Bytes{42});
    EXPECT_TRUE(fs::is_symlink(scratch / "gci-import.raw"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(scratch.path()))
        ++entries;
    // The three entries are the ones made above: the victim file, the link and the existing
    // folder. The import's own working folder would have been a fourth.
    EXPECT_EQ(entries, 3u) << "the private folder was removed";

    // A scratch folder that cannot hold a folder: the note says so, the card is untouched.
    PutFile(scratch / "file", {1});
    // The scratch path is a regular file here, so no folder can be created under it, and the
    // system's own reason ends the note.
    const ImportResult refused = ImportSaveBytes(raw, "card.raw", card.path(), scratch / "file");
    EXPECT_EQ(refused.imported, 0);
    ASSERT_EQ(refused.notes.size(), 1u);
    EXPECT_EQ(refused.notes[0], "card.raw was not read: no working copy of it could be written in " +
                                    PathToUtf8Text(scratch / "file") + " (Not a directory)");
}
#endif

TEST_F(ImportSave, ImportSaveFileReadsWithinTheLimit)
{
    PutFile(scratch / "in" / "save.gci", UsaSave(3));
    ImportResult r = ImportSaveFile(scratch / "in" / "save.gci", card.path(), scratch / "work");
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(3));

    r = ImportSaveFile(scratch / "in" / "missing.raw", card.path(), scratch / "work");
    // A missing source becomes a note in the result like any other refusal, here with ": it is
    // gone" after the path.
    EXPECT_EQ(r.notes,
              std::vector<std::string>{"cannot open " + PathToUtf8Text(scratch / "in" / "missing.raw") +
                                       ": it is gone"});

    {
        std::ofstream(scratch / "in" / "huge.raw", std::ios::binary);
    }
    // One block over the limit. Resizing makes the file large without writing its content, and the
    // size check refuses it before any of it is read.
    fs::resize_file(scratch / "in" / "huge.raw", kMaxImportBytes + 0x2000);
    r = ImportSaveFile(scratch / "in" / "huge.raw", card.path(), scratch / "work");
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].rfind("cannot read " + PathToUtf8Text(scratch / "in" / "huge.raw") +
                                   ": it is larger than any memory card image",
                               0),
              0u);
    EXPECT_EQ(r.imported, 0);
}

TEST_F(ImportSave, ConversionPieces)
{
    ConversionResult result;
    result.sourceKind = SaveKind::Usa;
    EXPECT_EQ(DescribeConversionSource(result, {'G', 'M', '8', 'E'}), "converted from USA");
    // The source kind is still Usa, so it is the game code that turns the text into Trilogy and
    // picks the region from its last letter.
    EXPECT_EQ(DescribeConversionSource(result, {'R', '3', 'M', 'P'}), "converted from Trilogy (PAL)");
    EXPECT_EQ(DescribeConversionSource(result, {'R', '3', 'M', 'E'}), "converted from Trilogy (USA)");
    result.sourceKind = SaveKind::TrilogySaveBin;
    // A drop count above zero adds the report in brackets; with none, as above, the brackets are
    // left out.
    result.drops.relays = 2;
    EXPECT_EQ(DescribeConversionSource(result, {'R', '3', 'M'}),
              "converted from Wii (" + DropReportText(result.drops) + ")");

    ConvertedSave out;
    std::string error;
    // A Trilogy save.bin is written by changing an existing one. The second argument is empty
    // here, so there is nothing to write into and the conversion fails.
    EXPECT_FALSE(ConvertSaveForCard(SaveBin({1, 0, 0}), {}, out, error, SaveKind::TrilogySaveBin, nullptr));
    EXPECT_EQ(error, "no Trilogy save.bin to write into");

    // The banner comes from the first save of the current game.
    EXPECT_TRUE(CardBannerIcon(card.path()).empty());
    const Bytes withBanner = SingleCopyFile({1, 0, 0});
    Bytes gci = withBanner;
    std::memcpy(gci.data() + 4, "01", 2);
    virezu::card::WriteBe16(gci.data() + 0x38, 1);
    // a.gci sorts first but belongs to another game, and c.gci comes after b.gci, so the banner
    // must be b's: the 0x1400 bytes from 0x84, counted from the start of the file with its 64-byte
    // header.
    card.With("a.gci", Gci("GALE", "other", 0, 1)).With("b.gci", gci).With("c.gci", UsaSave(0, "C"));
    EXPECT_EQ(CardBannerIcon(card.path()), Bytes(gci.begin() + 0x84, gci.begin() + 0x1484));
}

} // namespace
} // namespace HalvaneLauncher
