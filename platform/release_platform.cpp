/*
 * Picks the release package word at compile time, by _WIN32 alone.
 */
#include "platform/release_platform.h"

namespace HalvaneLauncher::platform {

const char* ReleasePackageWord()
{
#ifdef _WIN32
    return "Windows-x64";
#else
    return "Linux-x64";
#endif
}

} // namespace HalvaneLauncher::platform
