#ifdef _WIN32
#include "platform/reparse_point.h"
#include "platform/reparse_tag.h"
#include "platform/reparse_tag_for_test.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace HalvaneLauncher::platform {

namespace {

using FileKey = std::pair<unsigned long long, unsigned long long>;

FileKey KeyOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return {info.dwVolumeSerialNumber,
            (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Tags that tests give to files; looked at only when there are any.
std::atomic<bool> g_anyTestTag{false};
std::mutex g_testTagsMutex;
std::map<FileKey, DWORD> g_testTags;

bool TestTagOf(const FileKey& key, DWORD& tag)
{
    if (!g_anyTestTag.load())
        return false;
    std::lock_guard lock(g_testTagsMutex);
    const auto it = g_testTags.find(key);
    if (it == g_testTags.end())
        return false;
    tag = it->second;
    return true;
}

// The name itself, never what a link there names; no access asked, so no
// other opener is disturbed and no cloud file is fetched.
HANDLE OpenNameItself(const std::filesystem::path& path)
{
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool KeyOfName(const std::filesystem::path& path, FileKey& key)
{
    const HANDLE h = OpenNameItself(path);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    if (known)
        key = KeyOf(info);
    return known;
}

} // namespace

bool SetReparseTagForTest(const std::filesystem::path& path, std::uint32_t tag)
{
    FileKey key;
    if (!KeyOfName(path, key))
        return false;
    std::lock_guard lock(g_testTagsMutex);
    g_testTags[key] = tag;
    g_anyTestTag.store(true);
    return true;
}

void ClearReparseTagsForTest()
{
    std::lock_guard lock(g_testTagsMutex);
    g_testTags.clear();
    g_anyTestTag.store(false);
}

namespace detail {

bool ReparseTagOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, DWORD& tag)
{
    if (TestTagOf(KeyOf(info), tag))
        return true;
    tag = 0;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    FILE_ATTRIBUTE_TAG_INFO tagInfo = {};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tagInfo, sizeof tagInfo))
        return false;
    tag = (tagInfo.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tagInfo.ReparseTag : 0;
    return true;
}

bool IsLinkHandle(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info)
{
    DWORD tag = 0;
    if (!ReparseTagOf(handle, info, tag))
        return true;
    // No tag is 0: a reparse point that shows none cannot be told from a link.
    if (tag == 0)
        return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return IsLinkReparseTag(tag);
}

bool IsLinkEntry(const std::filesystem::path& path, const WIN32_FIND_DATAW& data)
{
    DWORD tag = 0;
    FileKey key;
    if (g_anyTestTag.load() && KeyOfName(path, key) && TestTagOf(key, tag))
        return IsLinkReparseTag(tag);
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // The listing gives the tag in dwReserved0 for a reparse point. Some file
    // systems (Wine's for a Unix link among them) give none: the name tells.
    if (data.dwReserved0 == 0)
        return IsLinkName(path);
    return IsLinkReparseTag(data.dwReserved0);
}

bool IsLinkName(const std::filesystem::path& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !g_anyTestTag.load())
        return false;
    const HANDLE h = OpenNameItself(path);
    if (h == INVALID_HANDLE_VALUE) {
        // Held in a way that refuses even this open: the listing still tells.
        WIN32_FIND_DATAW data = {};
        const HANDLE find =
            ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE)
            return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        ::FindClose(find);
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
        return data.dwReserved0 == 0 || IsLinkReparseTag(data.dwReserved0);
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    // The name showed a reparse point and its own opening shows none: either it
    // was swapped meanwhile or the opening went through it (as Wine's does for
    // a Unix link). Neither may be walked through.
    const bool link = !::GetFileInformationByHandle(h, &info)
                          ? (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                          : IsLinkHandle(h, info) || ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                                                      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT));
    ::CloseHandle(h);
    return link;
}

} // namespace detail

} // namespace HalvaneLauncher::platform
#endif
