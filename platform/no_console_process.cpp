/*
 * Installs the callback that QProcess runs as it creates the child; it adds to the flags Qt chose,
 * replacing none.
 */
#include "platform/no_console_process.h"

#include <QProcess>

#ifdef _WIN32
#include <windows.h>
#endif

namespace HalvaneLauncher::platform {

void HideConsoleWindow(QProcess& process)
{
#ifdef _WIN32
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#else
    (void)process;
#endif
}

} // namespace HalvaneLauncher::platform
