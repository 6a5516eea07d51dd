/*
 * Marks a work folder with the installation it updates, and later clears out the surplus folders
 * of earlier updates of that installation. Pruning lists the folders beside the current one, drops
 * each that fails a check, sorts the rest by the time of their log and removes those past the
 * newest few. Marking and pruning build the marker text with the same helper, so the two match
 * byte for byte.
 */
#include "updater/apply_update/work_folders.h"
#include "updater/apply_update/work_folder.h"

#include "platform/removable_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <tuple>
#include <vector>

namespace HalvaneLauncher::update_step {

namespace fs = std::filesystem;

namespace {

// The start of a plain file (not a link), up to `limit` bytes; empty when it is none.
std::string ReadStart(const fs::path& file, std::size_t limit)
{
    struct stat st;
    // lstat does not follow a link, and the type is checked before the open because opening a FIFO
    // would block.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    std::ifstream in(file, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string MarkerText(const fs::path& target)
{
    return target.string() + "\n";
}

} // namespace

bool MarkWorkFolder(const WorkFolder& work, const fs::path& target, std::string& error)
{
    return work.WriteFile(kDestinationMarker, MarkerText(target), error);
}

void PruneEarlierWorkFolders(const fs::path& work, const fs::path& target, std::size_t keep)
{
    struct Earlier
    {
        std::int64_t seconds, nanoseconds;
        std::string name;
    };
    std::vector<Earlier> earlier;
    const std::string marker = MarkerText(target);
    const std::string success = kSuccessLogStart;
    std::error_code ec;
    for (auto it = fs::directory_iterator(work.parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kWorkFolderPrefix, 0) != 0 || name == work.filename().string())
            continue;
        struct stat folder;
        if (::lstat(it->path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid())
            continue;
        // One byte more than the marker is asked for, so a longer file differs: for "/opt/h" the
        // marker is 7 bytes and up to 8 are read.
        if (ReadStart(it->path() / kDestinationMarker, marker.size() + 1) != marker)
            continue;
        const fs::path log = it->path() / "update.log";
        if (ReadStart(log, success.size()) != success)
            continue;
        struct stat written;
        if (::lstat(log.c_str(), &written) != 0)
            continue;
        earlier.push_back({written.st_mtim.tv_sec, written.st_mtim.tv_nsec, name});
    }
    std::sort(earlier.begin(), earlier.end(), [](const Earlier& a, const Earlier& b) {
        return std::tie(a.seconds, a.nanoseconds, a.name) > std::tie(b.seconds, b.nanoseconds, b.name);
    });
    // With five folders and a `keep` of 2, indexes 2 to 4 go; with two or fewer, none does.
    for (std::size_t i = keep; i < earlier.size(); ++i)
        platform::RemoveFolderTree(work.parent_path() / earlier[i].name);
}

} // namespace HalvaneLauncher::update_step
