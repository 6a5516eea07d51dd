#ifndef _WIN32
#include "platform/removable_folder.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

namespace {

bool OneComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The names in the folder open at `fd`, read through a descriptor of their own.
bool ListNames(int fd, std::vector<std::string>& names, int& code)
{
    names.clear();
    const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        code = errno;
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            code = errno;
            ::closedir(dir);
            return code == 0;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
}

// Deeper than any folder of ours, and shallow enough that the walk's stack and descriptors
// stay small whatever someone else built inside a folder it may write to.
constexpr int kDeepestRemoval = 256;

bool RemoveAt(int parent, const std::string& name, int& code, bool anyFileSystem = false, int depth = 0);

// Empties the folder open at `fd`, `depth` folders below where the walk began; entries
// that vanish meanwhile count as removed.
bool EmptyFolder(int fd, int& code, int depth)
{
    std::vector<std::string> names;
    if (!ListNames(fd, names, code))
        return false;
    bool whole = true;
    for (const std::string& name : names)
        whole = RemoveAt(fd, name, code, false, depth + 1) && whole;
    return whole;
}

// Whether the folder open at `fd` is the root of a mount: a bind mount keeps its file
// system's device number, so only the system can tell.
bool IsMountRoot(int fd)
{
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx about = {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &about) == 0 &&
        (about.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (about.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
    (void)fd;
    return false;
}

// Removes `name` from the folder open at `parent`. Only a folder is entered, and
// only through an opening that refuses a link; a mount point (or a folder on another
// file system) is entered only when `anyFileSystem` (the folder asked for). `code`
// keeps the first reason anything stays.
bool RemoveAt(int parent, const std::string& name, int& code, bool anyFileSystem, int depth)
{
    struct stat entry = {};
    if (::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        code = errno;
        return false;
    }
    if (!S_ISDIR(entry.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT)
            return true;
        if (errno != EISDIR && errno != EPERM) {
            code = errno;
            return false;
        }
        // A folder took the name since the look: it is emptied below like any other.
    }
    if (depth > kDeepestRemoval) {
        code = ENAMETOOLONG;
        return false;
    }
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        // A link (or a file) took the name since the look: it goes itself.
        if ((errno == ELOOP || errno == ENOTDIR) &&
            (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT))
            return true;
        code = errno;
        return false;
    }
    struct stat opened = {}, here = {};
    bool whole = true;
    if (::fstat(fd, &opened) != 0 || ::fstat(parent, &here) != 0) {
        code = errno;
        whole = false;
    } else if (anyFileSystem || (opened.st_dev == here.st_dev && !IsMountRoot(fd))) {
        // A read-only folder of our own is made writable to be emptied, as Windows lets a
        // folder's read-only mark stop nothing.
        constexpr mode_t kEmptiable = S_IWUSR | S_IXUSR;
        if (opened.st_uid == ::geteuid() && (opened.st_mode & kEmptiable) != kEmptiable)
            ::fchmod(fd, (opened.st_mode & 07777) | kEmptiable);
        whole = EmptyFolder(fd, code, depth);
    }
    ::close(fd);
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return whole;
    // A link took the name while the folder was emptied: the link goes, never what it names.
    if (errno == ENOTDIR && ::unlinkat(parent, name.c_str(), 0) == 0)
        return whole;
    if (whole) // else what stays below is the reason, not the folder it left unempty
        code = errno;
    return false;
}

// Removes `name` from the folder open at `parent` when it is no folder: unlinkat without
// AT_REMOVEDIR refuses a folder, whenever it took the name.
bool RemoveNonFolderAt(int parent, const std::string& name, std::string& error)
{
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    const int code = errno;
    struct stat entry = {};
    if ((code == EISDIR || code == EPERM) && ::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(entry.st_mode))
        error = "it is a folder";
    else
        error = std::strerror(code);
    return false;
}

// `folder` split into the folder it is in and its own name.
void Split(const std::filesystem::path& folder, std::filesystem::path& parent, std::string& name)
{
    std::filesystem::path whole = folder;
    if (!whole.has_filename() && whole.has_parent_path())
        whole = whole.parent_path(); // "a/b/" is "a/b"
    parent = whole.parent_path();
    if (parent.empty())
        parent = ".";
    name = whole.filename().native();
}

} // namespace

bool RemoveFolderTree(const std::filesystem::path& folder)
{
    std::filesystem::path parentPath;
    std::string name;
    Split(folder, parentPath, name);
    if (!OneComponent(name))
        return false;
    const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return errno == ENOENT; // nothing there, so nothing left
    int code = 0;
    const bool removed = RemoveAt(parent, name, code, true);
    ::close(parent);
    return removed;
}

bool RemoveFileOnly(const std::filesystem::path& file, std::string& error)
{
    std::filesystem::path parentPath;
    std::string name;
    Split(file, parentPath, name);
    if (!OneComponent(name)) {
        error = "not a file's name";
        return false;
    }
    const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        if (errno == ENOENT)
            return true; // nothing there, so nothing left
        error = std::strerror(errno);
        return false;
    }
    const bool removed = RemoveNonFolderAt(parent, name, error);
    ::close(parent);
    return removed;
}

RemovableFolder::~RemovableFolder()
{
    Close();
}

void RemovableFolder::Close()
{
    for (const std::intptr_t lock : locks_)
        ::close(int(lock)); // the lock goes with the descriptor
    locks_.clear();
    if (handle_ >= 0)
        ::close(int(handle_));
    if (parent_ >= 0)
        ::close(int(parent_));
    handle_ = parent_ = -1;
}

bool RemovableFolder::IsOpen() const
{
    return handle_ >= 0;
}

RemovableFolder::OpenResult RemovableFolder::Open(const std::filesystem::path& folder, std::string& error,
                                                  bool hold)
{
    Close();
    path_ = folder;
    std::filesystem::path parentPath;
    std::string name;
    Split(folder, parentPath, name);
    if (!OneComponent(name)) {
        error = "not a folder's name";
        return OpenResult::Failed;
    }
    const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        error = std::strerror(errno);
        return errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    }
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        error = std::strerror(code);
        struct stat s = {};
        const bool link = ::fstatat(parent, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(s.st_mode);
        ::close(parent);
        if (code == ENOENT)
            return OpenResult::Missing;
        if (code == ELOOP || code == ENOTDIR) {
            error = link ? "it is a link" : "it is not a folder";
            return link ? OpenResult::Link : OpenResult::NotFolder;
        }
        return OpenResult::Failed;
    }
    // The lock is on the folder itself, so it holds while the folder is there. Only another
    // holder refuses it: where the file system takes no lock on a folder, the lock files inside
    // still guard it.
    if (hold && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = "another program holds it";
        ::close(fd);
        ::close(parent);
        return OpenResult::Failed;
    }
    handle_ = fd;
    parent_ = parent;
    return OpenResult::Opened;
}

bool RemovableFolder::HeldElsewhere(std::string& error)
{
    if (handle_ < 0) {
        error = "the folder is not open";
        return false;
    }
    if (::flock(int(handle_), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return false;
    error = "another program holds it";
    return true;
}

bool RemovableFolder::OwnedByCurrentUser(std::string& error) const
{
    if (handle_ < 0) {
        error = "the folder is not open";
        return false;
    }
    struct stat s = {};
    if (::fstat(int(handle_), &s) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return s.st_uid == ::geteuid();
}

std::chrono::system_clock::time_point RemovableFolder::LastWriteTime() const
{
    struct stat s = {};
    if (::fstat(int(handle_), &s) != 0)
        return {};
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(s.st_mtim.tv_sec) + std::chrono::nanoseconds(s.st_mtim.tv_nsec)));
}

bool RemovableFolder::List(std::vector<Entry>& entries, std::string& error) const
{
    if (handle_ < 0) {
        error = "the folder is not open";
        return false;
    }
    entries.clear();
    std::vector<std::string> names;
    int code = 0;
    if (!ListNames(int(handle_), names, code)) {
        error = std::strerror(code);
        return false;
    }
    for (const std::string& name : names) {
        struct stat s = {};
        if (::fstatat(int(handle_), name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // gone since it was listed
            entries.push_back({name, Kind::Other});
            continue;
        }
        entries.push_back({name, S_ISLNK(s.st_mode)   ? Kind::Link
                                 : S_ISDIR(s.st_mode) ? Kind::Folder
                                 : S_ISREG(s.st_mode) ? Kind::File
                                                      : Kind::Other});
    }
    return true;
}

RemovableFolder::LockState RemovableFolder::TryLock(const std::filesystem::path& name, std::string& error)
{
    if (handle_ < 0 || !OneComponent(name.native())) {
        error = "not an entry of the folder";
        return LockState::Unusable;
    }
    // Never created here, never through a link, never waiting on a FIFO.
    const int fd = ::openat(int(handle_), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return errno == ENOENT ? LockState::Absent : LockState::Unusable;
    }
    struct stat s = {};
    if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
        error = "it is not a file";
        ::close(fd);
        return LockState::Unusable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        error = std::strerror(code);
        return code == EWOULDBLOCK ? LockState::Held : LockState::Unusable;
    }
    locks_.push_back(fd);
    return LockState::Taken;
}

bool RemovableFolder::RemoveEntry(const std::filesystem::path& name, std::string& error)
{
    if (handle_ < 0 || !OneComponent(name.native())) {
        error = "not an entry of the folder";
        return false;
    }
    int code = 0;
    if (RemoveAt(int(handle_), name.native(), code))
        return true;
    error = std::strerror(code);
    return false;
}

bool RemovableFolder::RemoveFile(const std::filesystem::path& name, std::string& error)
{
    if (handle_ < 0 || !OneComponent(name.native())) {
        error = "not an entry of the folder";
        return false;
    }
    return RemoveNonFolderAt(int(handle_), name.native(), error);
}

bool RemovableFolder::RemoveItself(std::string& error)
{
    if (handle_ < 0) {
        error = "the folder is not open";
        return false;
    }
    std::filesystem::path parentPath;
    std::string name;
    Split(path_, parentPath, name);
    // Only while the name still holds the folder that was opened.
    struct stat opened = {}, named = {};
    if (::fstat(int(handle_), &opened) != 0 ||
        ::fstatat(int(parent_), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        error = "the folder was replaced since it was opened";
        return false;
    }
    if (::unlinkat(int(parent_), name.c_str(), AT_REMOVEDIR) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
