#pragma once
// What a path is, asked without throwing: an unreadable path is neither.
#include <filesystem>
#include <system_error>

namespace HalvaneLauncher {

inline bool IsFolder(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

inline bool IsRegularFile(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace HalvaneLauncher
