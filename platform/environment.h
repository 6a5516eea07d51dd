#pragma once
// The process environment, as UTF-8 text.
#include <string>

namespace HalvaneLauncher::platform {

// The variable's text; empty when it is unset or set but empty (the two are
// the same to every caller).
std::string EnvironmentText(const char* name);

} // namespace HalvaneLauncher::platform
