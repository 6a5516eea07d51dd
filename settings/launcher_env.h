#pragma once
// Every path the launcher uses, fixed when the window is built.
#include "settings/cannon_texture_store.h"

#include <QString>

#include <string>

namespace HalvaneLauncher {

// The facts the paths are derived from.
struct LauncherEnvInputs
{
    QString appDir;               // QCoreApplication::applicationDirPath()
    std::string userDir;          // ResolveUserDir(), UTF-8; empty = unresolved
    std::string gameDataDir;      // GameDataDir(), UTF-8; empty = unknown
    QString userTexturesOverride; // MP_USER_TEXTURES; empty = unset
};

class LauncherEnv
{
public:
    // Resolves the user folder (moving loose files on a portable install) and
    // the game data folder; needs the QCoreApplication.
    LauncherEnv();
    explicit LauncherEnv(const LauncherEnvInputs& inputs);

    QString appDir;
    QString gameExe;
    QString userDir;
    QString portSettingsIni;
    QString launcherIni;
    QString gameDataDir;
    QString userTextures;
    QString lastRunLog;
    QString gameLog;
    CannonTextureStore cannon;
};

} // namespace HalvaneLauncher
