/*
 * Finds out whether a file can grow by a given number of bytes by really appending zeros to it,
 * then cutting it back to the length it had before the first write. The result says whether all
 * the bytes went in, whether a failure was for lack of room, and gives the reason as text.
 */
#ifdef _WIN32
#include "platform/write_probe.h"
#include "platform/win32_error_text.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace HalvaneLauncher::platform {

namespace {
// A user's disk quota used up (not in every header set).
constexpr DWORD kDiskQuotaExceeded = 1295;
} // namespace

WriteProbe ProbeWriteAtEnd(const std::filesystem::path& file, std::uint64_t bytes)
{
    WriteProbe probe;
    // The flag opens a link itself instead of following it, so the attribute test below can turn
    // it down. OPEN_EXISTING means a missing file fails here and is not created.
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        probe.reason = Win32ErrorText(::GetLastError());
        return probe;
    }
    LARGE_INTEGER size = {};
    FILE_ATTRIBUTE_TAG_INFO kind = {};
    if (!::GetFileSizeEx(h, &size) ||
        !::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &kind, sizeof kind) ||
        (kind.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        probe.reason = "it is not a file";
        ::CloseHandle(h);
        return probe;
    }
    const std::vector<char> zeros(64 * 1024);
    LARGE_INTEGER end = {};
    ::SetFilePointerEx(h, end, nullptr, FILE_END);
    std::uint64_t done = 0;
    probe.written = true;
    while (done < bytes) {
        // The last chunk is cut to what is left: 100,000 bytes go out as 65,536 and then 34,464.
        const DWORD chunk = DWORD(std::min<std::uint64_t>(zeros.size(), bytes - done));
        DWORD wrote = 0;
        if (!::WriteFile(h, zeros.data(), chunk, &wrote, nullptr) || wrote == 0) {
            const DWORD code = wrote == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : ::GetLastError();
            probe.written = false;
            probe.noRoom = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kDiskQuotaExceeded;
            probe.reason = Win32ErrorText(code);
            break;
        }
        done += wrote;
    }
    ::SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
    ::SetEndOfFile(h);
    ::CloseHandle(h);
    return probe;
}

} // namespace HalvaneLauncher::platform
#endif
