#include "transfer/pending_import.h"

#include "platform/file_lock.h"
#include "platform/file_probe.h"
#include "platform/file_sync.h"
#include "platform/folder_handle.h"
#include "platform/folder_identity.h"
#include "platform/removable_folder.h"
#include "transfer/card_install.h"
#include "transfer/card_lock.h"
#include "transfer/card_search.h"
#include "transfer/card_state.h"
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

fs::path KeepAndRetire(const fs::path& dir, const fs::path& claimed, platform::FolderHandle& folder,
                       ImportResult& total, std::vector<fs::path>& keptFolders, std::vector<fs::path> keep,
                       const std::vector<fs::path>& retry, const std::string& listError, bool recorded);

// The record of a claimed folder: written before its install starts (with the
// card's saves that the install moves aside, so that a report after a kill
// still counts those already in _replaced), then replaced once its saves are
// on the card.
struct ImportedRecord
{
    bool installing = false; // the install has begun and may not have ended
    std::string identity;    // of the claimed folder
    std::vector<std::string> keep;  // names of its entries that were not imported
    std::vector<std::string> retry; // names of its entries to import again at the next start
    std::vector<std::pair<std::string, std::string>> earlier; // the card's saves then: name, digest
    bool reported = false; // its report was written or handed to the caller
    ImportResult result;
};

constexpr const char* kRecordHeader = "halvane drop imported 1";
constexpr const char* kInstallingHeader = "halvane drop installing 1";

// A name of an entry of the claimed folder (or of the card), never a path out of it.
bool IsPlainName(const std::string& value)
{
    return !value.empty() && value != "." && value != ".." &&
           value.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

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
    std::string text = std::string(record.installing ? kInstallingHeader : kRecordHeader) + "\n" +
                       record.identity + "\n";
    text += "counts " + std::to_string(record.result.imported) + " " + std::to_string(record.result.replaced) +
            " " + std::to_string(record.result.skipped) + "\n";
    for (const std::string& name : record.keep)
        text += "keep " + Hex(name) + "\n";
    for (const std::string& name : record.retry)
        text += "retry " + Hex(name) + "\n";
    for (const auto& [name, digest] : record.earlier)
        text += "earlier " + Hex(name) + " " + Hex(digest) + "\n";
    for (const std::string& note : record.result.notes)
        text += "note " + Hex(note) + "\n";
    if (record.reported)
        text += "reported\n";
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
    if (lines.size() < 3 || (lines[0] != kRecordHeader && lines[0] != kInstallingHeader) || lines[1].empty())
        return false;
    record.installing = lines[0] == kInstallingHeader;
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
        const std::string& l = lines[i];
        const size_t space = l.find(' ', 8);
        std::string digest;
        // A name to keep is one entry of the claimed folder, never a path out of it.
        if (l.rfind("keep ", 0) == 0 && FromHex(l.substr(5), value) && IsPlainName(value))
            record.keep.push_back(value);
        else if (l.rfind("retry ", 0) == 0 && FromHex(l.substr(6), value) && IsPlainName(value))
            record.retry.push_back(value);
        else if (l.rfind("earlier ", 0) == 0 && space != std::string::npos &&
                 FromHex(l.substr(8, space - 8), value) && IsPlainName(value) &&
                 FromHex(l.substr(space + 1), digest))
            record.earlier.emplace_back(value, digest);
        else if (l.rfind("note ", 0) == 0 && FromHex(l.substr(5), value))
            record.result.notes.push_back(value);
        else if (l == "reported")
            record.reported = true;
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
bool RemoveRecord(const fs::path& dir, std::string& error)
{
    const fs::path record = dir / kImportedRecordName;
    if (!Exists(record))
        return true;
    if (g_faults.record && g_faults.record(record)) {
        error = "it could not be removed";
        return false;
    }
    // A record is a file: a folder at its name is someone else's and stays whole.
    return platform::RemoveFileOnly(record, error);
}

// The kept folders that a call stopped (or killed) while keeping this drop's
// files filled after its record was written: they hold a name the record
// keeps that is gone from the claimed folder (or, for a drop retired
// already, that is there at all). Older kept folders, of earlier drops, are
// passed over by their time.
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
            if ((claimed.empty() || !Exists(claimed / entry)) && Exists(folder / entry)) {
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

bool WriteRecord(const fs::path& dir, const ImportedRecord& record, std::string& error)
{
    const std::string text = RecordText(record);
    return StageAndCommitFile(dir / kImportedRecordName, std::vector<uint8_t>(text.begin(), text.end()), error);
}

// The card's saves of the game, which an install moves aside: name and digest.
std::vector<std::pair<std::string, std::string>> CardSaves(const fs::path& card)
{
    std::vector<std::pair<std::string, std::string>> saves;
    for (const fs::path& file : ListGciOfGame(card, GameId())) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (ReadFileBytes(file, bytes, error))
            saves.emplace_back(PathToUtf8Text(file.filename()), ContentDigest(bytes));
    }
    return saves;
}

// How many of the saves an install recorded before it began are no longer on
// the card as they were: an install that was cut short moved them aside.
int32_t MovedAsideSince(const fs::path& card, const std::vector<std::pair<std::string, std::string>>& earlier)
{
    int32_t moved = 0;
    for (const auto& [name, digest] : earlier) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!ReadFileBytes(card / Utf8TextToPath(name), bytes, error) || ContentDigest(bytes) != digest)
            ++moved;
    }
    return moved;
}

// What became of one claimed folder.
struct ClaimOutcome
{
    int32_t fresh = 0; // saves on the card that no report has told of yet
    fs::path retired;  // where the folder went, when it retired
    bool recorded = false; // its record names it
    ImportedRecord record;
};

// Imports one claimed folder into the card, moves what was not imported to a
// kept folder (or, when it failed for a reason that may pass, such as a full
// disk, back into the drop folder for the next start) and retires the rest.
// A folder the record names as imported is only retired. The folder is opened
// once, without following a link, and listed, read and emptied only through
// that opening.
ClaimOutcome ImportClaimed(const fs::path& dir, const fs::path& claimed, const fs::path& card,
                           ImportResult& grand, std::vector<fs::path>& keptFolders)
{
    ClaimOutcome outcome;
    platform::FolderHandle folder;
    std::string openError;
    if (!folder.Open(claimed, openError)) {
        grand.notes.push_back("could not open " + PathToUtf8Text(claimed) + ": " + openError +
                              "; it was left alone");
        return outcome;
    }
    const std::string identity = folder.Identity();
    ImportedRecord record;
    const bool haveRecord = ReadRecord(dir, record) && record.identity == identity;
    if (haveRecord && !record.installing) {
        // Imported already: what is left to keep is kept, and the folder retires.
        MergeInto(grand, record.result);
        outcome.fresh = record.reported ? 0 : record.result.imported;
        outcome.recorded = true;
        outcome.record = record;
        for (const fs::path& kept : EarlierKeptFolders(dir, claimed, record.keep))
            keptFolders.push_back(kept);
        std::vector<platform::FolderHandle::Entry> entries;
        std::string ignored;
        folder.List(entries, ignored);
        auto present = [&](const std::vector<std::string>& names) {
            std::vector<fs::path> found;
            for (const std::string& name : names) {
                const fs::path entry = Utf8TextToPath(name);
                if (std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.name == entry; }))
                    found.push_back(claimed / entry);
            }
            return found;
        };
        outcome.retired =
            KeepAndRetire(dir, claimed, folder, grand, keptFolders, present(record.keep), present(record.retry), {}, true);
        return outcome;
    }

    // This folder's own result, which its record holds.
    ImportResult total;
    ClaimedFiles files = SortClaimed(folder);
    std::vector<fs::path> keep;
    std::vector<fs::path> retry;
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
    std::vector<bool> copyFailedOf; // per image: its copy could not be written
    uint64_t extraBytes = 0;
    for (const fs::path& image : files.images) {
        const std::string name = PathToUtf8Text(image.filename());
        std::vector<uint8_t> bytes;
        std::string error;
        int64_t modified = 0;
        bool copyFailed = false;
        std::vector<std::vector<uint8_t>> saves;
        if (!ReadFileBytes(folder, image.filename(), bytes, error, kMaxImportBytes, nullptr, &modified)) {
            if (error == "cannot open " + PathToUtf8Text(image))
                error += ": it is gone";
            total.AddNote(std::move(error));
        } else if (CollectSaves(bytes, name, scratch, total, saves, &copyFailed)) {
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
        copyFailedOf.push_back(copyFailed);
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
    std::vector<bool> stopped; // per file to retry: the import stopped at a failure before it
    if (!files.gci.empty() || !imported.extraImages.empty()) {
        // Before the install moves anything aside: the card's saves as they
        // are now, so that a report after a kill still counts those it moved.
        // An install begun before (and cut short) recorded them already. No
        // install begins unrecorded: without room for the record there is
        // none for the saves either, and the drop waits for the next start.
        // A drop goes in whole or waits: when a card image could not be read
        // for want of room, nothing of it goes in now (a later part on its
        // own would push the rest aside).
        int32_t movedBefore = 0;
        std::string error;
        bool begun = std::find(copyFailedOf.begin(), copyFailedOf.end(), true) == copyFailedOf.end();
        if (begun && haveRecord && record.installing) {
            movedBefore = MovedAsideSince(card, record.earlier);
        } else if (begun && files.listError.empty()) {
            ImportedRecord starting;
            starting.installing = true;
            starting.identity = identity;
            starting.earlier = CardSaves(card);
            begun = WriteRecord(dir, starting, error);
            if (!begun)
                total.AddNote("the import could not begin: " + error);
        }
        if (begun) {
            // The folder's own listing decides which GCI files it imports; a file
            // leaves the drop only once it is on the card, and every other one is named.
            ImportResult part = ImportFromFolder(claimed, card, &imported);
            part.replaced += part.imported > 0 ? movedBefore : 0;
            MergeInto(total, part);
        } else {
            imported.failed = files.gci;
            imported.extraOutcomes.assign(imported.extraImages.size(), SaveOutcome::Unnamed);
        }
        for (const fs::path& file : files.gci) {
            if (std::find(imported.installed.begin(), imported.installed.end(), file) !=
                imported.installed.end())
                continue;
            if (std::find(imported.failed.begin(), imported.failed.end(), file) != imported.failed.end()) {
                retry.push_back(file);
                stopped.push_back(true);
            } else {
                keep.push_back(file);
            }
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
        at += savesOf[i];
        if (all)
            continue;
        // Not installed for want of room on the disk (its copy, or the card's
        // install failed): it goes back to the drop for the next start.
        if (copyFailedOf[i] || (savesOf[i] > 0 && !named && !imported.readFailed)) {
            retry.push_back(files.images[i]);
            stopped.push_back(savesOf[i] > 0);
            continue;
        }
        if (savesOf[i] > 0 && !named)
            total.AddNote(PathToUtf8Text(files.images[i].filename()) +
                          " was not installed: the import stopped at the failure above");
        keep.push_back(files.images[i]);
    }
    for (size_t i = 0; i < retry.size(); ++i)
        total.AddNote(PathToUtf8Text(retry[i].filename()) + " was not imported" +
                      (stopped[i] ? ": the import stopped at the failure above" : "") + "; it goes back into " +
                      kPendingImportName + " and is tried again at the next start");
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
        for (const fs::path& entry : retry)
            done.retry.push_back(PathToUtf8Text(entry.filename()));
        std::string ignored; // told below, should the folder not retire either
        if (WriteRecord(dir, done, ignored)) {
            outcome.recorded = true;
            outcome.record = done;
        }
    }
    outcome.fresh = total.imported;
    MergeInto(grand, total);
    outcome.retired = KeepAndRetire(dir, claimed, folder, grand, keptFolders, keep, retry, files.listError,
                                    outcome.recorded || total.imported == 0);
    return outcome;
}

// Moves what is to be tried again back into the drop folder (made anew when
// it is gone) and what was not imported to a kept folder, then retires the
// claimed folder. The retired folder's path, or empty when it stays.
fs::path KeepAndRetire(const fs::path& dir, const fs::path& claimed, platform::FolderHandle& folder,
                       ImportResult& total, std::vector<fs::path>& keptFolders, std::vector<fs::path> keep,
                       const std::vector<fs::path>& retry, const std::string& listError, bool recorded)
{
    if (!retry.empty()) {
        const fs::path drop = dir / kPendingImportName;
        std::error_code ec;
        if (!platform::IsLinkOrJunction(drop))
            fs::create_directory(drop, ec);
        platform::FolderHandle dropFolder;
        std::string error;
        const bool open = dropFolder.Open(drop, error);
        for (const fs::path& entry : retry) {
            // A name the player dropped again meanwhile, or a drop folder that
            // cannot take it: it is kept with the rest instead.
            if (open && !(g_faults.keep && g_faults.keep(entry)) &&
                folder.MoveInto(entry.filename(), dropFolder, error))
                continue;
            total.notes.push_back("could not put " + PathToUtf8Text(entry.filename()) + " back into " +
                                  PathToUtf8Text(drop) + ": " + error + "; drop it again to import it");
            keep.push_back(entry);
        }
    }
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
        return {};
    }
    if (!keptAll) {
        // Retiring now would delete what could not be kept: the folder stays
        // and the next call tries again.
        total.notes.push_back("could not keep the files that were not imported; " + PathToUtf8Text(claimed) +
                              " stays for the next start");
        return {};
    }
    // What the name holds now is retired only when it is the folder imported:
    // a link or another folder put there meanwhile is not the drop's.
    std::string now;
    if (!platform::FolderIdentity(claimed, now) || now != folder.Identity()) {
        total.notes.push_back(PathToUtf8Text(claimed) +
                              " was replaced while it was imported (by a link or another folder); it was "
                              "left alone and nothing in it was imported");
        return {};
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
        total.notes.push_back(
            "could not retire " + PathToUtf8Text(claimed) + ": " + why +
            (recorded ? "; its saves are on the card and it will not be imported again, but a new drop waits "
                        "until it is removed"
                      : "; its saves are on the card, but the record of that could not be written: remove it "
                        "before the next start, or its saves go in again"));
        return {};
    }
    return retired;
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

std::string ReportText(const ImportResult& total, const std::vector<fs::path>& keptFolders, const fs::path& card)
{
    ImportResult report = total;
    for (const fs::path& kept : keptFolders)
        report.notes.push_back("files that were not imported are kept in " + PathToUtf8Text(kept));
    return report.Summary("Imported") + "\nCard: " + PathToUtf8Text(card) + "\n";
}

// Writes the report; true when the player is told: the report is on the disk,
// or (when it cannot be written) its text went to the caller, and the earlier
// report, which would say what is no longer so, is gone.
bool WriteReport(const fs::path& dir, const ImportResult& total, const std::vector<fs::path>& keptFolders,
                 const fs::path& card, std::string* unwritten)
{
    const std::string text = ReportText(total, keptFolders, card);
    // Staged and moved over the name: a link planted there is replaced, and
    // what it points to is never written.
    const fs::path report = dir / kImportReportName;
    std::string error;
    if (StageAndCommitFile(report, std::vector<uint8_t>(text.begin(), text.end()), error)) {
        if (unwritten)
            unwritten->clear();
        return true;
    }
    std::error_code ec;
    fs::remove(report, ec);
    if (!unwritten)
        return false;
    *unwritten = text + "The report could not be written to " + PathToUtf8Text(report) + ": " + error + "\n";
    return true;
}

// Why a drop folder could not be claimed, in the player's words.
std::string ClaimFailure(const fs::path& dir, const fs::path& drop, const std::error_code& ec)
{
    platform::FileId dropId;
    platform::FileId dirId;
    const std::string what = PathToUtf8Text(drop);
    if (platform::GetFileId(drop, dropId) && platform::GetFileId(dir, dirId) && dropId.volume != dirId.volume)
        return what + " is a mount point or lies on another drive than " + PathToUtf8Text(dir) +
               ", so it cannot be taken in for the import (" + ec.message() +
               "); nothing in it was imported: put the files into a plain folder named " + kPendingImportName +
               " there instead";
    return "could not take in " + what + " for the import: " + ec.message() +
           "; nothing in it was imported, and it is tried again at the next start";
}

} // namespace

void SetPendingImportFaultsForTest(PendingImportFaults faults)
{
    g_faults = std::move(faults);
}

bool ProcessPendingImport(const fs::path& base, const fs::path& card)
{
    return ProcessPendingImport(base, card, nullptr);
}

bool ProcessPendingImport(const fs::path& base, const fs::path& card, std::string* unwrittenReport)
{
    if (unwrittenReport)
        unwrittenReport->clear();
    const fs::path dir = base / kModuleFolderName;
    const fs::path drop = dir / kPendingImportName;
    const fs::path claimed = dir / kClaimedName;
    const fs::path done = dir / kRetiredName;
    const fs::path lock = dir / kPendingLockName;
    const fs::path recordPath = dir / kImportedRecordName;

    // Nothing pending: nothing is touched, not even the lock file.
    if (!IsFolder(dir) || (!Exists(claimed) && !platform::IsLinkOrJunction(drop) &&
                           !(IsFolder(drop) && HasFileOrLink(drop)) && RetiredFolders(dir).empty() &&
                           !Exists(recordPath)))
        return false;

    // One process handles the drop: while another holds the lock, a claimed
    // folder is its work in progress, not a leftover to import again.
    ImportResult total;
    auto refuse = [&] {
        WriteReport(dir, total, {}, card, unwrittenReport);
        return false;
    };
    if (platform::IsLinkOrJunction(lock)) {
        total.notes.push_back(
            PathToUtf8Text(lock) +
            " is a link, not a file; it was left alone and nothing is imported until it is removed");
        return refuse();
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
        return refuse();
    }
    // The card's only writer from the first look at it to the last write:
    // another install sharing the card waits, and so does this one.
    CardLock cardLock;
    if (!cardLock.Acquire(card, lockError)) {
        total.notes.push_back(CardLockNote(card, lockError) + "; the drop waits for the next start");
        return refuse();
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

    std::vector<fs::path> keptFolders;
    int32_t fresh = 0;   // saves on the card that no report has told of yet
    bool toTell = false; // a finished drop that no report told of
    // Tells the player what was done so far, then lets the claimed folder's
    // record go: a record names one claimed folder, or a retired one whose
    // report may not be written yet. While it cannot be removed, the retired
    // folder stays: removed, its identity could pass to the next folder made,
    // and a new drop would pass for this one.
    auto finish = [&](const ClaimOutcome& claim) {
        const bool tell = claim.fresh > 0 || claim.recorded || toTell || total.imported > 0 ||
                          !keptFolders.empty() || !total.notes.empty();
        const bool told = !tell || WriteReport(dir, total, keptFolders, card, unwrittenReport);
        if (claim.retired.empty()) {
            // The folder stays (its retire was stopped, or it could not be
            // opened), and so does its record, which now says the folder
            // was told of, so later starts retire it without telling again.
            if (claim.recorded && told && !claim.record.reported) {
                ImportedRecord record = claim.record;
                record.reported = true;
                std::string ignored;
                // Its time stays: kept folders filled after it are known by it.
                std::error_code ec;
                const fs::file_time_type written = fs::last_write_time(recordPath, ec);
                if (WriteRecord(dir, record, ignored) && !ec)
                    fs::last_write_time(recordPath, written, ec);
            }
            return;
        }
        if (!told && claim.recorded)
            return; // the next start tells of it from its record
        const size_t notes = total.notes.size();
        std::string why;
        if (!RemoveRecord(dir, why)) {
            total.notes.push_back("could not remove " + PathToUtf8Text(recordPath) + " (" + why +
                                  "), the record of the drop that was imported" +
                                  (claim.retired.empty() ? std::string()
                                                         : "; " + PathToUtf8Text(claim.retired) +
                                                               " stays until it can be removed"));
        } else if (!claim.retired.empty() && !Remove(claim.retired)) {
            total.notes.push_back("could not remove " + PathToUtf8Text(claim.retired) +
                                  ", which holds a drop that was imported; remove it by hand");
        }
        if (total.notes.size() != notes)
            WriteReport(dir, total, keptFolders, card, unwrittenReport);
    };

    // A record that names no claimed folder now is of a drop that was
    // imported and retired (whose report a kill may have kept from being
    // written) or is stale. Either way it goes before anything is claimed, so
    // a new folder can never pass for the one it named.
    {
        std::string identity;
        ImportedRecord record;
        const bool readable = Exists(recordPath) && ReadRecord(dir, record);
        const bool current = !blocked && readable && platform::FolderIdentity(claimed, identity) &&
                             record.identity == identity;
        if (!current && readable && !record.installing && !record.reported) {
            MergeInto(total, record.result);
            for (const fs::path& kept : EarlierKeptFolders(dir, {}, record.keep))
                keptFolders.push_back(kept);
            // Unless the report that tells of it was written before the kill.
            std::vector<uint8_t> before;
            std::string ignored;
            ReadFileBytes(dir / kImportReportName, before, ignored, 1 << 20);
            if (std::string(before.begin(), before.end()) != ReportText(total, keptFolders, card)) {
                fresh += record.result.imported;
                toTell = true;
                if (!WriteReport(dir, total, keptFolders, card, unwrittenReport))
                    return false; // told neither on the disk nor to the caller: the record stays
            }
        }
        std::string why;
        if (!current && !RemoveRecord(dir, why)) {
            total.notes.push_back("could not remove " + PathToUtf8Text(recordPath) + " (" + why +
                                  "), the record of an earlier drop; nothing is imported until it is removed");
            WriteReport(dir, total, keptFolders, card, unwrittenReport);
            return fresh > 0;
        }
    }

    // Whatever is in a retired folder was imported before it was retired.
    std::vector<fs::path> stuck;
    for (const fs::path& retired : RetiredFolders(dir)) {
        if (!(retired == done && doneIsLink) && !Remove(retired))
            stuck.push_back(retired);
    }
    auto nameStuck = [&] {
        for (const fs::path& retired : stuck)
            total.notes.push_back("could not remove " + PathToUtf8Text(retired) +
                                  ", which holds a drop that was imported; remove it by hand");
        stuck.clear();
    };

    // Looked at before the leftover below puts back what it could not import:
    // that waits for the next start.
    const bool dropPending = !blocked && IsFolder(drop) && HasFileOrLink(drop);
    // A claimed folder left by an interrupted call holds saves that may not be
    // in the card yet: it goes in first, never unimported into the bin.
    if (!blocked && IsFolder(claimed)) {
        const ClaimOutcome claim = ImportClaimed(dir, claimed, card, total, keptFolders);
        fresh += claim.fresh;
        const bool next = dropPending && !Exists(claimed);
        if (!next)
            nameStuck();
        finish(claim);
        if (!next)
            return fresh > 0;
    }
    if (dropPending && !Exists(claimed)) {
        std::error_code ec;
        fs::rename(drop, claimed, ec);
        if (!ec) {
            nameStuck();
            const ClaimOutcome claim = ImportClaimed(dir, claimed, card, total, keptFolders);
            fresh += claim.fresh;
            finish(claim);
            return fresh > 0;
        }
        total.notes.push_back(ClaimFailure(dir, drop, ec));
    }
    if (toTell || !total.notes.empty())
        WriteReport(dir, total, keptFolders, card, unwrittenReport);
    return fresh > 0;
}

} // namespace HalvaneLauncher
