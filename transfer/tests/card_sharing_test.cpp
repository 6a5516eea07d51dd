// A host runs the game's card through the card API, switches sharing on and
// ticks the Trilogy sync on a fake clock; these tests do the same.
#include "transfer/card_sharing.h"

#include "card/card_api.h"
#include "platform/file_time.h"
#include "saves/save_kind.h"
#include "saves/tests/save_builders.h"
#include "transfer/card_export.h"
#include "transfer/card_install.h"
#include "transfer/emulator_folders.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/tests/card_folder_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace HalvaneLauncher {
namespace {

using namespace test;

// A Trilogy card save as the game's card holds it.
Bytes TrilogyCardSave(uint32_t stamp, const char* id = "R3ME")
{
    Bytes b = TwoCopyFile({{stamp, 0, 0}}, {{stamp, 0, 0}}, id);
    std::memcpy(b.data() + 4, "01", 2);
    virezu::card::WriteBe16(b.data() + 0x38, 3);
    return b;
}

int64_t TimeOf(const fs::path& path)
{
    return platform::FileTimeToUnixNs(fs::last_write_time(path));
}

void SetTime(const fs::path& path, int64_t time)
{
    fs::last_write_time(path, platform::FileTimeFromUnixNs(time));
}

class CardSharing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        virezu::card::CardApiResetForTesting();
        ResetCardSharingForTest();
        SetSyncClockForTest([this] { return now; });
    }
    void TearDown() override
    {
        virezu::card::CardApiResetForTesting();
        ResetCardSharingForTest();
        SetEmulatorFolder("");
        SetGameId("GM8E");
    }

    // The host's start: the game id, and the card API over a GCI-folder card.
    fs::path StartGame(const char* id)
    {
        SetGameId(id);
        virezu::card::CARDSetBaseFolder(PathToUtf8Text(user.path()).c_str());
        virezu::card::CARDInit(id, "01");
        return GameCardFolder();
    }
    // The emulator's Trilogy save for that title.
    fs::path EmulatorSave(const char* title = "52334d45") const
    {
        return emulator / "Wii" / "title" / "00010000" / title / "data" / "save.bin";
    }
    void UseEmulator() { SetEmulatorFolder(PathToUtf8Text(emulator.path())); }

    size_t Backups(const fs::path& save) const
    {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(save.parent_path()))
            n += entry.path().extension() == ".bak";
        return n;
    }

    int64_t now = 1'000'000'000;
    testing::TempDir user;
    testing::TempDir emulator;
    // No emulator folder is found unless a test chooses one.
    ScopedEmulatorFolderFacts noFolders{platform::EmulatorFolderFacts{}};
};

TEST_F(CardSharing, StatusTexts)
{
    struct Case
    {
        const char* name;
        const char* id;
        bool sharing;
        std::function<void()> emulatorState;
        std::string folder; // below the emulator folder
        std::string status;
    };
    const std::string kept = "(left as it was)";
    const Case cases[] = {
        {"sharing off", "GM8E", false, [] {}, "", "Sharing is off."},
        {"no emulator folder", "GM8E", true, [] {}, "",
         "No Dolphin or PrimeHack folder found: choose it above."},
        {"no card of the region", "GM8P", true,
         [&] {
             UseEmulator();
             fs::create_directories(emulator / "GC" / "USA" / "Card A");
         },
         "",
         "The emulator folder has no GCI-folder card for this region (EUR): set its Slot A to \"GCI Folder\" "
         "and start the game once there."},
        {"a PAL card", "GM8P", true,
         [&] {
             UseEmulator();
             fs::create_directories(emulator / "GC" / "EUR" / "Card A");
         },
         "GC", kept},
        {"no Trilogy save", "R3MP", true,
         [&] {
             UseEmulator();
             fs::create_directories(emulator / "GC" / "EUR" / "Card A");
         },
         "",
         "No Trilogy save in the emulator (Wii/title/00010000/52334d50/data/save.bin): start Trilogy there "
         "once."},
        {"a Trilogy save", "R3ME", true,
         [&] {
             UseEmulator();
             PutFile(EmulatorSave(), SaveBin({1, 0, 0}));
         },
         "",
         "On Trilogy the port keeps its own card and mirrors it with the emulator's Trilogy save: the newer "
         "one "
         "wins, the other is kept (_replaced, save.bin.bak)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetEmulatorFolder("");
        fs::remove_all(emulator / "GC");
        fs::remove_all(emulator / "Wii");
        SetGameId(c.id);
        SetSharingEnabled(c.sharing);
        EXPECT_EQ(IsSharingEnabled(), c.sharing);
        c.emulatorState();
        std::string status = kept;
        const fs::path folder = SharedCardFolder(&status);
        EXPECT_EQ(folder, c.folder.empty() ? fs::path() : emulator / c.folder);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(SharedCardFolderUtf8(""), PathToUtf8Text(folder));
        EXPECT_EQ(SharedCardFolderUtf8("chosen"), "chosen");
    }
}

TEST_F(CardSharing, TheGameCardIsChannelZerosGciFolder)
{
    EXPECT_EQ(GameCardFolder(), fs::path());
    EXPECT_EQ(StartGame("R3ME"), user / "USA" / "Card A");
    virezu::card::CardApiResetForTesting();
    virezu::card::SetCardMode(0);
    virezu::card::CARDSetBaseFolder(PathToUtf8Text(user.path()).c_str());
    virezu::card::CARDInit("R3ME", "01");
    EXPECT_EQ(GameCardFolder(), fs::path());
    // Without the game's card every operation on it does nothing.
    SetSharingEnabled(true);
    UseEmulator();
    PutFile(EmulatorSave(), SaveBin({1, 0, 0}));
    EXPECT_FALSE(TrilogySyncTick(true));
    EXPECT_EQ(RepairGameCard().imported, 0);
}

TEST_F(CardSharing, ACardNewerThanTheSaveIsWrittenIntoIt)
{
    const fs::path card = StartGame("R3ME");
    SetSharingEnabled(true);
    UseEmulator();
    const Bytes oldSave = SaveBin({1, 0, 0});
    PutFile(EmulatorSave(), oldSave);
    PutFile(card / "01-R3ME-MetroidPrime.gci", TrilogyCardSave(5));
    SetTime(EmulatorSave(), TimeOf(card / "01-R3ME-MetroidPrime.gci") - 1'000'000'000);

    EXPECT_FALSE(TrilogySyncTick(true));
    const Bytes written = FileBytes(EmulatorSave());
    EXPECT_NE(written, oldSave);
    EXPECT_EQ(DetectSaveKind(written.data(), written.size()), SaveKind::TrilogySaveBin);
    EXPECT_EQ(FileBytes(EmulatorSave().parent_path() / "save.bin.bak"), oldSave);
    EXPECT_EQ(TimeOf(EmulatorSave()), TimeOf(card / "01-R3ME-MetroidPrime.gci"));
    EXPECT_FALSE(TakeCardChangedAndReload());

    // Equal times: the next tick copies nothing either way.
    const Snapshot cardBefore = TakeSnapshot(card);
    now += kTrilogySyncIntervalNs;
    EXPECT_FALSE(TrilogySyncTick(true));
    EXPECT_EQ(FileBytes(EmulatorSave()), written);
    EXPECT_EQ(TakeSnapshot(card), cardBefore);
    EXPECT_EQ(Backups(EmulatorSave()), 1u);

    // A later export keeps the earlier backup under a numbered name.
    PutFile(card / "01-R3ME-MetroidPrime.gci", TrilogyCardSave(6));
    SetTime(card / "01-R3ME-MetroidPrime.gci", TimeOf(EmulatorSave()) + 1'000'000'000);
    now += kTrilogySyncIntervalNs;
    EXPECT_FALSE(TrilogySyncTick(true));
    EXPECT_EQ(FileBytes(EmulatorSave().parent_path() / "save.bin.bak"), written);
    EXPECT_EQ(Backups(EmulatorSave()), 2u);
}

TEST_F(CardSharing, ASaveNewerThanTheCardIsImportedOnlyWhenAllowed)
{
    const fs::path card = StartGame("R3ME");
    SetSharingEnabled(true);
    UseEmulator();
    PutFile(card / "01-R3ME-MetroidPrime.gci", TrilogyCardSave(5));
    const Bytes save = SaveBin({9, 0, 0});
    PutFile(EmulatorSave(), save);
    SetTime(EmulatorSave(), TimeOf(card / "01-R3ME-MetroidPrime.gci") + 1'000'000'000);
    const Snapshot before = TakeSnapshot(card);

    EXPECT_FALSE(TrilogySyncTick(false));
    EXPECT_EQ(TakeSnapshot(card), before);
    EXPECT_FALSE(TakeCardChangedAndReload());

    now += kTrilogySyncIntervalNs;
    EXPECT_TRUE(TrilogySyncTick(true));
    const std::vector<fs::path> files = ListOwnGameGci(card);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(FileBytes(files[0]), TrilogyCardSave(5));
    EXPECT_EQ(TimeOf(files[0]), TimeOf(EmulatorSave()));
    EXPECT_EQ(ReplacedNames(card).size(), 1u);
    EXPECT_EQ(FileBytes(EmulatorSave()), save);
    EXPECT_FALSE(fs::exists(EmulatorSave().parent_path() / "save.bin.bak"));

    // The host reloads the card once and sees the new file.
    EXPECT_TRUE(TakeCardChangedAndReload());
    EXPECT_FALSE(TakeCardChangedAndReload());
    GciInfo info;
    ASSERT_TRUE(ReadGciInfoFromFile(files[0], info));
    virezu::card::CardFileInfo opened;
    EXPECT_EQ(virezu::card::CARDOpen(0, info.fileName.c_str(), &opened), virezu::card::Ready);

    // Both sides carry one time now: nothing more happens.
    now += kTrilogySyncIntervalNs;
    EXPECT_FALSE(TrilogySyncTick(true));
}

// The player keeps the Trilogy's save elsewhere and links save.bin to it: the
// sync reads and writes the file at the link's end, and the link stays.
TEST_F(CardSharing, ASaveBinLinkedByThePlayerIsSyncedThroughTheLink)
{
    const fs::path card = StartGame("R3ME");
    SetSharingEnabled(true);
    UseEmulator();
    testing::TempDir elsewhere;
    const fs::path kept = elsewhere / "trilogy.bin";
    const Bytes oldSave = SaveBin({1, 0, 0});
    PutFile(kept, oldSave);
    fs::create_directories(EmulatorSave().parent_path());
    std::error_code ec;
    fs::create_symlink(kept, EmulatorSave(), ec);
    if (ec)
        GTEST_SKIP() << "no links here: " << ec.message();
    PutFile(card / "01-R3ME-MetroidPrime.gci", TrilogyCardSave(5));
    SetTime(kept, TimeOf(card / "01-R3ME-MetroidPrime.gci") - 1'000'000'000);

    // The card is newer: its save goes into the linked file.
    EXPECT_FALSE(TrilogySyncTick(true));
    EXPECT_TRUE(fs::is_symlink(EmulatorSave()));
    EXPECT_EQ(fs::read_symlink(EmulatorSave()), kept);
    const Bytes written = FileBytes(kept);
    EXPECT_EQ(DetectSaveKind(written.data(), written.size()), SaveKind::TrilogySaveBin);
    EXPECT_EQ(FileBytes(EmulatorSave().parent_path() / "save.bin.bak"), oldSave);
    EXPECT_EQ(TimeOf(kept), TimeOf(card / "01-R3ME-MetroidPrime.gci"));
    EXPECT_FALSE(fs::exists(StagedPath(EmulatorSave())));
    EXPECT_FALSE(fs::exists(StagedPath(kept)));

    // The emulator saves into the linked file: the card takes it.
    const Bytes newer = SaveBin({9, 0, 0});
    PutFile(kept, newer);
    SetTime(kept, TimeOf(card / "01-R3ME-MetroidPrime.gci") + 1'000'000'000);
    now += kTrilogySyncIntervalNs;
    EXPECT_TRUE(TrilogySyncTick(true));
    const std::vector<fs::path> files = ListOwnGameGci(card);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(FileBytes(files[0]), TrilogyCardSave(5));
    EXPECT_EQ(TimeOf(files[0]), TimeOf(kept));
    EXPECT_TRUE(fs::is_symlink(EmulatorSave()));
    EXPECT_EQ(FileBytes(kept), newer);
}

// save.bin dated an hour ahead of the clock (the clock was set back): once
// matched, every new save of the game is newer whatever its time says.
TEST_F(CardSharing, ASaveBinDatedAheadOfTheClockNeverUndoesTheGamesNewSaves)
{
    const fs::path card = StartGame("R3ME");
    SetSharingEnabled(true);
    UseEmulator();
    const fs::path file = card / "01-R3ME-MetroidPrime.gci";
    PutFile(file, TrilogyCardSave(5));
    PutFile(EmulatorSave(), SaveBin({9, 0, 0}));
    const int64_t wallNow = platform::FileTimeToUnixNs(fs::file_time_type::clock::now());
    SetTime(EmulatorSave(), wallNow + 3600'000'000'000);

    // Never matched before: the newer save.bin wins, and the player is told
    // where the card's save went.
    EXPECT_TRUE(SyncTrilogySave(card, EmulatorSave(), true));
    EXPECT_TRUE(TakeCardChangedAndReload());
    EXPECT_NE(TakeTrilogySyncNotice().find("_replaced"), std::string::npos);
    EXPECT_EQ(ReplacedNames(card).size(), 1u);

    for (uint32_t stamp : {6u, 7u}) {
        SCOPED_TRACE(stamp);
        // The game saves at the clock's time, an hour before save.bin's; a new
        // session (module state lost) must still see it as the change.
        ResetCardSharingForTest();
        SetSharingEnabled(true);
        PutFile(file, TrilogyCardSave(stamp));
        SetTime(file, wallNow);
        const Bytes before = FileBytes(EmulatorSave());
        EXPECT_FALSE(SyncTrilogySave(card, EmulatorSave(), true));
        EXPECT_EQ(FileBytes(file), TrilogyCardSave(stamp));
        EXPECT_EQ(ReplacedNames(card).size(), 1u);
        EXPECT_NE(FileBytes(EmulatorSave()), before);
        EXPECT_FALSE(TakeCardChangedAndReload());
        EXPECT_EQ(TakeTrilogySyncNotice(), "");
        // Matched: the next look does nothing.
        const Snapshot cardBefore = TakeSnapshot(card);
        const Bytes save = FileBytes(EmulatorSave());
        EXPECT_FALSE(SyncTrilogySave(card, EmulatorSave(), true));
        EXPECT_EQ(TakeSnapshot(card), cardBefore);
        EXPECT_EQ(FileBytes(EmulatorSave()), save);
    }

    // The emulator saves (at any time): that change comes into the card.
    PutFile(EmulatorSave(), SaveBin({11, 0, 0}));
    SetTime(EmulatorSave(), wallNow - 3600'000'000'000);
    EXPECT_TRUE(SyncTrilogySave(card, EmulatorSave(), true));
    EXPECT_EQ(ReplacedNames(card).size(), 2u);
    EXPECT_EQ(TakeTrilogySyncNotice(), "");

    // Both change before a sync: the newer wins and the player is told.
    PutFile(EmulatorSave(), SaveBin({12, 0, 0}));
    SetTime(EmulatorSave(), wallNow - 7200'000'000'000);
    PutFile(file, TrilogyCardSave(13));
    SetTime(file, wallNow);
    EXPECT_FALSE(SyncTrilogySave(card, EmulatorSave(), true));
    EXPECT_EQ(FileBytes(file), TrilogyCardSave(13));
    EXPECT_NE(TakeTrilogySyncNotice().find("save.bin.bak"), std::string::npos);
}

TEST_F(CardSharing, BothSidesChangedAtOneFileTimeTheNewerSaveWinsAndTheOtherIsKept)
{
    // FAT, exFAT and network shares keep 2-second times: the game and the
    // emulator can both save within one step and leave equal file times. The
    // time the game saved at, inside each save, decides; the other side is
    // kept, and the player is told.
    struct Case
    {
        const char* name;
        uint32_t cardStamp;
        uint32_t saveStamp;
        bool cardWins;
    };
    const Case cases[] = {
        {"the card's save is newer", 20, 15, true},
        {"save.bin's save is newer", 15, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(user.path());
        fs::remove_all(emulator.path());
        ResetCardSharingForTest();
        const fs::path card = StartGame("R3ME");
        SetSharingEnabled(true);
        UseEmulator();
        const fs::path file = card / "01-R3ME-MetroidPrime.gci";
        // Matched once: the card went into save.bin.
        PutFile(file, TrilogyCardSave(5));
        PutFile(EmulatorSave(), SaveBin({4, 0, 0}));
        SetTime(EmulatorSave(), TimeOf(file) - 10'000'000'000);
        EXPECT_FALSE(SyncTrilogySave(card, EmulatorSave(), true));
        TakeTrilogySyncNotice();

        // Both save before the next look, in one step of the file clock.
        PutFile(file, TrilogyCardSave(c.cardStamp));
        PutFile(EmulatorSave(), SaveBin({c.saveStamp, 0, 0}));
        const int64_t step = TimeOf(file) / 2'000'000'000 * 2'000'000'000;
        SetTime(file, step);
        SetTime(EmulatorSave(), step);
        const Bytes saveBefore = FileBytes(EmulatorSave());
        EXPECT_EQ(SyncTrilogySave(card, EmulatorSave(), true), !c.cardWins);
        const std::string notice = TakeTrilogySyncNotice();
        EXPECT_NE(notice.find("had both changed at the same file time"), std::string::npos) << notice;
        if (c.cardWins) {
            EXPECT_EQ(FileBytes(file), TrilogyCardSave(c.cardStamp));
            EXPECT_NE(FileBytes(EmulatorSave()), saveBefore);
            EXPECT_EQ(FileBytes(EmulatorSave().parent_path() / "save.bin.bak"), saveBefore);
            EXPECT_NE(notice.find("save.bin.bak"), std::string::npos) << notice;
        } else {
            EXPECT_NE(FileBytes(file), TrilogyCardSave(c.cardStamp));
            EXPECT_EQ(FileBytes(EmulatorSave()), saveBefore);
            const auto aside = ReplacedNames(card);
            EXPECT_TRUE(std::any_of(aside.begin(), aside.end(), [&](const std::string& name) {
                return FileBytes(card / "_replaced" / name) == TrilogyCardSave(c.cardStamp);
            }));
            EXPECT_NE(notice.find("_replaced"), std::string::npos) << notice;
        }
        // Matched again: the next look changes nothing.
        const Snapshot cardNow = TakeSnapshot(card);
        const Bytes saveNow = FileBytes(EmulatorSave());
        EXPECT_FALSE(SyncTrilogySave(card, EmulatorSave(), true));
        EXPECT_EQ(TakeSnapshot(card), cardNow);
        EXPECT_EQ(FileBytes(EmulatorSave()), saveNow);
        EXPECT_EQ(TakeTrilogySyncNotice(), "");
    }
}

// The record of the last sync, as a crash, a player or another tool may leave
// it: the sync goes on by the times, never writes where a link points, never
// waits on a FIFO, and the game's card still opens with it there.
TEST_F(CardSharing, ADamagedSyncRecordNeitherStopsTheSyncNorLeadsOutOfTheCard)
{
    struct Case
    {
        const char* name;
        std::function<void(const fs::path& record, const fs::path& outside)> damage;
    };
    const Case cases[] = {
        {"cut short",
         [](const fs::path& record, const fs::path&) {
             Bytes b = FileBytes(record);
             b.resize(b.size() - 5);
             PutFile(record, b);
         }},
        {"garbage", [](const fs::path& record, const fs::path&) { PutFile(record, Bytes(70000, 'x')); }},
        {"a folder",
         [](const fs::path& record, const fs::path&) {
             fs::remove(record);
             fs::create_directories(record / "inside");
         }},
        {"a link",
         [](const fs::path& record, const fs::path& outside) {
             // Where links cannot be made, a plain record stands in.
             std::error_code ec;
             fs::remove(record);
             fs::create_symlink(outside, record, ec);
             if (ec)
                 PutFile(record, Bytes{'x'});
         }},
#ifndef _WIN32
        {"a FIFO",
         [](const fs::path& record, const fs::path&) {
             fs::remove(record);
             ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
         }},
#endif
    };
    testing::TempDir elsewhere;
    const fs::path outside = elsewhere / "notes.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path card = StartGame("R3ME");
        SetSharingEnabled(true);
        UseEmulator();
        const fs::path file = card / "01-R3ME-MetroidPrime.gci";
        const fs::path record = card / ".trilogy-sync-R3ME";
        fs::remove_all(record);
        PutFile(outside, Bytes{'m', 'i', 'n', 'e'});
        PutFile(EmulatorSave(), SaveBin({1, 0, 0}));
        PutFile(file, TrilogyCardSave(5));
        SetTime(EmulatorSave(), TimeOf(file) - 1'000'000'000);
        EXPECT_FALSE(SyncTrilogySave(card, EmulatorSave(), true));
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(record)));

        c.damage(record, outside);
        PutFile(file, TrilogyCardSave(6));
        SetTime(file, TimeOf(EmulatorSave()) + 1'000'000'000);
        const Bytes before = FileBytes(EmulatorSave());
        EXPECT_FALSE(SyncTrilogySave(card, EmulatorSave(), true));
        EXPECT_NE(FileBytes(EmulatorSave()), before);
        EXPECT_EQ(FileBytes(outside), (Bytes{'m', 'i', 'n', 'e'}));
        EXPECT_EQ(ListOwnGameGci(card), std::vector<fs::path>{file});
        EXPECT_TRUE(virezu::card::ReloadCard(0));
        virezu::card::CardApiResetForTesting();
        ResetCardSharingForTest();
        SetSyncClockForTest([this] { return now; });
    }
}

// The emulator writes save.bin while the card is being written into it: that
// write is never lost, it is backed up and written into.
TEST_F(CardSharing, AnExportNeverLosesTheEmulatorsWriteMadeDuringIt)
{
    const fs::path card = StartGame("R3ME");
    PutFile(card / "01-R3ME-MetroidPrime.gci", TrilogyCardSave(5));
    const fs::path save = EmulatorSave();
    PutFile(save, SaveBin({1, 0, 0}));
    int writes = 0;
    SetBeforeReplaceHookForTest([&](const fs::path& file) {
        if (file == save && writes < 1) {
            ++writes;
            PutFile(save, SaveBin({2, 0, 0}));
        }
    });
    ImportResult r = ExportToTrilogySave(card, save);
    EXPECT_EQ(r.imported, 1) << ::testing::PrintToString(r.notes);
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(save.parent_path()))
        kept = kept || FileBytes(entry.path()) == SaveBin({2, 0, 0});
    EXPECT_TRUE(kept) << "the emulator's write is gone";
    EXPECT_EQ(FileBytes(save.parent_path() / "save.bin.bak"), SaveBin({2, 0, 0}));

    // It keeps changing: the export gives up and leaves the emulator's file.
    SetBeforeReplaceHookForTest([&](const fs::path& file) {
        if (file == save)
            PutFile(save, SaveBin({uint32_t(20 + writes++), 0, 0}));
    });
    r = ExportToTrilogySave(card, save);
    SetBeforeReplaceHookForTest({});
    EXPECT_EQ(r.imported, 0);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("kept changing"), std::string::npos) << r.notes[0];
    EXPECT_EQ(FileBytes(save), SaveBin({uint32_t(20 + writes - 1), 0, 0}));
    EXPECT_FALSE(fs::exists(StagedPath(save)));
}

TEST_F(CardSharing, AnEmptyCardIsFilledFromTheSaveAndNeverExported)
{
    const fs::path card = StartGame("R3ME");
    SetSharingEnabled(true);
    UseEmulator();
    const Bytes save = SaveBin({9, 0, 0});
    PutFile(EmulatorSave(), save);
    EXPECT_TRUE(SyncTrilogySave(card, EmulatorSave(), true));
    EXPECT_EQ(ListOwnGameGci(card).size(), 1u);
    EXPECT_EQ(FileBytes(EmulatorSave()), save);
    EXPECT_EQ(Backups(EmulatorSave()), 0u);
    // A save.bin that is not there, or a card folder that is not there, does nothing.
    EXPECT_FALSE(SyncTrilogySave(card, emulator / "missing" / "save.bin", true));
    EXPECT_FALSE(SyncTrilogySave(user / "no card", emulator / "missing" / "save.bin", true));
}

TEST_F(CardSharing, AFailedExportIsNotTriedAgainUntilTheCardChanges)
{
    const fs::path card = StartGame("R3ME");
    SetSharingEnabled(true);
    UseEmulator();
    PutFile(card / "01-R3ME-MetroidPrime.gci", TrilogyCardSave(5));
    // A save.bin whose three file headers are all unused holds no Metroid Prime file yet.
    Bytes empty = SaveBin({0, 0, 0});
    std::fill(empty.begin() + 0x20, empty.end(), 0xFF);
    FixSaveBinChecksum(empty);
    PutFile(EmulatorSave(), empty);
    const int64_t older = TimeOf(card / "01-R3ME-MetroidPrime.gci") - 1'000'000'000;
    SetTime(EmulatorSave(), older);
    EXPECT_FALSE(SyncTrilogySave(card, EmulatorSave(), true));
    EXPECT_EQ(FileBytes(EmulatorSave()), empty);
    EXPECT_EQ(Backups(EmulatorSave()), 0u);

    // Even a usable save.bin is left alone while the card stays as it was.
    PutFile(EmulatorSave(), SaveBin({1, 0, 0}));
    SetTime(EmulatorSave(), older);
    EXPECT_FALSE(SyncTrilogySave(card, EmulatorSave(), true));
    EXPECT_EQ(FileBytes(EmulatorSave()), SaveBin({1, 0, 0}));

    // A new card save is a new state: it is exported. A new time alone is not.
    SetTime(card / "01-R3ME-MetroidPrime.gci", TimeOf(card / "01-R3ME-MetroidPrime.gci") + 1'000'000'000);
    EXPECT_FALSE(SyncTrilogySave(card, EmulatorSave(), true));
    EXPECT_EQ(FileBytes(EmulatorSave()), SaveBin({1, 0, 0}));
    PutFile(card / "01-R3ME-MetroidPrime.gci", TrilogyCardSave(6));
    SetTime(card / "01-R3ME-MetroidPrime.gci", older + 2'000'000'000);
    EXPECT_FALSE(SyncTrilogySave(card, EmulatorSave(), true));
    EXPECT_NE(FileBytes(EmulatorSave()), SaveBin({1, 0, 0}));
    EXPECT_EQ(Backups(EmulatorSave()), 1u);
}

TEST_F(CardSharing, TicksRunAtMostEveryHalfSecond)
{
    const fs::path card = StartGame("R3ME");
    SetSharingEnabled(true);
    UseEmulator();
    PutFile(EmulatorSave(), SaveBin({1, 0, 0}));
    PutFile(card / "01-R3ME-MetroidPrime.gci", TrilogyCardSave(5));
    SetTime(EmulatorSave(), TimeOf(card / "01-R3ME-MetroidPrime.gci") + 1'000'000'000);

    EXPECT_TRUE(TrilogySyncTick(true));
    EXPECT_TRUE(TakeCardChangedAndReload());
    // The emulator writes again; 100 ms later the tick does not look.
    PutFile(EmulatorSave(), SaveBin({3, 0, 0}));
    SetTime(EmulatorSave(), TimeOf(ListOwnGameGci(card)[0]) + 1'000'000'000);
    const Snapshot before = TakeSnapshot(card);
    now += 100'000'000;
    EXPECT_FALSE(TrilogySyncTick(true));
    EXPECT_EQ(TakeSnapshot(card), before);
    now += kTrilogySyncIntervalNs - 100'000'001;
    EXPECT_FALSE(TrilogySyncTick(true));
    now += 1;
    EXPECT_TRUE(TrilogySyncTick(true));

    // Sharing off: there is no emulator save to look at.
    SetSharingEnabled(false);
    EXPECT_EQ(EmulatorTrilogySave(), fs::path());
    now += kTrilogySyncIntervalNs;
    EXPECT_FALSE(TrilogySyncTick(true));
}

TEST_F(CardSharing, ExportToTrilogySaveRefusals)
{
    const fs::path card = StartGame("R3ME");
    PutFile(card / "01-R3ME-MetroidPrime.gci", TrilogyCardSave(5));
    const fs::path missing = emulator / "save.bin";
    ImportResult r = ExportToTrilogySave(card, missing);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0], "cannot open " + PathToUtf8Text(missing) +
                              " (start the Trilogy once so that it makes its save)");

    // A backup that cannot be made leaves save.bin untouched.
    PutFile(missing, SaveBin({1, 0, 0}));
    fs::create_directories(emulator / "save.bin.bak.tmp" / "x");
    r = ExportToTrilogySave(card, missing);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].rfind("cannot back up " + PathToUtf8Text(missing) + ": ", 0), 0u) << r.notes[0];
    EXPECT_EQ(FileBytes(missing), SaveBin({1, 0, 0}));
    EXPECT_EQ(r.imported, 0);
}

TEST_F(CardSharing, TheCardChangedFlagIsTakenOnce)
{
    EXPECT_FALSE(TakeCardChangedAndReload());
    RaiseCardChanged();
    RaiseCardChanged();
    EXPECT_TRUE(TakeCardChangedAndReload());
    EXPECT_FALSE(TakeCardChangedAndReload());
}

TEST_F(CardSharing, RepairGameCardRepairsChannelZerosCard)
{
    const fs::path card = StartGame("GM8P");
    Bytes earlier = SingleCopyFile({20, 0, 0}, "GM8P", "MetroidPrime A");
    std::memcpy(earlier.data() + 4, "01", 2);
    virezu::card::WriteBe16(earlier.data() + 0x38, 1);
    PutFile(card / "01-GM8P-MetroidPrime A.gci", earlier);
    const ImportResult r = RepairGameCard();
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.replaced, 1);
    EXPECT_TRUE(fs::exists(card / "01-GM8P-MetroidPrime.gci"));
    EXPECT_TRUE(TakeCardChangedAndReload());
}

} // namespace
} // namespace HalvaneLauncher
