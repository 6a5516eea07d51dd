/*
 * Reads, replaces, moves and removes files below a folder that is held open as a descriptor, so
 * later steps do not look the folder up by its path again. Open or OpenAt must succeed first.
 * OpenFolder then walks a relative path part by part, refusing links and making missing folders
 * when asked. Copies go through WriteThroughTemporary, which renames a finished temporary over the
 * target; PutBack tries a hard link before it copies, and MoveOut a plain rename. The temporary
 * suffix and the write fault are shared by the whole process and are not locked.
 */
#include "updater/apply_update/install_folder.h"
#include "updater/apply_update/step_markers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace HalvaneLauncher::update_step {

namespace fs = std::filesystem;

namespace {

// KindOf compares error text with this constant to recognise a link, so whatever reports a link
// must use exactly this message.
constexpr const char* kLinkMessage = "Update destination contains a junction/symlink.";
// Folders the update makes: readable by all, writable by the owner only.
constexpr mode_t kFolderMode = 0755;

// Asked before a file is written, with its path and size; a non-zero answer is reported as the
// errno of a failed write. Empty means no fault.
WriteFault g_writeFault;
// Added to a file's name to form its temporary. A leftover is replaced by the next write of that
// file only while the suffix stays the same.
std::string g_temporarySuffix = TemporarySuffix({});

// Owns one descriptor and closes it at the end of the scope; a negative value means none. Copying
// is barred because two owners would close the same number twice.
struct Fd
{
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The code is a parameter because calls made between the failure and the message may change errno.
std::string Failed(const std::string& what, const fs::path& path, int code)
{
    return "Cannot " + what + " " + path.string() + ": " + std::strerror(code);
}

// Used after an open has failed, to choose the message: the errno alone does not settle it, as
// opening a link with O_DIRECTORY and O_NOFOLLOW can also give ENOTDIR. It may overwrite errno, so
// callers save theirs first.
bool IsLinkAt(int folder, const char* name)
{
    struct stat st;
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Copies from the current position of `in` to its end; true only when the end was reached and
// every block was written.
bool CopyData(int in, int out)
{
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        // A write may take only part of the block: after 40,000 of 65,536 bytes, the next call
        // writes the remaining 25,536.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, block + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

// Reads up to `size` bytes, fewer only at the end; -1 on a failure.
ssize_t ReadFull(int fd, char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Writes the open file `in` to `name` in `folder` through a temporary beside it.
bool WriteThroughTemporary(int in, int folder, const std::string& name, const fs::path& shown,
                           std::string& error)
{
    struct stat st;
    if (::fstat(in, &st) != 0) {
        error = Failed("read the source of", shown, errno);
        return false;
    }
    if (g_writeFault) {
        if (const int code = g_writeFault(shown, static_cast<std::uintmax_t>(st.st_size))) {
            error = Failed("write", shown, code);
            return false;
        }
    }
    // A temporary of this step's name is its own, left by an attempt that was stopped.
    const std::string temporary = name + g_temporarySuffix;
    ::unlinkat(folder, temporary.c_str(), 0);
    // O_EXCL fails if something has taken the name since the unlink, instead of writing into it.
    // Mode 0600 keeps the half-written file private until fchmod sets the source's mode, which the
    // umask does not affect.
    Fd out(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) {
        error = Failed("write", shown, errno);
        return false;
    }
    bool written = CopyData(in, out.fd) && ::fchmod(out.fd, st.st_mode & 07777) == 0;
    // Kept now because the close may change errno.
    const int code = errno;
    // The close comes first in the expression so that it runs even after a failed copy; some file
    // systems report a write error only here.
    written = ::close(out.fd) == 0 && written;
    // Stops the destructor from closing a number that may already belong to another file.
    out.fd = -1;
    // Both names are in one folder, so the rename replaces the target in one step: until then the
    // old file is untouched, and afterwards the new one is whole.
    if (!written || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        const int why = written ? errno : code;
        ::unlinkat(folder, temporary.c_str(), 0);
        error = Failed("write", shown, why);
        return false;
    }
    return true;
}

} // namespace

void SetStepTemporarySuffix(std::string suffix)
{
    g_temporarySuffix = std::move(suffix);
}

void SetWriteFaultForTest(WriteFault fault)
{
    g_writeFault = std::move(fault);
}

InstallFolder::~InstallFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Any folder opened before is closed first, so a failed call leaves the object closed and not on
// its former folder. O_NOFOLLOW concerns only the last part of `root`; links earlier in the path
// are followed.
bool InstallFolder::Open(const fs::path& root, std::string& error)
{
    root_ = root;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        const int code = errno;
        error = IsLinkAt(AT_FDCWD, root.c_str()) ? kLinkMessage : Failed("open", root, code);
        return false;
    }
    return true;
}

// Device and inode name the folder itself, whichever path led to it. The outputs are left alone
// when this returns false.
bool InstallFolder::Identity(std::uint64_t& device, std::uint64_t& file) const
{
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return false;
    device = static_cast<std::uint64_t>(st.st_dev);
    file = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

// As Open, but `name` is looked up in the open folder `parent`; `root` plays no part in the lookup
// and is kept as the path to show.
bool InstallFolder::OpenAt(int parent, const std::string& name, const fs::path& root, std::string& error)
{
    root_ = root;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        const int code = errno;
        error = IsLinkAt(parent, name.c_str()) ? kLinkMessage : Failed("open", root, code);
        return false;
    }
    return true;
}

// Returns a descriptor the caller must close, or -1 with `error` and errno set. With `madeFolders`
// null a missing folder is a failure; otherwise it is made and listed. For "a/b" where only "a"
// exists, "a/b" alone is added to the list. An empty path gives the root folder.
int InstallFolder::OpenFolder(const fs::path& folder, std::vector<fs::path>* madeFolders,
                              std::string& error) const
{
    // A duplicate, because the walk closes each folder it leaves and fd_ must stay open.
    int current = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (current < 0) {
        error = Failed("open", root_, errno);
        return -1;
    }
    fs::path walked;
    for (const fs::path& part : folder) {
        if (part.empty())
            continue; // the end of a name with a trailing slash
        walked /= part;
        int next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && madeFolders) {
            // Making it fails if another process was quicker; the open below then decides. Only
            // folders made here are listed, since a restore removes the listed ones, and only they
            // get their mode set.
            const bool made = ::mkdirat(current, part.c_str(), kFolderMode) == 0;
            if (made)
                madeFolders->push_back(walked);
            next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Exactly 0755, whatever the umask took away.
            if (made && next >= 0)
                ::fchmod(next, kFolderMode);
        }
        if (next < 0) {
            const int code = errno;
            error = IsLinkAt(current, part.c_str()) ? kLinkMessage : Failed("open", root_ / walked, code);
            ::close(current);
            // IsLinkAt and close may have changed errno, and a caller needs the original to tell a
            // missing folder from another failure.
            errno = code;
            return -1;
        }
        ::close(current);
        current = next;
    }
    return current;
}

// A missing parent folder makes the file Missing, and a link on the way makes it Link. Other
// covers two cases: a special file such as a FIFO, which adds no error text, and a failed
// examination, which does; InstallFiles tells them apart by that text. `error` may also be filled
// for Missing, so callers should go by the kind.
InstallFolder::Kind InstallFolder::KindOf(const fs::path& relative, std::string& error) const
{
    Fd parent(OpenParent(relative, nullptr, error));
    if (parent.fd < 0) {
        if (error == kLinkMessage)
            return Kind::Link;
        return errno == ENOENT ? Kind::Missing : Kind::Other;
    }
    struct stat st;
    if (::fstatat(parent.fd, relative.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Kind::Missing;
        error = Failed("examine", root_ / relative, errno);
        return Kind::Other;
    }
    if (S_ISLNK(st.st_mode))
        return Kind::Link;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

bool InstallFolder::CopyIn(const fs::path& from, const fs::path& relative, std::vector<fs::path>* madeFolders,
                           std::string& error) const
{
    // Opened before the parent folder, so a source that cannot be read leaves no new folders in
    // the installation.
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) {
        error = Failed("read", from, errno);
        return false;
    }
    Fd parent(OpenParent(relative, madeFolders, error));
    if (parent.fd < 0)
        return false;
    return WriteThroughTemporary(in.fd, parent.fd, relative.filename().string(), root_ / relative, error);
}

bool InstallFolder::CopyOut(const fs::path& relative, const InstallFolder& into, const fs::path& to,
                            std::string& error) const
{
    Fd parent(OpenParent(relative, nullptr, error));
    if (parent.fd < 0)
        return false;
    // Not blocking: a FIFO put there must not stall the update; it is refused below.
    Fd in(::openat(parent.fd, relative.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // The open worked but the file is not a regular one, so errno has nothing to say and
        // EINVAL stands in.
        const int code = in.fd < 0 ? errno : EINVAL;
        error = in.fd < 0 && IsLinkAt(parent.fd, relative.filename().c_str())
                    ? kLinkMessage
                    : Failed("read", root_ / relative, code);
        return false;
    }
    ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
    // Passed so that missing folders in `into` are made; the caller is not told which.
    std::vector<fs::path> made;
    Fd folder(into.OpenParent(to, &made, error));
    if (folder.fd < 0)
        return false;
    return WriteThroughTemporary(in.fd, folder.fd, to.filename().string(), into.root_ / to, error);
}

bool InstallFolder::MoveOut(const fs::path& relative, const InstallFolder& into, const fs::path& to,
                            std::string& error) const
{
    Fd parent(OpenParent(relative, nullptr, error));
    if (parent.fd < 0)
        return false;
    std::vector<fs::path> made;
    Fd folder(into.OpenParent(to, &made, error));
    if (folder.fd < 0)
        return false;
    const std::string name = relative.filename().string();
    // A rename copies no data, so it needs no room for the contents even on a full disk. A file
    // already at `to` is replaced.
    if (::renameat(parent.fd, name.c_str(), folder.fd, to.filename().c_str()) == 0)
        return true;
    if (errno != EXDEV) {
        error = "Cannot move " + (root_ / relative).string() + " to " + (into.root_ / to).string() + ": " +
                std::strerror(errno);
        return false;
    }
    // The work folder lies on another file system (the temp folder often does).
    if (!CopyOut(relative, into, to, error))
        return false;
    // If this fails, the file exists in both places and the move counts as failed; a second
    // attempt simply replaces the copy.
    if (::unlinkat(parent.fd, name.c_str(), 0) != 0) {
        error = Failed("remove", root_ / relative, errno);
        return false;
    }
    return true;
}

// Puts a file back from `from`, which keeps its own copy. With a hard link no contents are
// written, so this can work on a full disk; the installed file and the backup are then one file
// under two names, and a later write in place would change both.
bool InstallFolder::PutBack(const InstallFolder& from, const fs::path& relative, std::string& error) const
{
    Fd source(from.OpenParent(relative, nullptr, error));
    if (source.fd < 0)
        return false;
    Fd parent(OpenParent(relative, nullptr, error));
    if (parent.fd < 0)
        return false;
    const std::string name = relative.filename().string();
    if (g_writeFault) {
        // Size 0, as a link writes no contents. If the copy below is needed, WriteThroughTemporary
        // asks again with the real size.
        if (const int code = g_writeFault(root_ / relative, 0)) {
            error = Failed("write", root_ / relative, code);
            return false;
        }
    }
    const std::string temporary = name + g_temporarySuffix;
    ::unlinkat(parent.fd, temporary.c_str(), 0);
    // A link cannot take a name in use, so it is made under the temporary name and renamed over
    // the target.
    if (::linkat(source.fd, name.c_str(), parent.fd, temporary.c_str(), 0) == 0) {
        if (::renameat(parent.fd, temporary.c_str(), parent.fd, name.c_str()) == 0)
            return true;
        const int code = errno;
        ::unlinkat(parent.fd, temporary.c_str(), 0);
        error = Failed("write", root_ / relative, code);
        return false;
    }
    // Another file system, or one without hard links.
    Fd in(::openat(source.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = Failed("read", from.root_ / relative, in.fd < 0 ? errno : EINVAL);
        return false;
    }
    ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
    return WriteThroughTemporary(in.fd, parent.fd, name, root_ / relative, error);
}

// Succeeds for a folder that already exists too. The descriptor is opened only to prove the folder
// is there and is closed on return.
bool InstallFolder::MakeFolder(const fs::path& relative, std::string& error) const
{
    std::vector<fs::path> made;
    Fd folder(OpenFolder(relative, &made, error));
    return folder.fd >= 0;
}

// The caller owns the descriptor returned. O_EXCL makes an existing file, or a link of that name,
// a failure; folders made on the way stay even then.
int InstallFolder::CreateFile(const fs::path& relative, std::string& error) const
{
    std::vector<fs::path> made;
    Fd parent(OpenParent(relative, &made, error));
    if (parent.fd < 0)
        return -1;
    const int fd = ::openat(parent.fd, relative.filename().c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        error = Failed("create", root_ / relative, errno);
    return fd;
}

// True only for two regular files with the same size, permission bits and contents. Whatever
// cannot be opened or read counts as different, so RestoreAfterFailure reports such a file instead
// of taking it as restored.
bool InstallFolder::Matches(const fs::path& relative, const fs::path& reference) const
{
    std::string ignored;
    Fd parent(OpenParent(relative, nullptr, ignored));
    if (parent.fd < 0)
        return false;
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the type test then rejects.
    Fd mine(::openat(parent.fd, relative.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    Fd theirs(::open(reference.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat a, b;
    if (mine.fd < 0 || theirs.fd < 0 || ::fstat(mine.fd, &a) != 0 || ::fstat(theirs.fd, &b) != 0 ||
        !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) || a.st_size != b.st_size ||
        (a.st_mode & 07777) != (b.st_mode & 07777))
        return false;
    std::vector<char> left(1 << 16), right(1 << 16);
    for (;;) {
        // ReadFull fills both blocks as far as the files allow, so a short read on one side is not
        // mistaken for a difference.
        const ssize_t got = ReadFull(mine.fd, left.data(), left.size());
        if (got < 0 || ReadFull(theirs.fd, right.data(), right.size()) != got)
            return false;
        if (got == 0)
            return true;
        if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(got)) != 0)
            return false;
    }
}

// True when the folder is gone, whether removed now or missing before. A folder that still holds
// something is refused by the system, so nested ones must be removed innermost first.
bool InstallFolder::RemoveEmptyFolder(const fs::path& relative) const
{
    std::string error;
    Fd parent(OpenParent(relative, nullptr, error));
    if (parent.fd < 0)
        return errno == ENOENT;
    return ::unlinkat(parent.fd, relative.filename().c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

void InstallFolder::RemoveLeftoverTemporaries(std::vector<fs::path>& removed) const
{
    // Folders still to look through, each open without following a link, with its path here.
    struct Pending
    {
        int fd;
        fs::path relative;
    };
    // A list instead of recursion, so deep trees do not use up the call stack; every waiting
    // folder does hold a descriptor open.
    std::vector<Pending> pending;
    // A duplicate, because closing the listing closes the descriptor it was given.
    const int top = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (top >= 0)
        pending.push_back({top, {}});
    while (!pending.empty()) {
        const Pending folder = pending.back();
        pending.pop_back();
        DIR* listing = ::fdopendir(folder.fd);
        if (!listing) {
            ::close(folder.fd);
            continue;
        }
        // The names are gathered before anything is removed, since changing a folder while readdir
        // goes through it makes the listing uncertain.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        for (const std::string& name : names) {
            struct stat st;
            if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                // The player's folder is never the update's to touch, whatever lies in it.
                std::string lower = name;
                for (char& c : lower)
                    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                // Only at the top, and in any ASCII case: "User" is skipped, while "data/user" is
                // searched.
                if (folder.relative.empty() && lower == "user")
                    continue;
                const int inner = ::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner >= 0)
                    pending.push_back({inner, folder.relative / name});
                continue;
            }
            // Links and special files are left alone even if the name fits. A file that cannot be
            // removed is passed over and not listed.
            if (S_ISREG(st.st_mode) && IsStepTemporaryName(name) && ::unlinkat(folder.fd, name.c_str(), 0) == 0)
                removed.push_back(folder.relative / name);
        }
        ::closedir(listing); // closes folder.fd
    }
}

} // namespace HalvaneLauncher::update_step
