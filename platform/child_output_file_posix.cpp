/*
 * Works through two descriptors, one for the folder and one for the file, each -1 while not open.
 * HoldFolder comes first, then Create, then PassTo before the process starts. The file's name is
 * looked up through the folder descriptor, so renaming the folder does not redirect those calls.
 * Create records the file's device and inode, and WhatIsAtName and Remove compare them with
 * whatever holds the name later, even after Close. The size limit is set in the child alone, which
 * lets the launcher's own probe write past it.
 */
#ifndef _WIN32
#include "platform/child_output_file.h"

#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

namespace {

bool OneComponent(const std::string& name)
{
    // A slash or ".." would let the calls relative to the folder's descriptor reach outside that
    // folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// An inode number is unique only within its device, so both go in: device 5, inode 42 gives
// "5:42".
std::string IdentityOf(const struct stat& s)
{
    return std::to_string(static_cast<unsigned long long>(s.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(s.st_ino));
}

} // namespace

ChildOutputFile::~ChildOutputFile()
{
    Close();
    if (folderHandle_ >= 0)
        ::close(int(folderHandle_));
}

bool ChildOutputFile::HoldFolder(const std::filesystem::path& folder, std::string& error)
{
    Close();
    if (folderHandle_ >= 0)
        ::close(int(folderHandle_));
    // Reset before the open, so a failure leaves no folder held rather than a closed descriptor's
    // number.
    folderHandle_ = -1;
    folder_ = folder;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since the lstat below may overwrite errno.
        const int code = errno;
        struct stat s = {};
        error = ::lstat(folder.c_str(), &s) == 0 && S_ISLNK(s.st_mode) ? "it is a link" : std::strerror(code);
        return false;
    }
    folderHandle_ = fd;
    return true;
}

bool ChildOutputFile::HoldsFolder() const
{
    return folderHandle_ >= 0;
}

bool ChildOutputFile::FolderAtItsName() const
{
    // fstat describes the folder held whatever its name is now, while lstat describes what the
    // name holds without following a link.
    struct stat held = {}, named = {};
    return folderHandle_ >= 0 && ::fstat(int(folderHandle_), &held) == 0 &&
           ::lstat(folder_.c_str(), &named) == 0 && S_ISDIR(named.st_mode) && IdentityOf(held) == IdentityOf(named);
}

bool ChildOutputFile::IsOpen() const
{
    return fileHandle_ >= 0;
}

ChildOutputFile::CreateResult ChildOutputFile::Create(const std::filesystem::path& name, std::uint64_t limit,
                                                      std::string& error)
{
    Close();
    name_ = name;
    limit_ = limit;
    // Cleared before anything can fail, so Remove after a failed Create deletes nothing.
    identity_.clear();
    if (folderHandle_ < 0 || !OneComponent(name.native())) {
        error = "no folder is held for it";
        return CreateResult::Failed;
    }
    const int dir = int(folderHandle_);
    struct stat held = {};
    // A folder removed under us takes its name with it; a new one at the name is not ours.
    if (::fstat(dir, &held) != 0 || held.st_nlink == 0) {
        error = std::strerror(ENOENT);
        return CreateResult::FolderGone;
    }
    // An earlier run's file, or whatever took its name in our own folder: the entry itself goes,
    // never what a link names.
    struct stat there = {};
    // A folder is left alone here; the exclusive open then fails with EEXIST and is reported as
    // FolderInTheWay.
    if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(there.st_mode))
        ::unlinkat(dir, name.c_str(), 0);
    int fd;
    do
        fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int code = errno;
        if (code == EEXIST && ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(there.st_mode)) {
            error = "a folder is in the way";
            return CreateResult::FolderInTheWay;
        }
        // With O_CREAT a missing file is no error, so ENOENT here points to the folder, removed
        // since the fstat above.
        if (code == ENOENT) {
            error = std::strerror(code);
            return CreateResult::FolderGone;
        }
        error = code == EEXIST ? "something else took its name while it was made" : std::strerror(code);
        return CreateResult::Failed;
    }
    struct stat made = {};
    ::fstat(fd, &made);
    identity_ = IdentityOf(made);
    fileHandle_ = fd;
    return CreateResult::Created;
}

void ChildOutputFile::PassTo(QProcess& process)
{
    // Descriptor and limit are copied now, so Create must come before this call, and the file must
    // stay open until the child has started.
    const int fd = int(fileHandle_);
    const rlim_t limit = rlim_t(limit_);
    const std::function<void()> earlier = process.childProcessModifier();
    // Runs in the child between fork and exec, after Qt has set up its channels: only calls that
    // are safe there. The descriptor is open in the child until exec (close-on-exec), and its
    // copy as standard output stays.
    process.setChildProcessModifier([fd, limit, earlier] {
        // The earlier modifier runs first, so the limit and standard output set below are the ones
        // that stand.
        if (earlier)
            earlier();
        ::signal(SIGXFSZ, SIG_IGN); // kept across exec: the write fails and curl ends
        const struct rlimit size = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size);
        if (fd >= 0)
            ::dup2(fd, STDOUT_FILENO);
    });
}

qint64 ChildOutputFile::Size() const
{
    struct stat s = {};
    if (fileHandle_ < 0 || ::fstat(int(fileHandle_), &s) != 0)
        return -1;
    return qint64(s.st_size);
}

bool ChildOutputFile::ProbeWriteAtEnd(std::uint64_t bytes, bool& noRoom, std::string& reason)
{
    noRoom = false;
    if (fileHandle_ < 0) {
        reason = "the file is not open";
        return false;
    }
    const int fd = int(fileHandle_);
    struct stat s = {};
    if (::fstat(fd, &s) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    // Written in blocks of 64 KiB: 100000 bytes go as 65536 and then 34464. pwrite leaves the file
    // offset alone, which matters because the child's descriptor shares it.
    const std::vector<char> zeros(64 * 1024);
    bool written = true;
    off_t at = s.st_size;
    for (std::uint64_t done = 0; done < bytes;) {
        const size_t chunk = size_t(std::min<std::uint64_t>(zeros.size(), bytes - done));
        const ssize_t n = ::pwrite(fd, zeros.data(), chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it.
            const int code = n < 0 ? errno : EIO;
            written = false;
            noRoom = code == ENOSPC || code == EDQUOT;
            reason = std::strerror(code);
            break;
        }
        done += uint64_t(n);
        at += n;
    }
    (void)::ftruncate(fd, s.st_size);
    return written;
}

ChildOutputFile::AtName ChildOutputFile::WhatIsAtName() const
{
    struct stat s = {};
    if (folderHandle_ < 0 || ::fstatat(int(folderHandle_), name_.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0)
        return AtName::Free;
    // An empty identity, as after Remove or a failed Create, matches no file, so whatever is at
    // the name then counts as Replaced.
    return S_ISREG(s.st_mode) && IdentityOf(s) == identity_ ? AtName::Held : AtName::Replaced;
}

// Name and identity are kept, so WhatIsAtName and Remove still work afterwards. Closing twice is
// harmless because the descriptor becomes -1.
void ChildOutputFile::Close()
{
    if (fileHandle_ >= 0)
        ::close(int(fileHandle_));
    fileHandle_ = -1;
}

void ChildOutputFile::Remove()
{
    Close();
    if (folderHandle_ < 0 || identity_.empty())
        return;
    struct stat s = {};
    if (::fstatat(int(folderHandle_), name_.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(s.st_mode) &&
        IdentityOf(s) == identity_)
        ::unlinkat(int(folderHandle_), name_.c_str(), 0);
    // Forgotten whether or not the file was removed, so a second Remove returns early.
    identity_.clear();
}

} // namespace HalvaneLauncher::platform
#endif
