/*
 * Holds one descriptor on the update's work folder and creates files and subfolders relative to
 * it, so that swapping the path later does not redirect them. WorkFolder::Open, called directly or
 * through MakeWorkFolder, must succeed before the other methods, which share that descriptor.
 * Files are replaced whole by rename, and subfolders are handed on to InstallFolder through the
 * same descriptor.
 */
#include "updater/apply_update/work_folder.h"
#include "updater/apply_update/work_folders.h"

#include "platform/removable_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace HalvaneLauncher::update_step {

namespace fs = std::filesystem;

namespace {

std::string Failed(const std::string& what, const fs::path& path, int code)
{
    return "Cannot " + what + " " + path.string() + ": " + std::strerror(code);
}


} // namespace

// One write may take only part: of 10 bytes, a first call taking 4 leaves 6 from data + 4. A
// result of 0 counts as failure, which keeps the loop from running forever; a size of 0 succeeds
// without a call.
bool WriteAll(int fd, const char* data, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

WorkFolder::~WorkFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool WorkFolder::Open(const fs::path& path, std::string& error)
{
    path_ = path;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0) {
        // Saved because lstat may change errno; lstat serves only to choose the message, as the
        // open has already failed.
        const int code = errno;
        error = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)
                    ? "The update work folder " + path.string() + " is a link; nothing was installed."
                    : Failed("open the update work folder", path, code);
        return false;
    }
    // Whoever else could write here could put links where the step writes, or another package.
    if (::fstat(fd_, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "Other users can write to the update work folder " + path.string() + "; nothing was installed.";
        ::close(fd_);
        // Without this the destructor would close the number again, which might by then be another
        // file's.
        fd_ = -1;
        return false;
    }
    return true;
}

bool WorkFolder::WriteFile(const std::string& name, const std::string& text, std::string& error) const
{
    const std::string temporary = name + ".tmp";
    // A temporary left by a run that was killed, or a link put in its place, goes.
    ::unlinkat(fd_, temporary.c_str(), 0);
    const int fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Failed("write", path_ / name, errno);
        return false;
    }
    bool written = WriteAll(fd, text.data(), text.size());
    const int code = errno;
    // The close stands first so that it runs even after a failed write; its own failure also stops
    // the rename, leaving the old file under `name` untouched.
    written = ::close(fd) == 0 && written;
    if (!written || ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) {
        error = Failed("write", path_ / name, written ? errno : code);
        ::unlinkat(fd_, temporary.c_str(), 0);
        return false;
    }
    return true;
}

bool WorkFolder::OpenFolder(const std::string& name, InstallFolder& folder, std::string& error) const
{
    if (::mkdirat(fd_, name.c_str(), 0700) != 0) {
        // One that is there already is an earlier attempt's, if it is a folder and no link.
        struct stat st;
        const int code = errno;
        if (code != EEXIST || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode)) {
            error = Failed("create", path_ / name, code);
            return false;
        }
    }
    return folder.OpenAt(fd_, name, path_ / name, error);
}

bool WorkFolder::MakeFreshFolder(const std::string& name, InstallFolder& folder, std::string& error) const
{
    platform::RemoveFolderTree(path_ / name); // a link is removed, not followed
    // Here, unlike in OpenFolder, a folder that still exists is an error, so a removal that failed
    // shows up as EEXIST.
    if (::mkdirat(fd_, name.c_str(), 0700) != 0) {
        error = Failed("create", path_ / name, errno);
        return false;
    }
    return folder.OpenAt(fd_, name, path_ / name, error);
}

bool MakeWorkFolder(WorkFolder& folder, std::string& error)
{
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        error = "No temp folder: " + ec.message();
        return false;
    }
    std::string pattern = (temp / (std::string(kWorkFolderPrefix) + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X's in `pattern` and makes the folder with mode
    // 0700, which fits the owner and permission test in Open.
    if (!::mkdtemp(pattern.data())) {
        error = Failed("create", pattern, errno);
        return false;
    }
    return folder.Open(pattern, error);
}

} // namespace HalvaneLauncher::update_step
