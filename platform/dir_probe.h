#pragma once
// Whether a file can be created in a folder, found out by creating one.
#include <filesystem>
#include <string_view>

namespace HalvaneLauncher::platform {

// Creates folder/probeName anew, closes and removes it. Root ignores
// permission bits, so an actual attempt is the only honest answer.
bool CanCreateFileIn(const std::filesystem::path& folder, std::string_view probeName);

} // namespace HalvaneLauncher::platform
