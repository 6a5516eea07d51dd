#ifdef _WIN32
#include "platform/update_step_lock.h"

#include <windows.h>

#include <thread>

namespace HalvaneLauncher::platform {

namespace {

std::filesystem::path LockFile(const std::filesystem::path& installDir)
{
    return installDir / kInstallLockName;
}

std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string Reason(const std::filesystem::path& installDir, DWORD code)
{
    return "Cannot lock the installation " + Utf8(installDir) + ": Windows error " + std::to_string(code);
}

bool IsLink(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    return !::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace

InstallStepLock::~InstallStepLock()
{
    Release();
}

void InstallStepLock::Release()
{
    if (handle_ != kNone)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
}

LockResult InstallStepLock::Take(const std::filesystem::path& installDir, std::chrono::milliseconds patience,
                                 std::string& error, bool* missing)
{
    Release();
    if (missing)
        *missing = false;
    const DWORD folder = ::GetFileAttributesW(installDir.c_str());
    if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY) ||
        (folder & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (missing)
            *missing = true;
        error = Reason(installDir, folder == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY);
        return LockResult::Failed;
    }
    // Shared like the script's, so a launcher can open it to ask, but not for deletion: no one
    // who can write the install folder can delete it under the step and let a second one lock
    // a new file there. A link at its name is not followed, and refused.
    SECURITY_ATTRIBUTES notInherited = {sizeof notInherited, nullptr, FALSE};
    HANDLE h = ::CreateFileW(LockFile(installDir).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &notInherited, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = Reason(installDir, ::GetLastError());
        return LockResult::Failed;
    }
    if (IsLink(h)) {
        ::CloseHandle(h);
        error = Reason(installDir, ERROR_CANT_ACCESS_FILE);
        return LockResult::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        OVERLAPPED at = {};
        if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            handle_ = reinterpret_cast<std::intptr_t>(h);
            return LockResult::Locked;
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            ::CloseHandle(h);
            error = Reason(installDir, code);
            return LockResult::Failed;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::CloseHandle(h);
    error = "another update step holds the installation " + Utf8(installDir);
    return LockResult::Busy;
}

bool UpdateStepOfInstallRuns(const std::filesystem::path& installDir)
{
    // Only an existing lock file: asking must not leave one in an installation never updated.
    HANDLE h = ::CreateFileW(LockFile(installDir).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool held = false;
    if (!IsLink(h)) {
        OVERLAPPED at = {};
        // Shared: two launchers asking at once do not take each other for a step.
        if (::LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            OVERLAPPED again = {};
            ::UnlockFileEx(h, 0, 1, 0, &again);
        } else {
            held = ::GetLastError() == ERROR_LOCK_VIOLATION;
        }
    }
    ::CloseHandle(h);
    return held;
}

} // namespace HalvaneLauncher::platform
#endif
