#include "transfer/card_install.h"

#include "platform/file_sync.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/import_save.h"
#include "transfer/path_checks.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <system_error>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

InstallFaults g_faults;

bool Injected(const std::function<bool(const fs::path&)>& hook, const fs::path& path)
{
    return hook && hook(path);
}

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Windows folders ignore letter case: such a name is the same file there.
bool SameNameIgnoringAsciiCase(const fs::path& a, const fs::path& b)
{
    const std::string x = PathToUtf8Text(a.filename());
    const std::string y = PathToUtf8Text(b.filename());
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(),
                                              [](char p, char q) { return AsciiLower(p) == AsciiLower(q); });
}

bool HasGciExtension(const fs::path& path)
{
    std::string ext = PathToUtf8Text(path.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(), AsciiLower);
    return ext == ".gci";
}

// Puts one moved file back under its old name, never over a file now there.
bool MoveBack(const MoveJournal::Entry& entry)
{
    if (Injected(g_faults.moveBack, entry.from))
        return false;
    std::string ignored;
    return platform::MoveFileNoReplace(entry.to, entry.from, ignored) == platform::MoveOutcome::Moved;
}

// Where each file that could not be put back now is, or the usual promise.
std::string RollbackOutcome(const MoveJournal& journal)
{
    if (journal.stranded.empty())
        return " (nothing was replaced)";
    std::string text = " (";
    for (size_t i = 0; i < journal.stranded.size(); ++i) {
        if (i)
            text += "; ";
        text += "could not put back " + PathToUtf8Text(journal.stranded[i].from) + ", it is now at " +
                PathToUtf8Text(journal.stranded[i].to);
    }
    return text + ")";
}

} // namespace

void SetInstallFaultsForTest(InstallFaults faults)
{
    g_faults = std::move(faults);
}

void MoveJournal::UndoAll()
{
    for (size_t i = entries.size(); i-- > 0;) {
        if (!MoveBack(entries[i]))
            stranded.push_back(entries[i]);
    }
}

fs::path StagedPath(const fs::path& path)
{
    fs::path staged = path;
    staged += ".tmp";
    return staged;
}

bool FlushFileToDisk(const fs::path& path)
{
    if (Injected(g_faults.flush, path))
        return false;
    std::string ignored;
    return platform::FlushFileToDisk(path, ignored);
}

bool StageFile(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    const fs::path staged = StagedPath(path);
    // A leftover of an interrupted install goes, and so does a link planted at
    // the name (the link itself): writing through it would put save bytes into
    // a file outside the card. The staged file is then created new.
    if (platform::IsLinkOrJunction(staged) || IsRegularFile(staged))
        platform::RemoveFolderTree(staged);
    std::string ignored;
    if (!platform::WriteNewFile(staged, bytes.data(), bytes.size(), ignored)) {
        error = "cannot write " + PathToUtf8Text(path);
        return false;
    }
    if (!FlushFileToDisk(staged)) {
        std::error_code ec;
        fs::remove(staged, ec);
        error = "cannot flush " + PathToUtf8Text(path) + " to disk";
        return false;
    }
    return true;
}

bool CommitStagedFile(const fs::path& path, std::string& error)
{
    const fs::path staged = StagedPath(path);
    std::string ignored;
    if (Injected(g_faults.commit, path) || !platform::ReplaceFileDurably(staged, path, ignored)) {
        std::error_code ec;
        fs::remove(staged, ec);
        error = "cannot write " + PathToUtf8Text(path);
        return false;
    }
    return true;
}

bool StageAndCommitFile(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    return StageFile(path, bytes, error) && CommitStagedFile(path, error);
}

std::string BackupTimestamp()
{
    char buffer[32] = {};
    const std::time_t now = std::time(nullptr);
    // GUI thread only, so the shared result of localtime is not contended.
    if (const std::tm* local = std::localtime(&now))
        std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", local);
    return buffer;
}

bool MoveAsideToReplaced(const fs::path& file, std::string& error, MoveJournal* journal)
{
    fs::path source = file;
    while (source.has_parent_path() && source.filename().empty())
        source = source.parent_path();
    const fs::path replaced = source.parent_path() / kReplacedFolderName;
    std::error_code ec;
    fs::create_directories(replaced, ec);

    const std::string what = "cannot move " + PathToUtf8Text(file) + " aside: ";
    const std::string base = PathToUtf8Text(source.stem()) + "-" + BackupTimestamp();
    constexpr int kMaxCounter = 100000;
    for (int n = 0; n <= kMaxCounter; ++n) {
        const fs::path candidate =
            replaced / Utf8TextToPath(n == 0 ? base + ".gci" : base + "-" + std::to_string(n) + ".gci");
        std::error_code statusError;
        const fs::file_status st = fs::status(candidate, statusError);
        if (fs::exists(st))
            continue;
        // An unclear status is no licence to overwrite: the move itself refuses
        // an existing name, and then the next counter is tried.
        if (Injected(g_faults.moveAside, source)) {
            error = what + "injected failure";
            return false;
        }
        std::string message;
        switch (platform::MoveFileNoReplace(source, candidate, message)) {
        case platform::MoveOutcome::Moved:
            if (journal)
                journal->entries.push_back({source, candidate});
            return true;
        case platform::MoveOutcome::TargetExists:
            continue;
        case platform::MoveOutcome::Failed:
            error = what + message;
            return false;
        }
    }
    error = what + "no free name in " + PathToUtf8Text(replaced);
    return false;
}

void RollBackInstall(const fs::path& target, MoveJournal& journal, size_t start)
{
    std::error_code ec;
    fs::remove(StagedPath(target), ec);
    for (size_t i = journal.entries.size(); i-- > start;) {
        if (!MoveBack(journal.entries[i]))
            journal.stranded.push_back(journal.entries[i]);
    }
    journal.entries.resize(std::min(start, journal.entries.size()));
}

bool InstallGciIntoFolder(const fs::path& folder, const std::vector<uint8_t>& image, std::string& error,
                          MoveJournal& journal, fs::path* written)
{
    GciInfo info;
    if (!ParseGciHeader(image.data(), image.size(), info, error))
        return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::error_code statusError;
    if (!fs::is_directory(fs::status(folder, statusError))) {
        error = "no folder at " + PathToUtf8Text(folder);
        return false;
    }
    const fs::path target = folder / Utf8TextToPath(GciFileName(info));
    if (!StageFile(target, image, error))
        return false;
    const size_t start = journal.entries.size();

    std::vector<fs::path> listed;
    {
        std::error_code listError;
        fs::directory_iterator it(folder, listError);
        for (; !listError && it != fs::directory_iterator(); it.increment(listError)) {
            std::error_code typeError;
            if (fs::is_regular_file(fs::status(it->path(), typeError)) && HasGciExtension(it->path()))
                listed.push_back(it->path());
        }
        if (listError) {
            error = "cannot list " + PathToUtf8Text(folder) + ": " + listError.message();
            RollBackInstall(target, journal, start);
            return false;
        }
    }
    for (const fs::path& file : listed) {
        GciInfo other;
        const bool sameName = SameNameIgnoringAsciiCase(file, target);
        const bool sameSave = !sameName && ReadGciInfoFromFile(file, other) &&
                              other.gameCode == info.gameCode && other.maker == info.maker &&
                              other.fileName == info.fileName;
        if (!sameName && !sameSave)
            continue;
        if (!MoveAsideToReplaced(file, error, &journal)) {
            RollBackInstall(target, journal, start);
            return false;
        }
    }
    if (!CommitStagedFile(target, error)) {
        RollBackInstall(target, journal, start);
        return false;
    }
    if (written)
        *written = target;
    return true;
}

void InstallGciList(ImportResult& result, const fs::path& cardFolder,
                    std::vector<std::vector<uint8_t>> images, const std::string& gameId)
{
    if (images.empty())
        return;
    if (gameId.size() == 4) {
        for (auto& image : images) {
            if (image.size() >= kGciHeaderSize)
                std::copy(gameId.begin(), gameId.end(), image.begin());
        }
    }
    MoveJournal journal;
    for (const fs::path& existing : ListGciOfGame(cardFolder, gameId)) {
        std::string error;
        if (!MoveAsideToReplaced(existing, error, &journal)) {
            journal.UndoAll();
            if (!journal.stranded.empty())
                error += RollbackOutcome(journal);
            result.AddNote(std::move(error));
            return;
        }
    }

    std::vector<fs::path> written;
    // Journal entries that moved a file this call wrote itself: on failure that
    // file is dropped, not put back.
    std::vector<bool> ownMove(journal.entries.size(), false);
    for (auto& image : images) {
        std::string error;
        fs::path path;
        const size_t before = journal.entries.size();
        if (!InstallGciIntoFolder(cardFolder, image, error, journal, &path)) {
            std::error_code ec;
            for (const fs::path& file : written)
                fs::remove(file, ec);
            for (size_t i = journal.entries.size(); i-- > 0;) {
                if (ownMove[i])
                    fs::remove(journal.entries[i].to, ec);
                else if (!MoveBack(journal.entries[i]))
                    journal.stranded.push_back(journal.entries[i]);
            }
            result.AddNote(error + RollbackOutcome(journal));
            return;
        }
        for (size_t i = before; i < journal.entries.size(); ++i)
            ownMove.push_back(std::find(written.begin(), written.end(), journal.entries[i].from) !=
                              written.end());
        written.push_back(path);
    }
    result.imported += int32_t(written.size());
    result.replaced += int32_t(journal.entries.size());
}

ImportResult ImportSaveFile(const fs::path& file, const fs::path& cardFolder, const fs::path& scratchFolder)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFileBytes(file, bytes, error)) {
        ImportResult result;
        result.AddNote(std::move(error));
        return result;
    }
    return ImportSaveBytes(bytes, PathToUtf8Text(file.filename()), cardFolder, scratchFolder);
}

ImportResult ImportFromFolder(const fs::path& oldFolder, const fs::path& cardFolder)
{
    ImportResult result = ImportGciFiles(oldFolder, FindGciInFolder(oldFolder), cardFolder, GameId());
    for (const fs::path& link : GciLinksInFolder(oldFolder))
        result.AddNote(PathToUtf8Text(link) + " is a link; links are not followed");
    return result;
}

ImportResult ImportGciFiles(const fs::path& oldFolder, const std::vector<fs::path>& paths,
                            const fs::path& cardFolder, const std::string& gameId)
{
    ImportResult result;
    if (paths.empty()) {
        result.AddNote("no Metroid Prime save in " + PathToUtf8Text(oldFolder));
        return result;
    }
    // Each file is read only when its size still fits what one card holds, so
    // a folder of oversized files can neither fill the memory nor the card.
    std::vector<std::vector<uint8_t>> images;
    uint64_t budget = kMaxFolderImportBytes;
    bool full = false;
    for (const fs::path& path : paths) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(path, ec);
        full = full || (!ec && size > budget);
        std::vector<uint8_t> bytes;
        std::string error;
        if (!full && !ReadFileBytes(path, bytes, error)) {
            result.AddNote(std::move(error));
            return result;
        }
        // The file may have grown since its size was asked.
        full = full || bytes.size() > budget;
        if (full) {
            result.AddNote(PathToUtf8Text(path) +
                           " was not imported: the saves before it fill a whole memory card");
            continue;
        }
        budget -= bytes.size();
        images.push_back(std::move(bytes));
    }
    fs::path named = oldFolder;
    while (named.has_parent_path() && named.filename().empty())
        named = named.parent_path();
    InstallSaves(result, cardFolder, PathToUtf8Text(named.filename()), std::move(images), gameId);
    return result;
}

} // namespace HalvaneLauncher
