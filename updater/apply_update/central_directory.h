#pragma once
// The central directory of a ZIP archive as stored: every entry's name byte for
// byte, its UTF-8 flag, its Unix mode and where its data starts. The archive
// library reads the data; it converts names through the locale (and normalises
// them), and reads a FIFO as a plain file, so names and modes are taken from here.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace HalvaneLauncher::update {

struct DirectoryRecord
{
    std::string name;
    bool utf8Flag = false;
    std::uint32_t unixMode = 0; // the upper half of the external attributes
    std::uint64_t offset = 0;   // of the entry's local header
};

enum class DirectoryResult
{
    Read,
    TooMany,
    Unreadable
};

// Reads the directory of the archive at `path` found through its end record;
// TooMany when it declares more than `maxEntries` entries.
DirectoryResult ReadCentralDirectory(const std::filesystem::path& path, std::size_t maxEntries,
                                     std::vector<DirectoryRecord>& records, std::string& error);

} // namespace HalvaneLauncher::update
