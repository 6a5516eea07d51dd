/*
 * Opens a name without following a link, refuses links, folders and non-disk handles, and reads
 * sequentially from the handle that passed. A file whose reparse tag is no link's is opened a
 * second time so that its filter supplies the data, and its identity is compared across the two
 * opens. OpenRegularHandle leaves closing to its caller; for RegularFileHandle the destructor does
 * it, also after a failed check.
 */
#ifdef _WIN32
#include "platform/regular_file_handle.h"
#include "platform/reparse_point.h"
#include "platform/reparse_tag.h"
#include "platform/win32_error_text.h"

#include <windows.h>

#include <algorithm>

namespace HalvaneLauncher::platform::detail {

RegularFileHandle::~RegularFileHandle()
{
    if (handle_ != kNone)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool RegularFileHandle::Open(const std::filesystem::path& file, uint64_t& size, RegularFileFailure& failure)
{
    // The shared open also reports the write time, which this caller drops.
    int64_t modified = 0;
    return OpenRegularHandle(file, handle_, size, modified, failure);
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    // The index is 64 bits in two halves and is unique only within one volume, hence the serial
    // number as well.
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

} // namespace

bool OpenRegularHandle(const std::filesystem::path& file, std::intptr_t& handle, uint64_t& size,
                       int64_t& modified, RegularFileFailure& failure)
{
    using Kind = RegularFileFailure::Kind;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, never what it names;
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so it is told apart below.
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return Fail(failure, Kind::Missing, Win32ErrorText(code));
        failure.inUse = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
        return Fail(failure, Kind::Unreadable, Win32ErrorText(code));
    }
    // Handed over before the checks, so the caller can close it when one fails; the returns above
    // leave `handle` as it was.
    handle = reinterpret_cast<std::intptr_t>(h);
    BY_HANDLE_FILE_INFORMATION info = {};
    DWORD tag = 0;
    if (!::GetFileInformationByHandle(h, &info) || !ReparseTagOf(h, info, tag))
        return Fail(failure, Kind::Unreadable, Win32ErrorText(::GetLastError()));
    // Tested before the folder attribute, because a junction carries that attribute too. A reparse
    // point showing tag 0 also counts as a link.
    if (IsLinkReparseTag(tag) || (tag == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)))
        return Fail(failure, Kind::NotRegular, "a link");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(failure, Kind::NotRegular, "a folder");
    if (tag != 0) {
        // Any other reparse point is an ordinary file whose data its filter gives (a
        // compressed file's, a cloud file's): only an open that lets the filter act reads
        // it. No link is followed by that open unless the name changed meanwhile, which
        // the file's identity shows.
        const HANDLE again = ::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // `handle` still holds the first opening here, so the caller closes that one.
        if (again == INVALID_HANDLE_VALUE)
            return Fail(failure, Kind::Unreadable, Win32ErrorText(::GetLastError()));
        ::CloseHandle(h);
        h = again;
        // Replaced at once: the old value is closed, and a failure below would otherwise have the
        // caller close it again.
        handle = reinterpret_cast<std::intptr_t>(h);
        BY_HANDLE_FILE_INFORMATION reopened = {};
        if (!::GetFileInformationByHandle(h, &reopened))
            return Fail(failure, Kind::Unreadable, Win32ErrorText(::GetLastError()));
        if (!SameFile(info, reopened))
            return Fail(failure, Kind::Unreadable, "it was replaced while it was opened");
        // Size and write time are then those of the handle that will be read.
        info = reopened;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK)
        return Fail(failure, Kind::NotRegular, "not a regular file");
    // Widened before the shift, which a 32-bit value could not take: high 1 and low 5 give
    // 4294967301.
    size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    modified =
        int64_t((uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
    return true;
}

int64_t RegularFileHandle::Read(uint8_t* data, size_t count, std::string& reason)
{
    // At most 1 GiB per call, so larger counts take several. Without the cap a count of 4 GiB
    // would become 0 as a DWORD and look like the end of the file.
    const DWORD want = DWORD(std::min<size_t>(count, size_t(1) << 30));
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), data, want, &got, nullptr)) {
        const DWORD code = ::GetLastError();
        // Set anew by each failure; a successful read leaves it alone.
        readMetALock_ = code == ERROR_LOCK_VIOLATION;
        reason = Win32ErrorText(code);
        return -1;
    }
    return got;
}

} // namespace HalvaneLauncher::platform::detail
#endif
