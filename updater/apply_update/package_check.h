#pragma once
// Reading an update package (a ZIP archive) and judging every entry before anything
// is unpacked: the entry count, names that could alias or leave the unpack folder,
// links, and the unpacked size.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace HalvaneLauncher::update {

inline constexpr std::size_t kMaxEntries = 20000;
inline constexpr std::uint64_t kMaxUnpackedBytes = 4294967296ULL;

struct ArchiveCloser
{
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveCloser>;

// The library's reason for the last failure ("unknown error" when it gives none).
std::string ArchiveErrorText(archive* a);
// Null with the reason when the file is not a readable ZIP archive.
ArchiveHandle OpenArchive(const std::filesystem::path& path, std::string& error);
// The entry's name as stored, UTF-8 where the archive says so.
std::string EntryName(archive_entry* entry);
// Every entry of the package may be unpacked below `extract`; else false with the message.
bool ExamineUpdateArchive(const std::filesystem::path& archivePath, const std::filesystem::path& extract,
                          std::string& error);

} // namespace HalvaneLauncher::update
