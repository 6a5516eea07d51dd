// While another writer holds a card folder (another install's launcher that
// shares it), every operation that looks at the card and writes waits for
// it, and one that waits in vain changes nothing and says why.
#include "transfer/card_lock.h"

#include "card/card_api.h"
#include "platform/file_lock.h"
#include "saves/tests/save_builders.h"
#include "transfer/card_export.h"
#include "transfer/card_install.h"
#include "transfer/card_sharing.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/pending_import.h"
#include "transfer/restore_offer.h"
#include "transfer/tests/card_folder_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace HalvaneLauncher {
namespace {

using namespace test;
using namespace std::chrono_literals;

// A save of the given id that the save codec reads.
Bytes ReadableSave(const char* id, uint32_t stamp)
{
    // Ids with P as fourth character or R as first get the two-copy layout: GM8P and R3ME do, GM8E
    // gets a single copy.
    const bool twoCopies = id[3] == 'P' || id[0] == 'R';
    Bytes b =
        twoCopies ? TwoCopyFile({{stamp, 0, 0}}, {{stamp, 0, 0}}, id) : SingleCopyFile({stamp, 0, 0}, id);
    // Exactly two bytes are copied, without the string's terminator, right behind the
    // four-character id. They match the "01" that StartGame passes to CARDInit.
    std::memcpy(b.data() + 4, "01", 2);
    // This value has to follow the layout chosen above, 3 for two copies and 1 for one, and is
    // stored big-endian whatever the host's byte order.
    virezu::card::WriteBe16(b.data() + 0x38, twoCopies ? 3 : 1);
    return b;
}

class CardLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The card API, the sharing state and the lock hooks outlive a single test, so each test
        // starts from a reset. The 50ms wait keeps the blocked operations below short; tests that
        // need a longer wait set their own.
        virezu::card::CardApiResetForTesting();
        ResetCardSharingForTest();
        SetCardLockHooksForTest({{}, 50ms});
    }
    void TearDown() override
    {
        SetCardLockHooksForTest({});
        virezu::card::CardApiResetForTesting();
        ResetCardSharingForTest();
        // Tests switch to GM8P and R3ME, so the id is put back for whatever runs next in this
        // process.
        SetGameId("GM8E");
    }

    // The host's game card for the id: <user>/<region>/Card A.
    fs::path StartGame(const char* id)
    {
        // The id and the base folder are set before CARDInit, and the folder is asked for last,
        // once everything it is worked out from is in place.
        virezu::card::CardApiResetForTesting();
        SetGameId(id);
        virezu::card::CARDSetBaseFolder(PathToUtf8Text(user.path()).c_str());
        virezu::card::CARDInit(id, "01");
        return GameCardFolder();
    }

    // The user folder holds the cards and is what the snapshots compare. Sources, destinations and
    // drops go into the other one, so an operation's own test files don't count as a change.
    testing::TempDir user;
    testing::TempDir other;
};

TEST_F(CardLockTest, EveryWriterOfTheCardWaitsForTheOtherAndOtherwiseChangesNothing)
{
    struct Case
    {
        const char* name;
        const char* gameId;
        // Runs before the lock is taken and before the first snapshot, so what it puts on the card
        // belongs to the expected state.
        std::function<void(const fs::path& card)> arrange;
        // Runs the operation and gives what it told.
        std::function<std::string(const fs::path& card)> run;
    };
    const fs::path old = other / "old";
    auto text = [](const fs::path& file) {
        const Bytes b = FileBytes(file);
        return std::string(b.begin(), b.end());
    };
    auto aSave = [](const fs::path& card) { PutFile(card / "01-GM8E-MetroidPrime B.gci", ReadableSave("GM8E", 3)); };
    const Case cases[] = {
        {"a transfer from an old card folder", "GM8E", aSave,
         [&](const fs::path& card) {
             PutFile(old / "a.gci", UsaSave(7));
             const ImportResult r = ImportFromFolder(old, card);
             EXPECT_EQ(r.imported, 0);
             return r.Summary("Transferred");
         }},
        {"a transfer of one save file", "GM8E", aSave,
         [&](const fs::path& card) {
             PutFile(old / "a.gci", UsaSave(7));
             const ImportResult r = ImportSaveFile(old / "a.gci", card, other / "scratch");
             EXPECT_EQ(r.imported, 0);
             return r.Summary("Transferred");
         }},
        {"an install of a list", "GM8E", aSave,
         [&](const fs::path& card) {
             ImportResult r;
             InstallGciList(r, card, {UsaSave(7)}, "GM8E");
             EXPECT_EQ(r.imported, 0);
             return r.Summary("Transferred");
         }},
        {"an export into another card folder", "GM8E", aSave,
         [&](const fs::path& card) {
             const ImportResult r = ExportToGciFolder(card, other / "emulator", SaveKind::Usa);
             EXPECT_EQ(r.imported, 0);
             // The lock is held on the card being read, and an export that can't get it must not
             // even create its destination.
             EXPECT_FALSE(fs::exists(other / "emulator"));
             return r.Summary("Exported");
         }},
        {"an export into a card image", "GM8E", aSave,
         [&](const fs::path& card) {
             const ImportResult r = ExportToRawCardImage(card, other / "card.raw", SaveKind::Usa);
             EXPECT_EQ(r.imported, 0);
             EXPECT_FALSE(fs::exists(other / "card.raw"));
             return r.Summary("Exported");
         }},
        {"a restore", "GM8E",
         [&](const fs::path& card) {
             // No save is put on this card, so its folder is made here for the lock file to go in.
             // The only save is in the EUR folder, which gives exactly one candidate.
             fs::create_directories(card);
             PutFile(user / "EUR" / "Card A" / "01-GM8P-MetroidPrime.gci", ReadableSave("GM8P", 5));
         },
         [&](const fs::path&) {
             const std::vector<RestoreCandidate> found = RestoreCandidatesToOffer();
             EXPECT_EQ(found.size(), 1u);
             // EXPECT_EQ doesn't stop the run, so this keeps found[0] from reading an empty
             // vector. The empty text then fails the message check.
             if (found.empty())
                 return std::string();
             const ImportResult r = RestoreFromFolder(found[0]);
             EXPECT_EQ(r.imported, 0);
             return r.Summary("Restored");
         }},
        {"a repair of the PAL card", "GM8P",
         [&](const fs::path& card) {
             // Built by hand because ReadableSave would give a GM8P save two copies, while this
             // case needs a single-copy one.
             Bytes earlier = SingleCopyFile({20, 0, 0}, "GM8P", "MetroidPrime A");
             std::memcpy(earlier.data() + 4, "01", 2);
             virezu::card::WriteBe16(earlier.data() + 0x38, 1);
             PutFile(card / "01-GM8P-MetroidPrime A.gci", earlier);
         },
         [&](const fs::path& card) {
             const ImportResult r = RepairPalCardFiles(card);
             EXPECT_EQ(r.imported, 0);
             return r.Summary("Repaired");
         }},
        {"a drop", "GM8E", aSave,
         [&](const fs::path& card) {
             PutFile(other / "halvane" / "pending_import" / "a.gci", UsaSave(7));
             std::string unwritten;
             EXPECT_FALSE(ProcessPendingImport(other.path(), card, &unwritten));
             // It waits in the drop folder for the next start.
             EXPECT_EQ(FileBytes(other / "halvane" / "pending_import" / "a.gci"), UsaSave(7));
             // The reason may come back through unwritten or, when that is empty, stand in the
             // import report; either must carry the same message.
             return unwritten.empty() ? text(other / "halvane" / "import_report.txt") : unwritten;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers would change later cases, for example the EUR save of the restore case. The
        // other folder is made again because its TempDir was created only once, for the whole
        // test.
        fs::remove_all(user.path());
        fs::remove_all(other.path());
        fs::create_directories(other.path());
        const fs::path card = StartGame(c.gameId);
        ASSERT_FALSE(card.empty());
        c.arrange(card);

        // Another launcher's hold on the card.
        platform::FileLock theirs;
        // A plain FileLock plays the other launcher. A CardLock would not do, since its holder can
        // take it again and the operation, running on this same thread, would get through.
        std::string error;
        ASSERT_EQ(theirs.Acquire(card / kCardLockName, 0ms, error), platform::LockResult::Locked) << error;
        const Snapshot before = TakeSnapshot(user.path());
        const std::string told = c.run(card);
        theirs.Release();
        EXPECT_NE(told.find("nothing was done with the memory card " + PathToUtf8Text(card) +
                            ": another import or export is using it; try again when it has finished"),
                  std::string::npos)
            << told;
        // Covers the whole user folder, so a write into another region's card would show up too.
        EXPECT_EQ(TakeSnapshot(user.path()), before);
    }
}

TEST_F(CardLockTest, ATickOfTheTrilogySyncNeverWaitsForTheCard)
{
    const fs::path card = StartGame("R3ME");
    const fs::path file = card / "01-R3ME-MetroidPrime.gci";
    PutFile(file, ReadableSave("R3ME", 5));
    const fs::path save = other / "save.bin";
    // Stamp 9 is newer than the card's 5, so there is something to copy and only the held lock
    // stops the first tick.
    PutFile(save, SaveBin({9, 0, 0}));
    // With a 10s wait, a sync that waited for the card would overrun the 5s limit below, while a
    // slow machine still has room to pass.
    SetCardLockHooksForTest({{}, 10s});
    platform::FileLock theirs;
    std::string error;
    ASSERT_EQ(theirs.Acquire(card / kCardLockName, 0ms, error), platform::LockResult::Locked) << error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SyncTrilogySave(card, save, true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(FileBytes(file), ReadableSave("R3ME", 5));
    EXPECT_EQ(FileBytes(save), SaveBin({9, 0, 0}));

    // Once the other writer is done, the next tick copies the newer save.bin in.
    theirs.Release();
    EXPECT_TRUE(SyncTrilogySave(card, save, true));
    EXPECT_NE(FileBytes(file), ReadableSave("R3ME", 5));
}

TEST_F(CardLockTest, ALockIsTakenAgainByItsHolderAndWaitedForByAnotherThread)
{
    const fs::path card = StartGame("GM8E");
    fs::create_directories(card);
    SetCardLockHooksForTest({{}, 5s});
    CardLock outer;
    std::string error;
    ASSERT_TRUE(outer.Acquire(card, error)) << error;
    // The holder's own nested operation goes on: an install inside a drop.
    {
        CardLock inner;
        EXPECT_TRUE(inner.Acquire(card, error)) << error;
        // The same folder by another path is the same lock.
        CardLock viaDots;
        // The card path ends in "Card A", so going up and back down names the same folder with
        // different text.
        EXPECT_TRUE(viaDots.Acquire(card / ".." / "Card A", error)) << error;
    }
    // Another thread waits until the holder lets go.
    std::atomic<bool> got{false};
    // Starts after the inner locks have gone out of scope, so it also shows that their end did not
    // free the outer one. It has its own error string because the threads run at the same time.
    std::thread waiter([&] {
        CardLock mine;
        std::string e;
        got = mine.Acquire(card, e);
    });
    // 100ms is far below the 5s wait, so the other thread has not given up by the time of the
    // check.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(got);
    // Must come before the join; otherwise the waiter would run out its 5s and got would stay
    // false.
    outer.Release();
    waiter.join();
    EXPECT_TRUE(got);
}

} // namespace
} // namespace HalvaneLauncher
