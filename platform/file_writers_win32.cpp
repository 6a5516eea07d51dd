/*
 * Probes for writers by briefly opening the file with write sharing refused, and maps the open's
 * result to an answer.
 */
#ifdef _WIN32
#include "platform/file_writers.h"

#include <windows.h>

namespace HalvaneLauncher::platform {

FileWriters OtherWritersOf(const std::filesystem::path& file)
{
    // Without FILE_SHARE_WRITE the open fails while any handle may write to the file.
    const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // True only for the moment of the open: a writer may come once the handle is closed.
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return FileWriters::None;
    }
    switch (::GetLastError()) {
    case ERROR_SHARING_VIOLATION:
        return FileWriters::Some;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return FileWriters::None;
    // Other failures, such as denied access, say nothing about writers.
    default:
        return FileWriters::Unknown;
    }
}

} // namespace HalvaneLauncher::platform
#endif
