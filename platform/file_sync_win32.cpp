#ifdef _WIN32
#include "platform/file_sync.h"

#include <windows.h>

namespace HalvaneLauncher::platform {

namespace {

std::string LastErrorText(const char* what)
{
    return std::string(what) + " (error " + std::to_string(::GetLastError()) + ")";
}

} // namespace

bool FlushFileToDisk(const std::filesystem::path& file, std::string& error)
{
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = LastErrorText("cannot open file to flush");
        return false;
    }
    const bool ok = ::FlushFileBuffers(h) != 0;
    if (!ok)
        error = LastErrorText("cannot flush file");
    ::CloseHandle(h);
    return ok;
}

bool ReplaceFileDurably(const std::filesystem::path& staged, const std::filesystem::path& target,
                        std::string& error)
{
    if (!::MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = LastErrorText("cannot replace file");
        return false;
    }
    return true;
}

bool CreateNewFile(const std::filesystem::path& file, bool& exists, std::string& error)
{
    exists = false;
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        error = "cannot create file (error " + std::to_string(code) + ")";
        return false;
    }
    ::CloseHandle(h);
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
