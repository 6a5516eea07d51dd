#include "platform/dir_probe.h"

#include "platform/path_text.h"

#include <fstream>
#include <system_error>

namespace HalvaneLauncher::platform {

bool CanCreateFileIn(const std::filesystem::path& folder, std::string_view probeName)
{
    const std::filesystem::path probe = folder / PathFromUtf8(probeName);
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out.is_open())
            return false;
    }
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return true;
}

} // namespace HalvaneLauncher::platform
