#pragma once
// For tests on Windows: a file or folder made to show a chosen reparse tag to
// every link check of the platform layer, as a OneDrive file, a `compact /exe`
// file or a junction would. Wine makes no such files.
#include <cstdint>
#include <filesystem>

namespace HalvaneLauncher::platform {

#ifdef _WIN32
// From now on the file or folder at `path` (the name itself, not followed)
// shows `tag`, wherever it is reached from, until it is replaced or the tags
// are cleared. False when nothing can be opened at `path`.
bool SetReparseTagForTest(const std::filesystem::path& path, std::uint32_t tag);
void ClearReparseTagsForTest();
#endif

} // namespace HalvaneLauncher::platform
