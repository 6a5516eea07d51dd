#pragma once
// Reading an update package (a ZIP archive) and judging every entry before anything
// is unpacked: the entry count, names that could alias or leave the unpack folder,
// links, and the unpacked size.
#include "updater/apply_update/central_directory.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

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

enum class NextEntry
{
    Entry,
    End,
    Failed
};

// The entries of a package as the library delivers them (in the order of their
// data), each with its name and mode as stored in the directory. The library
// runs in the C locale, whatever the program's, so that every name it gives can
// be held against the stored one: a plain name must match byte for byte, and a
// name flagged as UTF-8 outside ASCII is one the library cannot give at all.
// Any other difference means the two disagree about the package, which is refused.
class PackageReader
{
public:
    PackageReader();
    ~PackageReader();
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    bool Open(const std::filesystem::path& path, std::string& error);
    // The next entry; a name that is not UTF-8 is ambiguous (its bytes could be
    // meant in any code page) and fails the read.
    NextEntry Next(archive_entry*& entry, const DirectoryRecord*& record, std::string& error);
    archive* get() const { return a_.get(); }

private:
    ArchiveHandle a_;
    std::vector<DirectoryRecord> records_; // one per local header, in the order of the data
    std::size_t next_ = 0;
    locale_t c_ = locale_t(0);
};

// The library's reason for the last failure ("unknown error" when it gives none).
std::string ArchiveErrorText(archive* a);
// Null with the reason when the file is not a readable ZIP archive.
ArchiveHandle OpenArchive(const std::filesystem::path& path, std::string& error);
// Every entry of the package may be unpacked below `extract`; else false with the message.
bool ExamineUpdateArchive(const std::filesystem::path& archivePath, const std::filesystem::path& extract,
                          std::string& error);

} // namespace HalvaneLauncher::update
