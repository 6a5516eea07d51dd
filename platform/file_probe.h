#pragma once
// Questions about existing files that are answered without opening them in a
// way that could clash with other openers (Windows refuses a second open for
// writing while anyone holds the file).
#include <filesystem>

namespace HalvaneLauncher::platform {

// Whether both paths name one existing file or folder, however written:
// trailing separators, "." and "..", links, and letter case where the file
// system ignores it. False when either cannot be found.
bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `file` is an existing regular file this process may read and
// write (not read-only). Asks the system rather than opening the file.
bool IsWritableFile(const std::filesystem::path& file);

} // namespace HalvaneLauncher::platform
