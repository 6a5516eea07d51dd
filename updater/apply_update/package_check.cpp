/*
 * Checks a ZIP package before it is unpacked by holding two readings of it against each other: the
 * central directory records and the entries libarchive delivers. PackageReader::Open loads and
 * orders the records, and Next pairs one library entry with the record at a shared index, so Open
 * must succeed first and the loop must reach End for a shortfall to show. ExamineUpdateArchive
 * collects the entries that way, then judges names, types and sizes, stopping at the first
 * refusal.
 */
#include "updater/apply_update/package_check.h"

#include "platform/utf8.h"

#include <algorithm>

namespace HalvaneLauncher::update {

namespace fs = std::filesystem;

namespace {

// Empty parts are kept: "a//b" gives "a", "", "b", and "dir/" gives "dir", "". Starting with one
// empty part makes parts.back() valid from the first character.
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

// The added slash ends the comparison at a folder boundary: for "/w/new", the path "/w/new/a"
// passes and "/w/newer/a" does not. Only text is compared, so `folder` has to come in normal form
// without a trailing slash.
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

PackageReader::PackageReader() : c_(::newlocale(LC_ALL_MASK, "C", locale_t(0))) {}

PackageReader::~PackageReader()
{
    // Members are destroyed after this body, so without the reset the archive would outlive the
    // locale.
    a_.reset();
    if (c_)
        ::freelocale(c_);
}

bool PackageReader::Open(const fs::path& path, std::string& error)
{
    std::vector<DirectoryRecord> records;
    switch (ReadCentralDirectory(path, kMaxEntries, records, error)) {
    case DirectoryResult::TooMany:
        error = "Too many files in update.";
        return false;
    case DirectoryResult::Unreadable:
        return false;
    case DirectoryResult::Read:
        break;
    }
    // The library keeps the first of several records that share a local header.
    std::stable_sort(records.begin(), records.end(),
                     [](const DirectoryRecord& a, const DirectoryRecord& b) { return a.offset < b.offset; });
    // Equal offsets are neighbours after the sort, so a look at the last kept record is enough: A
    // at 0, B at 90 and C at 0 sort to A, C, B and leave A and B.
    for (DirectoryRecord& r : records) {
        if (records_.empty() || records_.back().offset != r.offset)
            records_.push_back(std::move(r));
    }
    if (!c_) {
        error = "Cannot read the update archive: no C locale.";
        return false;
    }
    const locale_t previous = ::uselocale(c_);
    a_ = OpenArchive(path, error);
    ::uselocale(previous);
    return a_ != nullptr;
}

NextEntry PackageReader::Next(archive_entry*& entry, const DirectoryRecord*& record, std::string& error)
{
    // The library converts the name when it is asked for, so the name is fetched and copied before
    // the caller's locale returns.
    const locale_t previous = ::uselocale(c_);
    const int result = archive_read_next_header(a_.get(), &entry);
    const char* given = result == ARCHIVE_OK || result == ARCHIVE_WARN ? archive_entry_pathname(entry) : nullptr;
    std::string name = given ? given : "";
    ::uselocale(previous);

    const std::string disagree = "Cannot read the update archive: its directory does not match its entries.";
    if (result == ARCHIVE_EOF) {
        // Records left over mean the library skipped some: with three records and next_ at 2, the
        // third was never delivered.
        if (next_ != records_.size()) {
            error = disagree;
            return NextEntry::Failed;
        }
        return NextEntry::End;
    }
    // A warning still delivers the entry: in the C locale it is a UTF-8 name the
    // library cannot convert, which the stored name stands for.
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
        error = std::string("Cannot read the update archive: ") + ArchiveErrorText(a_.get());
        return NextEntry::Failed;
    }
    if (next_ >= records_.size()) {
        error = disagree;
        return NextEntry::Failed;
    }
    record = &records_[next_++];
    const bool ascii = std::all_of(record->name.begin(), record->name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // The library may turn backslashes into slashes, as the checks here do too.
    std::string stored = record->name;
    std::replace(stored.begin(), stored.end(), '\\', '/');
    std::replace(name.begin(), name.end(), '\\', '/');
    // A missing name is accepted only with a warning, the UTF-8 flag and a byte of 0x80 or above;
    // a nameless "readme.txt" is refused.
    const bool agrees = given ? name == stored : result == ARCHIVE_WARN && record->utf8Flag && !ascii;
    if (!agrees) {
        error = disagree;
        return NextEntry::Failed;
    }
    if (!HalvaneLauncher::platform::IsValidUtf8(record->name)) {
        error = "Ambiguous update archive path.";
        return NextEntry::Failed;
    }
    return NextEntry::Entry;
}

bool ExamineUpdateArchive(const fs::path& archivePath, const fs::path& extract, std::string& error)
{
    PackageReader reader;
    if (!reader.Open(archivePath, error))
        return false;
    struct Entry
    {
        std::string name;
        mode_t type;
        std::uint32_t storedType;
        bool link;
        std::int64_t size;
    };
    // The library reuses its entry for the next header, so what the checks need is copied out.
    std::vector<Entry> entries;
    archive_entry* entry = nullptr;
    const DirectoryRecord* record = nullptr;
    for (;;) {
        const NextEntry next = reader.Next(entry, record, error);
        if (next == NextEntry::Failed)
            return false;
        if (next == NextEntry::End)
            break;
        if (entries.size() >= kMaxEntries) {
            error = "Too many files in update.";
            return false;
        }
        entries.push_back(
            {record->name, archive_entry_filetype(entry), record->unixMode & 0xF000,
             archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr,
             archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0});
    }
    std::uint64_t total = 0;
    for (const Entry& e : entries) {
        for (const std::string& part : NameParts(e.name)) {
            if (part.empty())
                continue;
            // Windows drops a trailing dot or space, so "a.txt." could land on "a.txt" there.
            if (part == "." || part == ".." || part.back() == '.' || part.back() == ' ') {
                error = "Ambiguous update archive path.";
                return false;
            }
        }
        std::string slashed = e.name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        // Joining an absolute name discards `extract`: "/etc/x" stays "/etc/x" and fails the
        // folder test below.
        const fs::path full = (extract / slashed).lexically_normal();
        // The library reads a FIFO as a plain file; the stored mode says what it is.
        const bool plainType = (e.type == AE_IFREG || e.type == AE_IFDIR) && e.storedType != 0x1000;
        if (!StartsWithFolder(full, extract) || e.name.find(':') != std::string::npos || e.link ||
            !plainType) {
            error = "Unsafe update archive path.";
            return false;
        }
        // A negative size counts as 0, since the cast would make it huge. Testing after each
        // addition keeps `total` from wrapping: it is at most 4294967296 before a value below 2^63
        // is added.
        total += static_cast<std::uint64_t>(std::max<std::int64_t>(e.size, 0));
        if (total > kMaxUnpackedBytes) {
            error = "Update archive is too large.";
            return false;
        }
    }
    return true;
}

} // namespace HalvaneLauncher::update
