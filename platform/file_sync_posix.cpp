/*
 * Writes, renames and creates files so that both contents and names reach the disk. A replacement
 * is two steps for the caller: the staged file's contents are flushed first, then a rename puts it
 * over the target and the folder is synced, at once or once for a whole batch. Syncs by path go
 * through SyncPath, while the writers call fsync on the descriptor they wrote to. The functions
 * share no state except errno, which has to be read before another call changes it.
 */
#ifndef _WIN32
#include "platform/file_sync.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace HalvaneLauncher::platform {

namespace {

// Reads errno when called, so it has to run before a close or any other call that may overwrite
// the value.
std::string ErrnoText(const char* what, const std::filesystem::path& path)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// fsync needs no write access, so callers open read-only; for folders they add O_DIRECTORY, which
// refuses anything else at the path.
bool SyncPath(const std::filesystem::path& path, int flags, std::string& error)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText("cannot open", path);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        error = ErrnoText("cannot sync", path);
    ::close(fd);
    return ok;
}

} // namespace

bool FlushFileToDisk(const std::filesystem::path& file, std::string& error)
{
    return SyncPath(file, O_RDONLY, error);
}

bool WriteFileFlushed(const std::filesystem::path& file, std::string_view data, std::string& error)
{
    int fd;
    // No O_TRUNC here: the old contents must survive until the checks below pass. O_NOFOLLOW
    // refuses a link at the name, and O_NONBLOCK makes a pipe without a reader fail instead of
    // waiting.
    do
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = ErrnoText("cannot write", file);
        return false;
    }
    // Emptied only once it is known to be a file with no other name: truncating a hard link
    // would empty the other name's file too.
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        error = "cannot write " + file.string() + ": " +
                (!S_ISREG(info.st_mode) ? "it is not a regular file" : "it has another name (a hard link)");
        ::close(fd);
        return false;
    }
    // From here the old contents are gone, and a later failure leaves the file empty or partly
    // written.
    if (::ftruncate(fd, 0) != 0) {
        error = ErrnoText("cannot write", file);
        ::close(fd);
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < data.size()) {
        // write may take less than it was given: if 6 of 10 bytes go out, done becomes 6 and the
        // next round offers the remaining 4.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the message.
            if (n == 0)
                errno = EIO;
            ok = false;
            error = ErrnoText("cannot write", file);
        } else {
            done += size_t(n);
        }
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = ErrnoText("cannot write", file);
    }
    // A file system may report a failed write only when the file is closed.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = ErrnoText("cannot write", file);
    }
    return ok;
}

bool ReplaceFileDurably(const std::filesystem::path& staged, const std::filesystem::path& target,
                        std::string& error)
{
    // rename swaps the name in one step but works only within one file system. It does not flush
    // the staged contents, so that has to be done beforehand.
    if (std::rename(staged.c_str(), target.c_str()) != 0) {
        error = ErrnoText("cannot rename onto", target);
        return false;
    }
    // The rename itself lives in the folder: sync it too. A folder that cannot
    // be synced (some file systems refuse) does not undo a finished rename.
    std::string ignored;
    std::filesystem::path dir = target.parent_path();
    // A bare file name has an empty parent path, which open would reject; it means the working
    // folder.
    if (dir.empty())
        dir = ".";
    SyncPath(dir, O_RDONLY | O_DIRECTORY, ignored);
    return true;
}

bool ReplaceFileInBatch(const std::filesystem::path& staged, const std::filesystem::path& target,
                        std::string& error)
{
    if (std::rename(staged.c_str(), target.c_str()) != 0) {
        error = ErrnoText("cannot rename onto", target);
        return false;
    }
    return true;
}

bool SyncFolder(const std::filesystem::path& folder, std::string& error)
{
    return SyncPath(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY, error);
}

namespace {

void SyncFolderOf(const std::filesystem::path& file)
{
    std::string ignored;
    std::filesystem::path dir = file.parent_path();
    if (dir.empty())
        dir = ".";
    SyncPath(dir, O_RDONLY | O_DIRECTORY, ignored);
}

} // namespace

MoveOutcome MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::string& error)
{
    int rc = -1;
#ifdef __linux__
    rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // These three codes mean the call or its flag is not supported here, so rc stays nonzero and
    // the link below is tried. Any other error is final.
    if (rc != 0 && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        error = std::strerror(errno);
        return errno == EEXIST ? MoveOutcome::TargetExists : MoveOutcome::Failed;
    }
#endif
    if (rc != 0) {
        // No renameat2 on this file system: a hard link fails on an existing name too.
        if (::link(from.c_str(), to.c_str()) != 0) {
            error = std::strerror(errno);
            return errno == EEXIST ? MoveOutcome::TargetExists : MoveOutcome::Failed;
        }
        // Until this succeeds the file has both names. If the old one cannot be removed, the new
        // one is taken back, so a failed move leaves the file where it was.
        if (::unlink(from.c_str()) != 0) {
            error = std::strerror(errno);
            ::unlink(to.c_str());
            return MoveOutcome::Failed;
        }
    }
    SyncFolderOf(to);
    // A move between folders changes two of them, and the one that gained the name is synced
    // first. Sync errors are dropped because the move itself has already happened.
    if (from.parent_path() != to.parent_path())
        SyncFolderOf(from);
    return MoveOutcome::Moved;
}

bool CreatePrivateFolder(const std::filesystem::path& parent, std::filesystem::path& created,
                         std::string& error)
{
    // mkdtemp overwrites the six X in place, so the pattern must be a writable string; afterwards
    // it holds the real path.
    std::string pattern = (parent / "import-XXXXXX").string();
    // mkdtemp creates the folder exclusively with mode 0700.
    if (!::mkdtemp(pattern.data())) {
        error = ErrnoText("cannot create a folder in", parent);
        return false;
    }
    created = pattern;
    return true;
}

bool WriteNewFile(const std::filesystem::path& file, const uint8_t* bytes, size_t size, std::string& error)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = ErrnoText("cannot create", file);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            error = ErrnoText("cannot write", file);
            break;
        }
        done += size_t(n);
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = ErrnoText("cannot sync", file);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = ErrnoText("cannot write", file);
    }
    // O_EXCL means this call created the name, so removing it after a failed write, sync or close
    // cannot take an earlier file.
    if (!ok)
        ::unlink(file.c_str());
    return ok;
}

bool CreateNewFile(const std::filesystem::path& file, bool& exists, std::string& error)
{
    exists = false;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Taken from errno first, before building the message can change it.
        exists = errno == EEXIST;
        error = ErrnoText("cannot create", file);
        return false;
    }
    ::close(fd);
    return true;
}

bool IsLinkOrJunction(const std::filesystem::path& path)
{
    std::error_code ec;
    // symlink_status looks at the name itself without following it; a path that cannot be examined
    // counts as no link.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

} // namespace HalvaneLauncher::platform
#endif
