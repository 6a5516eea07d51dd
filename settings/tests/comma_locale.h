#pragma once
// Puts the process under a locale whose decimal point is ",", the situation of
// a Qt application started by a German user.
#include <string>

namespace HalvaneLauncher::testing {

// True when the C and C++ global locales now use a decimal comma; `why` says
// what was missing otherwise.
bool EnterCommaLocale(std::string& why);
void LeaveCommaLocale();

} // namespace HalvaneLauncher::testing
