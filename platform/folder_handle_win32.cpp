/*
 * Opens a folder to learn its identity, then lists, reads and moves by path, checking before each
 * step that the path still leads to that folder. Open stores path_ and identity_, and the other
 * methods compare identity_ with a fresh FolderIdentity of path_, so Open has to succeed first.
 * handle_ is not used to reach entries; while it is open, the file index in identity_ stays tied
 * to this folder.
 */
#ifdef _WIN32
#include "platform/folder_handle.h"
#include "platform/folder_identity.h"
#include "platform/regular_file_handle.h"
#include "platform/reparse_point.h"
#include "platform/win32_error_text.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace HalvaneLauncher::platform {

namespace {

// Returns false so that a caller can record the failure and leave in one statement.
bool Fail(RegularFileFailure& failure, RegularFileFailure::Kind kind, std::string reason)
{
    failure.kind = kind;
    failure.reason = std::move(reason);
    return false;
}

bool OneComponent(const std::filesystem::path& name)
{
    // The colon is refused as well, since it can name a drive or an alternate stream: "a.txt:x"
    // would not be a plain entry.
    const std::wstring text = name.native();
    return !text.empty() && text != L"." && text != L".." && text.find_first_of(L"/\\:") == std::wstring::npos;
}

constexpr const char* kSwapped = "the folder was replaced since it was opened";

// The calls below go by name: each first checks that the name still holds
// the folder that was opened (a junction or another folder there is refused).
bool StillTheSame(const std::filesystem::path& path, const std::string& identity)
{
    // An identity that cannot be read counts as a change, so a folder that was deleted or renamed
    // away is refused like one that was replaced.
    std::string now;
    return FolderIdentity(path, now) && now == identity;
}

} // namespace

FolderHandle::~FolderHandle()
{
    Close();
}

void FolderHandle::Close()
{
    // Compared with -1, the value of INVALID_HANDLE_VALUE, and not by sign, because a handle is an
    // opaque value.
    if (handle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

bool FolderHandle::IsOpen() const
{
    return handle_ != -1;
}

bool FolderHandle::Open(const std::filesystem::path& folder, std::string& error)
{
    Close();
    // Needed after opening too: the later checks and the entry paths are built from it.
    path_ = folder;
    // The reparse point itself is opened, never the folder a junction names.
    // Shared for deletion, so the folder can still be renamed when it retires.
    HANDLE h = ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = Win32ErrorText(::GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(h, &info)) {
        error = Win32ErrorText(::GetLastError());
        ::CloseHandle(h);
        return false;
    }
    // Tested before the folder attribute, because a junction carries that attribute as well and
    // would pass as a folder.
    if (detail::IsLinkHandle(h, info)) {
        error = "it is a link";
        ::CloseHandle(h);
        return false;
    }
    // FILE_FLAG_BACKUP_SEMANTICS is required to open a folder but lets plain files open too, so
    // the type is checked here.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "it is not a folder";
        ::CloseHandle(h);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    // The two index halves form one 64-bit number: high 1 and low 5 give 4294967301. The text must
    // be built exactly as FolderIdentity builds it, or every later check would refuse.
    identity_ = std::to_string(info.dwVolumeSerialNumber) + ":" +
                std::to_string((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return true;
}

bool FolderHandle::List(std::vector<Entry>& entries, std::string& error) const
{
    entries.clear();
    if (!StillTheSame(path_, identity_)) {
        error = kSwapped;
        return false;
    }
    WIN32_FIND_DATAW data = {};
    HANDLE find = ::FindFirstFileExW((path_ / L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     0);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // Nothing matched at all, which is an empty folder and not an error.
        if (code == ERROR_FILE_NOT_FOUND)
            return true;
        error = Win32ErrorText(code);
        return false;
    }
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        Entry entry;
        entry.name = name;
        const DWORD attributes = data.dwFileAttributes;
        // The link test comes first, since a link to a folder also has the directory attribute and
        // would be listed as Folder.
        entry.kind = detail::IsLinkEntry(path_ / name, data)   ? Entry::Kind::Link
                     : (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Entry::Kind::Folder
                     : (attributes & FILE_ATTRIBUTE_DEVICE)    ? Entry::Kind::Other
                                                               : Entry::Kind::File;
        entries.push_back(std::move(entry));
    } while (::FindNextFileW(find, &data));
    // Read before FindClose can overwrite it. The loop ends on any failure of FindNextFileW, and
    // only ERROR_NO_MORE_FILES means the listing is complete.
    const DWORD code = ::GetLastError();
    ::FindClose(find);
    if (code != ERROR_NO_MORE_FILES) {
        error = Win32ErrorText(code);
        return false;
    }
    return true;
}

bool FolderHandle::Read(const std::filesystem::path& name, uint64_t maxBytes, bool headOnly,
                        std::vector<uint8_t>& bytes, uint64_t& size, int64_t& modified,
                        RegularFileFailure& failure) const
{
    using Kind = RegularFileFailure::Kind;
    bytes.clear();
    size = 0;
    modified = 0;
    // Checked before the folder's identity, so a bad name reports Missing even when the folder was
    // replaced.
    if (!OneComponent(name))
        return Fail(failure, Kind::Missing, "not an entry of the folder");
    if (!StillTheSame(path_, identity_))
        return Fail(failure, Kind::Unreadable, kSwapped);
    // Starts at -1 and is filled by OpenRegularHandle, so each return after that closes the
    // handle.
    struct Closer
    {
        std::intptr_t h = -1;
        ~Closer()
        {
            if (h != -1)
                ::CloseHandle(reinterpret_cast<HANDLE>(h));
        }
    } closer;
    if (!detail::OpenRegularHandle(path_ / name, closer.h, size, modified, failure))
        return false;
    const HANDLE h = reinterpret_cast<HANDLE>(closer.h);
    // Refused before the resize, so an oversized file costs no memory.
    if (!headOnly && size > maxBytes) {
        failure.size = size;
        return Fail(failure, Kind::TooLarge, "larger than allowed");
    }
    bytes.resize(size_t(headOnly ? std::min(size, maxBytes) : size));
    size_t got = 0;
    while (got < bytes.size()) {
        DWORD n = 0;
        // ReadFile counts in a DWORD, so each request is capped at 1 GiB; a 3 GiB file takes at
        // least three rounds.
        const DWORD want = DWORD(std::min<size_t>(bytes.size() - got, size_t(1) << 30));
        if (!::ReadFile(h, bytes.data() + got, want, &n, nullptr)) {
            bytes.clear();
            return Fail(failure, Kind::Unreadable, Win32ErrorText(::GetLastError()));
        }
        // Success with no bytes is the end of the file: it shrank after its size was taken, and
        // bytes is cut to what was read.
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(got);
    if (!headOnly) {
        // One byte past the expected end shows that the file grew. A failed read here is taken as
        // no growth.
        uint8_t extra = 0;
        DWORD n = 0;
        if (::ReadFile(h, &extra, 1, &n, nullptr) && n > 0) {
            bytes.clear();
            return Fail(failure, Kind::Unreadable, "it grew while it was read");
        }
    }
    return true;
}

bool FolderHandle::MoveInto(const std::filesystem::path& name, const FolderHandle& to, std::string& error) const
{
    if (!OneComponent(name)) {
        error = "not an entry of the folder";
        return false;
    }
    // Both paths are used by name, so both folders are checked. The move below passes no flags, so
    // it also fails for a file going to another volume instead of copying it.
    if (!StillTheSame(path_, identity_) || !StillTheSame(to.path_, to.identity_)) {
        error = kSwapped;
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING: never over something at the name.
    if (!::MoveFileExW((path_ / name).c_str(), (to.path_ / name).c_str(), 0)) {
        error = Win32ErrorText(::GetLastError());
        return false;
    }
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
