#include "transfer/pending_import.h"

#include "platform/file_lock.h"
#include "platform/file_sync.h"
#include "platform/folder_handle.h"
#include "platform/folder_identity.h"
#include "transfer/card_install.h"
#include "transfer/card_search.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/import_result.h"
#include "transfer/import_save.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <tuple>
#include <vector>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

PendingImportFaults g_faults;

// fs::rename, unless the test hook fails it.
void Rename(const std::function<bool(const fs::path&)>& hook, const fs::path& from, const fs::path& to,
            std::error_code& ec)
{
    if (hook && hook(from)) {
        ec = std::make_error_code(std::errc::device_or_resource_busy);
        return;
    }
    fs::rename(from, to, ec);
}

void MergeInto(ImportResult& total, const ImportResult& part)
{
    total.imported += part.imported;
    total.replaced += part.replaced;
    total.skipped += part.skipped;
    total.notes.insert(total.notes.end(), part.notes.begin(), part.notes.end());
}

// A fresh folder only: a name already taken, also by a link, is passed over,
// so the kept files never go where a link points.
bool CreateKeptFolder(const fs::path& dir, fs::path& kept)
{
    const std::string base = kKeptFolderPrefix + BackupTimestamp();
    for (int n = 0; n < 1000; ++n) {
        kept = dir / (n == 0 ? base : base + "-" + std::to_string(n));
        std::error_code ec;
        if (fs::create_directory(kept, ec))
            return true;
        if (ec && ec != std::errc::file_exists)
            return false;
    }
    return false;
}

struct ClaimedFiles
{
    std::vector<fs::path> gci;
    std::vector<fs::path> images;
    std::vector<fs::path> others; // everything else, sub-folders and links included
    std::vector<fs::path> links;
    std::string listError; // the listing stopped early: retiring would drop unlisted files
};

// Listed through the folder's own opening: a link at its name since then is
// never listed.
ClaimedFiles SortClaimed(const platform::FolderHandle& folder)
{
    using Kind = platform::FolderHandle::Entry::Kind;
    ClaimedFiles files;
    std::vector<platform::FolderHandle::Entry> entries;
    if (!folder.List(entries, files.listError) && files.listError.empty())
        files.listError = "the listing stopped";
    for (const platform::FolderHandle::Entry& entry : entries) {
        const fs::path path = folder.Path() / entry.name;
        // A link is never a save of the drop: it could name any file of the player's.
        if (entry.kind == Kind::Link)
            files.links.push_back(path);
        const std::string ext = entry.kind == Kind::File ? LowercaseExtension(path) : std::string();
        if (ext == ".gci")
            files.gci.push_back(path);
        else if (ext == ".raw" || ext == ".gcp")
            files.images.push_back(path);
        else
            files.others.push_back(path);
    }
    std::sort(files.gci.begin(), files.gci.end());
    std::sort(files.images.begin(), files.images.end());
    std::sort(files.links.begin(), files.links.end());
    std::sort(files.others.begin(), files.others.end());
    return files;
}

bool IsFolder(const fs::path& path)
{
    std::error_code ec;
    return !platform::IsLinkOrJunction(path) && fs::is_directory(fs::status(path, ec));
}

bool Exists(const fs::path& path)
{
    std::error_code ec;
    return platform::IsLinkOrJunction(path) || fs::exists(fs::status(path, ec));
}

// RemoveFolderTree, unless the test hook fails it.
bool Remove(const fs::path& folder)
{
    if (g_faults.remove && g_faults.remove(folder))
        return false;
    return platform::RemoveFolderTree(folder);
}

// Retired drops: "pending_import.done" and the "pending_import.done-<n>" that
// took its place while it could not be removed.
std::vector<fs::path> RetiredFolders(const fs::path& dir)
{
    std::vector<fs::path> retired;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = PathToUtf8Text(it->path().filename());
        const std::string prefix = std::string(kRetiredName) + "-";
        const bool numbered = name.size() > prefix.size() && name.rfind(prefix, 0) == 0 &&
                              std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                                          [](char c) { return c >= '0' && c <= '9'; });
        if (name == kRetiredName || numbered)
            retired.push_back(it->path());
    }
    std::sort(retired.begin(), retired.end());
    return retired;
}

// Where a claimed folder retires: the done name, or the first free numbered
// one while an earlier retired drop still holds it. Empty when none is free.
fs::path FreeRetiredName(const fs::path& dir)
{
    for (int n = 0; n < 1000; ++n) {
        const fs::path candidate =
            dir / (n == 0 ? std::string(kRetiredName) : std::string(kRetiredName) + "-" + std::to_string(n));
        if (!Exists(candidate))
            return candidate;
    }
    return {};
}

// Why an entry of a drop that no import looked at is not on the card.
std::string WhyNotImported(const fs::path& entry)
{
    const std::string name = PathToUtf8Text(entry.filename());
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(entry, ec);
    if (fs::is_directory(st))
        return name + " is a folder; only the files of a drop are imported";
    if (!fs::is_regular_file(st))
        return name + " is not a regular file";
    return name + " is neither a save file (.gci) nor a memory card image (.raw, .gcp)";
}

void KeepAndRetire(const fs::path& dir, const fs::path& claimed, platform::FolderHandle& folder,
                   ImportResult& total, std::vector<fs::path>& keptFolders, const std::vector<fs::path>& keep,
                   const std::string& listError);

// What the record of a finished import holds.
struct ImportedRecord
{
    std::string identity; // of the claimed folder
    std::vector<std::string> keep; // names of its entries that were not imported
    ImportResult result;
};

constexpr const char* kRecordHeader = "halvane drop imported 1";

std::string Hex(const std::string& text)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool FromHex(const std::string& hex, std::string& text)
{
    if (hex.size() % 2)
        return false;
    text.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (const char c : {hex[i], hex[i + 1]}) {
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        text += char(value);
    }
    return true;
}

// One line per field; names and notes in hex, so no byte of theirs can end a line.
std::string RecordText(const ImportedRecord& record)
{
    std::string text = std::string(kRecordHeader) + "\n" + record.identity + "\n";
    text += "counts " + std::to_string(record.result.imported) + " " + std::to_string(record.result.replaced) +
            " " + std::to_string(record.result.skipped) + "\n";
    for (const std::string& name : record.keep)
        text += "keep " + Hex(name) + "\n";
    for (const std::string& note : record.result.notes)
        text += "note " + Hex(note) + "\n";
    return text;
}

// False for anything that is not a whole record of this kind.
bool ParseRecord(const std::string& text, ImportedRecord& record)
{
    record = {};
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false; // cut short: every line ends with a line end
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 3 || lines[0] != kRecordHeader || lines[1].empty())
        return false;
    record.identity = lines[1];
    int32_t counts[3] = {};
    const std::string& line = lines[2];
    if (line.rfind("counts ", 0) != 0)
        return false;
    const char* p = line.c_str() + 7;
    for (int32_t& count : counts) {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p || value < 0 || value > 1000000)
            return false;
        count = int32_t(value);
        p = *end == ' ' ? end + 1 : end;
    }
    if (*p != '\0')
        return false;
    record.result.imported = counts[0];
    record.result.replaced = counts[1];
    record.result.skipped = counts[2];
    for (size_t i = 3; i < lines.size(); ++i) {
        std::string value;
        // A name to keep is one entry of the claimed folder, never a path out of it.
        if (lines[i].rfind("keep ", 0) == 0 && FromHex(lines[i].substr(5), value) && !value.empty() &&
            value != "." && value != ".." && value.find_first_of(std::string("/\\:\0", 4)) == std::string::npos)
            record.keep.push_back(value);
        else if (lines[i].rfind("note ", 0) == 0 && FromHex(lines[i].substr(5), value))
            record.result.notes.push_back(value);
        else
            return false;
    }
    return true;
}

// The record in the module folder, when it is a whole one.
bool ReadRecord(const fs::path& dir, ImportedRecord& record)
{
    std::vector<uint8_t> bytes;
    std::string error;
    return ReadFileBytes(dir / kImportedRecordName, bytes, error, 1 << 20) &&
           ParseRecord(std::string(bytes.begin(), bytes.end()), record);
}

// A record names one claimed folder; any other record is stale.
bool RemoveRecord(const fs::path& dir)
{
    const fs::path record = dir / kImportedRecordName;
    if (!Exists(record))
        return true;
    if (g_faults.record && g_faults.record(record))
        return false;
    return platform::RemoveFolderTree(record);
}

// The kept folders that a call stopped (or killed) while keeping this drop's
// files filled after its record was written: they hold a name the record
// keeps that is gone from the claimed folder. Older kept folders, of earlier
// drops, are passed over by their time.
std::vector<fs::path> EarlierKeptFolders(const fs::path& dir, const fs::path& claimed,
                                         const std::vector<std::string>& names)
{
    std::vector<fs::path> found;
    std::error_code ec;
    const fs::file_time_type recorded = fs::last_write_time(dir / kImportedRecordName, ec);
    if (ec)
        return found;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& folder = it->path();
        if (PathToUtf8Text(folder.filename()).rfind(kKeptFolderPrefix, 0) != 0 || !IsFolder(folder))
            continue;
        std::error_code timeError;
        const fs::file_time_type time = fs::last_write_time(folder, timeError);
        if (timeError || time < recorded)
            continue;
        for (const std::string& name : names) {
            const fs::path entry = Utf8TextToPath(name);
            if (!Exists(claimed / entry) && Exists(folder / entry)) {
                found.push_back(folder);
                break;
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The most that the saves of a drop's card images may take in memory at once:
// more than the card they go to could ever hold.
constexpr uint64_t kMaxDropImageSaveBytes = 4 * kMaxFolderImportBytes;

// Imports one claimed folder into the card, moves what was not imported to a
// kept folder and retires the rest. True when it held a save file that this
// call imported; a folder the record names as imported is only retired. The
// folder is opened once, without following a link, and listed, read and
// emptied only through that opening.
bool ImportClaimed(const fs::path& dir, const fs::path& claimed, const fs::path& card, ImportResult& grand,
                   std::vector<fs::path>& keptFolders)
{
    platform::FolderHandle folder;
    std::string openError;
    if (!folder.Open(claimed, openError)) {
        grand.notes.push_back("could not open " + PathToUtf8Text(claimed) + ": " + openError +
                              "; it was left alone");
        return false;
    }
    const std::string identity = folder.Identity();
    ImportedRecord record;
    if (ReadRecord(dir, record) && record.identity == identity) {
        // Imported already: what is left to keep is kept, and the folder retires.
        MergeInto(grand, record.result);
        for (const fs::path& kept : EarlierKeptFolders(dir, claimed, record.keep))
            keptFolders.push_back(kept);
        std::vector<platform::FolderHandle::Entry> entries;
        std::string ignored;
        folder.List(entries, ignored);
        std::vector<fs::path> keep;
        for (const std::string& name : record.keep) {
            const fs::path entry = Utf8TextToPath(name);
            if (std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.name == entry; }))
                keep.push_back(claimed / entry);
        }
        KeepAndRetire(dir, claimed, folder, grand, keptFolders, keep, {});
        return false;
    }

    // This folder's own result, which its record holds.
    ImportResult total;
    ClaimedFiles files = SortClaimed(folder);
    const bool anySave = !files.gci.empty() || !files.images.empty();
    std::vector<fs::path> keep;
    for (const fs::path& entry : files.others) {
        keep.push_back(entry);
        // Links are named below, once each.
        if (std::find(files.links.begin(), files.links.end(), entry) == files.links.end())
            total.AddNote(WhyNotImported(entry));
    }
    for (const fs::path& link : files.links)
        total.AddNote(PathToUtf8Text(link.filename()) + " is a link; links are not followed");

    // Every save of the drop, from its GCI files and its card images, goes
    // into one install: of two saves of one name the newer goes on and the
    // other stays beside the drop, named, instead of pushing the first aside.
    FolderImportFiles imported;
    imported.forDrop = true;
    imported.folder = &folder;
    const fs::path scratch = dir / "import_scratch";
    std::vector<size_t> savesOf; // per image: how many of the extra saves are its
    uint64_t extraBytes = 0;
    for (const fs::path& image : files.images) {
        const std::string name = PathToUtf8Text(image.filename());
        std::vector<uint8_t> bytes;
        std::string error;
        int64_t modified = 0;
        std::vector<std::vector<uint8_t>> saves;
        if (!ReadFileBytes(folder, image.filename(), bytes, error, kMaxImportBytes, nullptr, &modified)) {
            if (error == "cannot open " + PathToUtf8Text(image))
                error += ": it is gone";
            total.AddNote(std::move(error));
        } else if (CollectSaves(bytes, name, scratch, total, saves)) {
            uint64_t size = 0;
            for (const auto& save : saves)
                size += save.size();
            if (extraBytes + size > kMaxDropImageSaveBytes) {
                total.AddNote(name + " was not imported: the saves before it hold more than a memory card");
                saves.clear();
            }
            extraBytes += size;
        }
        savesOf.push_back(saves.size());
        // A file that is one save itself (a GCI or a Trilogy save under a card
        // image's name) goes by its own name; a card image's saves by theirs.
        const bool itself = saves.size() == 1 && saves[0] == bytes;
        for (auto& save : saves) {
            GciInfo info;
            std::string ignored;
            ParseGciHeader(save.data(), save.size(), info, ignored);
            imported.extraLabels.push_back(itself || info.fileName.empty() ? name
                                                                             : info.fileName + " from " + name);
            imported.extraTimes.push_back(modified);
            imported.extraImages.push_back(std::move(save));
        }
    }
    if (!files.gci.empty() || !imported.extraImages.empty()) {
        // The folder's own listing decides which GCI files it imports; a file
        // leaves the drop only once it is on the card, and every other one is named.
        MergeInto(total, ImportFromFolder(claimed, card, &imported));
        for (const fs::path& file : files.gci) {
            if (std::find(imported.installed.begin(), imported.installed.end(), file) ==
                imported.installed.end())
                keep.push_back(file);
        }
    }
    platform::RemoveFolderTree(scratch);
    size_t at = 0;
    for (size_t i = 0; i < files.images.size(); ++i) {
        bool all = savesOf[i] > 0;
        bool named = false;
        for (size_t k = at; k < at + savesOf[i]; ++k) {
            const SaveOutcome outcome =
                k < imported.extraOutcomes.size() ? imported.extraOutcomes[k] : SaveOutcome::Unnamed;
            all = all && outcome == SaveOutcome::Installed;
            named = named || outcome == SaveOutcome::Named;
        }
        if (!all && savesOf[i] > 0 && !named)
            total.AddNote(PathToUtf8Text(files.images[i].filename()) +
                          " was not installed: the import stopped at the failure above");
        at += savesOf[i];
        if (!all)
            keep.push_back(files.images[i]);
    }
    // The report counts files: each one of the drop that stays beside it is one skipped.
    total.skipped = int32_t(keep.size());

    // The saves are on the card: from here on this folder is only retired.
    // A folder not wholly listed is not recorded, so what was not listed is
    // looked at again.
    if (files.listError.empty()) {
        ImportedRecord done;
        done.identity = identity;
        done.result = total;
        for (const fs::path& entry : keep)
            done.keep.push_back(PathToUtf8Text(entry.filename()));
        const std::string text = RecordText(done);
        std::string error;
        if (!StageAndCommitFile(dir / kImportedRecordName, std::vector<uint8_t>(text.begin(), text.end()), error))
            total.notes.push_back("could not record that " + PathToUtf8Text(claimed) + " was imported: " + error +
                                  "; if it cannot be retired either, remove it before the next start");
    }
    MergeInto(grand, total);
    KeepAndRetire(dir, claimed, folder, grand, keptFolders, keep, files.listError);
    return anySave;
}

// Moves what was not imported to a kept folder, then retires the claimed folder.
void KeepAndRetire(const fs::path& dir, const fs::path& claimed, platform::FolderHandle& folder,
                   ImportResult& total, std::vector<fs::path>& keptFolders, const std::vector<fs::path>& keep,
                   const std::string& listError)
{
    bool keptAll = true;
    if (!keep.empty()) {
        fs::path kept;
        platform::FolderHandle keptFolder;
        std::string error;
        if (!CreateKeptFolder(dir, kept) || !keptFolder.Open(kept, error)) {
            keptAll = false;
        } else {
            size_t moved = 0;
            for (const fs::path& entry : keep) {
                const bool ok = !(g_faults.keep && g_faults.keep(entry)) &&
                                folder.MoveInto(entry.filename(), keptFolder, error);
                keptAll = keptAll && ok;
                moved += ok ? 1 : 0;
            }
            // The report names a kept folder only when it holds what was kept.
            if (moved > 0)
                keptFolders.push_back(kept);
            else
                platform::RemoveFolderTree(kept);
        }
    }
    if (!listError.empty()) {
        total.notes.push_back("could not list " + PathToUtf8Text(claimed) + ": " + listError +
                              "; it stays for the next start");
        return;
    }
    if (!keptAll) {
        // Retiring now would delete what could not be kept: the folder stays
        // and the next call tries again.
        total.notes.push_back("could not keep the files that were not imported; " + PathToUtf8Text(claimed) +
                              " stays for the next start");
        return;
    }
    // What the name holds now is retired only when it is the folder imported:
    // a link or another folder put there meanwhile is not the drop's.
    std::string now;
    if (!platform::FolderIdentity(claimed, now) || now != folder.Identity()) {
        total.notes.push_back(PathToUtf8Text(claimed) +
                              " was replaced while it was imported (by a link or another folder); it was "
                              "left alone and nothing in it was imported");
        return;
    }
    folder.Close();

    // Retired under a free name, so a retired drop that could not be removed
    // never keeps this one from retiring (and from being imported again).
    const fs::path retired = FreeRetiredName(dir);
    std::error_code ec;
    if (!retired.empty())
        Rename(g_faults.retire, claimed, retired, ec);
    if (retired.empty() || ec) {
        const std::string why = retired.empty()
                                    ? "every retired name up to " + std::string(kRetiredName) +
                                          "-999 holds an earlier drop that could not be removed"
                                    : ec.message();
        total.notes.push_back("could not retire " + PathToUtf8Text(claimed) + ": " + why +
                              "; its saves are on the card and it will not be imported again, but a "
                              "new drop waits until it is removed");
        return;
    }
    // Retired: the record names no folder any more. While it cannot be
    // removed the retired folder stays: removed, its identity could be given
    // to the next folder made, and a new drop would pass for this one.
    if (!RemoveRecord(dir)) {
        total.notes.push_back("could not remove " + PathToUtf8Text(dir / kImportedRecordName) +
                              ", the record of the drop that was imported; " + PathToUtf8Text(retired) +
                              " stays until it can be removed");
        return;
    }
    if (!Remove(retired))
        total.notes.push_back("could not remove " + PathToUtf8Text(retired) +
                              ", which holds a drop that was imported; remove it by hand");
}

// New work: a file, or a link, which is kept aside and named.
bool HasFileOrLink(const fs::path& folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (platform::IsLinkOrJunction(it->path()) || fs::is_regular_file(fs::status(it->path(), typeError)))
            return true;
    }
    return false;
}

void WriteReport(const fs::path& dir, const ImportResult& total, const std::vector<fs::path>& keptFolders,
                 const fs::path& card)
{
    ImportResult report = total;
    for (const fs::path& kept : keptFolders)
        report.notes.push_back("files that were not imported are kept in " + PathToUtf8Text(kept));
    const std::string text = report.Summary("Imported") + "\nCard: " + PathToUtf8Text(card) + "\n";
    // Staged and moved over the name: a link planted there is replaced, and
    // what it points to is never written. A report that cannot be written is
    // left out.
    std::string ignored;
    StageAndCommitFile(dir / kImportReportName, std::vector<uint8_t>(text.begin(), text.end()), ignored);
}

} // namespace

void SetPendingImportFaultsForTest(PendingImportFaults faults)
{
    g_faults = std::move(faults);
}

bool ProcessPendingImport(const fs::path& base, const fs::path& card)
{
    const fs::path dir = base / kModuleFolderName;
    const fs::path drop = dir / kPendingImportName;
    const fs::path claimed = dir / kClaimedName;
    const fs::path done = dir / kRetiredName;
    const fs::path lock = dir / kPendingLockName;

    // Nothing pending: nothing is touched, not even the lock file.
    if (!IsFolder(dir) || (!Exists(claimed) && !platform::IsLinkOrJunction(drop) &&
                           !(IsFolder(drop) && HasFileOrLink(drop)) && RetiredFolders(dir).empty()))
        return false;

    // One process handles the drop: while another holds the lock, a claimed
    // folder is its work in progress, not a leftover to import again.
    ImportResult total;
    if (platform::IsLinkOrJunction(lock)) {
        total.notes.push_back(
            PathToUtf8Text(lock) +
            " is a link, not a file; it was left alone and nothing is imported until it is removed");
        WriteReport(dir, total, {}, card);
        return false;
    }
    platform::FileLock held;
    std::string lockError;
    switch (held.Acquire(lock, std::chrono::milliseconds(0), lockError)) {
    case platform::LockResult::Locked:
        break;
    case platform::LockResult::Busy:
        return false;
    case platform::LockResult::Failed:
        total.notes.push_back(lockError + "; nothing is imported until it can be locked");
        WriteReport(dir, total, {}, card);
        return false;
    }

    // The module's folders count only as real folders. A link at one of their
    // names leads to the player's other files: it is left alone, and with a
    // link at the claimed or done name no drop could be claimed or retired.
    const bool dropIsLink = platform::IsLinkOrJunction(drop);
    const bool claimedIsLink = platform::IsLinkOrJunction(claimed);
    const bool doneIsLink = platform::IsLinkOrJunction(done);
    for (const auto& [path, isLink, consequence] :
         {std::tuple{drop, dropIsLink, "nothing in it was imported"},
          std::tuple{claimed, claimedIsLink, "nothing is imported until it is removed"},
          std::tuple{done, doneIsLink, "nothing is imported until it is removed"}}) {
        if (isLink)
            total.notes.push_back(PathToUtf8Text(path) + " is a link, not a folder; it was left alone and " +
                                  consequence);
    }
    // Nor can a drop be claimed while a file holds the claimed name.
    const bool claimedIsFile = !claimedIsLink && Exists(claimed) && !IsFolder(claimed);
    if (claimedIsFile)
        total.notes.push_back(
            PathToUtf8Text(claimed) +
            " is a file, not a folder; it was left alone and nothing is imported until it is "
            "removed");
    const bool blocked = claimedIsLink || doneIsLink || claimedIsFile;

    // A record that names no claimed folder now is stale: it goes before
    // anything is claimed, so a new folder can never pass for the one it named.
    {
        std::string identity;
        ImportedRecord record;
        const bool current = !blocked && platform::FolderIdentity(claimed, identity) &&
                             ReadRecord(dir, record) && record.identity == identity;
        if (!current && !RemoveRecord(dir)) {
            total.notes.push_back("could not remove " + PathToUtf8Text(dir / kImportedRecordName) +
                                  ", the record of an earlier drop; nothing is imported until it is removed");
            WriteReport(dir, total, {}, card);
            return false;
        }
    }

    // Whatever is in a retired folder was imported before it was retired.
    std::vector<fs::path> stuck;
    for (const fs::path& retired : RetiredFolders(dir)) {
        if (!(retired == done && doneIsLink) && !Remove(retired))
            stuck.push_back(retired);
    }

    std::vector<fs::path> keptFolders;
    bool imported = false;
    bool processed = false;
    // A claimed folder left by an interrupted call holds saves that may not be
    // in the card yet: it goes in first, never unimported into the bin.
    if (!blocked && IsFolder(claimed)) {
        imported = ImportClaimed(dir, claimed, card, total, keptFolders) || imported;
        processed = true;
    }
    if (!blocked && IsFolder(drop) && HasFileOrLink(drop) && !Exists(claimed)) {
        std::error_code ec;
        fs::rename(drop, claimed, ec);
        if (!ec) {
            imported = ImportClaimed(dir, claimed, card, total, keptFolders) || imported;
            processed = true;
        }
    }
    if (processed) {
        for (const fs::path& retired : stuck)
            total.notes.push_back("could not remove " + PathToUtf8Text(retired) +
                                  ", which holds a drop that was imported; remove it by hand");
    }
    if ((processed && (imported || !keptFolders.empty())) || !total.notes.empty())
        WriteReport(dir, total, keptFolders, card);
    return imported;
}

} // namespace HalvaneLauncher
