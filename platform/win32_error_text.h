#pragma once
// The system's own words for a Windows error code, as strerror gives them on
// POSIX: "Access is denied (error 5)", or "error 5" when there are none.
#ifdef _WIN32
#include <string>

namespace HalvaneLauncher::platform {

std::string Win32ErrorText(unsigned long code);

} // namespace HalvaneLauncher::platform
#endif
