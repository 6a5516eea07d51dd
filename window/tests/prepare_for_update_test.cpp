// Making the launcher ready to quit for an update install: refused while the game runs,
// refused when the settings cannot be saved, else the settings and the geometry are stored.
#include "window/tests/window_fixture.h"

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
