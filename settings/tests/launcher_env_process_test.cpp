#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// Failure messages show the text, not its UTF-16 units.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace HalvaneLauncher {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Copies the probe into `folder`, runs it there and returns what it printed.
QMap<QString, QString> RunProbeIn(const fs::path& folder, const QProcessEnvironment& env)
{
    const fs::path exe = folder / fs::path(HALVANE_ENV_PROBE).filename(); // with ".exe" on Windows
    fs::create_directories(folder);
    fs::copy_file(HALVANE_ENV_PROBE, exe, fs::copy_options::overwrite_existing);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(exe.string()), {});
    QMap<QString, QString> fields;
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        ADD_FAILURE() << "probe failed: " << process.readAllStandardError().toStdString();
        return fields;
    }
    // The probe's text-mode output ends its lines with "\r\n" on Windows.
    for (const QString& line :
         QString::fromUtf8(process.readAllStandardOutput()).remove('\r').split('\n', Qt::SkipEmptyParts))
        fields.insert(line.section('=', 0, 0), line.section('=', 1));
    return fields;
}

QProcessEnvironment CleanEnvironment(const fs::path& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"MP_USER_PATH", "APPIMAGE", "APPDATA", "MP_USER_TEXTURES"})
        env.remove(name);
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    return env;
}

// Paths as the launcher reports them: with "/" on every system.
QString Q(const fs::path& p)
{
    return QString::fromStdString(p.generic_string());
}

TEST(LauncherEnvProcess, PortableInstallMovesLooseFilesIntoUser)
{
    TempDir dir;
    const fs::path app = dir / "Halvane";
    WriteBytes(app / "port_settings.ini", "vr_enabled=0\n");
    WriteBytes(app / "USA" / "Card A" / "x.gci", "card");
    // Set but empty is the same as unset.
    QProcessEnvironment env = CleanEnvironment(dir / "home");
    for (const char* name : {"MP_USER_PATH", "APPIMAGE", "APPDATA", "MP_USER_TEXTURES"})
        env.insert(name, "");
    const auto fields = RunProbeIn(app, env);
    EXPECT_EQ(fields.value("appDir"), Q(app));
    EXPECT_EQ(fields.value("userDir"), Q(app / "user"));
    EXPECT_EQ(fields.value("portSettingsIni"), Q(app / "user" / "port_settings.ini"));
    EXPECT_EQ(fields.value("gameDataDir"), Q(app / "user"));
    EXPECT_EQ(fields.value("userTextures"), Q(app / "user" / "user_textures"));
    EXPECT_EQ(ReadBytes(app / "user" / "port_settings.ini"), "vr_enabled=0\n");
    EXPECT_EQ(ReadBytes(app / "user" / "USA" / "Card A" / "x.gci"), "card");
    EXPECT_FALSE(fs::exists(app / "port_settings.ini"));
    EXPECT_FALSE(fs::exists(app / ".port_write_test"));
}

TEST(LauncherEnvProcess, UserPathFromTheEnvironmentLeavesTheCardsBesideTheLauncher)
{
    TempDir dir;
    const fs::path app = dir / "Halvane";
    WriteBytes(app / "EUR" / "Card A" / "y.gci", "card");
    QProcessEnvironment env = CleanEnvironment(dir / "home");
    env.insert("MP_USER_PATH", Q(dir / "Saves") + "/");
    env.insert("MP_USER_TEXTURES", Q(dir / "tex") + "//pack/");
    const auto fields = RunProbeIn(app, env);
    EXPECT_EQ(fields.value("userDir"), Q(dir / "Saves"));
    EXPECT_EQ(fields.value("portSettingsIni"), Q(dir / "Saves" / "port_settings.ini"));
    EXPECT_EQ(fields.value("gameDataDir"), Q(app / "user"));
    EXPECT_EQ(fields.value("userTextures"), Q(dir / "tex" / "pack"));
    // The game data folder's first use still moves the loose cards.
    EXPECT_EQ(ReadBytes(app / "user" / "EUR" / "Card A" / "y.gci"), "card");
    EXPECT_FALSE(fs::exists(dir / "Saves")); // nothing created there

    env.insert("MP_USER_TEXTURES", "");
    EXPECT_EQ(RunProbeIn(app, env).value("userTextures"), Q(dir / "Saves" / "user_textures"));
}

TEST(LauncherEnvProcess, AppImageKeepsUserFilesBesideItAndMovesNothing)
{
    TempDir dir;
    const fs::path app = dir / "Halvane";
    WriteBytes(app / "imgui.ini", "x");
    QProcessEnvironment env = CleanEnvironment(dir / "home");
    env.insert("APPIMAGE", Q(dir / "Apps" / "Halvane.AppImage"));
    fs::create_directories(dir / "Apps");
    const auto fields = RunProbeIn(app, env);
    EXPECT_EQ(fields.value("userDir"), Q(dir / "Apps"));
    // The game data folder follows the executable's folder, where the first
    // migration call came with APPIMAGE set and moved nothing.
    EXPECT_EQ(fields.value("gameDataDir"), Q(app / "user"));
    EXPECT_TRUE(fs::exists(app / "imgui.ini"));
}

} // namespace
} // namespace HalvaneLauncher
