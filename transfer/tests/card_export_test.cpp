// A host exports the game's GCI-folder card and repairs it; the results are
// read back with the card store's read side.
#include "transfer/card_export.h"

#include "card/raw_card_export.h"
#include "card/tests/card_image_builder.h"
#include "saves/save_kind.h"
#include "saves/tests/save_builders.h"
#include "transfer/card_install.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/import_save.h"
#include "transfer/tests/card_folder_fixture.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mount.h>
#endif

namespace HalvaneLauncher {
namespace {

using namespace test;
using virezu::card::testing::CardImageBuilder;

// A PAL save of the earlier port under a USA-style name, with its slot's stamp
// and the card file's own time at 0x28.
Bytes EarlierPortSave(uint32_t slotStamp, uint32_t fileTime, const char* name = "MetroidPrime A")
{
    Bytes b = SingleCopyFile({slotStamp, 0, 0}, "GM8P", name);
    std::memcpy(b.data() + 4, "01", 2);
    virezu::card::WriteBe16(b.data() + 0x38, 1);
    virezu::card::WriteBe32(b.data() + 0x28, fileTime);
    return b;
}

// The game's files of a raw image by name, as the card store exports them.
std::map<std::string, Bytes> RawCardSaves(const fs::path& image, const char* game = "GM8E")
{
    std::map<std::string, Bytes> saves;
    const std::string path = image.string();
    std::vector<std::string> names;
    if (!virezu::card::ListRawCardFiles(path.c_str(), game, "01", CollectCardFileName, &names))
        return saves;
    for (const std::string& name : names) {
        Bytes buffer(kMaxImportBytes);
        const uint64_t n = virezu::card::ExportRawCardFile(path.c_str(), game, "01", name.c_str(),
                                                           buffer.data(), buffer.size());
        buffer.resize(size_t(n));
        saves[name] = buffer;
    }
    return saves;
}

// The card store places a written file itself, so only the entry's first
// block number (0x36) may differ from the GCI that went in.
void ExpectSameSave(const Bytes& got, const Bytes& want)
{
    ASSERT_EQ(got.size(), want.size());
    std::vector<size_t> differ;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && i != 0x36 && i != 0x37)
            differ.push_back(i);
    EXPECT_TRUE(differ.empty()) << ::testing::PrintToString(differ);
}

size_t DatedBackups(const fs::path& folder, const std::string& stem)
{
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        n += name.rfind(stem + "-", 0) == 0 && name.size() > 4 &&
             name.compare(name.size() - 4, 4, ".bak") == 0;
    }
    return n;
}

class CardExport : public ::testing::Test
{
protected:
    void TearDown() override { SetGameId("GM8E"); }

    CardFolder card;
    testing::TempDir other;
};

TEST_F(CardExport, ConvertCardSavesPicksTheNewestAndReportsTheFirstFailure)
{
    std::vector<uint8_t> bytes;
    std::string description;
    std::string error = "stale";
    EXPECT_FALSE(ConvertCardSaves(card.path(), SaveKind::Pal, bytes, description, error, nullptr));
    EXPECT_EQ(error, "the game's card holds no save");

    // USA saves cannot become PAL ones yet: the first file's error is told.
    card.With("01-GM8E-MetroidPrime A.gci", SingleCopyFile({5, 0, 0}))
        .With("01-GM8E-MetroidPrime B.gci", SingleCopyFile({6, 0, 0}, "GM8E", "MetroidPrime B"));
    for (auto& file : {"01-GM8E-MetroidPrime A.gci", "01-GM8E-MetroidPrime B.gci"}) {
        Bytes b = FileBytes(card / file);
        std::memcpy(b.data() + 4, "01", 2);
        virezu::card::WriteBe16(b.data() + 0x38, 1);
        PutFile(card / file, b);
    }
    EXPECT_FALSE(ConvertCardSaves(card.path(), SaveKind::Pal, bytes, description, error, nullptr));
    EXPECT_EQ(error.rfind("01-GM8E-MetroidPrime A.gci: cannot convert a ", 0), 0u) << error;

    // Same layout: the greater file time wins, then the greater slot stamp.
    SetGameId("GM8P");
    CardFolder pal;
    pal.With("a.gci", EarlierPortSave(90, 100, "MetroidPrime A"))
        .With("b.gci", EarlierPortSave(10, 300, "MetroidPrime B"))
        .With("c.gci", EarlierPortSave(50, 300, "MetroidPrime C"));
    ASSERT_TRUE(ConvertCardSaves(pal.path(), SaveKind::Pal, bytes, description, error, nullptr)) << error;
    // The source's own word in parentheses comes along.
    EXPECT_EQ(description, "converted to PAL (earlier port save)");
    EXPECT_TRUE(error.empty());
    ConvertedSave expected;
    ASSERT_TRUE(ConvertSaveForCard(EarlierPortSave(50, 300, "MetroidPrime C"), {}, expected, error,
                                   SaveKind::Pal, nullptr));
    ASSERT_EQ(bytes.size(), expected.bytes.size());
    // The comment carries the time of writing; everything before it matches.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 0x28, expected.bytes.begin()));
}

TEST_F(CardExport, ConvertCardSavesWritesIntoATrilogySave)
{
    SetGameId("R3ME");
    card.With("01-R3ME-MetroidPrime.gci", TwoCopyFile({{7, 0, 0}}, {{7, 0, 0}}, "R3ME"));
    Bytes file = FileBytes(card / "01-R3ME-MetroidPrime.gci");
    std::memcpy(file.data() + 4, "01", 2);
    virezu::card::WriteBe16(file.data() + 0x38, 3);
    PutFile(card / "01-R3ME-MetroidPrime.gci", file);
    const Bytes templ = SaveBin({3, 0, 0});
    std::vector<uint8_t> bytes;
    std::string description;
    std::string error;
    ASSERT_TRUE(ConvertCardSaves(card.path(), SaveKind::TrilogySaveBin, bytes, description, error, &templ))
        << error;
    EXPECT_EQ(description, "written into the Trilogy save as its Metroid Prime files (USA)");
    EXPECT_EQ(DetectSaveKind(bytes.data(), bytes.size()), SaveKind::TrilogySaveBin);
    EXPECT_NE(bytes, templ);
    // Without a save.bin to write into there is nothing to convert to.
    EXPECT_FALSE(ConvertCardSaves(card.path(), SaveKind::TrilogySaveBin, bytes, description, error, nullptr));
    EXPECT_EQ(error, "01-R3ME-MetroidPrime.gci: no Trilogy save.bin to write into");
}

TEST_F(CardExport, ExportToGciFolderInstallsTheSavesOrRefuses)
{
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(1))
        .With("01-GM8E-MetroidPrime B.gci", UsaSave(2, "MetroidPrime B"));
    // The card itself, however written, is refused and left alone.
    const Snapshot cardBefore = card.Files();
    for (const fs::path& same : {card.path(), card.path() / "", card.path() / ".." / "Card A"}) {
        SCOPED_TRACE(same.string());
        const ImportResult r = ExportToGciFolder(card.path(), same, SaveKind::Usa);
        EXPECT_EQ(r.notes, std::vector<std::string>{"that is the game's own card folder"});
        EXPECT_EQ(r.imported, 0);
        EXPECT_EQ(card.Files(), cardBefore);
    }

    const fs::path emulatorCard = other / "GC" / "USA" / "Card A";
    PutFile(emulatorCard / "01-GM8E-MetroidPrime A.gci", UsaSave(9));
    PutFile(emulatorCard / "01-GM8P-MetroidPrime.gci", PalSave(9));
    const ImportResult r = ExportToGciFolder(card.path(), emulatorCard, SaveKind::Usa);
    EXPECT_EQ(r.imported, 2);
    EXPECT_EQ(r.replaced, 1);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(FileBytes(emulatorCard / "01-GM8E-MetroidPrime A.gci"), UsaSave(1));
    EXPECT_EQ(FileBytes(emulatorCard / "01-GM8E-MetroidPrime B.gci"), UsaSave(2, "MetroidPrime B"));
    EXPECT_EQ(FileBytes(emulatorCard / "01-GM8P-MetroidPrime.gci"), PalSave(9));
    EXPECT_EQ(card.Files(), cardBefore);

    // Another layout needs a conversion that is refused: nothing changes.
    const Snapshot otherBefore = TakeSnapshot(emulatorCard);
    const ImportResult refused = ExportToGciFolder(card.path(), emulatorCard, SaveKind::Pal);
    EXPECT_EQ(refused.imported, 0);
    ASSERT_EQ(refused.notes.size(), 1u);
    EXPECT_EQ(refused.notes[0].rfind("01-GM8E-MetroidPrime A.gci: cannot convert a ", 0), 0u)
        << refused.notes[0];
    EXPECT_EQ(TakeSnapshot(emulatorCard), otherBefore);
}

TEST_F(CardExport, ExportToAMissingImageCreatesTheCard)
{
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(1))
        .With("01-GM8E-MetroidPrime B.gci", UsaSave(2, "MetroidPrime B"));
    const fs::path image = other / "MemoryCardA.USA.raw";
    const ImportResult r = ExportToRawCardImage(card.path(), image, SaveKind::Usa);
    EXPECT_EQ(r.imported, 2);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(r.detail, "");
    EXPECT_FALSE(fs::exists(other / "MemoryCardA.USA.raw.bak"));
    EXPECT_EQ(fs::file_size(image), 16u * 1024 * 1024);
    const auto saves = RawCardSaves(image);
    ASSERT_EQ(saves.size(), 2u);
    ExpectSameSave(saves.at("MetroidPrime A"), UsaSave(1));
    ExpectSameSave(saves.at("MetroidPrime B"), UsaSave(2, "MetroidPrime B"));

    fs::remove(card / "01-GM8E-MetroidPrime A.gci");
    fs::remove(card / "01-GM8E-MetroidPrime B.gci");
    const ImportResult empty = ExportToRawCardImage(card.path(), image, SaveKind::Usa);
    EXPECT_EQ(empty.notes, std::vector<std::string>{"the game's card holds no save"});
}

TEST_F(CardExport, ExportToAnImageBacksItUpAndReplacesTheGamesFiles)
{
    CardImageBuilder builder;
    builder.AddFile("GM8E", "01", "MetroidPrime A", {5});
    builder.AddFile("GM8E", "01", "MetroidPrime Old", {6});
    builder.AddFile("GALE", "01", "another game", {7});
    const fs::path image = other / "card.raw";
    builder.WriteTo(image);
    const Bytes before = FileBytes(image);
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(4));

    const ImportResult r = ExportToRawCardImage(card.path(), image, SaveKind::Usa);
    EXPECT_EQ(r.imported, 1);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(r.detail, "the previous card image is kept as card.raw.bak");
    EXPECT_EQ(FileBytes(other / "card.raw.bak"), before);
    const auto saves = RawCardSaves(image);
    ASSERT_EQ(saves.size(), 1u);
    ExpectSameSave(saves.at("MetroidPrime A"), UsaSave(4));
    EXPECT_EQ(RawCardSaves(image, "GALE").size(), 1u);
}

TEST_F(CardExport, EarlierBackupsMoveToDatedNamesAndTheNewestTenStay)
{
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(1));
    const fs::path image = other / "card.raw";
    ASSERT_EQ(ExportToRawCardImage(card.path(), image, SaveKind::Usa).imported, 1);
    std::vector<Bytes> states;
    for (int i = 0; i < 13; ++i) {
        card.With("01-GM8E-MetroidPrime A.gci", UsaSave(uint8_t(10 + i)));
        states.push_back(FileBytes(image));
        ASSERT_EQ(ExportToRawCardImage(card.path(), image, SaveKind::Usa).imported, 1);
    }
    // The newest backup keeps its plain name; ten dated ones stay beside it.
    EXPECT_EQ(FileBytes(other / "card.raw.bak"), states.back());
    EXPECT_EQ(DatedBackups(other.path(), "card.raw"), kKeptDatedBackups);
    std::vector<Bytes> dated;
    for (const auto& entry : fs::directory_iterator(other.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("card.raw-", 0) == 0)
            dated.push_back(FileBytes(entry.path()));
    }
    // The ten kept are the ten states before the newest backup, none older.
    for (size_t i = states.size() - 1 - kKeptDatedBackups; i < states.size() - 1; ++i)
        EXPECT_NE(std::find(dated.begin(), dated.end(), states[i]), dated.end()) << i;
    EXPECT_EQ(std::find(dated.begin(), dated.end(), states[0]), dated.end());
}

// Within one second, a backup retired after a prune must not take the counter the
// prune freed: it would sort as the oldest and be the next one removed.
TEST_F(CardExport, ABackupRetiredAfterAPruneInTheSameSecondIsKeptAsTheNewest)
{
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(1));
    const fs::path image = other / "card.raw";
    ASSERT_EQ(ExportToRawCardImage(card.path(), image, SaveKind::Usa).imported, 1);
    // A second export leaves the first image as the plain backup.
    ASSERT_EQ(ExportToRawCardImage(card.path(), image, SaveKind::Usa).imported, 1);
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (const auto& entry : fs::directory_iterator(other.path()))
            if (entry.path().filename().string().rfind("card.raw-", 0) == 0)
                fs::remove(entry.path());
        const std::string stamp = BackupTimestamp();
        // The state after a prune in this second: counters 1 to 10 kept, 0 removed.
        for (int n = 1; n <= int(kKeptDatedBackups); ++n)
            PutFile(other / ("card.raw-" + stamp + "-" + std::to_string(n) + ".bak"), {uint8_t(n)});
        const Bytes newest = FileBytes(other / "card.raw.bak");
        ASSERT_FALSE(newest.empty());
        card.With("01-GM8E-MetroidPrime A.gci", UsaSave(uint8_t(2 + attempt)));
        ASSERT_EQ(ExportToRawCardImage(card.path(), image, SaveKind::Usa).imported, 1);
        if (BackupTimestamp() != stamp)
            continue;
        EXPECT_EQ(DatedBackups(other.path(), "card.raw"), kKeptDatedBackups);
        // The retired backup takes the first numbered name, after every dated one.
        EXPECT_EQ(FileBytes(other / "card.raw-000001.bak"), newest);
        EXPECT_FALSE(fs::exists(other / ("card.raw-" + stamp + "-1.bak")));
        return;
    }
    GTEST_SKIP() << "the clock's second never held one export";
}

// Numbers at the end of their range, as a restored folder or another tool may
// leave them: the backups made after them are still counted and pruned.
TEST_F(CardExport, BackupNumbersAtTheirLargestStillKeepOnlyTheNewestTen)
{
    for (const std::string seed : {"card.raw-999999999999999.bak", "card.raw-999999999999999998.bak",
                                   "card.raw-999999999999999999.bak"}) {
        SCOPED_TRACE(seed);
        fs::remove_all(other.path());
        fs::create_directories(other.path());
        card.With("01-GM8E-MetroidPrime A.gci", UsaSave(1));
        const fs::path image = other / "card.raw";
        ASSERT_EQ(ExportToRawCardImage(card.path(), image, SaveKind::Usa).imported, 1);
        PutFile(other / seed, {0x5e});
        std::vector<Bytes> states;
        for (int i = 0; i < 13; ++i) {
            card.With("01-GM8E-MetroidPrime A.gci", UsaSave(uint8_t(10 + i)));
            states.push_back(FileBytes(image));
            ASSERT_EQ(ExportToRawCardImage(card.path(), image, SaveKind::Usa).imported, 1) << i;
        }
        std::vector<Bytes> dated;
        for (const auto& entry : fs::directory_iterator(other.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("card.raw-", 0) == 0 && name != seed)
                dated.push_back(FileBytes(entry.path()));
        }
        EXPECT_EQ(dated.size(), kKeptDatedBackups);
        for (size_t i = states.size() - 1 - kKeptDatedBackups; i < states.size() - 1; ++i)
            EXPECT_NE(std::find(dated.begin(), dated.end(), states[i]), dated.end()) << i;
    }
}

// A folder or a link that carries a backup's name near the end of the range is
// no backup: it is neither moved nor removed, and never leaves the next backup
// without a number.
TEST_F(CardExport, ABackupNameNearTheEndOfTheRangeThatIsNoFileNeverBlocksABackup)
{
    const std::string stray = "card.raw-999999999999999998.bak";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "folder");
        fs::remove_all(other.path());
        fs::create_directories(other.path());
        PutFile(other / "kept", {0x4b});
        if (link) {
            std::error_code ec;
            fs::create_symlink(other / "kept", other / stray, ec);
            if (ec)
                GTEST_SKIP() << "no links here: " << ec.message();
        } else {
            fs::create_directories(other / stray);
        }
        card.With("01-GM8E-MetroidPrime A.gci", UsaSave(1));
        const fs::path image = other / "card.raw";
        ASSERT_EQ(ExportToRawCardImage(card.path(), image, SaveKind::Usa).imported, 1);
        std::vector<Bytes> states;
        for (int i = 0; i < 3; ++i) {
            card.With("01-GM8E-MetroidPrime A.gci", UsaSave(uint8_t(10 + i)));
            states.push_back(FileBytes(image));
            const ImportResult r = ExportToRawCardImage(card.path(), image, SaveKind::Usa);
            ASSERT_EQ(r.imported, 1) << i << ": " << (r.notes.empty() ? "" : r.notes[0]);
        }
        EXPECT_EQ(FileBytes(other / "card.raw.bak"), states[2]);
        EXPECT_EQ(FileBytes(other / "card.raw-000001.bak"), states[0]);
        EXPECT_EQ(FileBytes(other / "card.raw-000002.bak"), states[1]);
        EXPECT_EQ(link, fs::is_symlink(other / stray));
        EXPECT_EQ(!link, fs::is_directory(fs::symlink_status(other / stray)));
        EXPECT_EQ(FileBytes(other / "kept"), Bytes{0x4b});
    }
}

// A host in the file's own folder names it bare ("f"): its backups are
// counted and pruned as those of "./f" are, however many there already are.
TEST_F(CardExport, BackupsOfAFileNamedWithoutItsFolderAreCountedAndPruned)
{
    const fs::path was = fs::current_path();
    for (const char* name : {"f", "./f"}) {
        SCOPED_TRACE(name);
        fs::remove_all(other.path());
        fs::create_directories(other.path());
        PutFile(other / "f", {1});
        PutFile(other / "f.bak", {2});
        for (int n = 1; n <= 1000; ++n) {
            char numbered[32];
            std::snprintf(numbered, sizeof numbered, "f-%06d.bak", n);
            PutFile(other / numbered, {3});
        }
        fs::current_path(other.path());
        fs::path backup;
        std::string error;
        const bool backedUp = BackUpFile(name, backup, error);
        fs::current_path(was);
        ASSERT_TRUE(backedUp) << error;
        EXPECT_EQ(FileBytes(other / "f.bak"), Bytes{1});
        EXPECT_EQ(FileBytes(other / "f-001001.bak"), Bytes{2});
        EXPECT_EQ(DatedBackups(other.path(), "f"), kKeptDatedBackups);
    }
}

TEST_F(CardExport, AFailedImageExportLeavesTheImageAsItWas)
{
    const fs::path image = other / "card.raw";
    // A save the 4-Mbit card has no room for, after the old file is deleted.
    card.With("01-GM8E-MetroidPrime A.gci", Gci("GM8E", "MetroidPrime A", 3, 60));
    CardImageBuilder builder;
    builder.AddFile("GM8E", "01", "MetroidPrime Old", {5});
    builder.WriteTo(image);
    const Bytes before = FileBytes(image);
    ImportResult r = ExportToRawCardImage(card.path(), image, SaveKind::Usa);
    EXPECT_EQ(r.imported, 0);
    const std::string path = PathToUtf8Text(image);
    EXPECT_EQ(r.notes, std::vector<std::string>{"cannot write MetroidPrime A into " + path +
                                                " (card full, or not a card image?); " + path +
                                                " was left as it was"});
    EXPECT_EQ(FileBytes(image), before);

    // A card the export created is removed again when the second save does not fit.
    CardFolder big;
    big.With("01-GM8E-MetroidPrime A.gci", Gci("GM8E", "MetroidPrime A", 1, 1100))
        .With("01-GM8E-MetroidPrime B.gci", Gci("GM8E", "MetroidPrime B", 2, 1100));
    const fs::path fresh = other / "fresh.raw";
    r = ExportToRawCardImage(big.path(), fresh, SaveKind::Usa);
    EXPECT_EQ(r.imported, 0);
    EXPECT_EQ(r.notes, std::vector<std::string>{"cannot write MetroidPrime B into " + PathToUtf8Text(fresh) +
                                                " (card full, or not a card image?); " + PathToUtf8Text(fresh) +
                                                " was not created"});
    EXPECT_FALSE(fs::exists(fresh));

    // A backup that cannot be made stops the export before anything is written.
    fs::remove(image);
    fs::create_directories(image / "sub");
    r = ExportToRawCardImage(card.path(), image, SaveKind::Usa);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].rfind("cannot back up " + path + ": ", 0), 0u) << r.notes[0];
    EXPECT_TRUE(fs::is_directory(image / "sub"));

    // Another layout is refused before the image is touched.
    fs::remove_all(image);
    builder.WriteTo(image);
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(1));
    r = ExportToRawCardImage(card.path(), image, SaveKind::Pal);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("cannot convert a "), std::string::npos) << r.notes[0];
    EXPECT_EQ(FileBytes(image), before);
    EXPECT_FALSE(fs::exists(other / "card.raw.bak"));
}

// Backups are ordered as they were made, whatever the clock said: names from
// a clock that ran ahead, and folders that look like backups, cost no state.
TEST_F(CardExport, BackupsKeepTheNewestStatesWhateverTheClockSaid)
{
    const fs::path image = other / "card.raw";
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(1));
    ASSERT_EQ(ExportToRawCardImage(card.path(), image, SaveKind::Usa).imported, 1);
    for (int n = 0; n < 10; ++n) {
        PutFile(other / ("card.raw-20990101-0000" + std::to_string(10 + n) + ".bak"), {uint8_t(n)});
        fs::create_directories(other / ("card.raw-20980101-0000" + std::to_string(10 + n) + ".bak"));
    }
    std::vector<Bytes> states;
    for (uint8_t fill : {2, 3, 4}) {
        states.push_back(FileBytes(image));
        card.With("01-GM8E-MetroidPrime A.gci", UsaSave(fill));
        ASSERT_EQ(ExportToRawCardImage(card.path(), image, SaveKind::Usa).imported, 1);
    }
    EXPECT_EQ(FileBytes(other / "card.raw.bak"), states.back());
    std::vector<Bytes> dated;
    size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(other.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("card.raw-", 0) != 0)
            continue;
        if (entry.is_directory())
            ++folders;
        else
            dated.push_back(FileBytes(entry.path()));
    }
    EXPECT_EQ(folders, 10u);
    EXPECT_EQ(dated.size(), kKeptDatedBackups);
    for (size_t i = 0; i + 1 < states.size(); ++i)
        EXPECT_NE(std::find(dated.begin(), dated.end(), states[i]), dated.end()) << "state " << i << " lost";
}

// The emulator writes the image between the backup and the replace: its write
// ends up in a backup, and the export goes into it.
TEST_F(CardExport, AnImageExportNeverLosesAWriteMadeDuringIt)
{
    const fs::path image = other / "card.raw";
    CardImageBuilder builder;
    builder.AddFile("GM8E", "01", "MetroidPrime A", {5});
    builder.WriteTo(image);
    CardImageBuilder emulator;
    emulator.AddFile("GM8E", "01", "MetroidPrime A", {6});
    emulator.AddFile("GALE", "01", "the emulator's", {7});
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(4));
    int writes = 0;
    SetBeforeReplaceHookForTest([&](const fs::path& file) {
        if (file == image && writes++ == 0)
            emulator.WriteTo(image);
    });
    ImportResult r = ExportToRawCardImage(card.path(), image, SaveKind::Usa);
    EXPECT_EQ(r.imported, 1) << ::testing::PrintToString(r.notes);
    EXPECT_EQ(FileBytes(other / "card.raw.bak"), emulator.Bytes());
    EXPECT_EQ(RawCardSaves(image, "GALE").size(), 1u);
    ExpectSameSave(RawCardSaves(image).at("MetroidPrime A"), UsaSave(4));

    // Written again and again: the export leaves the image to the other writer.
    SetBeforeReplaceHookForTest([&](const fs::path& file) {
        if (file == image) {
            emulator.AddFile("GALE", "01", "more " + std::to_string(writes++), {uint16_t(8 + writes)});
            emulator.WriteTo(image);
        }
    });
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(5));
    r = ExportToRawCardImage(card.path(), image, SaveKind::Usa);
    SetBeforeReplaceHookForTest({});
    EXPECT_EQ(r.imported, 0);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("kept changing"), std::string::npos) << r.notes[0];
    EXPECT_EQ(FileBytes(image), emulator.Bytes());
}

// An image that is a link: the file it names gets the saves, the link stays.
TEST_F(CardExport, AnImageThatIsALinkHasItsTargetWritten)
{
    const fs::path real = other / "real" / "card.raw";
    CardImageBuilder builder;
    builder.AddFile("GM8E", "01", "MetroidPrime A", {5});
    fs::create_directories(real.parent_path());
    builder.WriteTo(real);
    const fs::path link = other / "card.raw";
    std::error_code ec;
    fs::create_symlink(real, link, ec);
    if (ec)
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(4));
    const ImportResult r = ExportToRawCardImage(card.path(), link, SaveKind::Usa);
    EXPECT_EQ(r.imported, 1) << ::testing::PrintToString(r.notes);
    EXPECT_TRUE(fs::is_symlink(link));
    ExpectSameSave(RawCardSaves(real).at("MetroidPrime A"), UsaSave(4));
    EXPECT_EQ(FileBytes(other / "card.raw.bak"), builder.Bytes());
}

// Each failure says what happened: the system's reason, and a card whose files
// share a block is damaged, not full.
TEST_F(CardExport, AFailedImageExportSaysWhy)
{
    const fs::path image = other / "card.raw";
    const std::string path = PathToUtf8Text(image);
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(4));
    {
        CardImageBuilder builder;
        builder.AddFile("GM8E", "01", "MetroidPrime Old", {5});
        builder.WriteTo(image);
        struct NoRoom
        {
            NoRoom() { virezu::card::SetFileSyncFunctionForTesting(&Fail); }
            ~NoRoom() { virezu::card::SetFileSyncFunctionForTesting(nullptr); }
            static bool Fail(const std::string&, std::string& error)
            {
                error = "No space left on device";
                return false;
            }
        } noRoom;
        const ImportResult r = ExportToRawCardImage(card.path(), image, SaveKind::Usa);
        EXPECT_EQ(r.imported, 0);
        EXPECT_EQ(r.notes, std::vector<std::string>{"cannot remove the old MetroidPrime Old from " + path +
                                                    ": No space left on device; " + path + " was left as it was"});
        EXPECT_EQ(FileBytes(image), builder.Bytes());
        EXPECT_EQ(FileBytes(other / "card.raw.bak"), builder.Bytes());
    }
    {
        // The old save and another game's file share block 5, and the rest is taken.
        CardImageBuilder builder;
        builder.AddFile("GM8E", "01", "MetroidPrime A", {5});
        builder.AddFile("GALE", "01", "another", {5});
        std::vector<uint16_t> rest;
        for (uint16_t b = 6; b < 64; ++b)
            rest.push_back(b);
        builder.AddFile("GALE", "01", "filler", rest);
        fs::remove(image);
        builder.WriteTo(image);
        const ImportResult r = ExportToRawCardImage(card.path(), image, SaveKind::Usa);
        EXPECT_EQ(r.imported, 0);
        EXPECT_EQ(r.notes, std::vector<std::string>{"cannot write MetroidPrime A into " + path +
                                                    " (the card is damaged: two of its files share a block); " +
                                                    path + " was left as it was"});
        EXPECT_EQ(FileBytes(image), builder.Bytes());
    }
}

#ifdef __linux__
// A real full disk: a small tmpfs that holds the image and one backup, but
// not the copy the export writes into. Needs the right to mount.
TEST_F(CardExport, AFullDiskLosesNoStateAndSaysSo)
{
    const fs::path disk = other / "disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1100k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount
    {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const fs::path image = disk / "card.raw";
    CardImageBuilder builder;
    builder.AddFile("GM8E", "01", "MetroidPrime A", {5});
    builder.WriteTo(image);
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(4));

    ImportResult r = ExportToRawCardImage(card.path(), image, SaveKind::Usa);
    EXPECT_EQ(r.imported, 0);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("No space left on device"), std::string::npos) << r.notes[0];
    EXPECT_EQ(r.notes[0].find("could not be put back"), std::string::npos) << r.notes[0];
    EXPECT_EQ(FileBytes(image), builder.Bytes());
    EXPECT_EQ(FileBytes(disk / "card.raw.bak"), builder.Bytes());

    // No room for a second backup either: the first one stays, under its number.
    r = ExportToRawCardImage(card.path(), image, SaveKind::Usa);
    EXPECT_EQ(r.imported, 0);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0], "cannot back up " + PathToUtf8Text(image) + ": No space left on device");
    EXPECT_EQ(FileBytes(image), builder.Bytes());
    EXPECT_EQ(FileBytes(disk / "card.raw-000001.bak"), builder.Bytes());
}
#endif

TEST_F(CardExport, RepairPalCardFilesReplacesEarlierPortSaves)
{
    // Nothing for the USA game, nor for a PAL card that holds a current save.
    card.With("01-GM8P-MetroidPrime A.gci", EarlierPortSave(20, 100, "MetroidPrime A"))
        .With("01-GM8P-MetroidPrime B.gci", EarlierPortSave(30, 200, "MetroidPrime B"));
    const Snapshot before = card.Files();
    ImportResult r = RepairPalCardFiles(card.path());
    EXPECT_EQ(r.imported + r.replaced + r.skipped, 0);
    EXPECT_EQ(card.Files(), before);
    SetGameId("GM8P");
    CardFolder current;
    current.With("01-GM8P-MetroidPrime.gci", PalSave(4))
        .With("01-GM8P-MetroidPrime A.gci", EarlierPortSave(20, 100));
    const Snapshot currentBefore = current.Files();
    r = RepairPalCardFiles(current.path());
    EXPECT_EQ(r.imported + r.replaced + r.skipped, 0);
    EXPECT_EQ(current.Files(), currentBefore);

    r = RepairPalCardFiles(card.path());
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.replaced, 2);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(r.detail, "converted from PAL (earlier port save)");
    const Bytes repaired = FileBytes(card / "01-GM8P-MetroidPrime.gci");
    EXPECT_EQ(DetectSaveKind(repaired.data(), repaired.size()), SaveKind::Pal);
    EXPECT_FALSE(fs::exists(card / "01-GM8P-MetroidPrime A.gci"));
    EXPECT_EQ(ReplacedNames(card.path()).size(), 2u);
    // The newer file time won.
    ConvertedSave expected;
    std::string error;
    ASSERT_TRUE(ConvertSaveForCard(EarlierPortSave(30, 200, "MetroidPrime B"), {}, expected, error,
                                   SaveKind::Pal, nullptr));
    EXPECT_TRUE(std::equal(repaired.begin(), repaired.begin() + 0x28, expected.bytes.begin()));
}

TEST_F(CardExport, InstallOneGciTellsWhetherItReplacedAFile)
{
    bool replaced = true;
    std::string error;
    ASSERT_TRUE(InstallOneGci(card.path(), UsaSave(1), error, &replaced)) << error;
    EXPECT_FALSE(replaced);
    ASSERT_TRUE(InstallOneGci(card.path(), UsaSave(2), error, &replaced)) << error;
    EXPECT_TRUE(replaced);
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(2));
    EXPECT_FALSE(InstallOneGci(card.path(), Bytes(10, 0), error, nullptr));
}

} // namespace
} // namespace HalvaneLauncher
