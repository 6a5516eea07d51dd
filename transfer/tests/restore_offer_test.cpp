// A host whose card holds no save of the game asks for restore candidates,
// offers them once and restores the chosen one.
#include "transfer/restore_offer.h"

#include "card/card_api.h"
#include "platform/file_time.h"
#include "saves/save_kind.h"
#include "saves/tests/save_builders.h"
#include "transfer/card_sharing.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/tests/card_folder_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace HalvaneLauncher {
namespace {

using namespace test;

// A save ParseSave reads, as a card file of maker "01".
Bytes ParsableSave(const char* id, uint32_t stamp)
{
    const bool twoCopies = id[3] == 'P' || id[0] == 'R';
    Bytes b =
        twoCopies ? TwoCopyFile({{stamp, 0, 0}}, {{stamp, 0, 0}}, id) : SingleCopyFile({stamp, 0, 0}, id);
    std::memcpy(b.data() + 4, "01", 2);
    virezu::card::WriteBe16(b.data() + 0x38, twoCopies ? 3 : 1);
    return b;
}

void SetTime(const fs::path& path, int64_t time)
{
    fs::last_write_time(path, platform::FileTimeFromUnixNs(time));
}

class RestoreOffer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        virezu::card::CardApiResetForTesting();
        ResetCardSharingForTest();
    }
    void TearDown() override
    {
        virezu::card::CardApiResetForTesting();
        ResetCardSharingForTest();
        SetGameId("GM8E");
    }

    fs::path StartGame(const char* id)
    {
        virezu::card::CardApiResetForTesting();
        SetGameId(id);
        virezu::card::CARDSetBaseFolder(PathToUtf8Text(user.path()).c_str());
        virezu::card::CARDInit(id, "01");
        return GameCardFolder();
    }
    fs::path Usa() const { return user / "USA" / "Card A"; }
    fs::path Eur() const { return user / "EUR" / "Card A"; }

    testing::TempDir user;
};

TEST_F(RestoreOffer, CandidatesAreTheOtherIdsUsableSavesNewestFirst)
{
    EXPECT_TRUE(FindRestoreCandidates().empty()); // no game card yet
    ASSERT_EQ(StartGame("GM8E"), Usa());
    PutFile(Eur() / "01-GM8P-MetroidPrime.gci", ParsableSave("GM8P", 5));
    SetTime(Eur() / "01-GM8P-MetroidPrime.gci", 3'000'000'000);
    std::vector<RestoreCandidate> found = FindRestoreCandidates();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].folder, Eur());
    EXPECT_EQ(found[0].gameId, "GM8P");
    EXPECT_EQ(found[0].label, "Metroid Prime (PAL GameCube)");
    EXPECT_EQ(found[0].newestTime, 3'000'000'000);

    // A Trilogy save in the game's own region folder counts; a newer time comes first.
    PutFile(Usa() / "01-R3ME-MetroidPrime.gci", ParsableSave("R3ME", 6));
    SetTime(Usa() / "01-R3ME-MetroidPrime.gci", 4'000'000'000);
    found = FindRestoreCandidates();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].gameId, "R3ME");
    EXPECT_EQ(found[0].label, "Metroid Prime Trilogy (USA)");
    EXPECT_EQ(found[0].folder, Usa());
    EXPECT_EQ(found[1].gameId, "GM8P");
    // Equal times keep the table's order.
    SetTime(Usa() / "01-R3ME-MetroidPrime.gci", 3'000'000'000);
    found = FindRestoreCandidates();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].gameId, "GM8P");
    EXPECT_EQ(found[1].gameId, "R3ME");

    // A damaged save makes its folder unusable.
    Bytes damaged = ParsableSave("GM8P", 5);
    std::fill(damaged.begin() + 0x2040, damaged.end(), 0);
    PutFile(Eur() / "01-GM8P-MetroidPrime.gci", damaged);
    found = FindRestoreCandidates();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].gameId, "R3ME");
}

TEST_F(RestoreOffer, OfferedOncePerGameIdAndNeverToACardWithASave)
{
    StartGame("GM8E");
    PutFile(Eur() / "01-GM8P-MetroidPrime.gci", ParsableSave("GM8P", 5));
    PutFile(Usa() / "01-R3ME-MetroidPrime.gci", ParsableSave("R3ME", 6));
    EXPECT_EQ(RestoreCandidatesToOffer().size(), 2u);

    MarkRestoreOffered();
    const fs::path marker = RestoreOfferedMarkerPath(Usa());
    EXPECT_EQ(marker, Usa() / ".restore-offered-GM8E");
    const Bytes text = FileBytes(marker);
    EXPECT_EQ(std::string(text.begin(), text.begin() + 5), "asked");
    EXPECT_TRUE(RestoreCandidatesToOffer().empty());
    EXPECT_EQ(FindRestoreCandidates().size(), 2u);

    // The PAL game has its own marker.
    ASSERT_EQ(StartGame("GM8P"), Eur());
    fs::remove(Eur() / "01-GM8P-MetroidPrime.gci");
    PutFile(Usa() / "01-GM8E-MetroidPrime A.gci", ParsableSave("GM8E", 7));
    EXPECT_EQ(RestoreCandidatesToOffer().size(), 2u); // GM8E and R3ME in the USA folder
    MarkRestoreOffered();
    EXPECT_TRUE(fs::exists(Eur() / ".restore-offered-GM8P"));
    EXPECT_TRUE(RestoreCandidatesToOffer().empty());

    // A card with a save of the game is never offered one, marker or not.
    StartGame("GM8E");
    fs::remove(marker);
    EXPECT_TRUE(RestoreCandidatesToOffer().empty());
}

// The marker lies in a card folder others may share: whatever stands at its name, a link or a
// second name of a save, is never written through, and the mark is made all the same.
TEST_F(RestoreOffer, TheMarkIsNeverWrittenThroughWhatStandsAtItsName)
{
    StartGame("GM8E");
    PutFile(Usa() / "01-R3ME-MetroidPrime.gci", ParsableSave("R3ME", 6));
    const fs::path save = Usa() / "01-R3ME-MetroidPrime.gci";
    const Bytes before = FileBytes(save);
    const fs::path marker = RestoreOfferedMarkerPath(Usa());
    struct Case
    {
        const char* name;
        void (*make)(const fs::path& target, const fs::path& at, std::error_code& ec);
    };
    const Case cases[] = {
        {"a link to a save",
         [](const fs::path& t, const fs::path& at, std::error_code& ec) { fs::create_symlink(t, at, ec); }},
        {"a second name of a save",
         [](const fs::path& t, const fs::path& at, std::error_code& ec) { fs::create_hard_link(t, at, ec); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(marker);
        std::error_code ec;
        c.make(save, marker, ec);
        if (ec)
            continue; // a system that makes no such name has nothing to write through
        MarkRestoreOffered();
        EXPECT_EQ(FileBytes(save), before);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(marker)));
        EXPECT_EQ(fs::hard_link_count(marker), 1u);
        EXPECT_TRUE(RestoreCandidatesToOffer().empty());
    }
}

TEST_F(RestoreOffer, RestoreInstallsTheCandidatesSavesInTheCurrentLayout)
{
    // Without a game card there is nothing to restore into.
    ImportResult r = RestoreFromFolder({Usa(), "R3ME", "", 0, ""});
    EXPECT_EQ(r.notes, std::vector<std::string>{"the memory card is not a GCI folder"});
    EXPECT_EQ(r.skipped, 1);

    // The two Trilogy ids share a layout: the save comes over under the current id.
    ASSERT_EQ(StartGame("R3MP"), Eur());
    PutFile(Usa() / "01-R3ME-MetroidPrime.gci", ParsableSave("R3ME", 6));
    const std::vector<RestoreCandidate> found = RestoreCandidatesToOffer();
    ASSERT_EQ(found.size(), 1u);
    r = RestoreFromFolder(found[0]);
    EXPECT_EQ(r.imported, 1);
    EXPECT_TRUE(r.notes.empty());
    const std::vector<fs::path> restored = ListOwnGameGci(Eur());
    ASSERT_EQ(restored.size(), 1u);
    const Bytes bytes = FileBytes(restored[0]);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "R3MP");
    EXPECT_TRUE(TakeCardChangedAndReload());
    EXPECT_TRUE(RestoreCandidatesToOffer().empty());
    EXPECT_EQ(FileBytes(Usa() / "01-R3ME-MetroidPrime.gci"), ParsableSave("R3ME", 6));
}

// The player saves between the offer and the answer: the restore must not
// move that new save aside.
TEST_F(RestoreOffer, ARestoreIntoACardThatChangedSinceTheOfferIsRefused)
{
    ASSERT_EQ(StartGame("R3MP"), Eur());
    PutFile(Usa() / "01-R3ME-MetroidPrime.gci", ParsableSave("R3ME", 6));
    const std::vector<RestoreCandidate> found = RestoreCandidatesToOffer();
    ASSERT_EQ(found.size(), 1u);
    PutFile(Eur() / "01-R3MP-MetroidPrime.gci", ParsableSave("R3MP", 9));
    const Snapshot before = TakeSnapshot(user.path());
    const ImportResult r = RestoreFromFolder(found[0]);
    EXPECT_EQ(r.imported, 0);
    EXPECT_EQ(r.notes, std::vector<std::string>{
                           "the game's card has changed since the restore was offered; nothing was "
                           "restored"});
    EXPECT_EQ(TakeSnapshot(user.path()), before);
    EXPECT_FALSE(TakeCardChangedAndReload());
}

TEST_F(RestoreOffer, ARestoreTheWorldTablesCannotConvertChangesNothing)
{
    StartGame("GM8E");
    PutFile(Eur() / "01-GM8P-MetroidPrime.gci", ParsableSave("GM8P", 5));
    const std::vector<RestoreCandidate> found = RestoreCandidatesToOffer();
    ASSERT_EQ(found.size(), 1u);
    const Snapshot before = TakeSnapshot(user.path());
    const ImportResult r = RestoreFromFolder(found[0]);
    EXPECT_EQ(r.imported, 0);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("cannot convert a "), std::string::npos) << r.notes[0];
    EXPECT_NE(r.notes[0].find("the world tables lack the game's object ids"), std::string::npos)
        << r.notes[0];
    EXPECT_EQ(TakeSnapshot(user.path()), before);
    EXPECT_FALSE(TakeCardChangedAndReload());

    // A folder that no longer holds the saves is told as such.
    fs::remove(Eur() / "01-GM8P-MetroidPrime.gci");
    const ImportResult gone = RestoreFromFolder(found[0]);
    EXPECT_EQ(gone.notes, std::vector<std::string>{"no Metroid Prime save in " + PathToUtf8Text(Eur())});
}

} // namespace
} // namespace HalvaneLauncher
