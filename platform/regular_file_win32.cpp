#ifdef _WIN32
#include "platform/path_text.h"
#include "platform/regular_file.h"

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

struct Closer
{
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Closer()
    {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};

// Opens the name once, never through a link or junction (nor a pipe or a
// device, which are refused on the handle), and gives the file's size.
bool OpenRegular(const std::filesystem::path& file, Closer& opened, uint64_t& size,
                 RegularFileFailure& failure)
{
    using Kind = RegularFileFailure::Kind;
    failure = {};
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, never what it names;
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so it is told apart below.
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return Fail(failure, Kind::Missing, SystemReason(code));
        return Fail(failure, Kind::Unreadable, SystemReason(code));
    }
    opened.h = h;

    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(h, &info))
        return Fail(failure, Kind::Unreadable, SystemReason(::GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Fail(failure, Kind::NotRegular, "a link");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(failure, Kind::NotRegular, "a folder");
    if (::GetFileType(h) != FILE_TYPE_DISK)
        return Fail(failure, Kind::NotRegular, "not a regular file");
    size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

// Reads until `length` bytes are in or the file ends; false on a read error.
bool ReadFull(HANDLE h, uint8_t* buffer, size_t length, size_t& have, RegularFileFailure& failure)
{
    have = 0;
    while (have < length) {
        const DWORD want = DWORD(std::min<size_t>(length - have, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(h, buffer + have, want, &got, nullptr))
            return Fail(failure, RegularFileFailure::Kind::Unreadable, SystemReason(::GetLastError()));
        if (got == 0)
            break;
        have += got;
    }
    return true;
}

} // namespace

bool ReadRegularFile(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                     RegularFileFailure& failure)
{
    using Kind = RegularFileFailure::Kind;
    Closer closer;
    uint64_t size = 0;
    if (!OpenRegular(file, closer, size, failure))
        return false;
    if (size > maxBytes) {
        failure.size = size;
        return Fail(failure, Kind::TooLarge, "larger than " + std::to_string(maxBytes) + " bytes");
    }

    // One byte past the limit is asked for, so a file that grows meanwhile is refused too.
    std::vector<uint8_t> read(size_t(size) + 1);
    size_t have = 0;
    for (;;) {
        if (have == read.size()) {
            if (read.size() > maxBytes)
                break;
            read.resize(size_t(std::min<uint64_t>(maxBytes + 1, uint64_t(read.size()) * 2)));
        }
        size_t got = 0;
        if (!ReadFull(closer.h, read.data() + have, read.size() - have, got, failure))
            return false;
        have += got;
        if (have < read.size())
            break;
    }
    if (have > maxBytes) {
        failure.size = have;
        return Fail(failure, Kind::TooLarge, "larger than " + std::to_string(maxBytes) + " bytes");
    }
    read.resize(have);
    bytes = std::move(read);
    return true;
}

bool ReadRegularFileHead(const std::filesystem::path& file, size_t count, std::vector<uint8_t>& head,
                         uint64_t& size, RegularFileFailure& failure)
{
    Closer closer;
    uint64_t onDisk = 0;
    if (!OpenRegular(file, closer, onDisk, failure))
        return false;
    std::vector<uint8_t> read(size_t(std::min<uint64_t>(count, onDisk)));
    size_t got = 0;
    if (!ReadFull(closer.h, read.data(), read.size(), got, failure))
        return false;
    read.resize(got);
    head = std::move(read);
    size = onDisk;
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
