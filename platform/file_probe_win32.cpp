/*
 * Answers the same questions from what Windows keeps about a file. Identity is read through a
 * handle held only for the query, and two paths are the same file when volume and index both
 * match; the writable test goes by attributes alone.
 */
#ifdef _WIN32
#include "platform/file_probe.h"

#include <windows.h>

namespace HalvaneLauncher::platform {

// The open takes no access rights and shares everything, so it never
// disturbs other openers; backup semantics let it open folders too.
bool GetFileId(const std::filesystem::path& path, FileId& id)
{
    const HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    // The handle is already closed here, and id stays untouched on failure.
    if (!ok)
        return false;
    id.volume = info.dwVolumeSerialNumber;
    // The cast widens the high half before the shift: high 2 and low 5 give 8589934597.
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    FileId ia;
    FileId ib;
    return GetFileId(a, ia) && GetFileId(b, ib) && ia == ib;
}

bool IsWritableFile(const std::filesystem::path& file)
{
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

} // namespace HalvaneLauncher::platform
#endif
