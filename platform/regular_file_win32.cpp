#ifdef _WIN32
#include "platform/regular_file.h"
#include "platform/path_text.h"

#include <windows.h>

#include <algorithm>

namespace HalvaneLauncher::platform {

namespace {

std::string SystemReason(DWORD code)
{
    std::string reason = "error " + std::to_string(code);
    wchar_t* message = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length > 0 && message) {
        std::u16string text(message, message + length);
        while (!text.empty() &&
               (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' || text.back() == u'.'))
            text.pop_back();
        if (!text.empty())
            reason = Utf16ToUtf8(text) + " (" + reason + ")";
    }
    ::LocalFree(message);
    return reason;
}

bool Fail(RegularFileFailure& failure, RegularFileFailure::Kind kind, std::string reason)
{
    failure.kind = kind;
    failure.reason = std::move(reason);
    return false;
}

// `cut` null: a file over maxBytes is refused; else its start is kept and *cut set.
// `sizeSeen`, when given, receives the size the handle showed.
bool Read(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes, bool* cut,
          RegularFileFailure& failure, uint64_t* sizeSeen = nullptr)
{
    using Kind = RegularFileFailure::Kind;
    failure = {};
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, never what it names;
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so it is told apart below.
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return Fail(failure, Kind::Missing, SystemReason(code));
        return Fail(failure, Kind::Unreadable, SystemReason(code));
    }
    struct Closer
    {
        HANDLE h;
        ~Closer() { ::CloseHandle(h); }
    } closer{h};

    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(h, &info))
        return Fail(failure, Kind::Unreadable, SystemReason(::GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Fail(failure, Kind::NotRegular, "a link");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(failure, Kind::NotRegular, "a folder");
    if (::GetFileType(h) != FILE_TYPE_DISK)
        return Fail(failure, Kind::NotRegular, "not a regular file");
    const uint64_t size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (sizeSeen)
        *sizeSeen = size;
    if (!cut && size > maxBytes) {
        failure.size = size;
        return Fail(failure, Kind::TooLarge, "larger than " + std::to_string(maxBytes) + " bytes");
    }

    // One byte past the limit is asked for, so a file that grows meanwhile is refused too.
    std::vector<uint8_t> read(size_t(std::min<uint64_t>(size, maxBytes)) + 1);
    size_t have = 0;
    for (;;) {
        if (have == read.size()) {
            if (read.size() > maxBytes)
                break;
            read.resize(size_t(std::min<uint64_t>(maxBytes + 1, uint64_t(read.size()) * 2)));
        }
        const DWORD want = DWORD(std::min<size_t>(read.size() - have, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(h, read.data() + have, want, &got, nullptr))
            return Fail(failure, Kind::Unreadable, SystemReason(::GetLastError()));
        if (got == 0)
            break;
        have += got;
    }
    if (have > maxBytes && cut) {
        have = size_t(maxBytes);
        *cut = true;
    } else if (have > maxBytes) {
        failure.size = have;
        return Fail(failure, Kind::TooLarge, "larger than " + std::to_string(maxBytes) + " bytes");
    }
    read.resize(have);
    bytes = std::move(read);
    return true;
}

} // namespace

bool ReadRegularFile(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                     RegularFileFailure& failure)
{
    return Read(file, maxBytes, bytes, nullptr, failure);
}

bool ReadRegularFileStart(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                          bool& cut, RegularFileFailure& failure)
{
    cut = false;
    return Read(file, maxBytes, bytes, &cut, failure);
}

bool ReadRegularFileHead(const std::filesystem::path& file, size_t count, std::vector<uint8_t>& head,
                         uint64_t& size, RegularFileFailure& failure)
{
    bool cut = false;
    uint64_t seen = 0;
    if (!Read(file, count, head, &cut, failure, &seen))
        return false;
    size = seen;
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
