#ifdef _WIN32
#include "platform/instance_lock.h"

#include "platform/path_text.h"
#include "platform/reparse_point.h"
#include "platform/win32_error_text.h"

#include <windows.h>

namespace HalvaneLauncher::platform {

namespace {

// The locked byte lies far past the text, so that readers of the text are never refused.
constexpr DWORD kLockedByteHigh = 1;

// What stands at `file`, looked at itself and never followed.
enum class EntryKind { Missing, LockFile, Folder, Other };

EntryKind KindOf(const std::filesystem::path& file)
{
    const HANDLE h = ::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? EntryKind::Missing
                                                                            : EntryKind::Other;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    EntryKind kind = EntryKind::Other;
    if (::GetFileInformationByHandle(h, &info)) {
        const bool link = detail::IsLinkHandle(h, info);
        if (!link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            kind = EntryKind::Folder;
        else if (!link && info.nNumberOfLinks == 1)
            kind = EntryKind::LockFile;
    }
    ::CloseHandle(h);
    return kind;
}

// Moves the entry at `file` aside under a name of this process's and removes it there: a link
// itself and never what it names, a folder only when empty.
SetAsideResult MoveAsideAndRemove(const std::filesystem::path& file, std::string& error)
{
    static unsigned counter = 0;
    std::filesystem::path aside = file;
    aside += L".set-aside-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    if (!::MoveFileExW(file.c_str(), aside.c_str(), 0)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return SetAsideResult::Done;
        error = "cannot move " + PathToUtf8(file) + " aside: " + Win32ErrorText(code);
        return SetAsideResult::Failed;
    }
    // What the move took may have come in the stray's place after it was looked at: a lock file
    // another made meanwhile goes back, unless yet another has been made since.
    const EntryKind moved = KindOf(aside);
    if (moved == EntryKind::LockFile) {
        if (!::MoveFileExW(aside.c_str(), file.c_str(), 0))
            ::DeleteFileW(aside.c_str());
        return SetAsideResult::Busy;
    }
    // A link to a folder goes as a folder does, the link alone; a folder that holds
    // something stays aside, under its new name.
    const DWORD attributes = ::GetFileAttributesW(aside.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        ::RemoveDirectoryW(aside.c_str());
    else
        ::DeleteFileW(aside.c_str());
    return SetAsideResult::Done;
}

} // namespace

InstanceLock::~InstanceLock()
{
    Release();
}

InstanceLockState InstanceLock::Take(const std::filesystem::path& file, std::string& error)
{
    Release();
    const std::string name = PathToUtf8(file);
    // FILE_FLAG_OPEN_REPARSE_POINT: a link at the name is opened itself, never what it names,
    // and then refused as no regular file.
    const HANDLE h = ::CreateFileW(
        file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(file.c_str());
        error = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                    ? name + " is a folder"
                    : "cannot open " + name + ": " + Win32ErrorText(code);
        return InstanceLockState::Unusable;
    }
    // Only a regular file that is no link can hold the lock; a OneDrive or compressed file is one.
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(h, &info)) {
        error = "cannot look at " + name + ": " + Win32ErrorText(::GetLastError());
        ::CloseHandle(h);
        return InstanceLockState::Unusable;
    }
    const bool link = detail::IsLinkHandle(h, info);
    // A second name of another file (a hard link) would have the holder's text written into it.
    if (link || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(h) != FILE_TYPE_DISK ||
        info.nNumberOfLinks != 1) {
        error = name + (link                                           ? " is a link"
                        : info.nNumberOfLinks != 1 && ::GetFileType(h) == FILE_TYPE_DISK &&
                                !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                            ? " has another name (a hard link)"
                            : " is no regular file");
        ::CloseHandle(h);
        return InstanceLockState::Unusable;
    }
    OVERLAPPED at = {};
    at.OffsetHigh = kLockedByteHigh;
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        handle_ = reinterpret_cast<std::intptr_t>(h);
        return InstanceLockState::Taken;
    }
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return InstanceLockState::HeldByAnother;
    error = "cannot lock " + name + ": " + Win32ErrorText(code);
    return InstanceLockState::Unusable;
}

bool InstanceLock::Publish(const std::string& text, std::string& error)
{
    if (handle_ == kNone) {
        error = "the lock is not held";
        return false;
    }
    const HANDLE h = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER start = {};
    DWORD written = 0;
    if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h) ||
        !::WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr) || written != text.size()) {
        error = "cannot write the lock file: " + Win32ErrorText(::GetLastError());
        return false;
    }
    return true;
}

void InstanceLock::Release()
{
    if (handle_ == kNone)
        return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); // the lock goes with the handle
    handle_ = kNone;
}

SetAsideResult SetAsideNonLock(const std::filesystem::path& file, std::string& error)
{
    std::filesystem::path turnFile = file;
    turnFile += L".replacing";
    InstanceLock turn;
    InstanceLockState state = turn.Take(turnFile, error);
    if (state == InstanceLockState::Unusable) {
        // What stands at the turn's name and can be no lock goes as one at the lock's name does,
        // or no launcher could ever make the lock again.
        const EntryKind stray = KindOf(turnFile);
        if (stray == EntryKind::Missing || stray == EntryKind::LockFile)
            return SetAsideResult::Busy; // another made the turn file meanwhile
        std::string why;
        const SetAsideResult moved = MoveAsideAndRemove(turnFile, why);
        if (moved != SetAsideResult::Done) {
            error += "; " + why;
            return moved;
        }
        error.clear();
        state = turn.Take(turnFile, error);
    }
    switch (state) {
    case InstanceLockState::Taken:
        break;
    case InstanceLockState::HeldByAnother:
        return SetAsideResult::Busy;
    case InstanceLockState::Unusable:
        return SetAsideResult::Failed;
    }
    // Looked at again in turn: another caller may have set it aside and a lock been made since.
    const EntryKind kind = KindOf(file);
    if (kind == EntryKind::Missing || kind == EntryKind::LockFile)
        return SetAsideResult::Done;
    return MoveAsideAndRemove(file, error);
}

} // namespace HalvaneLauncher::platform
#endif
