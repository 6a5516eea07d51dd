#pragma once
// Questions about existing files that are answered without opening them in a
// way that could clash with other openers (Windows refuses a second open for
// writing while anyone holds the file).
#include <compare>
#include <cstdint>
#include <filesystem>

namespace HalvaneLauncher::platform {

// What the file system knows one file or folder by, whichever path reaches
// it (links, hard links, other spellings): the device and inode, or on
// Windows the volume serial number and the file index.
struct FileId
{
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    friend auto operator<=>(const FileId&, const FileId&) = default;
};

// The identity of an existing file or folder, links followed. False when it
// cannot be found.
bool GetFileId(const std::filesystem::path& path, FileId& id);

// Whether both paths name one existing file or folder, however written:
// trailing separators, "." and "..", links, and letter case where the file
// system ignores it. False when either cannot be found.
bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `file` is an existing regular file this process may read and
// write (not read-only). Asks the system rather than opening the file.
bool IsWritableFile(const std::filesystem::path& file);

} // namespace HalvaneLauncher::platform
