/*
 * Looks a Windows error code up in the system's message table and trims the text so the number can
 * follow it in brackets.
 */
#ifdef _WIN32
#include "platform/win32_error_text.h"
#include "platform/path_text.h"

#include <windows.h>

namespace HalvaneLauncher::platform {

std::string Win32ErrorText(unsigned long code)
{
    std::string reason = "error " + std::to_string(code);
    wchar_t* message = nullptr;
    // The system allocates the buffer and stores its address in `message`, hence the cast and the
    // LocalFree below.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length > 0 && message) {
        std::u16string text(message, message + length);
        // "Access is denied.\r\n" loses its last three characters here.
        while (!text.empty() &&
               (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' || text.back() == u'.'))
            text.pop_back();
        if (!text.empty())
            reason = Utf16ToUtf8(text) + " (" + reason + ")";
    }
    ::LocalFree(message);
    return reason;
}

} // namespace HalvaneLauncher::platform
#endif
