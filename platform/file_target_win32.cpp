#ifdef _WIN32
#include "platform/file_sync.h"
#include "platform/file_target.h"
#include "platform/path_text.h"
#include "platform/reparse_point.h"

#include <windows.h>

#include <string_view>
#include <vector>

namespace HalvaneLauncher::platform {

namespace {

std::string ErrorText(const char* what, const std::filesystem::path& path)
{
    return std::string(what) + " " + PathToUtf8(path) + " (error " + std::to_string(::GetLastError()) + ")";
}

// GetFinalPathNameByHandleW answers in the long form; the plain one reads better
// in messages and is what the rest of the launcher uses.
std::wstring WithoutLongPrefix(std::wstring path)
{
    constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
    constexpr std::wstring_view local = L"\\\\?\\";
    if (path.compare(0, unc.size(), unc) == 0)
        return L"\\\\" + path.substr(unc.size());
    if (path.compare(0, local.size(), local) == 0 && path.size() >= local.size() + 3 &&
        path[local.size() + 1] == L':' && path.size() < MAX_PATH)
        return path.substr(local.size());
    return path;
}

} // namespace

bool ResolveLinkTarget(const std::filesystem::path& path, std::filesystem::path& target, std::string& error)
{
    if (!detail::IsLinkName(path)) {
        target = path;
        return true;
    }
    // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows every link to the file at the end.
    const HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = ErrorText("cannot follow the link", path);
        return false;
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = ::GetFinalPathNameByHandleW(h, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= buffer.size()) {
        error = ErrorText("cannot follow the link", path);
        ::CloseHandle(h);
        return false;
    }
    ::CloseHandle(h);
    target = std::filesystem::path(WithoutLongPrefix(std::wstring(buffer.data(), n)));
    return true;
}

bool ReplaceKeepingPermission(const std::filesystem::path& staged, const std::filesystem::path& target,
                              std::string& error)
{
    const DWORD old = ::GetFileAttributesW(target.c_str());
    const bool readOnly = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                          (old & FILE_ATTRIBUTE_READONLY) != 0;
    if (!readOnly)
        return ReplaceFileDurably(staged, target, error);

    // MoveFileExW refuses to replace a read-only file: lift the attribute for
    // the move, and give it to the new file before it takes the name.
    const DWORD writable = old & ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (!::SetFileAttributesW(target.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL)) {
        error = ErrorText("cannot replace the read-only", target);
        return false;
    }
    const DWORD stagedAttributes = ::GetFileAttributesW(staged.c_str());
    if (stagedAttributes != INVALID_FILE_ATTRIBUTES)
        ::SetFileAttributesW(staged.c_str(), stagedAttributes | FILE_ATTRIBUTE_READONLY);
    if (ReplaceFileDurably(staged, target, error))
        return true;
    // Both as they were: the old file read-only, the staged one removable.
    ::SetFileAttributesW(target.c_str(), old);
    if (stagedAttributes != INVALID_FILE_ATTRIBUTES)
        ::SetFileAttributesW(staged.c_str(), stagedAttributes);
    return false;
}

bool IsReadOnlyFile(const std::filesystem::path& file)
{
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

} // namespace HalvaneLauncher::platform
#endif
