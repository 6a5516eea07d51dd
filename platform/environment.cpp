#include "platform/environment.h"

#include "platform/path_text.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace HalvaneLauncher::platform {

std::string EnvironmentText(const char* name)
{
#ifdef _WIN32
    // The wide environment is the real one; the narrow copy depends on the code page.
    std::wstring wideName;
    for (const char* p = name; *p; ++p)
        wideName += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    const wchar_t* value = _wgetenv(wideName.c_str());
    if (!value)
        return {};
    const std::wstring wide(value);
    return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
#else
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
#endif
}

} // namespace HalvaneLauncher::platform
