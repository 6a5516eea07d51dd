// Program start: the application object, then everything else.

#include "app/launcher_start.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return HalvaneLauncher::RunLauncher(app);
}
