#ifndef _WIN32
#include "platform/install_programs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

std::string ReadProcText(const std::filesystem::path& path)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {};
    std::string text(4096, '\0');
    size_t have = 0;
    while (have < text.size()) {
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += size_t(n);
    }
    ::close(fd);
    text.resize(have);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

namespace {

namespace fs = std::filesystem;

bool IsZombie(const fs::path& processFolder)
{
    // The state follows the name in parentheses, which may itself hold blanks and parentheses.
    const std::string stat = ReadProcText(processFolder / "stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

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

} // namespace

bool FindInstallProgram(const fs::path& installFolder, bool& running, std::string& error,
                        InstallProgram which)
{
    running = false;
    const fs::path target = Normalised(installFolder);
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        error = std::string("cannot list the running programs: ") + std::strerror(errno);
        return false;
    }
    const std::string self = std::to_string(::getpid());
    while (dirent* item = ::readdir(proc.get())) {
        const std::string id = item->d_name;
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || id == self)
            continue;
        const fs::path folder = fs::path("/proc") / id;
        if (!IsWatchedName(ReadProcText(folder / "comm"), which))
            continue;
        // A process on its way out gives up its executable a moment before it
        // becomes a zombie; give it that moment instead of failing.
        std::error_code ec;
        fs::path exe;
        for (int attempt = 0;; ++attempt) {
            exe = fs::read_symlink(folder / "exe", ec);
            if (!ec || attempt == 20 || !fs::exists(folder) || IsZombie(folder))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (ec) {
            // Ended meanwhile, or ended and not yet collected by its parent: it holds no file open.
            if (!fs::exists(folder) || IsZombie(folder))
                continue;
            error = "cannot read the executable of process " + id + ": " + ec.message();
            return false;
        }
        if (IsWatchedName(exe.filename().string(), which) && exe.parent_path() == target) {
            running = true;
            return true;
        }
    }
    return true;
}

} // namespace HalvaneLauncher::platform
#endif
