#include "settings/launcher_env.h"

#include "platform/environment.h"
#include "settings/game_data_dir.h"
#include "settings/path_convert.h"
#include "settings/user_folder.h"

#include <QCoreApplication>
#include <QDir>

namespace HalvaneLauncher {

namespace {

LauncherEnvInputs ProcessInputs()
{
    LauncherEnvInputs inputs;
    inputs.appDir = QCoreApplication::applicationDirPath();
    // The user folder first: it may move loose files that the game data
    // folder's migration would otherwise see.
    inputs.userDir = ResolveUserDir();
    inputs.gameDataDir = GameDataDir();
    inputs.userTexturesOverride = QString::fromStdString(platform::EnvironmentText("MP_USER_TEXTURES"));
    return inputs;
}

} // namespace

LauncherEnv::LauncherEnv() : LauncherEnv(ProcessInputs()) {}

LauncherEnv::LauncherEnv(const LauncherEnvInputs& inputs)
{
    appDir = QDir::cleanPath(inputs.appDir);
    gameExe = appDir + "/brennock.exe";
    userDir = QDir::cleanPath(QString::fromUtf8(inputs.userDir));
    if (userDir.isEmpty())
        userDir = appDir;
    portSettingsIni = userDir + "/port_settings.ini";
    launcherIni = userDir + "/halvane_launcher.ini";
    gameDataDir = QDir::cleanPath(QString::fromUtf8(inputs.gameDataDir));
    // With no folder known, an empty one would put the memory cards at the
    // file-system root.
    if (gameDataDir.isEmpty())
        gameDataDir = userDir;
    userTextures = inputs.userTexturesOverride.isEmpty() ? userDir + "/user_textures"
                                                         : QDir::cleanPath(inputs.userTexturesOverride);
    lastRunLog = userDir + "/halvane_last_run.log";
    gameLog = userDir + "/brennock.log";
    cannon.userRoot = ToPath(userDir + "/halvane/cannon_textures");
    cannon.appRoot = ToPath(appDir + "/halvane/cannon_textures");
    cannon.packDir = ToPath(userTextures);
}

} // namespace HalvaneLauncher
