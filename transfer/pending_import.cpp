#include "transfer/pending_import.h"

#include "platform/file_lock.h"
#include "platform/file_sync.h"
#include "transfer/card_install.h"
#include "transfer/card_search.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/import_result.h"

#include <algorithm>
#include <chrono>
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

ClaimedFiles SortClaimed(const fs::path& claimed)
{
    ClaimedFiles files;
    std::error_code ec;
    for (fs::directory_iterator it(claimed, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code typeError;
        // A link is never a save of the drop: it could name any file of the player's.
        const bool link = platform::IsLinkOrJunction(path);
        if (link)
            files.links.push_back(path);
        const bool regular = !link && fs::is_regular_file(fs::status(path, typeError));
        const std::string ext = regular ? LowercaseExtension(path) : std::string();
        if (ext == ".gci")
            files.gci.push_back(path);
        else if (ext == ".raw" || ext == ".gcp")
            files.images.push_back(path);
        else
            files.others.push_back(path);
    }
    if (ec)
        files.listError = ec.message();
    std::sort(files.images.begin(), files.images.end());
    std::sort(files.links.begin(), files.links.end());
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

// Imports one claimed folder into the card, moves what was not imported to a
// kept folder and retires the rest. True when it held a save file.
bool ImportClaimed(const fs::path& dir, const fs::path& claimed, const fs::path& card, ImportResult& total,
                   std::vector<fs::path>& keptFolders)
{
    ClaimedFiles files = SortClaimed(claimed);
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

    if (!files.gci.empty()) {
        // The folder's own listing decides what it imports; a file leaves the
        // drop only once it is on the card, and every other one is named.
        FolderImportFiles imported;
        imported.forDrop = true;
        MergeInto(total, ImportFromFolder(claimed, card, &imported));
        for (const fs::path& file : files.gci) {
            if (std::find(imported.installed.begin(), imported.installed.end(), file) ==
                imported.installed.end())
                keep.push_back(file);
        }
    }
    const fs::path scratch = dir / "import_scratch";
    for (const fs::path& image : files.images) {
        bool everySave = false;
        const ImportResult r = ImportSaveFile(image, card, scratch, &everySave);
        MergeInto(total, r);
        if (everySave)
            continue;
        keep.push_back(image);
        if (r.notes.empty())
            total.AddNote(
                PathToUtf8Text(image.filename()) +
                " is kept: some of its saves were passed over (only the saves of the current layout, "
                "or else the newest converted one, go on the card)");
    }
    platform::RemoveFolderTree(scratch);

    bool keptAll = true;
    if (!keep.empty()) {
        fs::path kept;
        if (!CreateKeptFolder(dir, kept)) {
            keptAll = false;
        } else {
            size_t moved = 0;
            for (const fs::path& entry : keep) {
                std::error_code ec;
                Rename(g_faults.keep, entry, kept / entry.filename(), ec);
                keptAll = keptAll && !ec;
                moved += ec ? 0 : 1;
            }
            // The report names a kept folder only when it holds what was kept.
            if (moved > 0)
                keptFolders.push_back(kept);
            else
                platform::RemoveFolderTree(kept);
        }
    }
    if (!files.listError.empty()) {
        total.notes.push_back("could not list " + PathToUtf8Text(claimed) + ": " + files.listError +
                              "; it stays for the next start");
        return anySave;
    }
    if (!keptAll) {
        // Retiring now would delete what could not be kept: the folder stays
        // and the next call goes through it again.
        total.notes.push_back("could not keep the files that were not imported; " + PathToUtf8Text(claimed) +
                              " stays for the next start");
        return anySave;
    }

    // Retired under a free name, so a retired drop that could not be removed
    // never keeps this one from retiring (and from being imported again).
    const fs::path retired = FreeRetiredName(dir);
    std::error_code ec;
    if (retired.empty())
        ec = std::make_error_code(std::errc::file_exists);
    else
        Rename(g_faults.retire, claimed, retired, ec);
    if (ec) {
        total.notes.push_back("could not retire " + PathToUtf8Text(claimed) + ": " + ec.message() +
                              "; remove it before the next start");
    } else if (!Remove(retired)) {
        total.notes.push_back("could not remove " + PathToUtf8Text(retired) +
                              ", which holds a drop that was imported; remove it by hand");
    }
    return anySave;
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
