// A host drops save files into halvane/pending_import and calls
// ProcessPendingImport with its card folder; these tests do the same.
#include "transfer/pending_import.h"

#include "card/tests/card_image_builder.h"
#include "platform/folder_identity.h"
#include "transfer/card_install.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/tests/card_folder_fixture.h"
#include "transfer/tests/save_mixes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher {
namespace {

using namespace test;

class PendingImport : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetPendingImportFaultsForTest({});
        SetBeforeReadHookForTest({});
        SetGameId("GM8E");
    }

    fs::path Dir() const { return base.path() / "halvane"; }
    fs::path Drop() const { return Dir() / "pending_import"; }
    fs::path Claimed() const { return Dir() / "pending_import.claimed"; }
    void DropFile(const std::string& name, const Bytes& bytes) { PutFile(Drop() / name, bytes); }
    bool Run() { return ProcessPendingImport(base.path(), card.path()); }

    std::string Report() const
    {
        const Bytes b = FileBytes(Dir() / "import_report.txt");
        return std::string(b.begin(), b.end());
    }
    bool HasReport() const { return fs::exists(Dir() / "import_report.txt"); }

    // Every entry of the module folder but the report and the lock file, by name.
    std::vector<std::string> ModuleEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Dir())) {
            std::string name = entry.path().filename().string();
            if (name.rfind(kKeptFolderPrefix, 0) == 0)
                name = "kept";
            if (name != "import_report.txt" && name != kPendingLockName)
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The one kept folder.
    fs::path Kept() const
    {
        for (const auto& entry : fs::directory_iterator(Dir())) {
            if (entry.path().filename().string().rfind(kKeptFolderPrefix, 0) == 0)
                return entry.path();
        }
        return {};
    }

    // A raw image with one save; `before` other files come first so that
    // images of the same save name still differ in content.
    static Bytes RawWith(const std::string& name, int before = 0, Bytes* gci = nullptr)
    {
        virezu::card::testing::CardImageBuilder image;
        for (int i = 0; i < before; ++i)
            image.AddFile("GALE", "01", "other " + std::to_string(i), {uint16_t(5 + i)});
        const int entry = image.AddFile("GM8E", "01", name, {uint16_t(5 + before)});
        if (gci)
            *gci = image.ExpectedGci(entry);
        return image.Bytes();
    }

    testing::TempDir base;
    CardFolder card;
};

TEST_F(PendingImport, ImportsGciFilesAndImagesThenRetiresTheDrop)
{
    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(7));
    Bytes fromImage;
    DropFile("MemoryCardA.USA.raw", RawWith("MetroidPrime B", 0, &fromImage));
    card.With("01-GM8E-MetroidPrime A.gci", UsaSave(2));

    ASSERT_TRUE(Run());
    // One install gives the card the saves of the whole drop; only what was
    // on the card before goes aside.
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime B.gci"), fromImage);
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(7));
    const std::vector<std::string> aside = ReplacedNames(card.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(FileBytes(card / "_replaced" / aside[0]), UsaSave(2));
    const std::string report = Report();
    EXPECT_EQ(report.rfind("Imported 2 save files; 1 earlier file kept in _replaced.", 0), 0u) << report;
    const std::string tail = "\nCard: " + PathToUtf8Text(card.path()) + "\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
    // Nothing was left over: no drop, claimed, done, scratch or kept folder.
    EXPECT_EQ(ModuleEntries(), std::vector<std::string>{});

    // A second call finds nothing and leaves the report alone.
    EXPECT_FALSE(Run());
    EXPECT_EQ(Report(), report);
}

TEST_F(PendingImport, NothingPendingLeavesEverythingAsItWas)
{
    struct Case
    {
        const char* name;
        std::function<void()> fill;
    };
    const Case cases[] = {
        {"no module folder", [] {}},
        {"no drop folder", [&] { fs::create_directories(Dir()); }},
        {"an empty drop folder", [&] { fs::create_directories(Drop()); }},
        {"only a sub-folder of saves", [&] { DropFile("old/01-GM8E-MetroidPrime A.gci", UsaSave(7)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dir());
        c.fill();
        const Snapshot before = TakeSnapshot(base.path());
        EXPECT_FALSE(Run());
        EXPECT_EQ(TakeSnapshot(base.path()), before);
        EXPECT_FALSE(fs::exists(Claimed()));
        EXPECT_TRUE(card.Files().empty());
    }
}

TEST_F(PendingImport, FilesThatWereNotImportedAreKeptAndNamedInTheReport)
{
    // A file that is no save, a save the import refuses, and a sub-folder.
    DropFile("readme.txt", Bytes{'h', 'i'});
    DropFile("broken.raw", Bytes(100, 0));
    DropFile("old/01-GM8E-MetroidPrime C.gci", UsaSave(3));
    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(7));
    // An image larger than any card is refused unread, and kept.
    DropFile("huge.gcp", Bytes{1});
    fs::resize_file(Drop() / "huge.gcp", kMaxImportBytes + 1);

    ASSERT_TRUE(Run());
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(7));
    EXPECT_EQ(ModuleEntries(), std::vector<std::string>{"kept"});
    const fs::path kept = Kept();
    EXPECT_EQ(FileBytes(kept / "readme.txt"), (Bytes{'h', 'i'}));
    EXPECT_EQ(FileBytes(kept / "broken.raw"), Bytes(100, 0));
    EXPECT_EQ(FileBytes(kept / "old" / "01-GM8E-MetroidPrime C.gci"), UsaSave(3));
    EXPECT_FALSE(fs::exists(kept / "01-GM8E-MetroidPrime A.gci"));
    const std::string report = Report();
    EXPECT_NE(report.find("broken.raw"), std::string::npos) << report;
    EXPECT_NE(report.find("huge.gcp: it is larger than any memory card image"), std::string::npos) << report;
    EXPECT_EQ(fs::file_size(kept / "huge.gcp"), kMaxImportBytes + 1);
    EXPECT_NE(report.find("files that were not imported are kept in " + PathToUtf8Text(kept)),
              std::string::npos)
        << report;
}

TEST_F(PendingImport, EveryFileOfADropEndsOnTheCardOrKeptAndNamed)
{
    for (const SaveMix& mix : SaveMixes()) {
        SCOPED_TRACE(mix.what);
        fs::remove_all(Dir());
        fs::remove_all(card.path());
        SetGameId(mix.gameId);
        bool anyKept = false;
        for (const MixFile& file : mix.files) {
            DropFile(file.name, file.bytes);
            anyKept = anyKept || !file.onCard;
        }
        EXPECT_TRUE(Run());
        const std::string report = Report();
        for (const MixFile& file : mix.files) {
            SCOPED_TRACE(file.name);
            EXPECT_EQ(FolderHolds(card.path(), file.bytes), file.onCard);
            if (file.onCard)
                continue;
            EXPECT_EQ(FileBytes(Kept() / file.name), file.bytes);
            EXPECT_TRUE(report.find("\n" + file.name + " ") != std::string::npos ||
                        report.find("\n" + file.name + ":") != std::string::npos)
                << report;
        }
        EXPECT_EQ(ModuleEntries(), anyKept ? std::vector<std::string>{"kept"} : std::vector<std::string>{});
        EXPECT_TRUE(OpensAsSoundCard(card.path()));
    }
}

TEST_F(PendingImport, TwoSavesOfOneNameInOneDropNeverPushEachOtherAside)
{
    // The drop's GCI files and a card image beside them hold saves of the
    // same two names; the card holds an earlier save of one of them. Of each
    // two the newer goes on (its own save time, then its file's time), the
    // other stays beside the drop, named; _replaced gets only the card's own.
    const auto stamped = [](Bytes save, uint32_t stamp) {
        for (int i = 0; i < 4; ++i)
            save[0x28 + i] = uint8_t(stamp >> (24 - 8 * i));
        return save;
    };
    virezu::card::testing::CardImageBuilder builder;
    const int a = builder.AddFile("GM8E", "01", "MetroidPrime A", {5});
    const int b = builder.AddFile("GM8E", "01", "MetroidPrime B", {6});
    for (const int entry : {a, b}) {
        builder.SetEntryField16(entry, 0x28, 0);
        builder.SetEntryField16(entry, 0x2A, 100);
    }
    const Bytes image = builder.Bytes();
    const Bytes imageA = builder.ExpectedGci(a);
    const Bytes imageB = builder.ExpectedGci(b);

    struct Case
    {
        const char* what;
        uint32_t gciStamp;
        bool imageFileLater;
        bool gciWins;
    };
    const Case cases[] = {
        {"the GCI files are newer saves", 200, false, true},
        {"the image's saves are newer", 50, false, false},
        {"same save times, the image's file is newer", 100, true, false},
        {"same save times, the GCI files are newer", 100, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Dir());
        fs::remove_all(card.path());
        card.With("01-GM8E-MetroidPrime A.gci", UsaSave(2));
        const Bytes gciA = stamped(UsaSave(7, "MetroidPrime A"), c.gciStamp);
        const Bytes gciB = stamped(UsaSave(8, "MetroidPrime B"), c.gciStamp);
        DropFile("a.gci", gciA);
        DropFile("b.gci", gciB);
        DropFile("card.raw", image);
        const auto now = fs::file_time_type::clock::now();
        const auto earlier = now - std::chrono::hours(1);
        fs::last_write_time(Drop() / "card.raw", c.imageFileLater ? now : earlier);
        fs::last_write_time(Drop() / "a.gci", c.imageFileLater ? earlier : now);
        fs::last_write_time(Drop() / "b.gci", c.imageFileLater ? earlier : now);

        ASSERT_TRUE(Run());
        EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), c.gciWins ? gciA : imageA);
        EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime B.gci"), c.gciWins ? gciB : imageB);
        const std::vector<std::string> aside = ReplacedNames(card.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(FileBytes(card / "_replaced" / aside[0]), UsaSave(2));
        const std::string report = Report();
        if (c.gciWins) {
            EXPECT_EQ(FileBytes(Kept() / "card.raw"), image);
            EXPECT_FALSE(fs::exists(Kept() / "a.gci"));
            // One file stays, though two of its saves are named.
            EXPECT_EQ(report.rfind("Imported 2 save files; 1 earlier file kept in _replaced; 1 skipped.", 0), 0u)
                << report;
            for (const char* note : {"\nMetroidPrime A from card.raw was not installed: a.gci ",
                                     "\nMetroidPrime B from card.raw was not installed: b.gci "})
                EXPECT_NE(report.find(note), std::string::npos) << report;
        } else {
            EXPECT_EQ(FileBytes(Kept() / "a.gci"), gciA);
            EXPECT_EQ(FileBytes(Kept() / "b.gci"), gciB);
            EXPECT_FALSE(fs::exists(Kept() / "card.raw"));
            EXPECT_EQ(report.rfind("Imported 2 save files; 1 earlier file kept in _replaced; 2 skipped.", 0), 0u)
                << report;
            for (const char* note : {"\na.gci was not installed: MetroidPrime A from card.raw ",
                                     "\nb.gci was not installed: MetroidPrime B from card.raw "})
                EXPECT_NE(report.find(note), std::string::npos) << report;
        }
    }
}

TEST_F(PendingImport, ADropNeverFillsTheCardPastWhatItHolds)
{
    for (int i = 0; i < 128; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.gci", i);
        DropFile(name, Gci("GM8E", "Save " + std::to_string(i), 5, 1));
    }
    ASSERT_TRUE(Run());
    EXPECT_EQ(ListGciOfGame(card.path(), "GM8E").size(), 127u);
    EXPECT_TRUE(OpensAsSoundCard(card.path()));
    EXPECT_EQ(FileBytes(Kept() / "127.gci"), Gci("GM8E", "Save 127", 5, 1));
    EXPECT_NE(Report().find("\n127.gci was not imported: the saves before it fill a whole memory card"),
              std::string::npos)
        << Report();
    EXPECT_EQ(Report().rfind("Imported 127 save files; 1 skipped.", 0), 0u) << Report();
}

TEST_F(PendingImport, ADropWithoutSavesIsKeptNotDeleted)
{
    DropFile("readme.txt", Bytes{'h', 'i'});
    EXPECT_FALSE(Run());
    EXPECT_EQ(ModuleEntries(), std::vector<std::string>{"kept"});
    EXPECT_EQ(FileBytes(Kept() / "readme.txt"), (Bytes{'h', 'i'}));
    EXPECT_NE(Report().find("kept in " + PathToUtf8Text(Kept())), std::string::npos);
    EXPECT_TRUE(card.Files().empty());
}

TEST_F(PendingImport, SavesWhoseImportFailedAreKept)
{
    // A PAL card cannot take a USA save yet: the conversion is refused.
    SetGameId("GM8P");
    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(7));
    // Nothing went on the card: the call says so.
    EXPECT_FALSE(Run());
    EXPECT_TRUE(card.Files().empty());
    EXPECT_EQ(FileBytes(Kept() / "01-GM8E-MetroidPrime A.gci"), UsaSave(7));
    EXPECT_NE(Report().find("Imported 0 save files"), std::string::npos) << Report();
}

TEST_F(PendingImport, ALeftoverClaimedFolderIsImportedBeforeANewDrop)
{
    // An interrupted call left its claimed folder; a new drop came after it.
    PutFile(Claimed() / "01-GM8E-MetroidPrime A.gci", UsaSave(1));
    PutFile(Claimed() / "01-GM8E-MetroidPrime B.gci", UsaSave(2, "MetroidPrime B"));
    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(9));

    ASSERT_TRUE(Run());
    // The new drop went in last and is the card's; the leftover's saves went
    // in before it and are kept aside.
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(9));
    EXPECT_FALSE(fs::exists(card / "01-GM8E-MetroidPrime B.gci"));
    const Snapshot all = card.Files();
    for (const Bytes& aside : {UsaSave(1), UsaSave(2, "MetroidPrime B")}) {
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& f) {
            return f.first.rfind("_replaced/", 0) == 0 && f.second == aside;
        }));
    }
    EXPECT_NE(Report().find("Imported 3 save files"), std::string::npos) << Report();
    EXPECT_EQ(ModuleEntries(), std::vector<std::string>{});

    // A leftover alone, with no drop folder at all, is imported as well.
    PutFile(Claimed() / "01-GM8E-MetroidPrime C.gci", UsaSave(3, "MetroidPrime C"));
    ASSERT_TRUE(Run());
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime C.gci"), UsaSave(3, "MetroidPrime C"));
    EXPECT_EQ(ModuleEntries(), std::vector<std::string>{});
}

TEST_F(PendingImport, ImagesAreImportedInPathOrder)
{
    Bytes fromA;
    Bytes fromB;
    DropFile("b.raw", RawWith("MetroidPrime A", 1, &fromB));
    DropFile("a.gcp", RawWith("MetroidPrime A", 0, &fromA));
    ASSERT_NE(fromA, fromB);
    // The same save time and file time: path order decides.
    // Whole seconds: some systems keep no finer file times.
    const auto when = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(Drop() / "b.raw"));
    fs::last_write_time(Drop() / "a.gcp", when);
    fs::last_write_time(Drop() / "b.raw", when);
    ASSERT_TRUE(Run());
    // b.raw came last, so its save is the card's; a.gcp's never went on the
    // card, and a.gcp stays beside the drop, named.
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), fromB);
    EXPECT_TRUE(ReplacedNames(card.path()).empty());
    EXPECT_FALSE(FolderHolds(card.path(), fromA));
    EXPECT_EQ(FileBytes(Kept() / "a.gcp"), RawWith("MetroidPrime A", 0));
    EXPECT_NE(Report().find("\nMetroidPrime A from a.gcp was not installed: MetroidPrime A from b.raw has the "
                            "same name and comes later"),
              std::string::npos)
        << Report();
}

TEST_F(PendingImport, AFailedRetireKeepsTheClaimedFolderForTheNextCall)
{
    SetPendingImportFaultsForTest({[](const fs::path&) { return true; }, {}, {}, {}});
    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(7));
    ASSERT_TRUE(Run());
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(7));
    EXPECT_NE(Report().find("\ncould not retire " + PathToUtf8Text(Claimed()) + ": "), std::string::npos)
        << Report();
    EXPECT_NE(Report().find("; its saves are on the card and it will not be imported again"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(Claimed() / "01-GM8E-MetroidPrime A.gci"));

    // A new drop waits while the claimed folder stays; once the retire works
    // the claimed folder retires, unimported, and the new drop goes in.
    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(8));
    EXPECT_FALSE(Run());
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(7));
    EXPECT_TRUE(fs::exists(Drop() / "01-GM8E-MetroidPrime A.gci"));
    SetPendingImportFaultsForTest({});
    ASSERT_TRUE(Run());
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(8));
    EXPECT_EQ(ModuleEntries(), std::vector<std::string>{});
}

TEST_F(PendingImport, AFinishedDropIsOnlyEverRetiredNeverImportedAgain)
{
    // What keeps the claimed folder from retiring: its rename fails (a file
    // in it held open), or every retired name is held by a drop that cannot
    // be removed. Between starts the player plays on.
    struct Case
    {
        const char* name;
        std::function<void()> block;
        std::string why;
    };
    const Case cases[] = {
        {"the rename fails",
         [] { SetPendingImportFaultsForTest({[](const fs::path&) { return true; }, {}, {}, {}}); },
         std::make_error_code(std::errc::device_or_resource_busy).message()},
        {"no retired name is free",
         [&] {
             PendingImportFaults faults;
             faults.remove = [](const fs::path&) { return true; };
             SetPendingImportFaultsForTest(faults);
             fs::create_directories(Dir() / "pending_import.done");
             for (int n = 1; n < 1000; ++n)
                 fs::create_directories(Dir() / ("pending_import.done-" + std::to_string(n)));
         },
         "every retired name up to pending_import.done-999 holds an earlier drop that could not be removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dir());
        fs::remove_all(card.path());
        card.With("01-GM8E-MetroidPrime A.gci", UsaSave(1));
        DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(7));
        DropFile("readme.txt", Bytes{'h', 'i'});
        c.block();
        ASSERT_TRUE(Run());
        EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(7));
        const std::string blocked = "\ncould not retire " + PathToUtf8Text(Claimed()) + ": " + c.why +
                                    "; its saves are on the card and it will not be imported again";
        EXPECT_NE(Report().find(blocked), std::string::npos) << Report();

        // The player's progress since: never rolled back to the dropped save.
        card.With("01-GM8E-MetroidPrime A.gci", UsaSave(8));
        const Snapshot played = card.Files();
        for (int start = 0; start < 2; ++start) {
            EXPECT_FALSE(Run());
            EXPECT_EQ(card.Files(), played);
            EXPECT_EQ(Report().rfind("Imported 1 save file; 1 earlier file kept in _replaced; 1 skipped.", 0),
                      0u)
                << Report();
            EXPECT_NE(Report().find(blocked), std::string::npos) << Report();
        }

        // Once nothing blocks, the folder retires and nothing is imported.
        SetPendingImportFaultsForTest({});
        EXPECT_FALSE(Run());
        EXPECT_EQ(card.Files(), played);
        EXPECT_FALSE(fs::exists(Claimed()));
        EXPECT_FALSE(fs::exists(Dir() / kImportedRecordName));
        EXPECT_EQ(FileBytes(Kept() / "readme.txt"), (Bytes{'h', 'i'}));
    }
}

TEST_F(PendingImport, ARecordOfAnotherFolderNeverStopsAnImport)
{
    // A record left by an earlier drop, or one that is no record at all, is
    // removed before anything is claimed: the new drop goes in.
    for (const std::string& text :
         {std::string("halvane drop imported 1\n1:1\ncounts 1 0 0\n"), std::string("garbage"), std::string()}) {
        SCOPED_TRACE(text);
        fs::remove_all(Dir());
        fs::remove_all(card.path());
        PutFile(Dir() / kImportedRecordName, Bytes(text.begin(), text.end()));
        PutFile(Claimed() / "01-GM8E-MetroidPrime A.gci", UsaSave(5));
        EXPECT_TRUE(Run());
        EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(5));
        EXPECT_FALSE(fs::exists(Dir() / kImportedRecordName));
        EXPECT_EQ(ModuleEntries(), std::vector<std::string>{});
    }
}

TEST_F(PendingImport, AFolderAtTheRecordsNameIsNoRecordAndStaysWhole)
{
    // A folder of the player's under the record's name is never removed as a stale
    // record: it stays with what it holds, and the drop waits until it is moved away.
    const std::string name = "01-GM8E-MetroidPrime A.gci";
    PutFile(Dir() / kImportedRecordName / "notes.txt", Bytes{'n'});
    DropFile(name, UsaSave(5));
    EXPECT_FALSE(Run());
    EXPECT_EQ(FileBytes(Dir() / kImportedRecordName / "notes.txt"), Bytes{'n'});
    EXPECT_FALSE(fs::exists(card / name));
    // The note says why, so the player knows what to move.
    EXPECT_NE(Report().find("could not remove " + PathToUtf8Text(Dir() / kImportedRecordName) + " (it is a folder)"),
              std::string::npos)
        << Report();

    fs::rename(Dir() / kImportedRecordName, Dir() / "notes");
    EXPECT_TRUE(Run());
    EXPECT_EQ(FileBytes(card / name), UsaSave(5));
    EXPECT_EQ(FileBytes(Dir() / "notes" / "notes.txt"), Bytes{'n'});
}

TEST_F(PendingImport, ARecordNeverNamesAFileOutsideTheClaimedFolder)
{
    // A record that matches the claimed folder but names a file beside it to
    // keep: it is no record of ours, and the folder is imported as any other.
    PutFile(Dir() / "precious.txt", Bytes{'p'});
    PutFile(Claimed() / "01-GM8E-MetroidPrime A.gci", UsaSave(5));
    std::string identity;
    ASSERT_TRUE(platform::FolderIdentity(Claimed(), identity));
    const std::string text = "halvane drop imported 1\n" + identity + "\ncounts 1 0 0\nkeep " +
                             "2e2e2f70726563696f75732e747874" /* ../precious.txt */ + "\n";
    PutFile(Dir() / kImportedRecordName, Bytes(text.begin(), text.end()));
    EXPECT_TRUE(Run());
    EXPECT_EQ(FileBytes(Dir() / "precious.txt"), Bytes{'p'});
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(5));
}

TEST_F(PendingImport, AFileThatCannotBeKeptStopsTheRetire)
{
    SetPendingImportFaultsForTest({{}, [](const fs::path&) { return true; }, {}, {}});
    DropFile("readme.txt", Bytes{'h', 'i'});
    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(7));
    ASSERT_TRUE(Run());
    EXPECT_EQ(FileBytes(Claimed() / "readme.txt"), (Bytes{'h', 'i'}));
    EXPECT_NE(Report().find("could not keep the files that were not imported"), std::string::npos)
        << Report();
}

TEST_F(PendingImport, FilesKeptBeforeARetireWasStoppedAreNamedWhenItRetires)
{
    // A kept folder of an earlier drop, holding a file of the same name.
    const fs::path older = Dir() / (std::string(kKeptFolderPrefix) + "19990101-000000");
    PutFile(older / "readme.txt", Bytes{'o'});
    std::error_code timeError;
    fs::last_write_time(older, fs::last_write_time(older) - std::chrono::hours(24 * 365), timeError);
    if (timeError)
        GTEST_SKIP() << "this system's library cannot set a folder's time: " << timeError.message();

    // readme.txt is kept; notes.txt cannot be, so the claimed folder stays.
    PendingImportFaults faults;
    faults.keep = [](const fs::path& from) { return from.filename() == "notes.txt"; };
    SetPendingImportFaultsForTest(faults);
    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(7));
    DropFile("readme.txt", Bytes{'h', 'i'});
    DropFile("notes.txt", Bytes{'n'});
    ASSERT_TRUE(Run());
    ASSERT_TRUE(fs::exists(Claimed() / "notes.txt"));

    SetPendingImportFaultsForTest({});
    EXPECT_FALSE(Run());
    EXPECT_FALSE(fs::exists(Claimed()));
    const std::string report = Report();
    // Every kept file of the drop is in a folder the report names; the
    // earlier drop's folder is not named for it.
    for (const auto& entry : fs::directory_iterator(Dir())) {
        const fs::path folder = entry.path();
        if (folder == older || folder.filename().string().rfind(kKeptFolderPrefix, 0) != 0)
            continue;
        EXPECT_NE(report.find("kept in " + PathToUtf8Text(folder) + "\n"), std::string::npos)
            << folder << "\n" << report;
    }
    EXPECT_EQ(report.find(PathToUtf8Text(older)), std::string::npos) << report;
    EXPECT_EQ(FileBytes(older / "readme.txt"), Bytes{'o'});
}

TEST_F(PendingImport, EachDropIsImportedOnceWhileARetiredOneCannotBeRemoved)
{
    // The retired folder of the first drop cannot be removed (a file in it is
    // held open, say): later drops retire beside it, each imported once.
    PendingImportFaults faults;
    faults.remove = [](const fs::path&) { return true; };
    SetPendingImportFaultsForTest(faults);
    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(1));
    ASSERT_TRUE(Run());
    const fs::path stuck = Dir() / "pending_import.done";
    EXPECT_NE(Report().find("\ncould not remove " + PathToUtf8Text(stuck) + ", "), std::string::npos)
        << Report();

    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(2));
    ASSERT_TRUE(Run());
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(2));
    // The report names the folder that is stuck, not the drop.
    EXPECT_NE(Report().find("\ncould not remove " + PathToUtf8Text(stuck) + ", "), std::string::npos)
        << Report();
    EXPECT_EQ(Report().find("could not retire"), std::string::npos) << Report();
    EXPECT_FALSE(fs::exists(Claimed()));

    // Later starts import nothing again: the card and its _replaced stay as they are.
    const Snapshot after = card.Files();
    EXPECT_FALSE(Run());
    EXPECT_FALSE(Run());
    EXPECT_EQ(card.Files(), after);
    EXPECT_EQ(ReplacedNames(card.path()).size(), 1u);

    // Once removal works again, every retired drop goes, and nothing else.
    PutFile(Dir() / "pending_import.done-mine" / "notes.txt", Bytes{'m'});
    SetPendingImportFaultsForTest({});
    EXPECT_FALSE(Run());
    EXPECT_EQ(ModuleEntries(), std::vector<std::string>{"pending_import.done-mine"});
}

TEST_F(PendingImport, ARecordThatCannotBeRemovedNeverPassesANewDropForImported)
{
    // A drop imported and recorded whose retire was stopped: the claimed
    // folder and its record wait for the next start.
    const std::string name = "01-GM8E-MetroidPrime A.gci";
    SetPendingImportFaultsForTest({[](const fs::path&) { return true; }, {}, {}, {}});
    DropFile(name, UsaSave(1));
    ASSERT_TRUE(Run());
    ASSERT_TRUE(fs::exists(Dir() / kImportedRecordName));

    // Now the record cannot be removed. A removed folder's identity (its
    // inode) can go to the next folder made: the hook hands the retired folder
    // on as the player's next drop, as such a reuse would, the first time the
    // launcher removes it.
    bool handedOn = false;
    PendingImportFaults faults;
    faults.record = [](const fs::path&) { return true; };
    faults.remove = [&](const fs::path& retired) {
        if (!handedOn) {
            handedOn = true;
            fs::remove_all(retired / name);
            fs::rename(retired, Drop());
            PutFile(Drop() / name, UsaSave(9));
        }
        return false;
    };
    SetPendingImportFaultsForTest(faults);
    Run();
    EXPECT_EQ(FileBytes(card / name), UsaSave(1));
    EXPECT_NE(Report().find("could not remove " + PathToUtf8Text(Dir() / kImportedRecordName)), std::string::npos)
        << Report();

    // Once the record can go, the new drop is imported, not taken for the old one.
    faults.record = nullptr;
    SetPendingImportFaultsForTest(faults);
    Run();
    Run();
    EXPECT_TRUE(handedOn);
    EXPECT_EQ(FileBytes(card / name), UsaSave(9));
    EXPECT_FALSE(fs::exists(Drop()));
    EXPECT_FALSE(fs::exists(Claimed()));
    EXPECT_FALSE(fs::exists(Dir() / kImportedRecordName));
}

TEST_F(PendingImport, AFileAtTheClaimedNameIsReported)
{
    PutFile(Claimed(), Bytes{'x'});
    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(7));
    EXPECT_FALSE(Run());
    EXPECT_EQ(
        Report().rfind("Imported 0 save files.\n" + PathToUtf8Text(Claimed()) +
                           " is a file, not a folder; it was left alone and nothing is imported until it is "
                           "removed\n",
                       0),
        0u)
        << Report();
    EXPECT_EQ(FileBytes(Claimed()), Bytes{'x'});
    EXPECT_EQ(FileBytes(Drop() / "01-GM8E-MetroidPrime A.gci"), UsaSave(7));
    EXPECT_TRUE(card.Files().empty());

    // Once it is gone, the drop goes in.
    fs::remove(Claimed());
    EXPECT_TRUE(Run());
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(7));
}

#ifndef _WIN32
TEST_F(PendingImport, LinksInTheDropAreNeverFollowedWhenItIsRemoved)
{
    testing::TempDir outside;
    PutFile(outside / "mine.gci", UsaSave(4, "MetroidPrime Z"));
    PutFile(outside / "folder" / "keep.txt", Bytes{'k'});
    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(7));
    fs::create_symlink(outside / "folder", Drop() / "linked-folder");
    fs::create_symlink(outside / "mine.gci", Drop() / "link.txt");
    // A done folder from an earlier call that links out is removed, link only.
    fs::create_directories(Dir() / "pending_import.done");
    fs::create_symlink(outside / "folder", Dir() / "pending_import.done" / "out");

    ASSERT_TRUE(Run());
    EXPECT_EQ(FileBytes(outside / "mine.gci"), UsaSave(4, "MetroidPrime Z"));
    EXPECT_EQ(FileBytes(outside / "folder" / "keep.txt"), Bytes{'k'});
    EXPECT_FALSE(fs::exists(Dir() / "pending_import.done"));
    EXPECT_TRUE(fs::is_symlink(Kept() / "linked-folder"));
    EXPECT_TRUE(fs::is_symlink(Kept() / "link.txt"));
}

TEST_F(PendingImport, ALinkAtTheNameOfAModuleFolderIsLeftAlone)
{
    // Each name linked to a downloads-like folder: the player's files, a
    // sub-folder and even a save there stay where they are, nothing is
    // imported through the link, and the report says why.
    struct Case
    {
        const char* linked;
        bool realDrop; // a real drop waits beside the link
    };
    const Case cases[] = {
        {"pending_import", false},
        {"pending_import.claimed", true},
        {"pending_import.done", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linked);
        fs::remove_all(Dir());
        fs::remove_all(card.path());
        testing::TempDir downloads;
        PutFile(downloads / "tax.pdf", Bytes{'%', 'P', 'D', 'F'});
        PutFile(downloads / "photos" / "beach.jpg", Bytes{0xFF, 0xD8});
        PutFile(downloads / "01-GM8E-MetroidPrime B.gci", UsaSave(5, "MetroidPrime B"));
        fs::create_directories(Dir());
        fs::create_directory_symlink(downloads.path(), Dir() / c.linked);
        if (c.realDrop)
            DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(7));
        const Snapshot outside = TakeSnapshot(downloads.path());

        EXPECT_FALSE(Run());
        EXPECT_EQ(TakeSnapshot(downloads.path()), outside);
        EXPECT_EQ(fs::read_symlink(Dir() / c.linked), downloads.path());
        EXPECT_TRUE(card.Files().empty());
        std::vector<std::string> entries{c.linked};
        if (c.realDrop) {
            entries.push_back("pending_import");
            EXPECT_EQ(FileBytes(Drop() / "01-GM8E-MetroidPrime A.gci"), UsaSave(7));
        }
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(ModuleEntries(), entries);
        EXPECT_NE(Report().find("\n" + PathToUtf8Text(Dir() / c.linked) +
                                " is a link, not a folder; it was left alone and "),
                  std::string::npos)
            << Report();

        // Once the link is gone, a waiting drop goes in.
        fs::remove(Dir() / c.linked);
        EXPECT_EQ(Run(), c.realDrop);
        EXPECT_EQ(TakeSnapshot(downloads.path()), outside);
    }
}

TEST_F(PendingImport, ALinkedDropDoesNotStopALeftoverClaimedFolder)
{
    testing::TempDir downloads;
    PutFile(downloads / "tax.pdf", Bytes{'%', 'P', 'D', 'F'});
    PutFile(Claimed() / "01-GM8E-MetroidPrime A.gci", UsaSave(1));
    fs::create_directory_symlink(downloads.path(), Drop());
    ASSERT_TRUE(Run());
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(1));
    EXPECT_EQ(FileBytes(downloads / "tax.pdf"), (Bytes{'%', 'P', 'D', 'F'}));
    EXPECT_EQ(ModuleEntries(), std::vector<std::string>{"pending_import"});
    EXPECT_TRUE(fs::is_symlink(Drop()));
}

TEST_F(PendingImport, LinksToSavesInTheDropAreKeptAsideAndNamed)
{
    testing::TempDir outside;
    PutFile(outside / "stored.gci", UsaSave(4, "MetroidPrime B"));
    DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(7));
    fs::create_symlink(outside / "stored.gci", Drop() / "01-GM8E-MetroidPrime B.gci");
    fs::create_symlink(outside / "stored.gci", Drop() / "card.raw");

    ASSERT_TRUE(Run());
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(7));
    EXPECT_FALSE(fs::exists(card / "01-GM8E-MetroidPrime B.gci"));
    EXPECT_EQ(card.Files().size(), 1u);
    EXPECT_EQ(FileBytes(outside / "stored.gci"), UsaSave(4, "MetroidPrime B"));
    // The real save went in whole, so only the links are kept.
    EXPECT_FALSE(fs::exists(Kept() / "01-GM8E-MetroidPrime A.gci"));
    EXPECT_TRUE(fs::is_symlink(Kept() / "01-GM8E-MetroidPrime B.gci"));
    EXPECT_TRUE(fs::is_symlink(Kept() / "card.raw"));
    const std::string report = Report();
    EXPECT_EQ(report.rfind("Imported 1 save file; 2 skipped.", 0), 0u) << report;
    for (const char* link : {"01-GM8E-MetroidPrime B.gci", "card.raw"})
        EXPECT_NE(report.find("\n" + std::string(link) + " is a link; links are not followed\n"),
                  std::string::npos)
            << report;
}

TEST_F(PendingImport, AFileSwappedAfterTheListingIsNeverFollowedNorWaitedFor)
{
    // Someone swaps a dropped file between the drop's listing and its read:
    // for a link to a save outside, or for a FIFO that no one writes.
    testing::TempDir outside;
    const Bytes theirs = UsaSave(0x5A, "MetroidPrime B");
    PutFile(outside / "secret.gci", theirs);
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> swap;
        const char* what;
    };
    const Case cases[] = {
        {"a link", [&](const fs::path& file) { fs::create_symlink(outside / "secret.gci", file); }, "a link"},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dir());
        fs::remove_all(card.path());
        DropFile("a.gci", UsaSave(1, "MetroidPrime A"));
        DropFile("b.gci", UsaSave(2, "MetroidPrime B"));
        SetBeforeReadHookForTest([&](const fs::path& file) {
            if (file.filename() == "b.gci") {
                fs::remove(file);
                c.swap(file);
            }
        });
        auto run = std::async(std::launch::async, [&] { return Run(); });
        if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // The read waits in open for a writer: be that writer, so the test ends.
            const int fd = ::open((Claimed() / "b.gci").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            ADD_FAILURE() << "the import waited on a FIFO";
        }
        run.get();
        SetBeforeReadHookForTest({});
        EXPECT_FALSE(FolderHolds(card.path(), theirs));
        EXPECT_EQ(FileBytes(outside / "secret.gci"), theirs);
        EXPECT_EQ(FileBytes(Kept() / "a.gci"), UsaSave(1, "MetroidPrime A"));
        EXPECT_NE(Report().find("/b.gci: it is " + std::string(c.what) + "\n"), std::string::npos)
            << Report();
    }
}

TEST_F(PendingImport, AClaimedFolderSwappedForALinkIsNeverFollowed)
{
    // Once the drop is claimed and listed, someone moves the claimed folder
    // away and puts a link to a folder of the player's at its name, with
    // files of the same names in it.
    testing::TempDir outside;
    const Bytes theirs = UsaSave(0x5A, "MetroidPrime A");
    PutFile(outside / "a.gci", theirs);
    PutFile(outside / "b.gci", UsaSave(0x5B, "MetroidPrime B"));
    PutFile(outside / "card.raw", RawWith("MetroidPrime C"));
    PutFile(outside / "notes.txt", Bytes{'m'});
    const Snapshot before = TakeSnapshot(outside.path());
    DropFile("a.gci", UsaSave(1, "MetroidPrime A"));
    DropFile("card.raw", Bytes(100, 0));
    DropFile("notes.txt", Bytes{'n'});
    const fs::path movedAway = base.path() / "moved away";
    bool swapped = false;
    SetBeforeReadHookForTest([&](const fs::path&) {
        if (swapped)
            return;
        swapped = true;
        fs::rename(Claimed(), movedAway);
        fs::create_directory_symlink(outside.path(), Claimed());
    });

    Run();
    SetBeforeReadHookForTest({});
    ASSERT_TRUE(swapped);
    EXPECT_EQ(TakeSnapshot(outside.path()), before);
    EXPECT_FALSE(FolderHolds(card.path(), theirs));
    EXPECT_FALSE(fs::exists(card / "01-GM8E-MetroidPrime B.gci"));
    EXPECT_FALSE(fs::exists(card / "01-GM8E-MetroidPrime C.gci"));
    // The drop's own files were read and kept from the folder that was claimed.
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime A.gci"), UsaSave(1, "MetroidPrime A"));
    EXPECT_EQ(FileBytes(Kept() / "notes.txt"), Bytes{'n'});
    EXPECT_EQ(FileBytes(Kept() / "card.raw"), Bytes(100, 0));
    // The link is left alone and named.
    EXPECT_TRUE(fs::is_symlink(Claimed()));
    EXPECT_NE(Report().find(PathToUtf8Text(Claimed()) + " was replaced while it was imported"), std::string::npos)
        << Report();
}

TEST_F(PendingImport, TheReportIsNeverWrittenThroughALink)
{
    // Links planted at the report's name and at its staging name, to files of
    // the player's and to names where nothing is yet.
    testing::TempDir outside;
    const Bytes theirs = {'m', 'i', 'n', 'e'};
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling links" : "links to files");
        fs::remove_all(Dir());
        fs::remove_all(outside / "report");
        fs::remove_all(outside / "staged");
        if (!dangling) {
            PutFile(outside / "report", theirs);
            PutFile(outside / "staged", theirs);
        }
        fs::create_directories(Dir());
        fs::create_symlink(outside / "report", Dir() / "import_report.txt");
        fs::create_symlink(outside / "staged", Dir() / "import_report.txt.tmp");
        DropFile("01-GM8E-MetroidPrime A.gci", UsaSave(7));

        ASSERT_TRUE(Run());
        EXPECT_FALSE(fs::is_symlink(Dir() / "import_report.txt"));
        EXPECT_EQ(Report().rfind("Imported 1 save file", 0), 0u) << Report();
        EXPECT_FALSE(fs::exists(fs::symlink_status(Dir() / "import_report.txt.tmp")));
        for (const char* name : {"report", "staged"}) {
            if (dangling)
                EXPECT_FALSE(fs::exists(outside / name)) << name;
            else
                EXPECT_EQ(FileBytes(outside / name), theirs) << name;
        }
    }
}

TEST_F(PendingImport, FilesAreKeptOnlyInAFolderOfTheirOwn)
{
    // Links at the kept names of the next seconds, to a folder of the
    // player's and to nowhere: the kept files go into a new real folder.
    testing::TempDir outside;
    PutFile(outside / "mine.txt", Bytes{'m'});
    fs::create_directories(Dir());
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 5; ++t) {
        char stamp[32] = {};
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&t));
        const std::string name = kKeptFolderPrefix + std::string(stamp);
        fs::create_directory_symlink(outside.path(), Dir() / name);
        fs::create_symlink(outside / "nowhere", Dir() / (name + "-1"));
    }
    DropFile("readme.txt", Bytes{'h', 'i'});

    EXPECT_FALSE(Run());
    EXPECT_EQ(TakeSnapshot(outside.path()), (Snapshot{{"mine.txt", Bytes{'m'}}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "nowhere")));
    EXPECT_FALSE(fs::exists(Claimed()));
    std::vector<fs::path> real;
    for (const auto& entry : fs::directory_iterator(Dir())) {
        if (entry.path().filename().string().rfind(kKeptFolderPrefix, 0) == 0 && !entry.is_symlink())
            real.push_back(entry.path());
    }
    ASSERT_EQ(real.size(), 1u);
    EXPECT_EQ(FileBytes(real[0] / "readme.txt"), (Bytes{'h', 'i'}));
    EXPECT_NE(Report().find("kept in " + PathToUtf8Text(real[0])), std::string::npos) << Report();
}
#endif

} // namespace
} // namespace HalvaneLauncher
