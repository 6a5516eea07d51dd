#ifdef _WIN32
#include "platform/removable_folder.h"
#include "platform/reparse_point.h"
#include "platform/reparse_tag.h"
#include "platform/win32_error_text.h"

#include <windows.h>
#include <winternl.h>
#include <aclapi.h>

#include <memory>

namespace HalvaneLauncher::platform {

namespace {

// What a removal needs of each entry: to list a folder, to clear a read-only
// mark, to delete it. Opened for less when the full set is refused.
constexpr ACCESS_MASK kRemovalAccess =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kLeastRemovalAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct HandleCloser
{
    void operator()(HANDLE h) const
    {
        if (h && h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

bool OneComponent(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\:") == std::wstring::npos;
}

// Opens `name` inside the folder open at `root`, relative to that handle, so that
// nothing on the way is looked up by path again; a link is opened itself. `options`
// adds to the creation options (FILE_NON_DIRECTORY_FILE, say); `status` is the system's own.
HANDLE OpenRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, DWORD& code, ULONG options,
                    NTSTATUS& status)
{
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = USHORT(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE h = nullptr;
    status = ::NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                            options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                                FILE_OPEN_FOR_BACKUP_INTENT,
                            nullptr, 0);
    if (status < 0) {
        code = ::RtlNtStatusToDosError(status);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

HANDLE OpenRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, DWORD& code)
{
    NTSTATUS ignored = 0;
    return OpenRelative(root, name, access, code, 0, ignored);
}

HANDLE OpenRelativeForRemoval(HANDLE root, const std::wstring& name, DWORD& code)
{
    HANDLE h = OpenRelative(root, name, kRemovalAccess, code);
    if (h == INVALID_HANDLE_VALUE && code == ERROR_ACCESS_DENIED)
        h = OpenRelative(root, name, kLeastRemovalAccess, code);
    return h;
}

// `share` is kShareAll, or less for a folder held against removal by others.
HANDLE OpenPathForRemoval(const std::filesystem::path& path, DWORD& code, DWORD share = kShareAll)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = ::CreateFileW(path.c_str(), kRemovalAccess | READ_CONTROL, share, nullptr, OPEN_EXISTING, flags,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        h = ::CreateFileW(path.c_str(), kLeastRemovalAccess, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        // Enough to tell whose it is and what it holds.
        h = ::CreateFileW(path.c_str(), READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                          share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        code = ::GetLastError();
    return h;
}

bool Missing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

RemovableFolder::Kind KindOf(DWORD attributes, DWORD tag)
{
    using Kind = RemovableFolder::Kind;
    // No real tag is 0: a reparse point listed without one (Wine's folder links) is a link too.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (tag == 0 || IsLinkReparseTag(tag)))
        return Kind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Kind::Folder;
    return (attributes & FILE_ATTRIBUTE_DEVICE) ? Kind::Other : Kind::File;
}

// What the handle is open on, by the platform's one link rule (a reparse point that
// shows no tag, as Wine's folder links do, is a link too): the handle decides whether
// a walk goes below, whatever the listing said.
bool KindOfHandle(HANDLE h, RemovableFolder::Kind& kind, DWORD& attributes, DWORD& code)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(h, &info)) {
        code = ::GetLastError();
        return false;
    }
    attributes = info.dwFileAttributes;
    if (detail::IsLinkHandle(h, info))
        kind = RemovableFolder::Kind::Link;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        kind = RemovableFolder::Kind::Folder;
    else
        kind = (attributes & FILE_ATTRIBUTE_DEVICE) ? RemovableFolder::Kind::Other : RemovableFolder::Kind::File;
    return true;
}

// The folder's entries, read through its handle; a reparse point's tag comes in EaSize.
bool ListHandle(HANDLE folder, std::vector<RemovableFolder::Entry>& entries, DWORD& code)
{
    entries.clear();
    std::vector<ULONGLONG> buffer(64 * 1024 / sizeof(ULONGLONG));
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(), DWORD(buffer.size() * sizeof(ULONGLONG)))) {
            code = ::GetLastError();
            return code == ERROR_NO_MORE_FILES;
        }
        kind = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const BYTE*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                entries.push_back({name, KindOf(info->FileAttributes, info->EaSize)});
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
    }
}

// Deletes what the handle is open on: the link itself for a link, an empty folder,
// a file (a read-only one too).
bool DeleteByHandle(HANDLE h, DWORD attributes, DWORD& code)
{
    // Windows 10's form (declared here: the headers offer it only to builds for Windows 10 alone):
    // the name goes at once, even while another program has the file open, read-only or not.
    constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    constexpr DWORD kDelete = 0x1, kPosixSemantics = 0x2, kIgnoreReadOnly = 0x10;
    DWORD now = kDelete | kPosixSemantics | kIgnoreReadOnly;
    if (::SetFileInformationByHandle(h, kDispositionInfoEx, &now, sizeof now))
        return true;
    code = ::GetLastError();
    if (code == ERROR_DIR_NOT_EMPTY)
        return false;
    // Older systems and some file systems know only the plain form, which refuses a read-only file.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic = {}; // zero times stay as they are
        basic.FileAttributes = attributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO later = {TRUE};
    if (::SetFileInformationByHandle(h, FileDispositionInfo, &later, sizeof later))
        return true;
    code = ::GetLastError();
    return false;
}

// Removes `name` from the folder open at `root` when it is no folder: it is opened only as
// a non-folder, so a folder that took the name is never opened, let alone emptied. A link
// to a folder (a junction) is a folder to that opening and goes itself once its handle
// shows it a link.
bool RemoveNonFolderRelative(HANDLE root, const std::wstring& name, std::string& error)
{
    // The system's STATUS_FILE_IS_A_DIRECTORY, which turns into a mere "access denied".
    constexpr NTSTATUS kIsAFolder = NTSTATUS(0xC00000BAL);
    DWORD code = 0;
    NTSTATUS status = 0;
    HANDLE opened = OpenRelative(root, name, kRemovalAccess & ~FILE_LIST_DIRECTORY, code, FILE_NON_DIRECTORY_FILE,
                                 status);
    if (opened == INVALID_HANDLE_VALUE && code == ERROR_ACCESS_DENIED && status != kIsAFolder)
        opened = OpenRelative(root, name, kLeastRemovalAccess, code, FILE_NON_DIRECTORY_FILE, status);
    bool folder = false;
    if (opened == INVALID_HANDLE_VALUE && status == kIsAFolder) {
        folder = true;
        opened = OpenRelative(root, name, kLeastRemovalAccess, code, FILE_DIRECTORY_FILE, status);
    }
    const Handle h(opened);
    if (h.get() == INVALID_HANDLE_VALUE) {
        if (Missing(code))
            return true;
        error = folder ? "it is a folder" : Win32ErrorText(code);
        return false;
    }
    RemovableFolder::Kind kind;
    DWORD attributes = 0;
    if (!KindOfHandle(h.get(), kind, attributes, code)) {
        error = Win32ErrorText(code);
        return false;
    }
    if (kind == RemovableFolder::Kind::Folder || (folder && kind != RemovableFolder::Kind::Link)) {
        error = "it is a folder";
        return false;
    }
    if (DeleteByHandle(h.get(), attributes, code))
        return true;
    error = Win32ErrorText(code);
    return false;
}

// Deeper than any folder of ours, and shallow enough that the walk's stack and handles
// stay small whatever someone else built inside a folder it may write to.
constexpr int kDeepestRemoval = 256;

// Removes what `h` is open on; a folder is emptied through its handle first. The
// caller closes `h`, which completes a deletion that waits for the last handle.

bool RemoveOpened(HANDLE h, DWORD& code, int depth = 0)
{
    if (depth > kDeepestRemoval) {
        code = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    RemovableFolder::Kind kind;
    DWORD attributes = 0;
    if (!KindOfHandle(h, kind, attributes, code))
        return false;
    bool whole = true;
    if (kind == RemovableFolder::Kind::Folder) {
        std::vector<RemovableFolder::Entry> entries;
        if (!ListHandle(h, entries, code))
            return false;
        for (const RemovableFolder::Entry& entry : entries) {
            DWORD childCode = 0;
            const Handle child(OpenRelativeForRemoval(h, entry.name.native(), childCode));
            if (child.get() == INVALID_HANDLE_VALUE) {
                if (!Missing(childCode)) {
                    code = childCode;
                    whole = false;
                }
                continue;
            }
            // A link as listed is removed itself, never walked: where a handle on it reaches
            // what it names (Wine), removing that fails rather than empties it.
            bool removed = false;
            if (entry.kind == RemovableFolder::Kind::Link) {
                RemovableFolder::Kind childKind;
                DWORD childAttributes = 0;
                removed = KindOfHandle(child.get(), childKind, childAttributes, childCode) &&
                          DeleteByHandle(child.get(), childAttributes, childCode);
            } else {
                removed = RemoveOpened(child.get(), childCode, depth + 1);
            }
            if (!removed) {
                code = childCode;
                whole = false;
            }
        }
        if (!whole)
            return false;
    }
    return DeleteByHandle(h, attributes, code);
}

} // namespace

bool RemoveFolderTree(const std::filesystem::path& folder)
{
    DWORD code = 0;
    const Handle h(OpenPathForRemoval(folder, code));
    if (h.get() == INVALID_HANDLE_VALUE)
        return Missing(code);
    if (detail::IsLinkName(folder)) {
        RemovableFolder::Kind kind;
        DWORD attributes = 0;
        return KindOfHandle(h.get(), kind, attributes, code) && DeleteByHandle(h.get(), attributes, code);
    }
    return RemoveOpened(h.get(), code);
}

bool RemoveFileOnly(const std::filesystem::path& file, std::string& error)
{
    std::filesystem::path whole = file;
    if (!whole.has_filename() && whole.has_parent_path())
        whole = whole.parent_path(); // a trailing separator names the same entry
    std::filesystem::path parentPath = whole.parent_path();
    if (parentPath.empty())
        parentPath = L".";
    const std::wstring name = whole.filename().native();
    if (!OneComponent(name)) {
        error = "not a file's name";
        return false;
    }
    const Handle parent(::CreateFileW(parentPath.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                      kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (parent.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (Missing(code))
            return true; // nothing there, so nothing left
        error = Win32ErrorText(code);
        return false;
    }
    return RemoveNonFolderRelative(parent.get(), name, error);
}

RemovableFolder::~RemovableFolder()
{
    Close();
}

void RemovableFolder::Close()
{
    for (const std::intptr_t lock : locks_)
        ::CloseHandle(reinterpret_cast<HANDLE>(lock)); // the lock goes with the handle
    locks_.clear();
    if (handle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

bool RemovableFolder::IsOpen() const
{
    return handle_ != -1;
}

RemovableFolder::OpenResult RemovableFolder::Open(const std::filesystem::path& folder, std::string& error,
                                                  bool hold)
{
    Close();
    path_ = folder;
    DWORD code = 0;
    // Held: no one else may open it to remove or rename it, a removal of ours among them,
    // which then fails to open it rather than empty it.
    HANDLE h = OpenPathForRemoval(folder, code, hold ? FILE_SHARE_READ | FILE_SHARE_WRITE : kShareAll);
    if (h == INVALID_HANDLE_VALUE) {
        error = Win32ErrorText(code);
        return Missing(code) ? OpenResult::Missing : OpenResult::Failed;
    }
    Kind kind;
    DWORD attributes = 0;
    if (!KindOfHandle(h, kind, attributes, code)) {
        error = Win32ErrorText(code);
        ::CloseHandle(h);
        return OpenResult::Failed;
    }
    if (detail::IsLinkName(folder))
        kind = Kind::Link;
    if (kind != Kind::Folder) {
        ::CloseHandle(h);
        error = kind == Kind::Link ? "it is a link" : "it is not a folder";
        return kind == Kind::Link ? OpenResult::Link : OpenResult::NotFolder;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return OpenResult::Opened;
}

bool RemovableFolder::OwnedByCurrentUser(std::string& error) const
{
    if (handle_ == -1) {
        error = "the folder is not open";
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = ::GetSecurityInfo(reinterpret_cast<HANDLE>(handle_), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) {
        error = Win32ErrorText(code);
        return false;
    }
    std::unique_ptr<void, decltype(&::LocalFree)> freed(descriptor, &::LocalFree);
    if (!owner) {
        error = "it has no owner"; // a file system without access control
        return false;
    }
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = Win32ErrorText(::GetLastError());
        return false;
    }
    const Handle tokenHandle(token);
    // The user, or the owner the token gives what it makes (the Administrators group
    // for an elevated administrator).
    for (const TOKEN_INFORMATION_CLASS what : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        ::GetTokenInformation(token, what, nullptr, 0, &size);
        std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
        if (!::GetTokenInformation(token, what, buffer.data(), DWORD(buffer.size() * sizeof(ULONGLONG)), &size))
            continue;
        const PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                           : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        if (::EqualSid(owner, sid))
            return true;
    }
    return false;
}

std::chrono::system_clock::time_point RemovableFolder::LastWriteTime() const
{
    FILE_BASIC_INFO info = {};
    if (!::GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(handle_), FileBasicInfo, &info, sizeof info))
        return {};
    // 100-ns steps since 1601.
    const long long sinceUnixEpoch = info.LastWriteTime.QuadPart - 116444736000000000LL;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<long long, std::ratio<1, 10000000>>(sinceUnixEpoch)));
}

bool RemovableFolder::List(std::vector<Entry>& entries, std::string& error) const
{
    if (handle_ == -1) {
        error = "the folder is not open";
        return false;
    }
    DWORD code = 0;
    if (ListHandle(reinterpret_cast<HANDLE>(handle_), entries, code))
        return true;
    error = Win32ErrorText(code);
    return false;
}

bool RemovableFolder::HeldElsewhere(std::string&)
{
    // A held folder refuses every opening that may remove it, this object's among them.
    return false;
}

RemovableFolder::LockState RemovableFolder::TryLock(const std::filesystem::path& name, std::string& error)
{
    if (handle_ == -1 || !OneComponent(name.native())) {
        error = "not an entry of the folder";
        return LockState::Unusable;
    }
    DWORD code = 0;
    HANDLE h = OpenRelative(reinterpret_cast<HANDLE>(handle_), name.native(), GENERIC_READ | GENERIC_WRITE, code);
    if (h == INVALID_HANDLE_VALUE) {
        error = Win32ErrorText(code);
        return Missing(code) ? LockState::Absent : LockState::Unusable;
    }
    Kind kind;
    DWORD attributes = 0;
    if (!KindOfHandle(h, kind, attributes, code) || kind != Kind::File) {
        error = "it is not a file";
        ::CloseHandle(h);
        return LockState::Unusable;
    }
    // The byte FileLock and the update step lock.
    OVERLAPPED at = {};
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        code = ::GetLastError();
        ::CloseHandle(h);
        error = Win32ErrorText(code);
        return code == ERROR_LOCK_VIOLATION ? LockState::Held : LockState::Unusable;
    }
    locks_.push_back(reinterpret_cast<std::intptr_t>(h));
    return LockState::Taken;
}

bool RemovableFolder::RemoveEntry(const std::filesystem::path& name, std::string& error)
{
    if (handle_ == -1 || !OneComponent(name.native())) {
        error = "not an entry of the folder";
        return false;
    }
    DWORD code = 0;
    const Handle h(OpenRelativeForRemoval(reinterpret_cast<HANDLE>(handle_), name.native(), code));
    if (h.get() == INVALID_HANDLE_VALUE) {
        if (Missing(code))
            return true;
        error = Win32ErrorText(code);
        return false;
    }
    if (RemoveOpened(h.get(), code))
        return true;
    error = Win32ErrorText(code);
    return false;
}

bool RemovableFolder::RemoveFile(const std::filesystem::path& name, std::string& error)
{
    if (handle_ == -1 || !OneComponent(name.native())) {
        error = "not an entry of the folder";
        return false;
    }
    return RemoveNonFolderRelative(reinterpret_cast<HANDLE>(handle_), name.native(), error);
}

bool RemovableFolder::RemoveItself(std::string& error)
{
    if (handle_ == -1) {
        error = "the folder is not open";
        return false;
    }
    // A lock file inside waits for its handle before it is gone.
    for (const std::intptr_t lock : locks_)
        ::CloseHandle(reinterpret_cast<HANDLE>(lock));
    locks_.clear();
    DWORD code = 0;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    FILE_BASIC_INFO info = {};
    const DWORD attributes =
        ::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info) ? info.FileAttributes : 0;
    // By its handle: the folder that was opened, wherever its name is now.
    if (!DeleteByHandle(h, attributes, code)) {
        error = Win32ErrorText(code);
        return false;
    }
    Close();
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
