#include "transfer/card_search.h"

#include "platform/path_text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace HalvaneLauncher {
namespace {

namespace fs = std::filesystem;

// A folder tree of installs: files and folders by relative path, with their ages in minutes.
class CardTree : public ::testing::Test
{
protected:
    fs::path P(const std::string& relative) const { return (scratch.path() / relative).lexically_normal(); }

    // A card file (its content is never read by the search).
    void File(const std::string& relative, int ageMinutes = 0)
    {
        testing::WriteBytes(P(relative), "not a card");
        Age(relative, ageMinutes);
    }
    void Folder(const std::string& relative) { fs::create_directories(P(relative)); }
    // Call after the folder's content is made: adding entries refreshes a folder's time.
    void Age(const std::string& relative, int ageMinutes)
    {
#ifdef _WIN32
        // The library's time setter opens only files; folders need backup semantics.
        const HANDLE handle = ::CreateFileW(P(relative).c_str(), FILE_WRITE_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        ULARGE_INTEGER time;
        time.LowPart = nowWin.dwLowDateTime;
        time.HighPart = nowWin.dwHighDateTime;
        time.QuadPart -= static_cast<ULONGLONG>(ageMinutes) * 60 * 10000000;
        FILETIME written{time.LowPart, time.HighPart};
        EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &written));
        ::CloseHandle(handle);
#else
        fs::last_write_time(P(relative), now - std::chrono::minutes(ageMinutes));
#endif
    }

    // A portable install by default: its game data folder is its own "user" folder.
    CardCandidate Near(const std::string& install, const char* region = "USA",
                       const std::string& gameData = "") const
    {
        return FindOldCardNear(P(install), P(gameData.empty() ? install + "/user" : gameData), region);
    }

    testing::TempDir scratch;
#ifdef _WIN32
    FILETIME nowWin = [] {
        FILETIME time;
        ::GetSystemTimeAsFileTime(&time);
        return time;
    }();
#else
    const fs::file_time_type now = fs::file_time_type::clock::now();
#endif
};

void ExpectCard(const CardCandidate& got, const fs::path& path, bool gciFolder, int score)
{
    EXPECT_EQ(got.path, path);
    EXPECT_EQ(got.isGciFolder, gciFolder);
    EXPECT_EQ(got.score, score);
}

TEST(CardImageName, ScoreTable)
{
    struct Case
    {
        const char* name;
        const char* region;
        int score;
    };
    const Case cases[] = {
        {"online.usa.raw", "USA", 185},
        {"MemoryCardA.USA.raw", "USA", 175},
        {"MemoryCardA.USA.gcp", "USA", 75},
        {"save.usa.raw", "USA", 60},
        {"MemoryCardA.raw", "USA", 35},
        {"card.raw", "USA", 10},
        {"card.gcp", "USA", 0},
        {"MEMORYCARDA.USA.RAW", "USA", 175},
        {"MemoryCardA.EUR.raw", "EUR", 175},
        {"Online.EUR.raw", "EUR", 185},
        {"online-backup.raw", "USA", 35},
        {"my.usa.card.gcp", "USA", 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScoreCardImageName(fs::path("GC") / c.name, c.region), c.score)
            << c.name << " " << c.region;
}

TEST(CardImageName, FilterDropsBackupsOtherRegionsAndOtherExtensions)
{
    struct Case
    {
        const char* name;
        const char* region;
        bool card;
    };
    const Case cases[] = {
        {"MemoryCardA.USA.raw", "USA", true},
        {"MemoryCardA.EUR.raw", "USA", false},
        {"MemoryCardA.EUR.raw", "EUR", true},
        {"MemoryCardA.JAP.raw", "EUR", false},
        {"MemoryCardA.USA.raw", "EUR", false},
        {"MemoryCardA.USA.raw.backup-1", "USA", false},
        {"MemoryCardA.USA.backup-2.raw", "USA", false},
        {"card.GCP", "USA", true},
        {"card.gci", "USA", false},
        {"card.raw.txt", "USA", false},
        {"usa.raw", "EUR", true}, // no dot before the word: not a region token
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsCardImageName(fs::path("GC") / c.name, c.region), c.card) << c.name << " " << c.region;
}

TEST(CardNames, LowerFileNameRegionTokenAndExtension)
{
    EXPECT_EQ(LowerFileName("D:/Old/GC/MemoryCardA.USA.RAW"), "memorycarda.usa.raw");
    EXPECT_EQ(LowerFileName("D:/Old/GC/"), "");
    EXPECT_EQ(LowerFileName(platform::PathFromUtf8("J\xC3\x96RG.Raw")),
              "j\xC3\x96rg.raw"); // only ASCII is lowered
    EXPECT_EQ(RegionToken("EUR"), ".eur.");
    EXPECT_EQ(LowercaseExtension("a/b.GCI"), ".gci");
    EXPECT_EQ(LowercaseExtension("a/b"), "");
    EXPECT_EQ(LowercaseExtension("a/card.usa.Raw"), ".raw");
}

TEST(CardCandidateUserFolder, FolderThatHoldsGc)
{
    EXPECT_EQ((CardCandidate{"D:/Old/GC/USA/Card A", true, 40}).UserFolder(), fs::path("D:/Old"));
    EXPECT_EQ((CardCandidate{"D:/Old/GC/MemoryCardA.USA.raw", false, 175}).UserFolder(), fs::path("D:/Old"));
    const fs::path root = fs::current_path().root_path();
    EXPECT_EQ((CardCandidate{root / "Pick" / "card.raw", false, 10}).UserFolder(), root);
}

TEST(CandidateList, LocationsInOrderWithoutCaseDuplicates)
{
    CandidateList list;
    AddCardFolderCandidates(list, "R/Old");
    const std::vector<fs::path> expected = {
        "R/Old",
        "R/Old/GC",
        "R/Old/User/GC",
        "R/Old/x64/User/GC",
        "R/Old/Binary/User/GC",
        "R/Old/Binary/x64/User/GC",
        "R/Old/build/bin/User/GC",
        "R/Old/build/bin/x64/User/GC",
        "R/Old/core/User/GC",
    };
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i], expected[i].lexically_normal());

    AddCandidateOnce(list, "r/old/./x/../gc");
    AddCardFolderCandidates(list, "R/OLD");
    EXPECT_EQ(list.size(), expected.size());
    AddCandidateOnce(list, "R/Old/GC/USA");
    EXPECT_EQ(list.back(), fs::path("R/Old/GC/USA").lexically_normal());
}

TEST_F(CardTree, SubfoldersNewestFirstOnlyFolders)
{
    Folder("p/a");
    Folder("p/b");
    Folder("p/c");
    File("p/file.raw");
    Age("p/a", 30);
    Age("p/b", 10);
    Age("p/c", 20);
    const std::vector<fs::path> got = ListSubfoldersNewestFirst(P("p"));
    EXPECT_EQ(got, (std::vector<fs::path>{P("p/b"), P("p/c"), P("p/a")}));
    EXPECT_TRUE(ListSubfoldersNewestFirst(P("missing")).empty());
    EXPECT_TRUE(ListSubfoldersNewestFirst(P("p/file.raw")).empty());
}

TEST_F(CardTree, SameFolderByFileSystemOrByLoweredText)
{
    Folder("Games/New");
    EXPECT_TRUE(IsSameFolder(P("Games/New"), P("Games/x/../New")));
    EXPECT_TRUE(IsSameFolder(P("Games/Missing"), P("games/missing")));
    EXPECT_FALSE(IsSameFolder(P("Games/New"), P("Games/Old")));
}

TEST_F(CardTree, SiblingRawImageFound)
{
    Folder("Games/New/GC");
    File("Games/Old/GC/MemoryCardA.USA.raw");
    ExpectCard(Near("Games/New"), P("Games/Old/GC/MemoryCardA.USA.raw"), false, 175);
}

TEST_F(CardTree, GciFolderBeatsWeakImagesOnlyInGcFolders)
{
    File("Games/Old/GC/card.raw");
    File("Games/Old/GC/USA/Card A/01-GM8E-MetroidPrime A.gci");
    Folder("Games/New");
    ExpectCard(Near("Games/New"), P("Games/Old/GC/USA/Card A"), true, 40);

    // An image of 40 or more keeps the place.
    File("Games/Old/GC/save.usa.gcp"); // 50
    ExpectCard(Near("Games/New"), P("Games/Old/GC/save.usa.gcp"), false, 50);

    // A "Card A" below a folder not named GC is not looked at.
    File("Pick/USA/Card A/01-GM8E-MetroidPrime A.gci");
    EXPECT_TRUE(FindOldCardIn(P("Pick"), "USA").path.empty());
}

TEST_F(CardTree, GciFolderNeedsAFileOfTheRegionsGame)
{
    struct Case
    {
        const char* file;
        const char* region;
        bool counts;
    };
    const Case cases[] = {
        {"01-GM8P-MetroidPrime.gci", "EUR", true},
        {"01-GM8P-MetroidPrime.gci", "USA", false},
        {"gm8e.gci", "USA", true},
        {"01-GM8E-save.GCI", "USA", true},
        {"01-GM8E-save.gci.txt", "USA", false},
        {"01-R3ME-save.gci", "USA", false},
    };
    for (const Case& c : cases) {
        const fs::path card = P(std::string("GC/") + c.region + "/Card A");
        fs::remove_all(card);
        File(std::string("GC/") + c.region + "/Card A/" + c.file);
        EXPECT_EQ(HasGameGci(card, c.region), c.counts) << c.file << " " << c.region;
        const CardCandidate got = ScoreCardFolder(P("GC"), c.region);
        EXPECT_EQ(got.isGciFolder, c.counts) << c.file;
        EXPECT_EQ(got.score, c.counts ? 40 : -1) << c.file;
    }
    EXPECT_FALSE(HasGameGci(P("missing"), "USA"));
}

TEST_F(CardTree, OtherRegionAndBackupsAreNoCandidates)
{
    Folder("Games/New");
    File("Games/Old/GC/MemoryCardA.EUR.raw");
    File("Games/Old/GC/MemoryCardA.USA.raw.backup-1");
    File("Games/Old/GC/MemoryCardA.USA.backup-2.raw");
    EXPECT_EQ(Near("Games/New").score, -1);
    EXPECT_TRUE(Near("Games/New").path.empty());
    ExpectCard(Near("Games/New", "EUR"), P("Games/Old/GC/MemoryCardA.EUR.raw"), false, 175);
}

TEST_F(CardTree, ScoreZeroIsAFindAndFoldersAreNoImages)
{
    Folder("Games/New");
    Folder("Games/Old/GC/folder.raw");
    EXPECT_TRUE(Near("Games/New").path.empty());
    File("Games/Old/GC/card.gcp");
    ExpectCard(Near("Games/New"), P("Games/Old/GC/card.gcp"), false, 0);
}

TEST_F(CardTree, TiesGoToTheNewerSiblingFileAndTheEarlierLocation)
{
    Folder("Games/New");
    File("Games/A/GC/MemoryCardA.USA.raw");
    File("Games/B/GC/MemoryCardA.USA.raw");
    Age("Games/A", 5);
    Age("Games/B", 50);
    ExpectCard(Near("Games/New"), P("Games/A/GC/MemoryCardA.USA.raw"), false, 175);
    Age("Games/A", 90);
    ExpectCard(Near("Games/New"), P("Games/B/GC/MemoryCardA.USA.raw"), false, 175);

    // Within one install: GC before User/GC, whatever their times.
    File("Pick/GC/MemoryCardA.USA.raw", 100);
    File("Pick/User/GC/MemoryCardA.USA.raw", 1);
    ExpectCard(FindOldCardIn(P("Pick"), "USA"), P("Pick/GC/MemoryCardA.USA.raw"), false, 175);

    // Within one folder: the newer of two equal scores.
    File("Two/old.usa.raw", 60);
    File("Two/new.usa.raw", 6);
    ExpectCard(FindOldCardIn(P("Two"), "USA"), P("Two/new.usa.raw"), false, 60);
    Age("Two/old.usa.raw", 1);
    ExpectCard(FindOldCardIn(P("Two"), "USA"), P("Two/old.usa.raw"), false, 60);
}

TEST_F(CardTree, HighestScoreWinsOverNewerSibling)
{
    Folder("Games/New");
    File("Games/Fresh/GC/card.raw");
    File("Games/Stale/User/GC/online.usa.raw");
    Age("Games/Fresh", 1);
    Age("Games/Stale", 500);
    ExpectCard(Near("Games/New"), P("Games/Stale/User/GC/online.usa.raw"), false, 185);
}

TEST_F(CardTree, DeeperLocationsOfAnInstallAreRated)
{
    Folder("Games/New");
    File("Games/Old/build/bin/x64/User/GC/MemoryCardA.USA.raw");
    ExpectCard(Near("Games/New"), P("Games/Old/build/bin/x64/User/GC/MemoryCardA.USA.raw"), false, 175);
    // Anything not in the table is not looked at.
    fs::remove_all(P("Games/Old"));
    File("Games/Old/stuff/GC/MemoryCardA.USA.raw");
    EXPECT_TRUE(Near("Games/New").path.empty());
}

TEST_F(CardTree, InstallsOwnCardIsNeverTheOldOne)
{
    File("Games/New/GC/MemoryCardA.USA.raw");
    File("Games/New/GC/USA/Card A/01-GM8E-MetroidPrime A.gci");
    File("Games/New/online.usa.raw");
    EXPECT_TRUE(Near("Games/New").path.empty());
    // Also when the install's path is written differently.
    EXPECT_TRUE(Near("Games/./New/").path.empty());
    File("Games/Old/GC/card.raw");
    ExpectCard(Near("Games/New/"), P("Games/Old/GC/card.raw"), false, 10);
}

TEST_F(CardTree, SecondPassRatesTheParentsSiblingsOnlyWhenTheFirstFindsNothing)
{
    Folder("Games/New");
    Folder("Games/Empty/GC");
    File("Emu/User/GC/MemoryCardA.USA.raw");
    File("GC/online.usa.raw"); // the grandparent's own GC
    ExpectCard(Near("Games/New"), P("GC/online.usa.raw"), false, 185);
    fs::remove_all(P("GC"));
    ExpectCard(Near("Games/New"), P("Emu/User/GC/MemoryCardA.USA.raw"), false, 175);

    // The grandparent's own images and its folder holding the install are not rated.
    File("online.usa.raw");
    File("Games/online.usa.raw");
    ExpectCard(Near("Games/New"), P("Emu/User/GC/MemoryCardA.USA.raw"), false, 175);

    // Any card in the first pass wins, however weak.
    File("Games/Weak/card.gcp");
    ExpectCard(Near("Games/New"), P("Games/Weak/card.gcp"), false, 0);
}

TEST_F(CardTree, InstallReachedThroughALinkIsStillItself)
{
#ifdef _WIN32
    GTEST_SKIP() << "folder links need privileges on Windows";
#else
    File("Games/New/GC/MemoryCardA.USA.raw");
    fs::create_directory_symlink(P("Games/New"), P("Games/Link"));
    EXPECT_TRUE(Near("Games/New").path.empty());
    EXPECT_TRUE(Near("Games/Link").path.empty());
#endif
}

TEST_F(CardTree, NeighboursLinkedIntoTheInstallAreNotOldCards)
{
#ifdef _WIN32
    GTEST_SKIP() << "folder links need privileges on Windows";
#else
    struct Case
    {
        const char* link;   // a neighbour's folder, made a link
        const char* target; // where in the install it points
    };
    const Case cases[] = {
        {"Games/Link/GC", "Games/New/GC"},           // a sibling's GC to the install's GC
        {"Games/Link/GC", "Games/New/user"},         // ... to the install's user folder
        {"Games/Link/User/GC", "Games/New/user"},    // a deeper location of a sibling
        {"Games/Link/GC/USA", "Games/New/user/USA"}, // only the region folder of a real GC
        {"Link/GC", "Games/New/GC"},                 // the second pass: a sibling of the parent
        {"Link/User/GC", "Games/New/user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
        // The install's own cards: a GCI card and a raw image in both of its card folders.
        for (const char* own : {"Games/New/GC", "Games/New/user"}) {
            File(std::string(own) + "/MemoryCardA.USA.raw");
            File(std::string(own) + "/USA/Card A/01-GM8E-MetroidPrime A.gci");
        }
        Folder(fs::path(c.link).parent_path().string());
        fs::create_directory_symlink(P(c.target), P(c.link));
        EXPECT_TRUE(Near("Games/New").path.empty());

        // A real old card beside the link is still found.
        File("Games/Old/GC/card.gcp");
        ExpectCard(Near("Games/New"), P("Games/Old/GC/card.gcp"), false, 0);
        fs::remove_all(P("Games"));
        fs::remove_all(P("Link"));
    }

    // A real GC folder whose region folder links into the install keeps its own images.
    File("Games/New/user/USA/Card A/01-GM8E-MetroidPrime A.gci");
    File("Games/Link/GC/card.raw");
    fs::create_directory_symlink(P("Games/New/user/USA"), P("Games/Link/GC/USA"));
    ExpectCard(Near("Games/New"), P("Games/Link/GC/card.raw"), false, 10);
    // The same folders reached without the install in view are cards as before.
    ExpectCard(FindOldCardIn(P("Games/Link"), "USA"), P("Games/Link/GC/USA/Card A"), true, 40);
#endif
}

TEST_F(CardTree, NeighboursLinkedToAGameDataFolderOutsideTheInstallAreNotOldCards)
{
#ifdef _WIN32
    GTEST_SKIP() << "folder links need privileges on Windows";
#else
    // The install's folder is not writable, so its cards live in the per-user folder.
    const std::string data = "Home/Metroid Prime";
    struct Case
    {
        std::string link;   // a neighbour's folder, made a link
        std::string target; // where in the game data folder it points
    };
    const Case cases[] = {
        {"Games/Link/GC", data},
        {"Games/Link/User/GC", data},
        {"Games/Link/GC/USA", data + "/USA"},               // only the region folder of a real GC
        {"Games/Link/GC/USA/Card A", data + "/USA/Card A"}, // only the card itself
        {"Link/GC", data},                                  // the second pass: a sibling of the parent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link + " -> " + c.target);
        Folder("Games/New");
        File(data + "/MemoryCardA.USA.raw");
        File(data + "/USA/Card A/01-GM8E-MetroidPrime A.gci");
        Folder(fs::path(c.link).parent_path().string());
        fs::create_directory_symlink(P(c.target), P(c.link));
        EXPECT_TRUE(Near("Games/New", "USA", data).path.empty());

        // A real old card beside the link is still found.
        File("Games/Old/GC/card.gcp");
        ExpectCard(Near("Games/New", "USA", data), P("Games/Old/GC/card.gcp"), false, 0);
        for (const char* top : {"Games", "Link", "Home"})
            fs::remove_all(P(top));
    }
#endif
}

TEST_F(CardTree, NeighboursHardLinkedToTheInstallsCardImagesAreNotOldCards)
{
    const std::string data = "Home/Metroid Prime";
    struct Case
    {
        const char* own;  // the install's card image
        const char* link; // a neighbour's hard link to it
    };
    const Case cases[] = {
        {"Games/New/GC/MemoryCardA.USA.raw", "Games/Old/GC/MemoryCardA.USA.raw"},
        {"Games/New/user/MemoryCardA.USA.raw", "Games/Old/GC/MemoryCardA.USA.raw"},
        {"Home/Metroid Prime/MemoryCardA.USA.raw", "Games/Old/GC/MemoryCardA.USA.raw"},
        {"Home/Metroid Prime/MemoryCardA.USA.raw", "Games/Old/User/GC/online.usa.raw"}, // another name
        {"Games/New/MemoryCardA.USA.raw", "Emu/GC/MemoryCardA.USA.raw"},                // the second pass
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.own) + " <- " + c.link);
        File(c.own);
        Folder(fs::path(c.link).parent_path().string());
        std::error_code ec;
        fs::create_hard_link(P(c.own), P(c.link), ec);
        if (ec)
            GTEST_SKIP() << "no hard links here: " << ec.message();
        EXPECT_TRUE(Near("Games/New", "USA", data).path.empty());

        // The neighbour's other images are still rated.
        File("Games/Old/GC/card.gcp");
        ExpectCard(Near("Games/New", "USA", data), P("Games/Old/GC/card.gcp"), false, 0);
        for (const char* top : {"Games", "Emu", "Home"})
            fs::remove_all(P(top));
    }

    // A copy of the install's image is a card of its own.
    File("Home/Metroid Prime/MemoryCardA.USA.raw");
    File("Games/Old/GC/MemoryCardA.USA.raw");
    Folder("Games/New");
    ExpectCard(Near("Games/New", "USA", data), P("Games/Old/GC/MemoryCardA.USA.raw"), false, 175);
}

// Thousands of neighbours once took minutes, the time growing with the square of their number.
// Four times the neighbours must cost about four times the time, not sixteen. Both sizes are
// timed in turns, best of several, so that a busy machine slows both alike.
TEST_F(CardTree, ManyNeighboursCostInProportionToTheirNumber)
{
    constexpr int kFew = 500;
    constexpr int kMany = 4 * kFew;
    for (const auto& [top, count] : {std::pair{"Few", kFew}, std::pair{"Many", kMany}}) {
        for (int i = 0; i < count; ++i)
            Folder(std::string(top) + "/Old" + std::to_string(i) + "/GC");
        File(std::string(top) + "/Old0/GC/MemoryCardA.USA.raw");
        Folder(std::string(top) + "/New");
    }
    using Clock = std::chrono::steady_clock;
    double few = 1e9;
    double many = 1e9;
    for (int run = 0; run < 4; ++run) {
        for (const auto& [top, best] : {std::pair{"Few", &few}, std::pair{"Many", &many}}) {
            const auto start = Clock::now();
            const CardCandidate found = Near(std::string(top) + "/New");
            *best = std::min(*best, std::chrono::duration<double>(Clock::now() - start).count());
            ExpectCard(found, P(std::string(top) + "/Old0/GC/MemoryCardA.USA.raw"), false, 175);
        }
    }
    EXPECT_LT(many, 8 * few) << kMany << " neighbours " << many << " s, " << kFew << " neighbours " << few << " s";
}

TEST_F(CardTree, InstallInADriveRootIsNeverItsOwnOldCard)
{
#ifndef _WIN32
    GTEST_SKIP() << "needs a drive letter for a scratch folder";
#else
    // A drive of our own whose root is the scratch folder.
    const DWORD used = ::GetLogicalDrives();
    wchar_t letter = L'Z';
    while (letter > L'F' && (used & (1u << (letter - L'A'))))
        --letter;
    const std::wstring drive{letter, L':'};
    ASSERT_TRUE(::DefineDosDeviceW(0, drive.c_str(), scratch.path().c_str()));
    struct Undefine
    {
        std::wstring drive;
        ~Undefine() { ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr); }
    } undefine{drive};
    const fs::path root = drive + L"\\";
    File("New/GC/MemoryCardA.USA.raw");
    std::error_code ec;
    if (!fs::is_regular_file(root / "New" / "GC" / "MemoryCardA.USA.raw", ec))
        GTEST_SKIP() << "this system does not map a drive letter onto a folder";

    File("New/GC/USA/Card A/01-GM8E-MetroidPrime A.gci");
    EXPECT_TRUE(FindOldCardNear(root / "New", root / "New" / "user", "USA").path.empty());

    // The root's other folders are still searched.
    File("Old/GC/card.gcp");
    ExpectCard(FindOldCardNear(root / "New", root / "New" / "user", "USA"), root / "Old" / "GC" / "card.gcp",
               false, 0);
#endif
}

TEST_F(CardTree, ChosenFolderRatesOnlyItsNineLocations)
{
    File("Pick/GC/USA/Card A/01-GM8E-MetroidPrime A.gci");
    ExpectCard(FindOldCardIn(P("Pick"), "USA"), P("Pick/GC/USA/Card A"), true, 40);
    ExpectCard(FindOldCardIn(P("Pick/GC"), "USA"), P("Pick/GC/USA/Card A"), true, 40);
    File("Pick/GC/card.raw");
    ExpectCard(FindOldCardIn(P("Pick/GC"), "USA"), P("Pick/GC/USA/Card A"), true, 40);
    File("Pick/GC/MemoryCardA.USA.raw");
    ExpectCard(FindOldCardIn(P("Pick/GC"), "USA"), P("Pick/GC/MemoryCardA.USA.raw"), false, 175);
    // Siblings and other sub-folders are not searched.
    File("Other/GC/online.usa.raw");
    File("Pick/Sub/GC/online.usa.raw");
    EXPECT_EQ(FindOldCardIn(P("Pick"), "USA").score, 175);
    EXPECT_TRUE(FindOldCardIn(P("Nothing"), "USA").path.empty());
}

TEST_F(CardTree, SettingsOfARawImageInTheChosenFolderComeFromThatFolder)
{
    File("Pick/card.raw");
    const CardCandidate direct = FindOldCardIn(P("Pick"), "USA");
    EXPECT_EQ(ChosenCardUserFolder(direct, P("Pick")), P("Pick"));
    EXPECT_EQ(ChosenCardUserFolder(direct, P("Pick/")), P("Pick"));

    // Deeper finds, and images in a chosen GC folder, keep the install that holds GC.
    File("Old/GC/MemoryCardA.USA.raw");
    EXPECT_EQ(ChosenCardUserFolder(FindOldCardIn(P("Old"), "USA"), P("Old")), P("Old"));
    EXPECT_EQ(ChosenCardUserFolder(FindOldCardIn(P("Old/GC"), "USA"), P("Old/GC")), P("Old"));
    File("Gci/GC/USA/Card A/01-GM8E-MetroidPrime A.gci");
    EXPECT_EQ(ChosenCardUserFolder(FindOldCardIn(P("Gci"), "USA"), P("Gci")), P("Gci"));
}

} // namespace
} // namespace HalvaneLauncher
