/*
 * Checks where the launcher puts game data, which paths it derives from folders already resolved,
 * and how paths convert between Qt strings and std::filesystem. The folder choice gets its facts
 * from lambdas with fixed answers, so a read-only folder or an application bundle needs no real
 * one. The LauncherEnv cases use made-up folders and compare only the resulting paths.
 */
#include "settings/game_data_dir.h"
#include "settings/launcher_env.h"
#include "settings/path_convert.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>

namespace HalvaneLauncher {
namespace {

using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// The writable answer is the same for whatever folder is asked about. "/pref/" differs from the
// results expected below, so choosing it by mistake would fail a test.
UserFolderFacts FactsWithBase(std::optional<std::string> base, bool writable)
{
    UserFolderFacts facts;
    facts.basePath = [base] { return base; };
    facts.prefPath = [] { return std::optional<std::string>("/pref/"); };
    facts.isDirWritable = [writable](const std::string&) { return writable; };
    return facts;
}

TEST(GameDataDir, UserFolderBesideAWritableLauncher)
{
    TempDir dir;
    WriteBytes(dir / "imgui.ini", "x");
    UserFolderFacts facts = FactsWithBase(dir.path().string(), true);
    facts.mpUserPath = "/elsewhere/"; // the environment does not move the cards
    LegacyFileMigration migration;
    // The last argument is the user folder, here the fallback that must not be chosen while the
    // launcher's own folder is usable.
    const std::string data = GameDataDirFrom(facts, migration, "/elsewhere/");
    EXPECT_EQ(data, dir.path().string() + "/user/");
    EXPECT_TRUE(fs::is_directory(dir / "user"));
    EXPECT_TRUE(migration.HasRun());
    EXPECT_TRUE(fs::exists(dir / "user" / "imgui.ini")); // loose files still move
}

TEST(GameDataDir, FallsBackToTheUserFolder)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> base;
        bool writable;
    };
    TempDir dir;
    // Each case rules out the folder beside the launcher for one reason: no base, no write
    // permission, or a base inside an application bundle even though it counts as writable.
    const Case cases[] = {
        {"no base folder", std::nullopt, true},
        {"read-only launcher folder", dir.path().string() + "/", false},
        {"application bundle", "/Applications/Halvane.app/Contents/MacOS/", true},
    };
    for (const Case& c : cases) {
        // A new object per case, so HasRun speaks for this case alone.
        LegacyFileMigration migration;
        EXPECT_EQ(GameDataDirFrom(FactsWithBase(c.base, c.writable), migration, "/u/"), "/u/") << c.name;
        EXPECT_FALSE(migration.HasRun()) << c.name;
    }
    // The read-only case used this folder as its base, so a "user" folder made before the writable
    // check would show up here.
    EXPECT_FALSE(fs::exists(dir / "user"));
}

TEST(LauncherEnv, FieldsFollowTheResolvedFolders)
{
    // The three roots differ, so a field built from the wrong one fails. Their final slashes must
    // be gone in the results.
    LauncherEnvInputs in;
    in.appDir = "/opt/halvane/";
    in.userDir = "/home/a/Saves/";
    in.gameDataDir = "/opt/halvane/user/";
    const LauncherEnv env(in);
    EXPECT_EQ(env.appDir, "/opt/halvane");
    EXPECT_EQ(env.gameExe, "/opt/halvane/brennock.exe");
    EXPECT_EQ(env.userDir, "/home/a/Saves");
    EXPECT_EQ(env.portSettingsIni, "/home/a/Saves/port_settings.ini");
    EXPECT_EQ(env.launcherIni, "/home/a/Saves/halvane_launcher.ini");
    EXPECT_EQ(env.gameDataDir, "/opt/halvane/user");
    EXPECT_EQ(env.userTextures, "/home/a/Saves/user_textures");
    EXPECT_EQ(env.lastRunLog, "/home/a/Saves/halvane_last_run.log");
    EXPECT_EQ(env.gameLog, "/home/a/Saves/brennock.log");
    EXPECT_EQ(env.cannon.userRoot, fs::path("/home/a/Saves/halvane/cannon_textures"));
    EXPECT_EQ(env.cannon.appRoot, fs::path("/opt/halvane/halvane/cannon_textures"));
    EXPECT_EQ(env.cannon.packDir, fs::path("/home/a/Saves/user_textures"));
}

TEST(LauncherEnv, OverridesAndFallbacks)
{
    LauncherEnvInputs in;
    in.appDir = "/opt/h";
    // Doubled and final slashes collapse, so "/u//x/" becomes "/u/x"; the override below is
    // cleaned the same way and also sets the cannon pack folder.
    in.userDir = "/u//x/";
    in.gameDataDir = "/opt/h/user/";
    in.userTexturesOverride = "/tex//pack/";
    LauncherEnv env(in);
    EXPECT_EQ(env.userDir, "/u/x");
    EXPECT_EQ(env.userTextures, "/tex/pack");
    EXPECT_EQ(env.cannon.packDir, fs::path("/tex/pack"));

    // Nothing resolvable: the launcher's folder holds the user files and the cards.
    in.userDir.clear();
    in.gameDataDir.clear();
    in.userTexturesOverride.clear();
    env = LauncherEnv(in);
    EXPECT_EQ(env.userDir, "/opt/h");
    EXPECT_EQ(env.portSettingsIni, "/opt/h/port_settings.ini");
    EXPECT_EQ(env.gameDataDir, "/opt/h");
    EXPECT_EQ(env.userTextures, "/opt/h/user_textures");

    // Only the user folder known: the cards follow it.
    in.userDir = "/home/a/.local/share/Metroid Prime/";
    // gameDataDir is still empty from the step above.
    env = LauncherEnv(in);
    EXPECT_EQ(env.gameDataDir, "/home/a/.local/share/Metroid Prime");
}

TEST(LauncherEnv, NonAsciiFoldersSurviveAsUtf8)
{
    LauncherEnvInputs in;
    in.appDir = QString::fromUtf8("/opt/J\xC3\xB6rg");
    in.userDir = "/home/\xE5\xBC\xA0/";
    in.gameDataDir = in.userDir;
    const LauncherEnv env(in);
    EXPECT_EQ(env.userDir, QString::fromUtf8("/home/\xE5\xBC\xA0"));
    EXPECT_EQ(env.cannon.userRoot.string(), "/home/\xE5\xBC\xA0/halvane/cannon_textures");
    EXPECT_EQ(env.cannon.appRoot.string(), "/opt/J\xC3\xB6rg/halvane/cannon_textures");
}

TEST(PathConvert, RoundTripsAndNeverThrows)
{
    const QString samples[] = {
        QString(),
        QStringLiteral("C:/Games/Halvane"),
        QString::fromUtf8("D:\\Spiele\\J\xC3\xB6rg"),
        QString::fromUtf8("/home/\xE5\xBC\xA0/\xF0\x9F\x8E\xAE.iso"),
        QStringLiteral("a b/c"),
    };
    for (const QString& s : samples)
        EXPECT_EQ(ToQString(ToPath(s)), s) << s.toStdString();
    EXPECT_EQ(ToPath(QStringLiteral("a\\b")).native().size(), 3u); // separators untouched

    // The first half of a surrogate pair with no second half: not valid UTF-16, so it has no UTF-8
    // form.
    const QString lone = QStringLiteral("x") + QChar(0xD83C) + QStringLiteral("y");
    EXPECT_NO_THROW({
        const fs::path p = ToPath(lone);
        (void)ToQString(p);
        (void)ToQString(fs::path("bad\xFF\xFEname"));
    });
#ifndef _WIN32
    // Paths here are bytes, so the lone half becomes U+FFFD, as does the byte 0xFF, which cannot
    // occur in UTF-8.
    EXPECT_EQ(ToQString(ToPath(lone)), QStringLiteral("x") + QChar(0xFFFD) + QStringLiteral("y"));
    EXPECT_EQ(ToQString(fs::path("bad\xFF")), QStringLiteral("bad") + QChar(0xFFFD));
#else
    // Windows paths hold 16-bit units, so the lone half passes through unchanged.
    EXPECT_EQ(ToQString(ToPath(lone)), lone);
#endif
}

} // namespace
} // namespace HalvaneLauncher
