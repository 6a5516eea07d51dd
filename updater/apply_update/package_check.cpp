#include "updater/apply_update/package_check.h"

#include <algorithm>

namespace HalvaneLauncher::update {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> NameParts(const std::string& name)
{
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

bool StartsWithFolder(const fs::path& path, const fs::path& folder)
{
    const std::string p = path.generic_string();
    const std::string f = folder.generic_string() + "/";
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

} // namespace

std::string ArchiveErrorText(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? std::string(text) : std::string("unknown error");
}

ArchiveHandle OpenArchive(const fs::path& path, std::string& error)
{
    ArchiveHandle a(archive_read_new());
    // The seekable reader takes names, types and sizes from the central directory.
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
        error = std::string("Cannot open the update archive: ") + ArchiveErrorText(a.get());
        return nullptr;
    }
    return a;
}

std::string EntryName(archive_entry* entry)
{
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* name = utf8 ? utf8 : archive_entry_pathname(entry);
    return name ? std::string(name) : std::string();
}

bool ExamineUpdateArchive(const fs::path& archivePath, const fs::path& extract, std::string& error)
{
    ArchiveHandle a = OpenArchive(archivePath, error);
    if (!a)
        return false;
    struct Entry
    {
        std::string name;
        mode_t type;
        bool link;
        std::int64_t size;
    };
    std::vector<Entry> entries;
    archive_entry* entry = nullptr;
    int result = ARCHIVE_OK;
    while ((result = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        if (entries.size() >= kMaxEntries) {
            error = "Too many files in update.";
            return false;
        }
        entries.push_back(
            {EntryName(entry), archive_entry_filetype(entry),
             archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr,
             archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0});
    }
    if (result != ARCHIVE_EOF) {
        error = std::string("Cannot read the update archive: ") + ArchiveErrorText(a.get());
        return false;
    }
    std::uint64_t total = 0;
    for (const Entry& e : entries) {
        for (const std::string& part : NameParts(e.name)) {
            if (part.empty())
                continue;
            if (part == "." || part == ".." || part.back() == '.' || part.back() == ' ') {
                error = "Ambiguous update archive path.";
                return false;
            }
        }
        std::string slashed = e.name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        const fs::path full = (extract / slashed).lexically_normal();
        const bool plainType = e.type == AE_IFREG || e.type == AE_IFDIR;
        if (!StartsWithFolder(full, extract) || e.name.find(':') != std::string::npos || e.link ||
            !plainType) {
            error = "Unsafe update archive path.";
            return false;
        }
        total += static_cast<std::uint64_t>(std::max<std::int64_t>(e.size, 0));
        if (total > kMaxUnpackedBytes) {
            error = "Update archive is too large.";
            return false;
        }
    }
    return true;
}

} // namespace HalvaneLauncher::update
