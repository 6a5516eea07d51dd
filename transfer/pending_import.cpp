#include "transfer/pending_import.h"

#include "platform/file_sync.h"
#include "transfer/card_install.h"
#include "transfer/card_search.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/import_result.h"

#include <algorithm>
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
    std::string listError;        // the listing stopped early: retiring would drop unlisted files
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

// Imports one claimed folder into the card, moves what was not imported to a
// kept folder and retires the rest. True when it held a save file.
bool ImportClaimed(const fs::path& dir, const fs::path& claimed, const fs::path& done, const fs::path& card,
                   ImportResult& total, std::vector<fs::path>& keptFolders)
{
    ClaimedFiles files = SortClaimed(claimed);
    const bool anySave = !files.gci.empty() || !files.images.empty();
    std::vector<fs::path> keep = std::move(files.others);
    for (const fs::path& link : files.links)
        total.AddNote(PathToUtf8Text(link.filename()) + " is a link; links are not followed");

    if (!files.gci.empty()) {
        // The folder's own listing decides what it imports; only a clean
        // import of the whole listing lets its files go. Its links were
        // named above, so they are not named again.
        const std::vector<fs::path> listed = FindGciInFolder(claimed);
        const ImportResult r = ImportGciFiles(claimed, listed, card, GameId());
        MergeInto(total, r);
        const bool clean = r.imported > 0 && r.notes.empty();
        for (const fs::path& file : files.gci) {
            if (!clean || std::find(listed.begin(), listed.end(), file) == listed.end())
                keep.push_back(file);
        }
    }
    const fs::path scratch = dir / "import_scratch";
    for (const fs::path& image : files.images) {
        const ImportResult r = ImportSaveFile(image, card, scratch);
        MergeInto(total, r);
        if (r.imported == 0 || !r.notes.empty())
            keep.push_back(image);
    }
    platform::RemoveFolderTree(scratch);

    bool keptAll = true;
    if (!keep.empty()) {
        fs::path kept;
        if (!CreateKeptFolder(dir, kept)) {
            keptAll = false;
        } else {
            keptFolders.push_back(kept);
            for (const fs::path& entry : keep) {
                std::error_code ec;
                Rename(g_faults.keep, entry, kept / entry.filename(), ec);
                keptAll = keptAll && !ec;
            }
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

    std::error_code ec;
    Rename(g_faults.retire, claimed, done, ec);
    if (ec) {
        total.notes.push_back("could not retire " + PathToUtf8Text(claimed) + ": " + ec.message() +
                              "; remove it before the next start");
    } else {
        platform::RemoveFolderTree(done);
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
    const fs::path claimed = dir / "pending_import.claimed";
    const fs::path done = dir / "pending_import.done";

    // The module's folders count only as real folders. A link at one of their
    // names leads to the player's other files: it is left alone, and with a
    // link at the claimed or done name no drop could be claimed or retired.
    ImportResult total;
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
    const bool blocked = claimedIsLink || doneIsLink;

    // Whatever is in a done folder was imported before it was retired.
    if (!doneIsLink)
        platform::RemoveFolderTree(done);

    std::vector<fs::path> keptFolders;
    bool imported = false;
    bool processed = false;
    // A claimed folder left by an interrupted call holds saves that may not be
    // in the card yet: it goes in first, never unimported into the bin.
    if (!blocked && IsFolder(claimed)) {
        imported = ImportClaimed(dir, claimed, done, card, total, keptFolders) || imported;
        processed = true;
    }
    if (!blocked && IsFolder(drop) && HasFileOrLink(drop) && !Exists(claimed)) {
        std::error_code ec;
        fs::rename(drop, claimed, ec);
        if (!ec) {
            imported = ImportClaimed(dir, claimed, done, card, total, keptFolders) || imported;
            processed = true;
        }
    }
    if ((processed && (imported || !keptFolders.empty())) || !total.notes.empty())
        WriteReport(dir, total, keptFolders, card);
    return imported;
}

} // namespace HalvaneLauncher
