#ifdef _WIN32
#include "platform/file_lock.h"
#include "platform/path_text.h"
#include "platform/reparse_point.h"
#include "platform/win32_error_text.h"

#include <thread>
#include <windows.h>

namespace HalvaneLauncher::platform {

namespace {

// What failed, the file, and the system's reason, as on the POSIX side.
std::string ErrorText(const char* what, const std::filesystem::path& path, DWORD code)
{
    return std::string(what) + " " + PathToUtf8(path) + ": " + Win32ErrorText(code);
}

} // namespace

FileLock::~FileLock()
{
    Release();
}

LockResult FileLock::Acquire(const std::filesystem::path& lockFile, std::chrono::milliseconds timeout,
                             std::string& error)
{
    Release();
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link at the lock's name itself, so
    // nothing is created or locked wherever it points; it is refused below.
    HANDLE h = ::CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // A lock file that another user made (in a folder both use) may be
    // theirs to write only: LockFileEx needs no more than read access.
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        h = ::CreateFileW(lockFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = ErrorText("cannot open", lockFile, ::GetLastError());
        return LockResult::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(h, &info)) {
        error = ErrorText("cannot open", lockFile, ::GetLastError());
        ::CloseHandle(h);
        return LockResult::Failed;
    }
    if (detail::IsLinkHandle(h, info)) {
        error = "cannot open " + PathToUtf8(lockFile) + ": it is a link, which is not followed";
        ::CloseHandle(h);
        return LockResult::Failed;
    }
    LockResult result = LockResult::Failed;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        OVERLAPPED at = {};
        if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            handle_ = reinterpret_cast<std::intptr_t>(h);
            return LockResult::Locked;
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            error = ErrorText("cannot lock", lockFile, code);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "another program keeps " + PathToUtf8(lockFile) + " locked";
            result = LockResult::Busy;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::CloseHandle(h);
    return result;
}

void FileLock::Release()
{
    if (handle_ == kNone)
        return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED at = {};
    ::UnlockFileEx(h, 0, 1, 0, &at);
    ::CloseHandle(h);
    handle_ = kNone;
}

} // namespace HalvaneLauncher::platform
#endif
