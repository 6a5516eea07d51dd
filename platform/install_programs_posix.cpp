#ifndef _WIN32
#include "platform/install_programs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

namespace {

// Reads at most `limit` bytes of a file; empty when it cannot be read.
std::string ReadBounded(const std::filesystem::path& path, size_t limit)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {};
    std::string text;
    size_t have = 0;
    while (have < limit) {
        // /proc files report no size: grow as they are read.
        text.resize(std::min(limit, have + 65536));
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += size_t(n);
    }
    ::close(fd);
    text.resize(have);
    return text;
}

} // namespace

std::string ReadProcText(const std::filesystem::path& path)
{
    std::string text = ReadBounded(path, 4096);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

namespace {

namespace fs = std::filesystem;

// Enough for the mappings of any program; a longer list is cut rather than read without end.
constexpr size_t kMapsLimit = 512 * 1024;

bool IsWatchedName(std::string name, InstallProgram which)
{
    // ASCII only: the names compared are ASCII, and other bytes stay as they are in any locale.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const bool launcher = name == "halvane" || name == "halvane.exe";
    return (launcher && which == InstallProgram::LauncherOrGame) || name == "brennock" ||
           name == "brennock.exe";
}

// The folder as the update step names it: absolute, without "." and ".." or a trailing separator.
fs::path Normalised(const fs::path& folder)
{
    std::error_code ec;
    std::string text = fs::absolute(folder, ec).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

struct FileId
{
    dev_t device;
    ino_t inode;

    static bool Of(const fs::path& path, FileId& id)
    {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            return false;
        id = {st.st_dev, st.st_ino};
        return true;
    }
    bool operator==(const FileId&) const = default;
};

// The launcher and game files of the install, by identity: a process runs one of them
// whatever name or link in the folder it was started through.
std::vector<FileId> InstallPrograms(const fs::path& folder, InstallProgram which)
{
    std::vector<FileId> ids;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st;
        if (IsWatchedName(it->path().filename().string(), which) && ::stat(it->path().c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            ids.push_back({st.st_dev, st.st_ino});
    }
    return ids;
}

// The install folder, as a path and by identity, and its programs.
struct Install
{
    fs::path folder;
    std::optional<FileId> folderId;
    std::vector<FileId> programs;
    InstallProgram which;

    bool IsProgram(const FileId& id) const
    {
        return std::find(programs.begin(), programs.end(), id) != programs.end();
    }

    // Whether `path` is in the install folder itself, whichever way the folder is written.
    bool HoldsPath(const fs::path& path) const
    {
        const fs::path parent = path.parent_path();
        if (parent == folder)
            return true;
        FileId id;
        return folderId && FileId::Of(parent, id) && id == *folderId;
    }

    // Whether a process runs the program at `path` (as /proc shows it: a file replaced or
    // removed since it was opened reads "<path> (deleted)") of file `id` as this install's:
    // from the install folder, under a name of its programs or as one of them. The same
    // file elsewhere (a hard link in a backup, another install sharing it) is not.
    bool Runs(std::string path, const FileId& id) const
    {
        static const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        const fs::path file(path);
        return HoldsPath(file) && (IsWatchedName(file.filename().string(), which) || IsProgram(id));
    }
};

// The system's program loader, which runs a program named to it without being that program.
bool IsLoader(const std::string& exe)
{
    const std::string name = fs::path(exe).filename().string();
    return name.rfind("ld-", 0) == 0 || name.rfind("ld.so", 0) == 0 || name.rfind("ld64.so", 0) == 0;
}

// Whether any file mapped into the process is one of the install's programs.
bool MapsInstallProgram(const fs::path& processFolder, const Install& install)
{
    const std::string maps = ReadBounded(processFolder / "maps", kMapsLimit);
    size_t start = 0;
    while (start < maps.size()) {
        size_t end = maps.find('\n', start);
        if (end == std::string::npos)
            end = maps.size();
        const std::string line = maps.substr(start, end - start);
        start = end + 1;
        // address perms offset major:minor inode [path]
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu %n", &major, &minor, &inode, &pathAt) < 3 ||
            inode == 0 || pathAt <= 0)
            continue;
        if (install.Runs(line.substr(size_t(pathAt)), FileId{makedev(major, minor), ino_t(inode)}))
            return true;
    }
    return false;
}

// The real user a process runs as; -1 when it cannot be read, as when it has ended.
long long ProcessUser(const fs::path& processFolder)
{
    const std::string status = ReadProcText(processFolder / "status");
    const size_t at = status.find("\nUid:");
    if (at == std::string::npos)
        return -1;
    return std::strtoll(status.c_str() + at + 5, nullptr, 10);
}

// Whether the name or command line of a process names one of the install's programs.
bool NamesInstallProgram(const fs::path& processFolder, InstallProgram which)
{
    if (IsWatchedName(ReadProcText(processFolder / "comm"), which))
        return true;
    const std::string commandLine = ReadProcText(processFolder / "cmdline");
    for (size_t at = 0; at < commandLine.size();) {
        const size_t end = std::min(commandLine.find('\0', at), commandLine.size());
        if (IsWatchedName(fs::path(commandLine.substr(at, end - at)).filename().string(), which))
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

bool FindInstallProgramIn(const fs::path& procRoot, const fs::path& installFolder, bool& running,
                          std::string& error, InstallProgram which, std::string* cause)
{
    running = false;
    const auto fail = [&](const std::string& why, const char* advice) {
        if (cause)
            *cause = why;
        error = why + advice;
        return false;
    };
    Install install;
    install.folder = Normalised(installFolder);
    install.which = which;
    FileId folderId;
    if (FileId::Of(install.folder, folderId))
        install.folderId = folderId;
    install.programs = InstallPrograms(install.folder, which);
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir(procRoot.c_str()), ::closedir);
    if (!proc) {
        return fail(std::string("Cannot list the running programs: ") + std::strerror(errno) + ".",
                    " Check for updates again.");
    }
    const std::string self = std::to_string(::getpid());
    const long long user = ::getuid();
    while (dirent* item = ::readdir(proc.get())) {
        const std::string id = item->d_name;
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || id == self)
            continue;
        const fs::path folder = procRoot / id;
        // Another user's programs cannot hold this user's update up, nor be looked into;
        // one that has ended meanwhile reads as nobody's.
        if (ProcessUser(folder) != user)
            continue;
        const fs::path exeLink = folder / "exe";
        struct stat st;
        if (::stat(exeLink.c_str(), &st) != 0) {
            const int code = errno;
            // No program file: a kernel thread, or a process that has ended or is ending and
            // so holds no file of the install open.
            if (code == ENOENT || code == ESRCH)
                continue;
            // Programs that keep others from looking into them (as key agents do) are no
            // concern unless they go by the name of one of ours.
            if (!NamesInstallProgram(folder, which))
                continue;
            std::string name = ReadProcText(folder / "comm");
            return fail("Cannot check whether program " + id + " (" + (name.empty() ? "unknown" : name) +
                            ") runs from this installation: " + std::strerror(code) + ".",
                        " Close it, then check for updates again.");
        }
        std::error_code ec;
        const std::string exe = fs::read_symlink(exeLink, ec).string();
        if (ec)
            continue; // ended meanwhile
        if (install.Runs(exe, FileId{st.st_dev, st.st_ino}) || (IsLoader(exe) && MapsInstallProgram(folder, install))) {
            running = true;
            return true;
        }
    }
    return true;
}

bool FindInstallProgram(const fs::path& installFolder, bool& running, std::string& error, InstallProgram which,
                        std::string* cause)
{
    return FindInstallProgramIn("/proc", installFolder, running, error, which, cause);
}

} // namespace HalvaneLauncher::platform
#endif
