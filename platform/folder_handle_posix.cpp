/*
 * Keeps a folder open as a descriptor and resolves entry names against it with the *at calls, so
 * the work stays in that folder even if its path is later renamed or replaced. Open sets handle_
 * and identity_; List, Read and MoveInto then go through handle_ and do not use path_. Open has to
 * succeed first: on a closed object the handle is -1 and those calls fail with an error.
 */
#ifndef _WIN32
#include "platform/folder_handle.h"
#include "platform/regular_file_handle.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

namespace {

// An entry name of one component: never a way out of the folder.
bool OneComponent(const std::filesystem::path& name)
{
    // A leading slash matters most: openat and renameat ignore the descriptor for an absolute
    // path. "a.txt" passes; "a/b", "/etc" and ".." do not.
    const std::string text = name.native();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

} // namespace

FolderHandle::~FolderHandle()
{
    Close();
}

void FolderHandle::Close()
{
    if (handle_ >= 0)
        ::close(int(handle_));
    // Without the reset, a second Close or the destructor could close a number since given to
    // another file.
    handle_ = -1;
}

bool FolderHandle::IsOpen() const
{
    return handle_ >= 0;
}

bool FolderHandle::Open(const std::filesystem::path& folder, std::string& error)
{
    Close();
    path_ = folder;
    // O_NOFOLLOW guards the last component only; links higher up in the path are still followed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved before lstat can overwrite it. The error alone may say just "not a directory" for
        // a link, so lstat tells the two apart.
        const int code = errno;
        struct stat s = {};
        error = ::lstat(folder.c_str(), &s) == 0 && S_ISLNK(s.st_mode) ? "it is a link" : std::strerror(code);
        return false;
    }
    struct stat s = {};
    if (::fstat(fd, &s) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    handle_ = fd;
    // Taken from the descriptor rather than the path, so it describes the folder actually held.
    // Device 2049 and inode 131 give "2049:131".
    identity_ = std::to_string(static_cast<unsigned long long>(s.st_dev)) + ":" +
                std::to_string(static_cast<unsigned long long>(s.st_ino));
    return true;
}

bool FolderHandle::List(std::vector<Entry>& entries, std::string& error) const
{
    entries.clear();
    // A listing of its own: the copy of the handle starts at the top.
    const int fd = ::openat(int(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns fd and closedir closes it; only when fdopendir fails must fd be
    // closed by hand.
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        error = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, so errno is cleared each round to
        // tell them apart.
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            const int code = errno;
            ::closedir(dir);
            if (code != 0) {
                error = std::strerror(code);
                return false;
            }
            return true;
        }
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        Entry entry;
        entry.name = name;
        struct stat s = {};
        // A look-up that fails for a reason other than ENOENT still lists the entry, with its kind
        // left at Other.
        if (::fstatat(int(handle_), name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.kind = S_ISLNK(s.st_mode)   ? Entry::Kind::Link
                         : S_ISDIR(s.st_mode) ? Entry::Kind::Folder
                         : S_ISREG(s.st_mode) ? Entry::Kind::File
                                              : Entry::Kind::Other;
        } else if (errno == ENOENT) {
            continue; // gone since it was listed
        }
        entries.push_back(std::move(entry));
    }
}

bool FolderHandle::Read(const std::filesystem::path& name, uint64_t maxBytes, bool headOnly,
                        std::vector<uint8_t>& bytes, uint64_t& size, int64_t& modified,
                        RegularFileFailure& failure) const
{
    using Kind = RegularFileFailure::Kind;
    bytes.clear();
    size = 0;
    modified = 0;
    if (!OneComponent(name))
        return detail::Fail(failure, Kind::Missing, "not an entry of the folder");
    int fd;
    do
        fd = ::openat(int(handle_), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return detail::Fail(failure, Kind::Missing, std::strerror(code));
        // ELOOP is what O_NOFOLLOW gives for a link; the second look confirms one is there before
        // the failure says so.
        struct stat s = {};
        if (code == ELOOP && ::fstatat(int(handle_), name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(s.st_mode))
            return detail::Fail(failure, Kind::NotRegular, "a link");
        return detail::Fail(failure, Kind::Unreadable, std::strerror(code));
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat s = {};
    if (::fstat(fd, &s) != 0)
        return detail::Fail(failure, Kind::Unreadable, std::strerror(errno));
    // The type is checked on the open descriptor, so the file that was checked is the one that is
    // read.
    if (!S_ISREG(s.st_mode))
        return detail::Fail(failure, Kind::NotRegular, detail::FileKindText(s.st_mode));
    // Always the full size, even for a head: with maxBytes 1000, a 5000-byte file gives size 5000
    // and 1000 bytes with headOnly, and TooLarge without it.
    size = uint64_t(s.st_size);
    // Nanoseconds: 2 s and 5 ns become 2000000005.
    modified = int64_t(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
    if (!headOnly && size > maxBytes) {
        failure.size = size;
        return detail::Fail(failure, Kind::TooLarge, "larger than allowed");
    }
    const uint64_t want = headOnly ? std::min(size, maxBytes) : size;
    bytes.resize(size_t(want));
    size_t got = 0;
    // One read may return less than asked. If the file shrank, the loop ends early and bytes is
    // cut to what arrived, so it can be shorter than size.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            bytes.clear();
            return detail::Fail(failure, Kind::Unreadable, std::strerror(errno));
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    bytes.resize(got);
    if (!headOnly) {
        // A file that grew while it was read is refused, not cut.
        uint8_t extra = 0;
        ssize_t more;
        do
            more = ::read(fd, &extra, 1);
        while (more < 0 && errno == EINTR);
        if (more > 0) {
            bytes.clear();
            return detail::Fail(failure, Kind::Unreadable, "it grew while it was read");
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
    // renameat replaces an existing file without asking, so the name is looked up first; not
    // following links makes a dangling link count as taken too.
    struct stat s = {};
    if (::fstatat(int(to.handle_), name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0) {
        error = std::strerror(EEXIST);
        return false;
    }
    // Works only within one file system; across two it fails and nothing is copied.
    if (::renameat(int(handle_), name.c_str(), int(to.handle_), name.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
