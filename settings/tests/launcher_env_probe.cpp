// Prints the paths that LauncherEnv computes for the folder this program was
// copied into; the tests run it from scratch folders so that resolving the
// user folder never touches the build tree.
#include "settings/launcher_env.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const HalvaneLauncher::LauncherEnv env;
    const auto print = [](const char* name, const QString& value) {
        std::printf("%s=%s\n", name, value.toUtf8().constData());
    };
    print("appDir", env.appDir);
    print("userDir", env.userDir);
    print("portSettingsIni", env.portSettingsIni);
    print("gameDataDir", env.gameDataDir);
    print("userTextures", env.userTextures);
    return 0;
}
