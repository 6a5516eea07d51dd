/*
 * Opens the name for its attributes only, reads the volume serial and file index from that handle
 * and writes them as text. On failure identity keeps its old value.
 */
#ifdef _WIN32
#include "platform/folder_identity.h"
#include "platform/reparse_point.h"

#include <windows.h>

namespace HalvaneLauncher::platform {

bool FolderIdentity(const std::filesystem::path& folder, std::string& identity)
{
    // The reparse point itself is opened, never the folder a junction names.
    HANDLE h = ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    // The directory attribute alone is not enough, because a junction has it too.
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0 &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !detail::IsLinkHandle(h, info);
    ::CloseHandle(h);
    if (!ok)
        return false;
    // FolderHandle::Open writes the same format, and the two are compared as text.
    identity = std::to_string(info.dwVolumeSerialNumber) + ":" +
               std::to_string((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
