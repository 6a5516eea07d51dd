#ifdef _WIN32
#include "platform/file_sync.h"

#include "platform/path_text.h"

#include <windows.h>

namespace HalvaneLauncher::platform {

namespace {

// The same form as the POSIX side: what failed, the file, and the system's reason.
std::string LastErrorText(const char* what, const std::filesystem::path& path)
{
    const DWORD code = ::GetLastError();
    std::string reason = "error " + std::to_string(code);
    wchar_t* message = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length > 0 && message) {
        std::u16string text(message, message + length);
        while (!text.empty() &&
               (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' || text.back() == u'.'))
            text.pop_back();
        if (!text.empty())
            reason = Utf16ToUtf8(text) + " (" + reason + ")";
    }
    ::LocalFree(message);
    return std::string(what) + " " + PathToUtf8(path) + ": " + reason;
}

} // namespace

bool FlushFileToDisk(const std::filesystem::path& file, std::string& error)
{
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = LastErrorText("cannot open", file);
        return false;
    }
    const bool ok = ::FlushFileBuffers(h) != 0;
    if (!ok)
        error = LastErrorText("cannot sync", file);
    ::CloseHandle(h);
    return ok;
}

bool ReplaceFileDurably(const std::filesystem::path& staged, const std::filesystem::path& target,
                        std::string& error)
{
    if (!::MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = LastErrorText("cannot rename onto", target);
        return false;
    }
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
