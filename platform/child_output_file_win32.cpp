#ifdef _WIN32
#include "platform/child_output_file.h"
#include "platform/reparse_point.h"
#include "platform/win32_error_text.h"

#include <QProcess>

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace HalvaneLauncher::platform {

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kDiskQuotaExceeded = 1295;
// Locked past the limit: to the largest offset a lock can name.
constexpr std::uint64_t kLockEnd = ~std::uint64_t(0);

bool OneComponent(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\:") == std::wstring::npos;
}

// A full path in the form that passes the 260-character limit: a work folder under a long
// user or temp folder is opened as any other. The system's own reading comes first (`..` and
// `.` steps, a dot or space at a name's end, a relative path): the long form takes every
// character as written and would name no folder, or another one.
std::wstring LongForm(const std::filesystem::path& folder)
{
    std::wstring text = folder.native();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    if (text.rfind(L"\\\\?\\", 0) == 0 || text.empty())
        return text;
    std::wstring full(32768, L'\0');
    const DWORD length = ::GetFullPathNameW(text.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return text;
    full.resize(length);
    if (full.rfind(L"\\\\.\\", 0) == 0 || full.size() < 3)
        return full; // a device's name stays as it is
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (full[1] == L':' && full[2] == L'\\')
        return L"\\\\?\\" + full;
    return full;
}

std::string IdentityOf(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(h, &info))
        return {};
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

// Opens or creates `name` inside the folder open at `root`, relative to that handle; a link at
// the name is opened itself (or, for a create, is in the way).
HANDLE OpenRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                    bool inheritable, DWORD& code)
{
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = USHORT(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | (inheritable ? OBJ_INHERIT : 0), root,
                               nullptr);
    IO_STATUS_BLOCK status = {};
    HANDLE h = nullptr;
    const NTSTATUS result = ::NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &status, nullptr,
                                           FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
                                           options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                                           nullptr, 0);
    if (result < 0) {
        code = ::RtlNtStatusToDosError(result);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

struct HandleCloser
{
    void operator()(HANDLE h) const
    {
        if (h && h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

bool DeleteByHandle(HANDLE h)
{
    // Windows 10's form first: the name goes at once, even while another handle is open.
    constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    constexpr DWORD kDelete = 0x1, kPosixSemantics = 0x2;
    DWORD now = kDelete | kPosixSemantics;
    if (::SetFileInformationByHandle(h, kDispositionInfoEx, &now, sizeof now))
        return true;
    FILE_DISPOSITION_INFO later = {TRUE};
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &later, sizeof later) != 0;
}

// What the child is started with: Qt's start-up information with the file as standard output,
// and a list that lets the child inherit only its three standard handles.
struct ChildStart
{
    STARTUPINFOEXW info = {};
    std::vector<char> attributeBuffer;
    std::vector<HANDLE> inherited;
    bool listMade = false;
    ~ChildStart()
    {
        if (listMade)
            ::DeleteProcThreadAttributeList(info.lpAttributeList);
    }
};

bool Inheritable(HANDLE h)
{
    DWORD flags = 0;
    return h && h != INVALID_HANDLE_VALUE && ::GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT);
}

} // namespace

ChildOutputFile::~ChildOutputFile()
{
    Close();
    if (folderHandle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(folderHandle_));
}

bool ChildOutputFile::HoldFolder(const std::filesystem::path& folder, std::string& error)
{
    Close();
    if (folderHandle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(folderHandle_));
    folderHandle_ = -1;
    folder_ = folder;
    // The reparse point itself is opened, never the folder a junction names.
    HANDLE h = ::CreateFileW(LongForm(folder).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                             kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        error = code == ERROR_FILENAME_EXCED_RANGE ? "the path is too long" : Win32ErrorText(code);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(h, &info) || detail::IsLinkHandle(h, info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = detail::IsLinkHandle(h, info) ? "it is a link" : "it is not a folder";
        ::CloseHandle(h);
        return false;
    }
    folderHandle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool ChildOutputFile::HoldsFolder() const
{
    return folderHandle_ != -1;
}

bool ChildOutputFile::FolderAtItsName() const
{
    if (folderHandle_ == -1)
        return false;
    const Handle named(::CreateFileW(LongForm(folder_).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (named.get() == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(named.get(), &info) ||
        detail::IsLinkHandle(named.get(), info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const std::string held = IdentityOf(reinterpret_cast<HANDLE>(folderHandle_));
    return !held.empty() && IdentityOf(named.get()) == held;
}

bool ChildOutputFile::IsOpen() const
{
    return fileHandle_ != -1;
}

ChildOutputFile::CreateResult ChildOutputFile::Create(const std::filesystem::path& name, std::uint64_t limit,
                                                      std::string& error)
{
    Close();
    name_ = name;
    limit_ = limit;
    identity_.clear();
    if (folderHandle_ == -1 || !OneComponent(name.native())) {
        error = "no folder is held for it";
        return CreateResult::Failed;
    }
    HANDLE root = reinterpret_cast<HANDLE>(folderHandle_);
    // A folder removed under us is marked for deletion while we hold it: nothing can be made in it.
    FILE_STANDARD_INFO standard = {};
    if (::GetFileInformationByHandleEx(root, FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending) {
        error = Win32ErrorText(ERROR_FILE_NOT_FOUND);
        return CreateResult::FolderGone;
    }
    // An earlier run's file, or whatever took its name in our own folder: the entry itself goes,
    // never what a link names. A folder there stays and is in the way.
    DWORD code = 0;
    {
        const Handle old(OpenRelative(root, name.native(), DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                      FILE_NON_DIRECTORY_FILE, false, code));
        if (old.get() != INVALID_HANDLE_VALUE)
            DeleteByHandle(old.get());
    }
    // New, for writing by this handle and the child's copy of it; others may read and delete.
    HANDLE h = OpenRelative(root, name.native(),
                            FILE_GENERIC_WRITE | FILE_GENERIC_READ | DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                            true, code);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD kindCode = 0;
        const Handle there(OpenRelative(root, name.native(), FILE_READ_ATTRIBUTES, FILE_OPEN, 0, false, kindCode));
        BY_HANDLE_FILE_INFORMATION info = {};
        if (there.get() != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(there.get(), &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !detail::IsLinkHandle(there.get(), info)) {
            error = "a folder is in the way";
            return CreateResult::FolderInTheWay;
        }
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_ACCESS_DENIED) {
            if (::GetFileInformationByHandleEx(root, FileStandardInfo, &standard, sizeof standard) &&
                standard.DeletePending) {
                error = Win32ErrorText(ERROR_FILE_NOT_FOUND);
                return CreateResult::FolderGone;
            }
        }
        error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                    ? "something else took its name while it was made"
                    : Win32ErrorText(code);
        return CreateResult::Failed;
    }
    identity_ = IdentityOf(h);
    // Past the limit the file is locked by this handle: the child's inherited copy is not
    // granted that region, so its write there fails and the file stays within the limit.
    OVERLAPPED at = {};
    at.Offset = DWORD(limit & 0xffffffffu);
    at.OffsetHigh = DWORD(limit >> 32);
    const std::uint64_t length = kLockEnd - limit;
    ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, DWORD(length & 0xffffffffu),
                 DWORD(length >> 32), &at);
    fileHandle_ = reinterpret_cast<std::intptr_t>(h);
    return CreateResult::Created;
}

void ChildOutputFile::PassTo(QProcess& process)
{
    HANDLE file = reinterpret_cast<HANDLE>(fileHandle_);
    auto start = std::make_shared<ChildStart>();
    const QProcess::CreateProcessArgumentModifier earlier = process.createProcessArgumentsModifier();
    process.setCreateProcessArgumentsModifier([file, start, earlier](QProcess::CreateProcessArguments* args) {
        if (earlier)
            earlier(args);
        start->info.StartupInfo = *args->startupInfo;
        start->info.StartupInfo.cb = sizeof start->info;
        start->info.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        start->info.StartupInfo.hStdOutput = file;
        // Only the child's own three handles go to it, not every inheritable handle of the launcher.
        start->inherited.clear();
        for (HANDLE h : {start->info.StartupInfo.hStdInput, file, start->info.StartupInfo.hStdError})
            if (Inheritable(h) && std::find(start->inherited.begin(), start->inherited.end(), h) ==
                                      start->inherited.end())
                start->inherited.push_back(h);
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        start->attributeBuffer.assign(size, 0);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(start->attributeBuffer.data());
        if (::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            start->listMade = true;
            if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, start->inherited.data(),
                                            start->inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
                start->info.lpAttributeList = list;
                args->flags |= EXTENDED_STARTUPINFO_PRESENT;
            }
        }
        args->inheritHandles = true;
        args->startupInfo = &start->info.StartupInfo;
    });
}

qint64 ChildOutputFile::Size() const
{
    LARGE_INTEGER size = {};
    if (fileHandle_ == -1 || !::GetFileSizeEx(reinterpret_cast<HANDLE>(fileHandle_), &size))
        return -1;
    return qint64(size.QuadPart);
}

bool ChildOutputFile::ProbeWriteAtEnd(std::uint64_t bytes, bool& noRoom, std::string& reason)
{
    noRoom = false;
    if (fileHandle_ == -1) {
        reason = "the file is not open";
        return false;
    }
    HANDLE h = reinterpret_cast<HANDLE>(fileHandle_);
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(h, &size)) {
        reason = Win32ErrorText(::GetLastError());
        return false;
    }
    const std::vector<char> zeros(64 * 1024);
    LARGE_INTEGER end = {};
    ::SetFilePointerEx(h, end, nullptr, FILE_END);
    bool written = true;
    for (std::uint64_t done = 0; done < bytes;) {
        const DWORD chunk = DWORD(std::min<std::uint64_t>(zeros.size(), bytes - done));
        DWORD wrote = 0;
        if (!::WriteFile(h, zeros.data(), chunk, &wrote, nullptr) || wrote == 0) {
            const DWORD code = wrote == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : ::GetLastError();
            written = false;
            noRoom = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kDiskQuotaExceeded;
            reason = Win32ErrorText(code);
            break;
        }
        done += wrote;
    }
    ::SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
    ::SetEndOfFile(h);
    return written;
}

ChildOutputFile::AtName ChildOutputFile::WhatIsAtName() const
{
    if (folderHandle_ == -1)
        return AtName::Free;
    DWORD code = 0;
    const Handle there(OpenRelative(reinterpret_cast<HANDLE>(folderHandle_), name_.native(), FILE_READ_ATTRIBUTES,
                                    FILE_OPEN, 0, false, code));
    if (there.get() == INVALID_HANDLE_VALUE)
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? AtName::Free : AtName::Replaced;
    return IdentityOf(there.get()) == identity_ ? AtName::Held : AtName::Replaced;
}

void ChildOutputFile::Close()
{
    // The lock past the limit goes with the handle.
    if (fileHandle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(fileHandle_));
    fileHandle_ = -1;
}

void ChildOutputFile::Remove()
{
    if (fileHandle_ != -1) {
        // The file that was made, wherever its name is now.
        DeleteByHandle(reinterpret_cast<HANDLE>(fileHandle_));
        Close();
        identity_.clear();
        return;
    }
    if (folderHandle_ == -1 || identity_.empty())
        return;
    DWORD code = 0;
    const Handle there(OpenRelative(reinterpret_cast<HANDLE>(folderHandle_), name_.native(),
                                    DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_NON_DIRECTORY_FILE, false, code));
    if (there.get() != INVALID_HANDLE_VALUE && IdentityOf(there.get()) == identity_)
        DeleteByHandle(there.get());
    identity_.clear();
}

} // namespace HalvaneLauncher::platform
#endif
