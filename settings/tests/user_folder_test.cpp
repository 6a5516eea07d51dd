/*
 * Tests the choice of the user folder and the move of loose files into it, on small folder trees
 * built under a temp folder. Explicit UserFolderFacts stand in for the environment, so the *From
 * functions run without depending on the machine's own settings. A table drives ResolveUserDirFrom
 * through its branches, and the LooseFiles tests then run LegacyFileMigration and
 * MoveLegacyFileIntoUser on real files. The tests make their own LegacyFileMigration objects,
 * because such an object acts once and the process-wide one would carry its spent flag from one
 * test into the next.
 */
#include "settings/user_folder.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>

namespace HalvaneLauncher {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Facts of a made-up install under a temp folder: `app` is where the
// launcher lives, `appdata` the old per-user root, `pref` SDL's folder.
struct Install
{
    // Has to stay the first member: the paths below are built from it, and members are initialised
    // in declaration order.
    TempDir root;
    fs::path app = root / "app";
    fs::path pref = root / "pref";
    std::string appData = (root / "appdata").string();
    // On POSIX the old folder's backslashes are plain name characters.
    fs::path legacyIni = appData + "\\Metroid Prime\\port_settings.ini";

    // Creates the launcher folder alone. The `user`, `pref` and old per-user folders start out
    // absent, so a test that finds one knows something made it.
    Install() { fs::create_directories(app); }

    // Ends with a slash because the resolver's results do, which lets the tests compare whole
    // strings.
    std::string AppText() const { return app.string() + "/"; }

    // The two folder lambdas hold `this`, so the Install must outlive the facts and must not be
    // moved or copied while they are in use.
    UserFolderFacts Facts(bool writable = true) const
    {
        UserFolderFacts facts;
        facts.appData = appData;
        facts.basePath = [this] { return std::optional<std::string>(AppText()); };
        facts.prefPath = [this] { return std::optional<std::string>(pref.string()); };
        // False plays a read-only folder without touching permissions, while true still runs the
        // real probe on disk.
        facts.isDirWritable = [writable](const std::string& folder) {
            return writable && IsDirWritable(folder);
        };
        return facts;
    }
};

// Runs one resolve per row: the row sets the facts and plants the files, `want` selects the checks
// on the result, and the row's name is traced so that a failure can be told apart.
TEST(UserFolder, DecisionTable)
{
    enum class Want { Literal, Portable, Legacy, Pref, AppFolder, Empty };
    struct Case
    {
        // The rows fill these fields by position, so a new field belongs at the end with a
        // default; put anywhere else, it shifts the values of the rows.
        const char* name;
        std::string mpUserPath;
        bool writable = true;
        int base = 1; // 0: SDL has none, 1: the app folder, 2: inside an application bundle
        bool pref = true;
        bool appImage = false;
        bool legacyIni = false;
        bool userIni = false;
        bool looseIni = false;
        Want want = Want::Portable;
        std::string literal = {};
        bool looseMoved = false;
    };
    // After the name come mpUserPath, writable, base, pref, appImage, legacyIni, userIni, looseIni
    // and want. In the row where loose settings move, the old folder has settings too, yet the
    // portable folder wins because the move runs before the two are compared.
    const Case cases[] = {
        {"environment wins, slash appended", "E:/PortUser", true, 1, true, false, true, false, true,
         Want::Literal, "E:/PortUser/", false},
        {"environment with a trailing backslash stays", "E:\\PortUser\\", true, 1, true, false, false, false,
         false, Want::Literal, "E:\\PortUser\\"},
        {"writable launcher folder, nothing anywhere", "", true, 1, true, false, false, false, false,
         Want::Portable},
        {"old per-user folder holds settings", "", true, 1, true, false, true, false, false, Want::Legacy},
        {"portable settings beat the old folder", "", true, 1, true, false, true, true, false,
         Want::Portable},
        {"loose settings move and the portable folder wins",
         "",
         true,
         1,
         true,
         false,
         true,
         false,
         true,
         Want::Portable,
         {},
         true},
        {"read-only launcher folder uses SDL's folder", "", false, 1, true, false, false, false, true,
         Want::Pref},
        {"read-only and old settings: still SDL's folder", "", false, 1, true, false, true, false, false,
         Want::Pref},
        {"no base folder", "", true, 0, true, false, false, false, false, Want::Pref},
        {"application bundle", "", true, 2, true, false, false, false, true, Want::Pref},
        {"nothing resolvable", "", true, 0, false, false, false, false, false, Want::Empty},
        {"AppImage folder is the user folder, nothing moved", "", true, 1, true, true, false, false, true,
         Want::AppFolder},
        {"AppImage in a read-only folder", "", false, 1, true, true, false, false, false, Want::Pref},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree and, below, a fresh migration for each row: files or a spent flag left from
        // the row before would change the outcome.
        Install install;
        UserFolderFacts facts = install.Facts(c.writable);
        facts.mpUserPath = c.mpUserPath;
        // The image file is not created, since only the folder part of its path is used.
        if (c.appImage)
            facts.appImage = (install.app / "Halvane.AppImage").string();
        if (c.base == 0)
            facts.basePath = [] { return std::optional<std::string>(); };
        // The bundle folder really exists and can be written to, so the fall back to `pref` comes
        // from the ".app/Contents/" check and not from a failed probe.
        if (c.base == 2) {
            fs::create_directories(install.root / "L.app/Contents/MacOS");
            const std::string bundle = (install.root / "L.app/Contents/MacOS/").string();
            facts.basePath = [bundle] { return std::optional<std::string>(bundle); };
        }
        if (!c.pref)
            facts.prefPath = [] { return std::optional<std::string>(); };
        if (c.legacyIni)
            WriteBytes(install.legacyIni, "legacy=1\n");
        if (c.userIni)
            WriteBytes(install.app / "user" / "port_settings.ini", "user=1\n");
        if (c.looseIni)
            WriteBytes(install.app / "port_settings.ini", "loose=1\n");

        // Starts unused, so HasRun tells afterwards whether the resolver reached the migration at
        // all.
        LegacyFileMigration migration;
        const std::string result = ResolveUserDirFrom(facts, migration);
        switch (c.want) {
        case Want::Literal:
            EXPECT_EQ(result, c.literal);
            // MP_USER_PATH returns before the migration step, so the one move is still unspent.
            EXPECT_FALSE(migration.HasRun());
            break;
        case Want::Portable:
            EXPECT_EQ(result, install.AppText() + "user/");
            // The resolver creates the portable folder itself, even when there was nothing to move
            // into it.
            EXPECT_TRUE(fs::is_directory(install.app / "user"));
            break;
        case Want::Legacy:
            EXPECT_EQ(result, install.appData + "\\Metroid Prime\\");
            EXPECT_FALSE(fs::exists(install.app / "user")); // nothing created
            break;
        case Want::Pref:
            EXPECT_EQ(result, install.pref.string() + "/");
            EXPECT_FALSE(fs::exists(install.app / "user"));
            break;
        case Want::AppFolder:
            EXPECT_EQ(result, install.AppText());
            // With an AppImage no "user/" is appended: the folder that holds the image is the user
            // folder.
            break;
        case Want::Empty:
            EXPECT_EQ(result, "");
            break;
        }
        // The two checks mirror each other: the file must be in exactly one of the places, so a
        // copy that left the original behind would fail as well.
        if (c.looseIni) {
            EXPECT_EQ(fs::exists(install.app / "port_settings.ini"), !c.looseMoved);
            EXPECT_EQ(fs::exists(install.app / "user" / "port_settings.ini"), c.looseMoved);
        }
    }
}

// These functions work on path text, so the folders named here need not exist. One facts object is
// changed step by step, which makes the order of the blocks matter.
TEST(UserFolder, BaseAndPortableFolders)
{
    UserFolderFacts facts;
    facts.basePath = [] { return std::optional<std::string>("/opt/halvane"); };
    EXPECT_EQ(AppBaseDirFrom(facts), "/opt/halvane/");
    EXPECT_EQ(PortableUserDirFrom(facts), "/opt/halvane/user/");
    facts.basePath = [] { return std::optional<std::string>("C:\\Games\\Halvane\\"); };
    // A closing backslash counts as a separator on every platform, so no slash is added.
    EXPECT_EQ(AppBaseDirFrom(facts), "C:\\Games\\Halvane\\");
    facts.appImage = "/home/a/Apps/Halvane.AppImage";
    EXPECT_EQ(AppBaseDirFrom(facts), "/home/a/Apps/");
    // The image's folder takes precedence over basePath, which is still set to the C: folder here.
    EXPECT_EQ(PortableUserDirFrom(facts), "/home/a/Apps/");
    facts.appImage = "Halvane.AppImage"; // no folder part: the base path decides
    EXPECT_EQ(AppBaseDirFrom(facts), "C:\\Games\\Halvane\\");
    facts.appImage.clear();
    facts.basePath = [] { return std::optional<std::string>(); };
    EXPECT_EQ(AppBaseDirFrom(facts), "");
    // Without a base the answer must be empty; a bare "user/" would be a path relative to the
    // working directory.
    EXPECT_EQ(PortableUserDirFrom(facts), "");
    facts.basePath = [] { return std::optional<std::string>(""); };
    // A base that is present but empty stays empty too. Adding a slash would turn it into the root
    // folder.
    EXPECT_EQ(AppBaseDirFrom(facts), "");

    EXPECT_EQ(LegacyAppDataDirFrom(facts), "");
    facts.appData = "C:\\Users\\a\\AppData\\Roaming";
    // The old folder is joined with backslashes as plain text, so the result is the same on every
    // platform.
    EXPECT_EQ(LegacyAppDataDirFrom(facts), "C:\\Users\\a\\AppData\\Roaming\\Metroid Prime\\");

    EXPECT_EQ(WithTrailingSeparator(""), "");
    EXPECT_EQ(WithTrailingSeparator("a"), "a/");
    EXPECT_EQ(WithTrailingSeparator("a/"), "a/");
    EXPECT_EQ(WithTrailingSeparator("a\\"), "a\\");
}

// Covers the probe behind the writable fact: it accepts a folder with or without a closing slash
// and refuses a missing folder or a plain file.
TEST(UserFolder, WritableProbe)
{
    TempDir dir;
    EXPECT_TRUE(IsDirWritable(dir.path().string()));
    // The probe has to leave no trace, or its file would stay behind in the launcher folder.
    EXPECT_FALSE(fs::exists(dir / ".port_write_test"));
    EXPECT_TRUE(IsDirWritable(dir.path().string() + "/"));
    EXPECT_FALSE(IsDirWritable((dir / "missing").string()));
    WriteBytes(dir / "file", "x");
    EXPECT_FALSE(IsDirWritable((dir / "file").string()));
}

// Holds paths only and creates neither `base` nor `user`, so tests can check that a `user` folder
// is absent until a move needs it. `dir` comes first because the other two are built from it.
class LooseFiles : public ::testing::Test
{
protected:
    TempDir dir;
    fs::path base = dir / "app";
    fs::path user = base / "user";
    std::string BaseText() const { return base.string() + "/"; }
};

TEST_F(LooseFiles, EveryKnownNameMovesWithItsContent)
{
    // A separate copy of the list in user_folder.cpp. Dropping or misspelling a name there fails
    // this test, but a name added there goes untested until it is added here as well.
    const std::array<const char*, 27> names = {"port_settings.ini",
                                               "brennock.log",
                                               "brennock.dmp",
                                               "imgui.ini",
                                               "imgui.log",
                                               "controller_ports.dat",
                                               "keyboard_bindings.dat",
                                               "randomizer_seed.json",
                                               "randomizer_locations.log",
                                               "randomizer_placements.log",
                                               "randomizer_checks.log",
                                               "archipelago.json",
                                               "archipelago_games",
                                               "mods",
                                               "savestates",
                                               "importers",
                                               "user_textures",
                                               "texture_dumps",
                                               "USA",
                                               "EUR",
                                               "JAP",
                                               "MemoryCardA.USA.raw",
                                               "MemoryCardB.USA.raw",
                                               "MemoryCardA.EUR.raw",
                                               "MemoryCardB.EUR.raw",
                                               "MemoryCardA.JAP.raw",
                                               "MemoryCardB.JAP.raw"};
    // Each file holds its own name, so a later read shows that the content came along. Names meant
    // for folders are written as files at first, which works because the move does not look at the
    // type.
    for (const char* name : names)
        WriteBytes(base / name, name);
    // Folders move whole.
    fs::remove(base / "USA");
    // This takes the place of the plain USA file removed above, as a file and a folder cannot
    // share one name.
    WriteBytes(base / "USA" / "Card A" / "01-GM8E-x.gci", "save");
    // Not on the fixed list: files like this are found by their extension.
    WriteBytes(base / "Pad.controller", "pad");
#ifndef _WIN32
    // Names differing only in case are one file on Windows.
    WriteBytes(base / "Pad.CONTROLLER", "upper");
#endif
    // A folder with the right extension must stay, since the search by extension takes regular
    // files only.
    fs::create_directories(base / "x.controller");
    WriteBytes(base / "other.txt", "stays");
    WriteBytes(base / "brennock.exe", "exe");

    LegacyFileMigration migration;
    migration.Run(BaseText(), false);

    for (const char* name : names) {
        EXPECT_FALSE(fs::exists(base / name)) << name;
        EXPECT_TRUE(fs::exists(user / name)) << name;
    }
    EXPECT_EQ(ReadBytes(user / "imgui.ini"), "imgui.ini");
    EXPECT_EQ(ReadBytes(user / "USA" / "Card A" / "01-GM8E-x.gci"), "save");
    EXPECT_EQ(ReadBytes(user / "Pad.controller"), "pad");
#ifndef _WIN32
    // The extension is compared with its exact case, so the upper-case twin is not picked up.
    EXPECT_TRUE(fs::exists(base / "Pad.CONTROLLER"));
#endif
    EXPECT_TRUE(fs::is_directory(base / "x.controller"));
    EXPECT_TRUE(fs::exists(base / "other.txt"));
    EXPECT_TRUE(fs::exists(base / "brennock.exe"));
}

// A name taken in both places leaves both files untouched, and that does not keep other names,
// here the log, from moving.
TEST_F(LooseFiles, NeverOverwritesAndMovesOnlyOnce)
{
    WriteBytes(base / "imgui.ini", "loose");
    WriteBytes(user / "imgui.ini", "kept");
    WriteBytes(base / "brennock.log", "log");

    LegacyFileMigration migration;
    migration.Run(BaseText(), false);
    EXPECT_EQ(ReadBytes(base / "imgui.ini"), "loose");
    EXPECT_EQ(ReadBytes(user / "imgui.ini"), "kept");
    EXPECT_EQ(ReadBytes(user / "brennock.log"), "log");

    // A later call, with any folder, moves nothing.
    WriteBytes(base / "imgui.log", "late");
    migration.Run(BaseText(), false);
    EXPECT_TRUE(fs::exists(base / "imgui.log"));
    EXPECT_FALSE(fs::exists(user / "imgui.log"));
}

// Two first calls that return early, one for an AppImage and one for an empty base, must still use
// up the single move. The second call has arguments that would otherwise move imgui.ini.
TEST_F(LooseFiles, FirstCallCountsEvenWhenItMovesNothing)
{
    WriteBytes(base / "imgui.ini", "x");
    for (const bool appImage : {true, false}) {
        LegacyFileMigration migration;
        migration.Run(appImage ? BaseText() : std::string(), appImage);
        EXPECT_TRUE(migration.HasRun());
        migration.Run(BaseText(), false);
        EXPECT_TRUE(fs::exists(base / "imgui.ini")) << appImage;
        // The user folder is created only when there is a file to move, so its absence shows that
        // the migration never got that far.
        EXPECT_FALSE(fs::exists(user)) << appImage;
    }
}

// The first half has no main file in the target, so whatever exists of each group moves. In the
// second half the target already has pipeline_cache.db, so the loose group stays together.
TEST_F(LooseFiles, DatabasesMoveWithTheirJournalsOrNotAtAll)
{
    WriteBytes(base / "pipeline_cache.db", "db");
    WriteBytes(base / "pipeline_cache.db-wal", "wal");
    WriteBytes(base / "dawn_cache.db-shm", "shm"); // main file absent in both places: the journal still moves
    WriteBytes(base / "dawn_cache.db-journal", "journal");
    LegacyFileMigration first;
    first.Run(BaseText(), false);
    EXPECT_EQ(ReadBytes(user / "pipeline_cache.db"), "db");
    EXPECT_EQ(ReadBytes(user / "pipeline_cache.db-wal"), "wal");
    EXPECT_EQ(ReadBytes(user / "dawn_cache.db-shm"), "shm");
    EXPECT_EQ(ReadBytes(user / "dawn_cache.db-journal"), "journal");

    TempDir other;
    const fs::path base2 = other / "app";
    WriteBytes(base2 / "pipeline_cache.db", "db");
    WriteBytes(base2 / "pipeline_cache.db-wal", "wal");
    WriteBytes(base2 / "user" / "pipeline_cache.db", "present");
    LegacyFileMigration second;
    second.Run(base2.string(), false); // no trailing separator needed
    EXPECT_TRUE(fs::exists(base2 / "pipeline_cache.db"));
    EXPECT_TRUE(fs::exists(base2 / "pipeline_cache.db-wal"));
    // The journal had no rival in the target and would have moved alone. It belongs to the loose
    // database, not to the one already there.
    EXPECT_FALSE(fs::exists(base2 / "user" / "pipeline_cache.db-wal"));
    EXPECT_EQ(ReadBytes(base2 / "user" / "pipeline_cache.db"), "present");
}

TEST_F(LooseFiles, SingleMoveSkipsMissingAndExisting)
{
    MoveLegacyFileIntoUser(base, user, "nothing-here");
    // The source is checked before the folder is created.
    EXPECT_FALSE(fs::exists(user)); // not even the folder
    WriteBytes(base / "a", "1");
    MoveLegacyFileIntoUser(base, user, "a");
    EXPECT_EQ(ReadBytes(user / "a"), "1");
    WriteBytes(base / "a", "2");
    MoveLegacyFileIntoUser(base, user, "a");
    // The second "a" stays where it was, so the newer content is not lost either.
    EXPECT_EQ(ReadBytes(base / "a"), "2");
    EXPECT_EQ(ReadBytes(user / "a"), "1");
    // The user folder's place taken by a file: the move fails quietly.
    WriteBytes(dir / "blocked" / "user", "file");
    WriteBytes(dir / "blocked" / "b", "b");
    MoveLegacyFileIntoUser(dir / "blocked", dir / "blocked" / "user", "b");
    // A failed move leaves the source in place, and the call reports nothing.
    EXPECT_EQ(ReadBytes(dir / "blocked" / "b"), "b");
}

} // namespace
} // namespace HalvaneLauncher
