#include "transfer/card_install.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"

#include "platform/reparse_tag_for_test.h"

#include "transfer/tests/card_folder_fixture.h"
#include "transfer/tests/save_mixes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#endif

namespace HalvaneLauncher {
namespace {

using namespace test;

const std::string kUsaName = "01-GM8E-MetroidPrime A.gci";

class CardInstall : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetInstallFaultsForTest({});
        SetGameId("GM8E");
    }

    ImportResult Install(std::vector<Bytes> images, const std::string& gameId = "GM8E")
    {
        ImportResult r;
        InstallGciList(r, card.path(), std::move(images), gameId);
        return r;
    }

    // The dated name a file moved aside now gets: stem, "-", the time stamp.
    static bool IsDatedName(const std::string& name, const std::string& stem,
                            const std::string& suffix = ".gci")
    {
        if (name.size() != stem.size() + 1 + 15 + suffix.size() ||
            name.compare(0, stem.size() + 1, stem + "-") != 0)
            return false;
        const std::string stamp = name.substr(stem.size() + 1, 15);
        for (size_t i = 0; i < 15; ++i) {
            if (i == 8 ? stamp[i] != '-' : !std::isdigit(static_cast<unsigned char>(stamp[i])))
                return false;
        }
        return name.substr(stem.size() + 16) == suffix;
    }

    CardFolder card;
};

TEST_F(CardInstall, ReplacesASaveAndKeepsTheOldOneAside)
{
    card.With(kUsaName, UsaSave(1)).With("other game.gci", Gci("GALE", "Z", 9));
    const ImportResult r = Install({UsaSave(2)});
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.replaced, 1);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(FileBytes(card / kUsaName), UsaSave(2));
    EXPECT_EQ(FileBytes(card / "other game.gci"), Gci("GALE", "Z", 9));
    const auto replaced = ReplacedNames(card.path());
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_TRUE(IsDatedName(replaced[0], "01-GM8E-MetroidPrime A")) << replaced[0];
    EXPECT_EQ(FileBytes(card / "_replaced" / replaced[0]), UsaSave(1));
    EXPECT_EQ(card.Files().size(), 3u) << "no .tmp file remains";
}

TEST_F(CardInstall, EveryEarlierSaveOfTheGameLeavesAndTheGameIdIsStamped)
{
    // A PAL save of the earlier port written into a USA install by mistake, and a
    // second USA save under another name: the install leaves only its own files.
    card.With("01-GM8E-MetroidPrime B.gci", UsaSave(1, "MetroidPrime B"))
        .With("mine.gci", UsaSave(3, "MetroidPrime C"))
        .With("pal.gci", PalSave(4));
    Bytes image = Gci("GM8P", "MetroidPrime A", 5);
    const ImportResult r = Install({image});
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.replaced, 2);
    std::copy_n("GM8E", 4, image.begin());
    EXPECT_EQ(FileBytes(card / kUsaName), image);
    EXPECT_EQ(FileBytes(card / "pal.gci"), PalSave(4));
    EXPECT_FALSE(fs::exists(card / "mine.gci"));
    EXPECT_EQ(ReplacedNames(card.path()).size(), 2u);
}

TEST_F(CardInstall, MovesOfOneStemInOneSecondGetACounterAndNeverOverwrite)
{
    // Retry until all moves land within one second of the clock.
    for (int attempt = 0; attempt < 5; ++attempt) {
        fs::remove_all(card.path());
        card.With("a.gci", {1}).With("b/a.gci", {2});
        const std::string stamp = BackupTimestamp();
        // Something already holds the first dated name: it must stay as it is.
        PutFile(card / "_replaced" / ("a-" + stamp + ".gci"), {9});
        MoveJournal journal;
        std::string error;
        ASSERT_TRUE(MoveAsideToReplaced(card / "a.gci", error, &journal)) << error;
        card.With("a.gci", {3});
        ASSERT_TRUE(MoveAsideToReplaced(card / "a.gci", error, &journal)) << error;
        if (BackupTimestamp() != stamp)
            continue;
        const fs::path replaced = card / "_replaced";
        EXPECT_EQ(FileBytes(replaced / ("a-" + stamp + ".gci")), Bytes{9});
        EXPECT_EQ(FileBytes(replaced / ("a-" + stamp + "-1.gci")), Bytes{1});
        EXPECT_EQ(FileBytes(replaced / ("a-" + stamp + "-2.gci")), Bytes{3});
        ASSERT_EQ(journal.entries.size(), 2u);
        EXPECT_EQ(journal.entries[1].to, replaced / ("a-" + stamp + "-2.gci"));

        // The file of a sub-folder goes to that sub-folder's _replaced; no journal.
        ASSERT_TRUE(MoveAsideToReplaced(card / "b" / "a.gci", error, nullptr)) << error;
        EXPECT_EQ(ReplacedNames(card / "b").size(), 1u);

        journal.UndoAll();
        EXPECT_EQ(journal.entries.size(), 2u);
        // The second undo finds the first undone file under the name: it stays aside.
        EXPECT_EQ(FileBytes(card / "a.gci"), Bytes{3});
        ASSERT_EQ(journal.stranded.size(), 1u);
        EXPECT_EQ(FileBytes(journal.stranded[0].to), Bytes{1});
        return;
    }
    FAIL() << "the clock never held still for one second";
}

TEST_F(CardInstall, MoveAsideFailsCleanly)
{
    std::string error;
    EXPECT_FALSE(MoveAsideToReplaced(card / "missing.gci", error, nullptr));
    EXPECT_EQ(error.rfind("cannot move " + PathToUtf8Text(card / "missing.gci") + " aside: ", 0), 0u)
        << error;
    EXPECT_GT(error.size(), ("cannot move " + PathToUtf8Text(card / "missing.gci") + " aside: ").size());
}

TEST_F(CardInstall, OneImageMovesAsideWhatShareItsNameOrItsSave)
{
    Bytes broken = UsaSave(1);
    broken[0x38] = 0xFF;
    card.With(kUsaName, broken)
        .With("renamed.gci", UsaSave(2))
        .With("maker.gci", Gci("GM8E", "MetroidPrime A", 4, 1, "02"))
        .With("other name.gci", UsaSave(5, "MetroidPrime B"));
#ifndef _WIN32
    // Where letter case tells names apart, a name equal but for case is still
    // treated as the target, as it would be the same file on Windows.
    card.With("01-gm8e-metroidprime a.GCI", UsaSave(3, "other"));
    const size_t moved = 3;
#else
    const size_t moved = 2;
#endif
    MoveJournal journal;
    std::string error;
    fs::path written;
    ASSERT_TRUE(InstallGciIntoFolder(card.path(), UsaSave(6), error, journal, &written)) << error;
    EXPECT_EQ(written, card / kUsaName);
    EXPECT_EQ(journal.entries.size(), moved);
    const Snapshot files = card.Files();
    EXPECT_EQ(files.at(kUsaName), UsaSave(6));
    EXPECT_TRUE(files.count("maker.gci"));
    EXPECT_TRUE(files.count("other name.gci"));
    EXPECT_FALSE(files.count("renamed.gci"));
    EXPECT_FALSE(files.count("01-gm8e-metroidprime a.GCI"));
    EXPECT_EQ(ReplacedNames(card.path()).size(), moved);
}

TEST_F(CardInstall, CardFolderIsCreatedOrRefused)
{
    // Missing with its parents: created.
    ImportResult r = Install({UsaSave(1)});
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(FileBytes(card / kUsaName), UsaSave(1));

    // A file where the folder should be.
    testing::TempDir dir;
    PutFile(dir / "Card A", {7});
    r = ImportResult{};
    InstallGciList(r, dir / "Card A", {UsaSave(1)}, "GM8E");
    EXPECT_EQ(r.imported, 0);
    EXPECT_EQ(r.notes, std::vector<std::string>{"no folder at " + PathToUtf8Text(dir / "Card A") +
                                                " (nothing was replaced)"});
    EXPECT_EQ(FileBytes(dir / "Card A"), Bytes{7});

    // Nothing to install changes nothing, even an unusable folder.
    r = ImportResult{};
    InstallGciList(r, dir / "Card A", {}, "GM8E");
    EXPECT_EQ(r.Summary("Transferred"), "Transferred 0 save files.");
}

TEST_F(CardInstall, AFailedImageUndoesTheWholeList)
{
    // Each row fails the install of the second image in its own way; the card
    // folder must come back exactly as it was.
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        std::string noteStart;
    };
    const std::string second = "01-GM8E-MetroidPrime B.gci";
    const Case cases[] = {
        {"a folder holds the second name", [&] { fs::create_directories(card / second / "inside"); },
         "cannot write " + PathToUtf8Text(card / second)},
        // The system's reason follows: the staged name is taken.
        {"a folder holds the staged name", [&] { fs::create_directories(card / (second + ".tmp")); },
         // Windows adds its error number to the reason.
         "cannot write " + PathToUtf8Text(card / second) + ": " +
             std::make_error_code(std::errc::file_exists).message()},
        {"the flush fails",
         [&] {
             InstallFaults f;
             f.flush = [&](const fs::path& p) { return p.filename() == second + ".tmp"; };
             SetInstallFaultsForTest(f);
         },
         "cannot flush " + PathToUtf8Text(card / second) + " to disk"},
        {"the final move fails",
         [&] {
             InstallFaults f;
             f.commit = [&](const fs::path& p) { return p.filename() == second; };
             SetInstallFaultsForTest(f);
         },
         "cannot write " + PathToUtf8Text(card / second)},
        {"the broken second image", [] {}, "not a .gci file (size does not match its header)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(card.path());
        card.With(kUsaName, UsaSave(1)).With("B.gci", UsaSave(2, "MetroidPrime B"));
        c.arrange();
        const Snapshot before = card.Files();
        Bytes secondImage = UsaSave(4, "MetroidPrime B");
        if (std::string(c.name) == "the broken second image")
            secondImage.pop_back();
        const ImportResult r = Install({UsaSave(3), secondImage});
        SetInstallFaultsForTest({});
        EXPECT_EQ(r.imported, 0);
        EXPECT_EQ(r.replaced, 0);
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_EQ(r.notes[0].substr(0, c.noteStart.size()), c.noteStart);
        const std::string tail = " (nothing was replaced)";
        EXPECT_TRUE(r.notes[0].ends_with(tail)) << r.notes[0];
        // Only the system's error number may stand between the two.
        EXPECT_LE(r.notes[0].size(), c.noteStart.size() + tail.size() + std::string(" (error 80)").size()) << r.notes[0];
        EXPECT_EQ(card.Files(), before);
        EXPECT_TRUE(ReplacedNames(card.path()).empty());
    }
}

TEST_F(CardInstall, AnUndoRemovesOnlyTheFilesItWrote)
{
    // The install of the second image fails after the first was written; in
    // between, another writer of the card (the game, say) has put its own
    // file at the first one's name. The undo removes what it wrote, known by
    // its identity on the disk: the other writer's file stays, and the earlier
    // save it cannot put back is named where it is.
    const std::string second = "01-GM8E-MetroidPrime B.gci";
    card.With(kUsaName, UsaSave(1));
    const Bytes theirs = UsaSave(0x7E);
    InstallFaults f;
    f.commit = [&](const fs::path& p) {
        if (p.filename() != second)
            return false;
        const fs::path mine = card / kUsaName;
        fs::remove(mine);
        PutFile(mine, theirs);
        return true;
    };
    SetInstallFaultsForTest(f);
    const ImportResult r = Install({UsaSave(3), UsaSave(4, "MetroidPrime B")});
    SetInstallFaultsForTest({});
    EXPECT_EQ(r.imported, 0);
    EXPECT_EQ(FileBytes(card / kUsaName), theirs);
    const auto aside = ReplacedNames(card.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(FileBytes(card / "_replaced" / aside[0]), UsaSave(1));
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("could not put back " + PathToUtf8Text(card / kUsaName) + ", it is now at " +
                              PathToUtf8Text(card / "_replaced" / aside[0])),
              std::string::npos)
        << r.notes[0];
    EXPECT_FALSE(FolderHolds(card.path(), UsaSave(3)));
}

TEST_F(CardInstall, AFailedMoveAsideWritesNothing)
{
    card.With("a.gci", UsaSave(1, "A")).With("b.gci", UsaSave(2, "B"));
    const Snapshot before = card.Files();
    InstallFaults f;
    f.moveAside = [](const fs::path& p) { return p.filename() == "b.gci"; };
    SetInstallFaultsForTest(f);
    const ImportResult r = Install({UsaSave(3)});
    EXPECT_EQ(r.imported, 0);
    EXPECT_EQ(r.notes, std::vector<std::string>{"cannot move " + PathToUtf8Text(card / "b.gci") +
                                                " aside: injected failure"});
    EXPECT_EQ(card.Files(), before);
}

TEST_F(CardInstall, AnUndoThatFailsSaysWhereTheFileIs)
{
    card.With(kUsaName, UsaSave(1));
    InstallFaults f;
    f.commit = [](const fs::path&) { return true; };
    f.moveBack = [](const fs::path&) { return true; };
    SetInstallFaultsForTest(f);
    const ImportResult r = Install({UsaSave(2)});
    ASSERT_EQ(r.notes.size(), 1u);
    const auto replaced = ReplacedNames(card.path());
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(r.notes[0], "cannot write " + PathToUtf8Text(card / kUsaName) + " (could not put back " +
                              PathToUtf8Text(card / kUsaName) + ", it is now at " +
                              PathToUtf8Text(card / "_replaced" / replaced[0]) + ")");
    EXPECT_EQ(FileBytes(card / "_replaced" / replaced[0]), UsaSave(1));
    EXPECT_FALSE(fs::exists(card / kUsaName));
}

// A USA save whose own save time (at 0x28) is `time`.
Bytes SavedAt(uint8_t fill, uint32_t time, const std::string& name = "MetroidPrime A")
{
    Bytes b = UsaSave(fill, name);
    virezu::card::WriteBe32(b.data() + 0x28, time);
    return b;
}

TEST_F(CardInstall, TwoSavesOfOnePlaceNeverPushEachOtherAside)
{
    // Two images of one list that would take one place on the card: the newer
    // by its own save time goes on (on a tie the later one), the other is
    // named, and _replaced holds only what was on the card before.
    struct Case
    {
        const char* name;
        std::vector<Bytes> images;
        size_t onCard;
    };
    const Case cases[] = {
        {"the first is newer", {SavedAt(2, 200), SavedAt(3, 100)}, 0},
        {"the second is newer", {SavedAt(2, 100), SavedAt(3, 200)}, 1},
        {"a tie", {SavedAt(2, 100), SavedAt(3, 100)}, 1},
        {"names that differ in letter case only", {SavedAt(2, 200), SavedAt(3, 100, "METROIDPRIME A")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(card.path());
        card.With(kUsaName, UsaSave(1));
        const ImportResult r = Install(c.images);
        EXPECT_EQ(r.imported, 1);
        EXPECT_EQ(r.replaced, 1);
        EXPECT_EQ(r.skipped, 1);
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_NE(r.notes[0].find(" was not installed: "), std::string::npos) << r.notes[0];
        EXPECT_TRUE(FolderHolds(card.path(), c.images[c.onCard]));
        EXPECT_FALSE(FolderHolds(card.path(), c.images[1 - c.onCard]));
        const auto aside = ReplacedNames(card.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(FileBytes(card / "_replaced" / aside[0]), UsaSave(1));
    }

    // The same, failing after both: nothing of the card changes.
    fs::remove_all(card.path());
    card.With(kUsaName, UsaSave(1));
    const Snapshot before = card.Files();
    Bytes broken = UsaSave(5, "B");
    broken.pop_back();
    const ImportResult r = Install({UsaSave(2), UsaSave(3), broken});
    EXPECT_EQ(r.imported, 0);
    ASSERT_EQ(r.notes.size(), 2u);
    EXPECT_NE(r.notes[1].find("(nothing was replaced)"), std::string::npos) << r.notes[1];
    EXPECT_EQ(card.Files(), before);
}

TEST_F(CardInstall, TheNewerOfTwoSavesOfOneNameTakesTheLastPlace)
{
    // The card has room for one more save, by its directory or by its blocks.
    // Two saves of one name take that one place, whichever is read first: the
    // newer goes on, and the older is named as the older, not refused for room.
    struct Case
    {
        const char* name;
        int otherFiles;
        uint16_t otherBlocks;
        bool newerFirst;
    };
    const Case cases[] = {
        {"one directory entry left, the older read first", 126, 1, false},
        {"one directory entry left, the newer read first", 126, 1, true},
        {"one block left, the older read first", 2, 1021, false},
        {"one block left, the newer read first", 2, 1021, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(card.path());
        fs::create_directories(card.path());
        for (int i = 0; i < c.otherFiles; ++i)
            card.With("other" + std::to_string(i) + ".gci",
                      Gci("GALE", "save " + std::to_string(i), 3, c.otherBlocks));
        const Bytes older = SavedAt(2, 100);
        const Bytes newer = SavedAt(3, 200);
        CardFolder old;
        old.With("a.gci", c.newerFirst ? newer : older).With("b.gci", c.newerFirst ? older : newer);
        const fs::path olderFile = old / (c.newerFirst ? "b.gci" : "a.gci");
        const fs::path newerFile = old / (c.newerFirst ? "a.gci" : "b.gci");

        const ImportResult r = ImportFromFolder(old.path(), card.path());
        EXPECT_EQ(r.imported, 1);
        EXPECT_EQ(FileBytes(card / kUsaName), newer);
        EXPECT_EQ(r.notes, std::vector<std::string>{PathToUtf8Text(olderFile) + " was not installed: " +
                                                    PathToUtf8Text(newerFile) +
                                                    " is a newer save of the same name"});
        EXPECT_TRUE(OpensAsSoundCard(card.path()));
    }
}

TEST_F(CardInstall, TwoFilesOfAFolderHoldingOneSaveLeaveTheOlderInPlace)
{
    // Equal save times: the newer file decides. The older stays in the old
    // folder and is named there.
    CardFolder old;
    old.With("a.gci", SavedAt(2, 100)).With("b.gci", SavedAt(3, 100));
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(old / "a.gci", now);
    fs::last_write_time(old / "b.gci", now - std::chrono::hours(1));
    card.With(kUsaName, UsaSave(1));
    const ImportResult r = ImportFromFolder(old.path(), card.path());
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.replaced, 1);
    EXPECT_EQ(FileBytes(card / kUsaName), SavedAt(2, 100));
    EXPECT_EQ(r.notes, std::vector<std::string>{PathToUtf8Text(old / "b.gci") + " was not installed: " +
                                                PathToUtf8Text(old / "a.gci") +
                                                " is a newer save of the same name"});
    const auto aside = ReplacedNames(card.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(FileBytes(card / "_replaced" / aside[0]), UsaSave(1));
    EXPECT_EQ(FileBytes(old / "b.gci"), SavedAt(3, 100));
}

TEST_F(CardInstall, RepeatedNamesInOneList)
{
    // Without a newer one, the later save of one name goes on.
    card.With(kUsaName, UsaSave(1));
    ImportResult r = Install({UsaSave(2), UsaSave(3)});
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.replaced, 1);
    EXPECT_EQ(FileBytes(card / kUsaName), UsaSave(3));
    EXPECT_EQ(ReplacedNames(card.path()).size(), 1u);

    // The same, failing after both.
    fs::remove_all(card.path());
    card.With(kUsaName, UsaSave(1));
    const Snapshot before = card.Files();
    Bytes broken = UsaSave(5, "B");
    broken.pop_back();
    r = Install({UsaSave(2), UsaSave(3), broken});
    EXPECT_EQ(r.imported, 0);
    ASSERT_EQ(r.notes.size(), 2u);
    r.notes.erase(r.notes.begin());
    EXPECT_NE(r.notes[0].find("(nothing was replaced)"), std::string::npos) << r.notes[0];
    EXPECT_EQ(card.Files(), before);
}

TEST_F(CardInstall, ALeftoverStagedFileIsIgnoredAndOverwritten)
{
    card.With(kUsaName + ".tmp", Bytes(100, 7)).With(kUsaName, UsaSave(1));
    const ImportResult r = Install({UsaSave(2)});
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.replaced, 1);
    EXPECT_EQ(FileBytes(card / kUsaName), UsaSave(2));
    EXPECT_FALSE(fs::exists(card / (kUsaName + ".tmp")));
}

TEST_F(CardInstall, StagedWriteAlone)
{
    EXPECT_EQ(StagedPath("x/01-GM8E-MetroidPrime A.gci"), fs::path("x/01-GM8E-MetroidPrime A.gci.tmp"));
    std::string error;
    ASSERT_TRUE(StageAndCommitFile(card.root() / "f.bin", {1, 2}, error)) << error;
    EXPECT_EQ(FileBytes(card.root() / "f.bin"), (Bytes{1, 2}));
    EXPECT_FALSE(StageAndCommitFile(card.root() / "no" / "parent" / "f.bin", {1}, error));
    const std::string noParent = "cannot write " + PathToUtf8Text(card.root() / "no" / "parent" / "f.bin") + ": ";
    EXPECT_EQ(error.rfind(noParent, 0), 0u) << error;
    EXPECT_GT(error.size(), noParent.size()) << "the system's reason follows";
    EXPECT_FALSE(CommitStagedFile(card.root() / "never-staged", error));
    EXPECT_FALSE(FlushFileToDisk(card.root() / "missing"));
}

TEST_F(CardInstall, ImportFromAnOldFolder)
{
    CardFolder old;
    old.With("a.gci", UsaSave(1, "MetroidPrime A")).With("b.gci", UsaSave(2, "MetroidPrime B"));
    card.With(kUsaName, UsaSave(9));
    ImportResult r = ImportFromFolder(old.path(), card.path());
    EXPECT_EQ(r.imported, 2);
    EXPECT_EQ(r.replaced, 1);
    EXPECT_EQ(FileBytes(card / kUsaName), UsaSave(1));
    EXPECT_EQ(FileBytes(card / "01-GM8E-MetroidPrime B.gci"), UsaSave(2, "MetroidPrime B"));

    CardFolder empty;
    empty.With("z.gci", Gci("GALE", "Z"));
    r = ImportFromFolder(empty.path(), card.path());
    EXPECT_EQ(r.notes, std::vector<std::string>{"no Metroid Prime save in " + PathToUtf8Text(empty.path())});
}

TEST_F(CardInstall, AnUnreadableFileOfTheOldFolderInstallsNothing)
{
    CardFolder old;
    old.With("a.gci", UsaSave(1, "MetroidPrime A"));
    card.With(kUsaName, UsaSave(9));
    const Snapshot before = card.Files();
    const ImportResult r = ImportGciFiles(old.path(), {old / "a.gci", old / "gone.gci"}, card.path(), "GM8E");
    EXPECT_EQ(r.imported, 0);
    EXPECT_EQ(r.notes, std::vector<std::string>{"cannot open " + PathToUtf8Text(old / "gone.gci") + ": it is gone"});
    EXPECT_EQ(card.Files(), before);
}

TEST_F(CardInstall, EveryRefusalSaysWhy)
{
    // Each row refuses an import in its own way; the note names the file and
    // the real reason, and the card stays as it was.
    CardFolder old;
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        std::function<ImportResult()> import;
        std::string note;
    };
    const Case cases[] = {
        {"a full card folder",
         [] {
             InstallFaults f;
             f.stageError = [](const fs::path&) { return ENOSPC; };
             SetInstallFaultsForTest(f);
         },
         [&] { return Install({UsaSave(2)}); },
         "cannot write " + PathToUtf8Text(card / kUsaName) + ": " + std::generic_category().message(ENOSPC) +
             " (nothing was replaced)"},
        // Root writes anywhere: a file where _replaced goes stands in for a
        // card folder that cannot take it.
        {"a card folder that cannot take _replaced", [&] { card.With("_replaced", {7}); },
         [&] { return Install({UsaSave(2)}); },
         "cannot move " + PathToUtf8Text(card / kUsaName) + " aside: cannot make " +
             PathToUtf8Text(card / "_replaced") + ": "},
        {"a listed file that vanished",
         [&] {
             SetBeforeReadHookForTest([](const fs::path& file) { fs::remove(file); });
         },
         [&] { return ImportFromFolder(old.path(), card.path()); },
         "cannot open " + PathToUtf8Text(old / "a.gci") + ": it is gone"},
        {"a listed file that became a folder",
         [&] {
             SetBeforeReadHookForTest([](const fs::path& file) {
                 fs::remove(file);
                 fs::create_directories(file / "inside");
             });
         },
         [&] { return ImportFromFolder(old.path(), card.path()); },
         "cannot open " + PathToUtf8Text(old / "a.gci") + ": it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(card.path());
        fs::remove_all(old.path());
        card.With(kUsaName, UsaSave(1));
        old.With("a.gci", UsaSave(3));
        c.arrange();
        const Snapshot before = card.Files();
        const ImportResult r = c.import();
        SetInstallFaultsForTest({});
        SetBeforeReadHookForTest({});
        EXPECT_EQ(r.imported, 0);
        ASSERT_EQ(r.notes.size(), 1u);
        // A note that ends in ": " is followed by the system's own reason,
        // which is never that the file is missing.
        if (c.note.size() > 2 && c.note.compare(c.note.size() - 2, 2, ": ") == 0) {
            EXPECT_EQ(r.notes[0].rfind(c.note, 0), 0u) << r.notes[0];
            EXPECT_GT(r.notes[0].size(), c.note.size()) << r.notes[0];
            EXPECT_EQ(r.notes[0].find(std::make_error_code(std::errc::no_such_file_or_directory).message()),
                      std::string::npos)
                << r.notes[0];
        } else {
            EXPECT_EQ(r.notes[0], c.note);
        }
        EXPECT_EQ(card.Files(), before);
    }
}

// Bytes of the GCI files at the card folder's top level.
uint64_t CardBytes(const fs::path& card)
{
    uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(card)) {
        if (entry.is_regular_file())
            total += entry.file_size();
    }
    return total;
}

TEST_F(CardInstall, AFolderImportTakesNoMoreThanOneCardHolds)
{
    // Saves by block count, in name order; the rest after the first that does
    // not fit stays where it is, each with a note.
    struct Case
    {
        const char* name;
        std::vector<uint16_t> blocks;
        size_t fits;
    };
    const Case cases[] = {
        {"exactly a card's blocks", {2000, 43}, 2},
        {"one block more", {2000, 43, 1}, 2},
        {"two full-card saves", {2043, 2043}, 1},
        {"a small save after the one that does not fit", {2043, 2, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(card.path());
        CardFolder old;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            const std::string name = "MetroidPrime " + std::string(1, char('A' + i));
            old.With(std::to_string(i) + ".gci", Gci("GM8E", name, uint8_t(i + 1), c.blocks[i]));
        }
        const Snapshot oldFiles = old.Files();
        const ImportResult r = ImportFromFolder(old.path(), card.path());
        EXPECT_EQ(r.imported, int(c.fits));
        std::vector<std::string> notes;
        for (size_t i = c.fits; i < c.blocks.size(); ++i)
            notes.push_back(PathToUtf8Text(old / (std::to_string(i) + ".gci")) +
                            " was not imported: the saves before it fill a whole memory card");
        EXPECT_EQ(r.notes, notes);
        for (size_t i = 0; i < c.fits; ++i) {
            const std::string name = "01-GM8E-MetroidPrime " + std::string(1, char('A' + i)) + ".gci";
            EXPECT_EQ(FileBytes(card / name), oldFiles.at(std::to_string(i) + ".gci"));
        }
        EXPECT_LE(CardBytes(card.path()), kMaxFolderImportBytes);
        EXPECT_EQ(old.Files(), oldFiles) << "nothing of the old folder is removed";
    }
}

TEST_F(CardInstall, AFolderImportNamesEverySaveItLeavesInPlace)
{
    // Nothing leaves the old folder; every Metroid Prime save that does not go
    // on the card is named with the reason. Other games' files are not the
    // import's business.
    for (const SaveMix& mix : SaveMixes()) {
        SCOPED_TRACE(mix.what);
        fs::remove_all(card.path());
        SetGameId(mix.gameId);
        CardFolder old;
        for (const MixFile& file : mix.files)
            old.With(file.name, file.bytes);
        const Snapshot before = old.Files();
        const ImportResult r = ImportFromFolder(old.path(), card.path());
        EXPECT_EQ(old.Files(), before);
        int onCard = 0;
        for (const MixFile& file : mix.files) {
            SCOPED_TRACE(file.name);
            const std::string label = PathToUtf8Text(old / file.name);
            const bool named = std::any_of(r.notes.begin(), r.notes.end(), [&](const std::string& note) {
                return note.rfind(label + " ", 0) == 0 || note.rfind(label + ":", 0) == 0;
            });
            EXPECT_EQ(FolderHolds(card.path(), file.bytes), file.onCard);
            EXPECT_EQ(named, !file.onCard && file.metroid);
            onCard += file.onCard ? 1 : 0;
        }
        EXPECT_EQ(r.imported, onCard);
        EXPECT_EQ(r.skipped, int(r.notes.size()));
    }
}

TEST_F(CardInstall, AnImportNeverFillsTheCardPastWhatItHolds)
{
    // What the card can still take: 127 entries and 2,043 blocks, less what
    // the files that stay use; a save replaced by the import frees its own.
    // The first save that does not fit, and each after it, stays where it is
    // with a note, and the card store still opens the folder.
    struct Case
    {
        const char* name;
        int otherFiles;       // other games' saves already on the card
        uint16_t otherBlocks; // blocks of each
        int ownSaves;         // the game's saves on the card, replaced by the import
        int saves;            // one-block saves imported
        uint16_t firstBlocks; // blocks of the first imported save
        int fits;
    };
    const Case cases[] = {
        {"128 saves into an empty card", 0, 1, 0, 128, 1, 127},
        {"a card of other games' saves", 100, 1, 0, 30, 1, 27},
        {"blocks run out before entries", 2, 1000, 0, 5, 42, 2},
        {"a full card of the game's own saves", 0, 1, 127, 127, 1, 127},
        {"no room at all", 127, 1, 0, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(card.path());
        fs::create_directories(card.path());
        for (int i = 0; i < c.otherFiles; ++i)
            card.With("other" + std::to_string(i) + ".gci",
                      Gci("GALE", "save " + std::to_string(i), 3, c.otherBlocks));
        for (int i = 0; i < c.ownSaves; ++i)
            card.With("own" + std::to_string(i) + ".gci", UsaSave(4, "Own " + std::to_string(i)));
        CardFolder old;
        std::vector<std::string> names;
        for (int i = 0; i < c.saves; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%03d.gci", i);
            names.push_back(name);
            old.With(name, Gci("GM8E", "Save " + std::to_string(i), 5, i == 0 ? c.firstBlocks : 1));
        }
        const Snapshot oldFiles = old.Files();
        const ImportResult r = ImportFromFolder(old.path(), card.path());
        EXPECT_EQ(r.imported, c.fits);
        ASSERT_EQ(r.notes.size(), size_t(c.saves - c.fits));
        for (int i = c.fits; i < c.saves; ++i)
            EXPECT_EQ(r.notes[size_t(i - c.fits)].rfind(
                          PathToUtf8Text(old / names[size_t(i)]) + " was not imported: ", 0),
                      0u)
                << r.notes[size_t(i - c.fits)];
        EXPECT_EQ(old.Files(), oldFiles);
        EXPECT_TRUE(OpensAsSoundCard(card.path()));
        EXPECT_EQ(ListGciOfGame(card.path(), "GM8E").size(), size_t(c.fits));
    }

    // A raw card's saves reach the card as one list: the same bound holds there.
    fs::remove_all(card.path());
    for (int i = 0; i < 126; ++i)
        card.With("other" + std::to_string(i) + ".gci", Gci("GALE", "save " + std::to_string(i)));
    const ImportResult r = Install({UsaSave(1, "MetroidPrime A"), UsaSave(2, "MetroidPrime B")});
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.notes,
              std::vector<std::string>{"01-GM8E-MetroidPrime B.gci was not imported: the memory card "
                                       "has no room left for it beside its 126 other files"});
    EXPECT_TRUE(OpensAsSoundCard(card.path()));
}

TEST_F(CardInstall, ASaveOfTheSameIdentityLeavesWhateverItsSize)
{
    // A cut copy of the same save under another name: the folder card would
    // see two files of one identity and refuse the whole card.
    Bytes cut = UsaSave(1);
    cut.resize(64 + 100);
    card.With("copy.gci", cut);
    ASSERT_TRUE(OpensAsSoundCard(card.path()));
    const ImportResult r = Install({UsaSave(2)});
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.replaced, 1);
    EXPECT_TRUE(OpensAsSoundCard(card.path()));
    const auto replaced = ReplacedNames(card.path());
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(FileBytes(card / "_replaced" / replaced[0]), cut);
}

#ifdef _WIN32
// Card folders and saves on a OneDrive or deduplicated drive carry reparse tags that are no
// links (given here through the test hook, as Wine makes none); a name surrogate still is one.
TEST_F(CardInstall, SavesAndCardsWithReparseTagsThatAreNoLinksAreOrdinary)
{
    struct Untag
    {
        ~Untag() { platform::ClearReparseTagsForTest(); }
    } untag;
    CardFolder old;
    old.With("a.gci", UsaSave(1, "MetroidPrime A")).With("b.gci", UsaSave(2, "MetroidPrime B"));
    card.With(kUsaName, UsaSave(9));
    for (const auto& [path, tag] : std::vector<std::pair<fs::path, std::uint32_t>>{
             {old.path(), 0x9000601A},
             {old / "a.gci", 0x9000601A},
             {old / "b.gci", 0xA000000C},
             {card.path(), 0x80000013},
             {card / kUsaName, 0x80000017},
         })
        ASSERT_TRUE(platform::SetReparseTagForTest(path, tag)) << path.string();

    const ImportResult r = ImportFromFolder(old.path(), card.path());
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.replaced, 1);
    EXPECT_EQ(r.notes,
              std::vector<std::string>{PathToUtf8Text(old / "b.gci") + " is a link; links are not followed"});
    EXPECT_EQ(FileBytes(card / kUsaName), UsaSave(1, "MetroidPrime A"));
    EXPECT_EQ(ReplacedNames(card.path()).size(), 1u);
    EXPECT_FALSE(fs::exists(card / "01-GM8E-MetroidPrime B.gci"));
}
#endif

#ifndef _WIN32
TEST_F(CardInstall, ImportFromAFolderNeverFollowsALink)
{
    CardFolder old;
    testing::TempDir outside;
    old.With("a.gci", UsaSave(1, "MetroidPrime A"));
    PutFile(outside / "stored.gci", UsaSave(2, "MetroidPrime B"));
    fs::create_symlink(outside / "stored.gci", old / "b.gci");
    fs::create_symlink(outside / "gone.gci", old / "c.GCI");
    fs::create_symlink(outside.path(), old / "folder.gci");

    ImportResult r = ImportFromFolder(old.path(), card.path());
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.notes, (std::vector<std::string>{
                           PathToUtf8Text(old / "b.gci") + " is a link; links are not followed",
                           PathToUtf8Text(old / "c.GCI") + " is a link; links are not followed",
                           PathToUtf8Text(old / "folder.gci") + " is a link; links are not followed",
                       }));
    EXPECT_EQ(FileBytes(card / kUsaName), UsaSave(1, "MetroidPrime A"));
    EXPECT_FALSE(fs::exists(card / "01-GM8E-MetroidPrime B.gci"));
    EXPECT_EQ(FileBytes(outside / "stored.gci"), UsaSave(2, "MetroidPrime B"));

    // Links alone are no saves: the folder holds none, and the links are named.
    fs::remove(old / "a.gci");
    r = ImportFromFolder(old.path(), card.path());
    EXPECT_EQ(r.imported, 0);
    ASSERT_EQ(r.notes.size(), 4u);
    EXPECT_EQ(r.notes[0], "no Metroid Prime save in " + PathToUtf8Text(old.path()));
    EXPECT_TRUE(FindGciInFolder(old.path()).empty());
}

TEST_F(CardInstall, AFifoNamedLikeASaveInAChosenFolderIsNamed)
{
    CardFolder old;
    old.With("a.gci", UsaSave(1, "MetroidPrime A"));
    ASSERT_EQ(::mkfifo((old / "b.gci").c_str(), 0600), 0);
    const ImportResult r = ImportFromFolder(old.path(), card.path());
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.notes, std::vector<std::string>{PathToUtf8Text(old / "b.gci") +
                                                " was not imported: it is a FIFO, not a save file"});
    EXPECT_EQ(FileBytes(card / kUsaName), UsaSave(1, "MetroidPrime A"));
}

TEST_F(CardInstall, TheStagedFileIsNeverWrittenThroughALink)
{
    // A link planted at the staged name, to a file outside the card and to a
    // name where nothing is yet.
    testing::TempDir outside;
    const Bytes theirs = {'t', 'a', 'x'};
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        fs::remove_all(card.path());
        fs::remove_all(outside / "target");
        card.With(kUsaName, UsaSave(1));
        if (!dangling)
            PutFile(outside / "target", theirs);
        fs::create_symlink(outside / "target", card / (kUsaName + ".tmp"));

        const ImportResult r = Install({UsaSave(2)});
        EXPECT_EQ(r.imported, 1);
        EXPECT_TRUE(r.notes.empty());
        EXPECT_FALSE(fs::is_symlink(card / kUsaName));
        EXPECT_EQ(FileBytes(card / kUsaName), UsaSave(2));
        EXPECT_FALSE(fs::exists(fs::symlink_status(card / (kUsaName + ".tmp"))));
        if (dangling)
            EXPECT_FALSE(fs::exists(outside / "target"));
        else
            EXPECT_EQ(FileBytes(outside / "target"), theirs);
    }
}

TEST_F(CardInstall, AFileSwappedAfterTheListingIsNeverFollowedNorWaitedFor)
{
    // Someone swaps b.gci between the folder's listing and its read: for a
    // link to a save outside the folder, or for a FIFO that no one writes.
    testing::TempDir outside;
    const Bytes theirs = UsaSave(0x5A, "MetroidPrime B");
    PutFile(outside / "secret.gci", theirs);
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> swap;
        std::string why;
    };
    const Case cases[] = {
        {"a link", [&](const fs::path& file) { fs::create_symlink(outside / "secret.gci", file); }, "a link"},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(card.path());
        CardFolder old;
        old.With("a.gci", UsaSave(1, "MetroidPrime A")).With("b.gci", UsaSave(2, "MetroidPrime B"));
        card.With(kUsaName, UsaSave(9));
        const Snapshot before = card.Files();
        SetBeforeReadHookForTest([&](const fs::path& file) {
            if (file.filename() == "b.gci") {
                fs::remove(file);
                c.swap(file);
            }
        });
        auto import =
            std::async(std::launch::async, [&] { return ImportFromFolder(old.path(), card.path()); });
        if (import.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // The read waits in open for a writer: be that writer, so the test ends.
            const int fd = ::open((old / "b.gci").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            ADD_FAILURE() << "the import waited on a FIFO";
        }
        const ImportResult r = import.get();
        SetBeforeReadHookForTest({});
        EXPECT_EQ(r.imported, 0);
        EXPECT_EQ(r.notes, std::vector<std::string>{"cannot open " + PathToUtf8Text(old / "b.gci") +
                                                    ": it is " + c.why});
        EXPECT_EQ(card.Files(), before);
        EXPECT_EQ(FileBytes(outside / "secret.gci"), theirs);
    }
}

// The value of one "Vm...:" line of /proc/self/status, in bytes.
uint64_t OwnMemoryFigure(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
    return UINT64_MAX;
}

// Runs `work` in a child process and gives how far its resident memory rose
// above what it was when `work` began, in bytes (the child's high-water mark
// is reset there, so what it took over from this process does not count),
// and what `work` returned. A child that does not report gives the largest rise.
uint64_t PeakMemoryRiseOfChild(const std::function<bool()>& work, bool& workOk)
{
    workOk = false;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return UINT64_MAX;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        {
            std::ofstream("/proc/self/clear_refs") << "5";
        }
        const uint64_t start = OwnMemoryFigure("VmRSS");
        const bool ok = work();
        const uint64_t peak = OwnMemoryFigure("VmHWM");
        const uint64_t report[2] = {peak >= start && peak != UINT64_MAX ? peak - start : UINT64_MAX,
                                    ok ? 1u : 0u};
        const ssize_t n = ::write(pipeFds[1], report, sizeof report);
        ::_exit(n == sizeof report ? 0 : 1);
    }
    ::close(pipeFds[1]);
    uint64_t report[2] = {UINT64_MAX, 0};
    if (pid < 0 || ::read(pipeFds[0], report, sizeof report) != sizeof report)
        report[0] = UINT64_MAX;
    ::close(pipeFds[0]);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    workOk = report[1] == 1;
    return report[0];
}

TEST_F(CardInstall, AFolderOfHugeSparseSavesStaysBoundedInMemoryAndOnDisk)
{
    // 120 files that each claim all 2,043 blocks of a card: only their headers
    // are on the disk.
    CardFolder old;
    const uint64_t fullSize = 64 + uint64_t(kMaxGciBlocks) * 8192;
    for (int i = 0; i < 120; ++i) {
        Bytes h = Gci("GM8E", "Save " + std::to_string(i), 0, 1);
        h.resize(64);
        virezu::card::WriteBe16(h.data() + 0x38, kMaxGciBlocks);
        char name[16];
        std::snprintf(name, sizeof name, "%03d.gci", i);
        PutFile(old / name, h);
        fs::resize_file(old / name, fullSize);
    }
    ASSERT_EQ(FindGciInFolder(old.path()).size(), 120u);

    bool oneInTheRestRefused = false;
    const uint64_t peak = PeakMemoryRiseOfChild(
        [&] {
            const ImportResult r = ImportFromFolder(old.path(), card.path());
            return r.imported == 1 && r.notes.size() == 119;
        },
        oneInTheRestRefused);
    EXPECT_TRUE(oneInTheRestRefused);
    RecordProperty("peak_resident_rise_bytes", std::to_string(peak));
    EXPECT_LT(peak, uint64_t(64) << 20) << "resident memory rose by " << (peak >> 20) << " MiB";
    EXPECT_LE(CardBytes(card.path()), kMaxFolderImportBytes);
    EXPECT_EQ(card.Files().size(), 1u);
    for (const auto& entry : fs::directory_iterator(old.path()))
        EXPECT_EQ(entry.file_size(), fullSize);
}
#endif

} // namespace
} // namespace HalvaneLauncher
