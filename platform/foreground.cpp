/*
 * Both answers are fixed at compile time; ASFW_ANY admits whichever process asks, not one chosen
 * id.
 */
#include "platform/foreground.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace HalvaneLauncher::platform {

void LetAnotherProgramComeForward()
{
#ifdef _WIN32
    ::AllowSetForegroundWindow(ASFW_ANY);
#endif
}

bool FileNamesIgnoreCase()
{
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

} // namespace HalvaneLauncher::platform
