/*
 * Checks how the emulator's user folders, its slot A card and its Trilogy save are found from a
 * set of known folder facts. The fixture lays out folders and files in a scratch directory and
 * feeds matching facts to the search through a scoped override, so the machine's own emulator
 * folders play no part. The chosen folder and the game id are state shared by the whole process,
 * which is why tests reset or re-set them.
 */
#include "transfer/emulator_folders.h"

#include "tests/support/temp_dir.h"
#include "transfer/game_id.h"

#include <gtest/gtest.h>

namespace HalvaneLauncher {
namespace {

namespace fs = std::filesystem;
using platform::EmulatorFolderFacts;

class EmulatorFolders : public ::testing::Test
{
protected:
    // Runs even when an assertion ends a test early, so a stored choice cannot narrow the searches
    // of the next test.
    ~EmulatorFolders() override { SetEmulatorFolder(""); }

    // Paths compare element by element, so a leftover "." or ".." would make two names of one
    // folder unequal.
    fs::path P(const std::string& relative) const { return (scratch.path() / relative).lexically_normal(); }
    void File(const std::string& relative) { testing::WriteBytes(P(relative), "x"); }
    void Folder(const std::string& relative) { fs::create_directories(P(relative)); }

    // A registry folder and a Documents folder, nothing else.
    EmulatorFolderFacts Facts() const
    {
        EmulatorFolderFacts facts;
        facts.registryFolder = P("Reg");
        facts.documents = P("Docs");
        return facts;
    }

    testing::TempDir scratch;
};

TEST_F(EmulatorFolders, OwnFoldersThenDocuments)
{
    EmulatorFolderFacts facts;
    EXPECT_TRUE(EmulatorUserDirCandidatesFrom(facts).empty());

    facts.documents = P("Docs");
    EXPECT_EQ(EmulatorUserDirCandidatesFrom(facts), (std::vector<fs::path>{P("Docs") / "Dolphin Emulator"}));

    facts.registryFolder = P("Reg");
    EXPECT_EQ(EmulatorUserDirCandidatesFrom(facts),
              (std::vector<fs::path>{P("Reg"), P("Docs") / "Dolphin Emulator"}));

    // The data home's folder, then the old dot-folder; without a data home its default.
    facts = {};
    facts.home = P("home");
    facts.documents = P("home/Documents");
    EXPECT_EQ(EmulatorUserDirCandidatesFrom(facts),
              (std::vector<fs::path>{P("home") / ".local" / "share" / "dolphin-emu",
                                     P("home") / ".dolphin-emu", P("home/Documents") / "Dolphin Emulator"}));
    facts.xdgDataHome = P("data");
    EXPECT_EQ(EmulatorUserDirCandidatesFrom(facts).front(), P("data") / "dolphin-emu");
    // A relative data home is dropped, not resolved against the working directory, so the default
    // under home comes back as the first candidate.
    facts.xdgDataHome = "relative/data"; // invalid by the XDG rule
    EXPECT_EQ(EmulatorUserDirCandidatesFrom(facts).front(), P("home") / ".local" / "share" / "dolphin-emu");
}

TEST_F(EmulatorFolders, FirstFolderWithEitherCardDecides)
{
    const ScopedEmulatorFolderFacts scoped(Facts());
    EXPECT_EQ(EmulatorUserDirs(), (std::vector<fs::path>{P("Reg"), P("Docs") / "Dolphin Emulator"}));

    EmulatorCard none = FindEmulatorCard("USA");
    EXPECT_TRUE(none.gciFolder.empty() && none.rawImage.empty());

    // The region decides folder by folder: Reg has a card, but only for EUR, so the USA search
    // passes over it and goes on to Docs.
    Folder("Reg/GC/EUR/Card A");
    File("Docs/Dolphin Emulator/GC/MemoryCardA.USA.raw");
    EmulatorCard usa = FindEmulatorCard("USA");
    EXPECT_TRUE(usa.gciFolder.empty());
    EXPECT_EQ(usa.rawImage, P("Docs") / "Dolphin Emulator" / "GC" / "MemoryCardA.USA.raw");
    EmulatorCard eur = FindEmulatorCard("EUR");
    EXPECT_EQ(eur.gciFolder, P("Reg") / "GC" / "EUR" / "Card A");
    EXPECT_TRUE(eur.rawImage.empty());
    // No region: the current game's.
    SetGameId("GM8P");
    EXPECT_EQ(FindEmulatorCard().gciFolder, eur.gciFolder);
    // The fixture's destructor resets only the folder choice, so the id set last here stays set
    // after the test.
    SetGameId("GM8E");
    EXPECT_EQ(FindEmulatorCard().rawImage, usa.rawImage);

    // Both kinds in one folder: both paths. A later folder's card is not looked at.
    Folder("Reg/GC/USA/Card A");
    File("Reg/GC/MemoryCardA.USA.raw");
    EmulatorCard both = FindEmulatorCard("USA");
    EXPECT_EQ(both.gciFolder, P("Reg") / "GC" / "USA" / "Card A");
    EXPECT_EQ(both.rawImage, P("Reg") / "GC" / "MemoryCardA.USA.raw");

    // A folder where the image should be, or a file where the card folder should be, is neither.
    Folder("Docs/Dolphin Emulator/GC/MemoryCardA.EUR.raw");
    // Card A is still a folder from the earlier step and must go before a file can take its name.
    fs::remove_all(P("Reg/GC/EUR"));
    File("Reg/GC/EUR/Card A");
    EmulatorCard wrongKinds = FindEmulatorCard("EUR");
    EXPECT_TRUE(wrongKinds.gciFolder.empty() && wrongKinds.rawImage.empty());
}

TEST_F(EmulatorFolders, StoredChoiceIsTheOnlyFolderSearched)
{
    const ScopedEmulatorFolderFacts scoped(Facts());
    File("Reg/GC/MemoryCardA.USA.raw");
    // Having a GC folder here shows that EmulatorDirsWithGc below leaves this folder out because
    // it ignores the choice, not because GC is absent.
    Folder("Chosen/User/GC");

    // USA/Card A was not created: the path is trimmed by its names alone, dropping Card A, USA and
    // GC.
    SetEmulatorFolder((P("Chosen/User/GC/USA/Card A")).string());
    EXPECT_EQ(fs::path(EmulatorFolder()), P("Chosen/User"));
    EXPECT_EQ(EmulatorUserDirs(), (std::vector<fs::path>{P("Chosen/User")}));
    // Reg does hold a USA image, but a stored choice without a card gives an empty result and no
    // fallback.
    EmulatorCard card = FindEmulatorCard("USA");
    EXPECT_TRUE(card.gciFolder.empty() && card.rawImage.empty());

    // The folders with GC come from the system, not the choice.
    EXPECT_EQ(EmulatorDirsWithGc(), (std::vector<fs::path>{P("Reg")}));

    SetEmulatorFolder("");
    EXPECT_EQ(EmulatorFolder(), "");
    EXPECT_EQ(FindEmulatorCard("USA").rawImage, P("Reg") / "GC" / "MemoryCardA.USA.raw");
}

TEST(EmulatorChoice, PickedFolderBecomesTheUserFolder)
{
    struct Case
    {
        const char* picked;
        const char* user;
    };
    // Trimming needs an exact, case-sensitive GC in the right place: USA or Card A without it
    // stays, and so does GC/usa as a whole. Trailing slashes do not count.
    const Case cases[] = {
        {"D:/Dolphin/User/GC/USA/Card A", "D:/Dolphin/User"},
        {"D:/Dolphin/User/GC/EUR/", "D:/Dolphin/User"},
        {"D:/Dolphin/User/GC/JAP", "D:/Dolphin/User"},
        {"D:/Dolphin/User/GC", "D:/Dolphin/User"},
        {"D:/Dolphin/User/GC//", "D:/Dolphin/User"},
        {"D:/Saves/USA", "D:/Saves/USA"},
        {"D:/Saves/Card A", "D:/Saves/Card A"},
        {"D:/Dolphin/User/gc", "D:/Dolphin/User/gc"},
        {"D:/Dolphin/User/GC/usa", "D:/Dolphin/User/GC/usa"},
        {"D:/Dolphin/User", "D:/Dolphin/User"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EmulatorUserDirFromChoice(c.picked), fs::path(c.user)) << c.picked;

    fs::path path = "a/b/c/d";
    DropTrailingComponents(path, 2);
    EXPECT_EQ(path, fs::path("a/b"));
}

TEST_F(EmulatorFolders, TrilogySaveSearchesFoldersBeforeTitleIds)
{
    const ScopedEmulatorFolderFacts scoped(Facts());
    EXPECT_TRUE(FindAnyEmulatorTrilogySave().empty());
    // The title folder is the game id's characters in hex: 52334d50 is R3MP and 52334d45 is R3ME.
    // Reg comes first, so its save wins whichever title it has.
    File("Reg/Wii/title/00010000/52334d50/data/save.bin");
    File("Docs/Dolphin Emulator/Wii/title/00010000/52334d45/data/save.bin");
    EXPECT_EQ(FindAnyEmulatorTrilogySave(), P("Reg") / "Wii/title/00010000" / "52334d50" / "data/save.bin");
    EXPECT_EQ(FindEmulatorTrilogySave({"52334d45"}),
              P("Docs") / "Dolphin Emulator" / "Wii/title/00010000" / "52334d45" / "data/save.bin");
    EXPECT_TRUE(FindEmulatorTrilogySave({}).empty());
}

} // namespace
} // namespace HalvaneLauncher
