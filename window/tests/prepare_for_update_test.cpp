// Making the launcher ready to quit for an update install: refused while the game runs
// (started by the launcher or outside it), refused when the settings cannot be saved, else
// the settings and the geometry are stored.
#include "window/tests/window_fixture.h"

#include <QProcess>
#include <QSettings>

#include <filesystem>

namespace HalvaneLauncher::testing {
namespace {

namespace fs = std::filesystem;

class PrepareForUpdateTest : public WindowTest
{
protected:
    QSettings LauncherIni() const
    {
        return QSettings(Q(install.UserDir() / "halvane_launcher.ini"), QSettings::IniFormat);
    }
};

TEST_F(PrepareForUpdateTest, IsRefusedWhileTheGameRuns)
{
    Open();
    ASSERT_NO_FATAL_FAILURE(PlayDisc(MakeDisc()));
    ASSERT_NE(window->game, nullptr);
    Edit("vsync", "1");

    EXPECT_FALSE(window->tabContext.prepareForUpdate(nullptr));
    EXPECT_EQ(PromptTexts(),
              std::vector<std::string>{
                  "Close the game|Close the game and Port Options before installing the update."});
    EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Information);
    EXPECT_FALSE(LauncherIni().contains("geometry"));

    window->Stop();
    ASSERT_TRUE(WaitForIdle());
}

// The update step waits for any launcher or game running from this install; the launcher asks
// the same question, so it does not quit for an update that would only wait and fail.
TEST_F(PrepareForUpdateTest, IsRefusedWhileAGameOfThisInstallRunsOutsideTheLauncher)
{
    struct Case
    {
        const char* name;
        fs::path exe; // the program the player started, from its own folder
        bool refused;
    };
    const std::vector<Case> cases = {
        {"the game of this install", install.GameExe(), true},
        {"another launcher of this install", install.AppDir() / "Halvane.exe", true},
        {"the game of another install", install.Root() / "other" / "brennock.exe", false},
        {"a copy of the game below this install", install.AppDir() / "backup" / "brennock.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherIni().remove("geometry");
        Open();
        desktop.prompts.clear();
        desktop.promptParents.clear();
        fs::create_directories(c.exe.parent_path());
        if (!fs::exists(c.exe))
            fs::copy_file(StandinGameExe(), c.exe);
        const fs::path ready = install.Root() / "outside-ready";
        fs::remove(ready);
        install.SetGame("READY", ready.string());
        QProcess game;
        game.setProgram(Q(c.exe));
        game.setWorkingDirectory(Q(c.exe.parent_path()));
        game.start();
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(ready); }));

        EXPECT_EQ(window->tabContext.prepareForUpdate(nullptr), !c.refused);
        if (c.refused) {
            EXPECT_EQ(PromptTexts(),
                      std::vector<std::string>{"Close the game|Close the game and Port Options "
                                               "before installing the update."});
            EXPECT_EQ(desktop.promptParents, std::vector<QWidget*>{window.get()});
        } else {
            EXPECT_TRUE(desktop.prompts.empty()) << PromptTexts().front();
        }
        EXPECT_EQ(LauncherIni().contains("geometry"), !c.refused);
        game.kill();
        game.waitForFinished(5000);
        window.reset();
    }
}

TEST_F(PrepareForUpdateTest, IsRefusedWhenTheSettingsCannotBeSaved)
{
    Open();
    Edit("vsync", "1");
    fs::create_directory(install.UserDir() / "port_settings.ini.launcher.tmp"); // in the writer's way
    EXPECT_FALSE(window->tabContext.prepareForUpdate(nullptr));
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].title, "Save Settings"); // the save's own report, nothing more
    EXPECT_TRUE(window->store.IsDirty());
    EXPECT_FALSE(LauncherIni().contains("geometry"));
}

TEST_F(PrepareForUpdateTest, SavesTheSettingsAndTheGeometry)
{
    Open();
    Edit("vsync", "1");
    EXPECT_TRUE(window->tabContext.prepareForUpdate(nullptr));
    EXPECT_TRUE(desktop.prompts.empty()) << PromptTexts().front();
    EXPECT_FALSE(window->store.IsDirty());
    EXPECT_NE(SettingsText().find("vsync=1"), std::string::npos);
    EXPECT_EQ(LauncherIni().value("geometry").toByteArray(), window->saveGeometry());
}

} // namespace
} // namespace HalvaneLauncher::testing
