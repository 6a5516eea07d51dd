#include "platform/dir_probe.h"

#include "platform/file_sync.h"
#include "platform/path_text.h"

#include <string>
#include <system_error>

namespace HalvaneLauncher::platform {

bool CanCreateFileIn(const std::filesystem::path& folder, std::string_view probeName)
{
    const std::filesystem::path probe = folder / PathFromUtf8(probeName);
    std::error_code ec;
    // What an earlier run left at the name goes by its name alone: a link, or a second name of
    // a file of the player's, is never opened, so nothing it leads to is emptied, and a FIFO
    // keeps nothing waiting. A folder there is someone else's.
    const std::filesystem::file_type there = std::filesystem::symlink_status(probe, ec).type();
    if (there == std::filesystem::file_type::directory)
        return false;
    if (there != std::filesystem::file_type::not_found && there != std::filesystem::file_type::none)
        std::filesystem::remove(probe, ec);
    bool exists = false;
    std::string error;
    if (!CreateNewFile(probe, exists, error))
        return false;
    std::filesystem::remove(probe, ec);
    return true;
}

} // namespace HalvaneLauncher::platform
