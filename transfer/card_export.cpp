#include "transfer/card_export.h"

#include "card/raw_card_export.h"
#include "card/raw_card_import.h"
#include "platform/file_probe.h"
#include "platform/file_sync.h"
#include "transfer/card_install.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/import_save.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

bool IsBetter(const ConvertedSave& candidate, const ConvertedSave& best)
{
    return candidate.sourceStamp > best.sourceStamp ||
           (candidate.sourceStamp == best.sourceStamp && candidate.slotStamp > best.slotStamp);
}

fs::path WithSuffix(const fs::path& file, const char* suffix)
{
    fs::path out = file;
    out += suffix;
    return out;
}

// "<time>" or "<time>-<n>" of a dated backup name, as a sortable key.
bool DatedBackupKey(const std::string& name, const std::string& prefix, std::pair<std::string, long>& key)
{
    const std::string suffix = ".bak";
    if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    constexpr size_t kTimeLength = 15; // YYYYMMDD-HHMMSS
    if (middle.size() < kTimeLength || middle[8] != '-')
        return false;
    for (size_t i = 0; i < kTimeLength; ++i) {
        if (i != 8 && (middle[i] < '0' || middle[i] > '9'))
            return false;
    }
    long counter = 0;
    if (middle.size() > kTimeLength) {
        if (middle[kTimeLength] != '-' || middle.size() == kTimeLength + 1 || middle.size() > kTimeLength + 7)
            return false;
        for (size_t i = kTimeLength + 1; i < middle.size(); ++i) {
            if (middle[i] < '0' || middle[i] > '9')
                return false;
            counter = counter * 10 + (middle[i] - '0');
        }
    }
    key = {middle.substr(0, kTimeLength), counter};
    return true;
}

void PruneDatedBackups(const fs::path& file)
{
    const std::string prefix = PathToUtf8Text(file.filename()) + "-";
    std::vector<std::pair<std::pair<std::string, long>, fs::path>> dated;
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::pair<std::string, long> key;
        if (DatedBackupKey(PathToUtf8Text(it->path().filename()), prefix, key))
            dated.emplace_back(key, it->path());
    }
    if (dated.size() <= kKeptDatedBackups)
        return;
    std::sort(dated.begin(), dated.end());
    for (size_t i = 0; i + kKeptDatedBackups < dated.size(); ++i) {
        std::error_code removeError;
        fs::remove(dated[i].second, removeError);
    }
}

// Moves "<file>.bak" to a dated name beside it, never over another file.
bool RetireBackup(const fs::path& file, const fs::path& backup, std::string& message)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(backup, ec)))
        return true;
    const std::string stamp = BackupTimestamp();
    const std::string base = PathToUtf8Text(file.filename()) + "-" + stamp;
    // Counters only grow within one second: a lower name freed by pruning would
    // sort the newest backup as the oldest, and the next prune would remove it.
    long first = 0;
    const std::string prefix = PathToUtf8Text(file.filename()) + "-";
    std::error_code listError;
    for (fs::directory_iterator it(file.parent_path(), listError), end; !listError && it != end;
         it.increment(listError)) {
        std::pair<std::string, long> key;
        if (DatedBackupKey(PathToUtf8Text(it->path().filename()), prefix, key) && key.first == stamp)
            first = std::max(first, key.second + 1);
    }
    for (long n = first; n < first + 1000; ++n) {
        const fs::path dated =
            file.parent_path() /
            Utf8TextToPath(n == 0 ? base + ".bak" : base + "-" + std::to_string(n) + ".bak");
        switch (platform::MoveFileNoReplace(backup, dated, message)) {
        case platform::MoveOutcome::Moved:
            return true;
        case platform::MoveOutcome::TargetExists:
            continue;
        case platform::MoveOutcome::Failed:
            return false;
        }
    }
    message = "no free name for the earlier backup";
    return false;
}

// Copies `from` over `to` through "<to>.tmp", so `to` is whole at every moment.
bool CopyDurably(const fs::path& from, const fs::path& to, std::string& message)
{
    const fs::path staged = StagedPath(to);
    std::error_code ec;
    fs::remove(staged, ec);
    if (!fs::copy_file(from, staged, fs::copy_options::overwrite_existing, ec)) {
        message = ec ? ec.message() : "copy failed";
        fs::remove(staged, ec);
        return false;
    }
    if (!platform::FlushFileToDisk(staged, message) || !platform::ReplaceFileDurably(staged, to, message)) {
        fs::remove(staged, ec);
        return false;
    }
    return true;
}

struct NewCardFile
{
    std::string name;
    std::vector<uint8_t> bytes;
};

enum class ImageBefore { Present, Absent, Unknown };

// Puts the image back as the backup holds it, or removes an image the export
// created; says how it went. An image whose status could not be read before is
// left alone: it may be the player's own.
std::string RestoreImage(const fs::path& image, const fs::path& backup, ImageBefore before)
{
    const std::string path = PathToUtf8Text(image);
    std::string message;
    if (before == ImageBefore::Unknown)
        return {};
    if (before == ImageBefore::Present) {
        if (CopyDurably(backup, image, message))
            return "; " + path + " was put back as it was";
        return "; " + path + " could not be put back (" + message + "), its earlier state is in " +
               PathToUtf8Text(backup);
    }
    std::error_code ec;
    fs::remove(image, ec);
    return ec ? "; the new " + path + " could not be removed" : "; " + path + " was removed again";
}

} // namespace

bool BackUpFile(const fs::path& file, fs::path& backup, std::string& error)
{
    backup = WithSuffix(file, ".bak");
    std::string message;
    if (!RetireBackup(file, backup, message) || !CopyDurably(file, backup, message)) {
        error = "cannot back up " + PathToUtf8Text(file) + ": " + message;
        return false;
    }
    PruneDatedBackups(file);
    return true;
}

bool ConvertCardSaves(const fs::path& cardFolder, SaveKind targetKind, std::vector<uint8_t>& bytes,
                      std::string& description, std::string& error,
                      const std::vector<uint8_t>* trilogyTemplate)
{
    error.clear();
    const std::vector<uint8_t> banner = CardBannerIcon(cardFolder);
    bool haveBest = false;
    ConvertedSave best;
    for (const fs::path& path : ListOwnGameGci(cardFolder)) {
        std::vector<uint8_t> source;
        std::string failure;
        ConvertedSave candidate;
        if (!ReadFileBytes(path, source, failure) ||
            !ConvertSaveForCard(source, banner, candidate, failure, targetKind, trilogyTemplate)) {
            if (error.empty())
                error = PathToUtf8Text(path.filename()) + ": " + failure;
            continue;
        }
        if (!haveBest || IsBetter(candidate, best)) {
            best = std::move(candidate);
            haveBest = true;
        }
    }
    if (!haveBest) {
        if (error.empty())
            error = "the game's card holds no save";
        return false;
    }
    bytes = std::move(best.bytes);
    description = targetKind == SaveKind::TrilogySaveBin
                      ? "written into the Trilogy save as its Metroid Prime files"
                      : std::string("converted to ") + SaveKindName(targetKind);
    const size_t open = best.description.find(" (");
    if (best.description.size() > 1 && open != std::string::npos)
        description += best.description.substr(open);
    error.clear();
    return true;
}

ImportResult ExportToGciFolder(const fs::path& cardFolder, const fs::path& otherFolder, SaveKind targetKind)
{
    ImportResult result;
    if (platform::IsSameFile(cardFolder, otherFolder)) {
        result.AddNote("that is the game's own card folder");
        return result;
    }
    const std::string gameId = GameIdForKind(targetKind);
    if (targetKind == CurrentSaveKind())
        return ImportGciFiles(cardFolder, ListOwnGameGci(cardFolder), otherFolder, gameId);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ConvertCardSaves(cardFolder, targetKind, bytes, result.detail, error, nullptr)) {
        result.AddNote(std::move(error));
        return result;
    }
    std::vector<std::vector<uint8_t>> images;
    images.push_back(std::move(bytes));
    InstallGciList(result, otherFolder, std::move(images), gameId);
    return result;
}

ImportResult ExportToRawCardImage(const fs::path& cardFolder, const fs::path& imagePath, SaveKind targetKind)
{
    ImportResult result;
    const std::vector<fs::path> saves = ListOwnGameGci(cardFolder);
    if (saves.empty()) {
        result.AddNote("the game's card holds no save");
        return result;
    }
    const std::string gameId = GameIdForKind(targetKind);
    const std::string image = PathToUtf8Text(imagePath);
    std::vector<NewCardFile> files;
    std::string description;
    if (targetKind == CurrentSaveKind()) {
        for (const fs::path& path : saves) {
            NewCardFile file;
            std::string error;
            GciInfo info;
            if (!ReadFileBytes(path, file.bytes, error) ||
                !ParseGciHeader(file.bytes.data(), file.bytes.size(), info, error)) {
                result.AddNote(std::move(error));
                return result;
            }
            file.name = info.fileName;
            std::memcpy(file.bytes.data(), gameId.data(), 4);
            files.push_back(std::move(file));
        }
    } else {
        NewCardFile file;
        std::string error;
        GciInfo info;
        if (!ConvertCardSaves(cardFolder, targetKind, file.bytes, description, error, nullptr) ||
            !ParseGciHeader(file.bytes.data(), file.bytes.size(), info, error)) {
            result.AddNote(std::move(error));
            return result;
        }
        file.name = info.fileName;
        files.push_back(std::move(file));
    }

    std::error_code statusError;
    const fs::file_status status = fs::status(imagePath, statusError);
    const bool hadImage = !statusError && fs::exists(status);
    const ImageBefore before = hadImage                                    ? ImageBefore::Present
                               : status.type() == fs::file_type::not_found ? ImageBefore::Absent
                                                                           : ImageBefore::Unknown;
    fs::path backup;
    std::string backupText;
    if (hadImage) {
        std::string error;
        if (!BackUpFile(imagePath, backup, error)) {
            result.AddNote(std::move(error));
            return result;
        }
        backupText = "the previous card image is kept as " + PathToUtf8Text(backup.filename());
        result.detail = backupText;
    }
    if (!description.empty())
        result.detail = backupText.empty() ? description : description + "; " + backupText;

    // From here on a failure puts the image back: an export is whole or none.
    auto fail = [&](const std::string& note) {
        result.imported = 0;
        result.AddNote(note + RestoreImage(imagePath, backup, before));
        return result;
    };
    if (hadImage) {
        std::vector<std::string> existing;
        virezu::card::ListRawCardFiles(image.c_str(), gameId.c_str(), kGameMakerCode, CollectCardFileName,
                                       &existing);
        for (const std::string& name : existing) {
            const bool kept = std::any_of(files.begin(), files.end(),
                                          [&](const NewCardFile& file) { return file.name == name; });
            if (!kept &&
                !virezu::card::DeleteRawCardFile(image.c_str(), gameId.c_str(), kGameMakerCode, name.c_str()))
                return fail("cannot remove the old " + name + " from " + image);
        }
    }
    for (const NewCardFile& file : files) {
        if (!virezu::card::ImportGciIntoRawCard(image.c_str(), file.bytes.data(), file.bytes.size(), true))
            return fail("cannot write " + file.name + " into " + image +
                        " (card full, or not a card image?)");
        ++result.imported;
    }
    return result;
}

bool InstallOneGci(const fs::path& folder, const std::vector<uint8_t>& image, std::string& error,
                   bool* replacedAny)
{
    MoveJournal journal;
    if (!InstallGciIntoFolder(folder, image, error, journal, nullptr))
        return false;
    if (replacedAny)
        *replacedAny = !journal.entries.empty();
    return true;
}

ImportResult RepairPalCardFiles(const fs::path& cardFolder)
{
    ImportResult result;
    if (GameId()[3] != 'P')
        return result;
    struct Candidate
    {
        fs::path path;
        std::vector<uint8_t> bytes;
    };
    std::vector<Candidate> candidates;
    for (const fs::path& path : ListOwnGameGci(cardFolder)) {
        GciInfo info;
        if (!ReadGciInfoFromFile(path, info))
            continue;
        // A save of the current PAL layout is there already: nothing to repair.
        if (info.fileName == "MetroidPrime")
            return result;
        Candidate candidate{path, {}};
        std::string error;
        if (ReadFileBytes(path, candidate.bytes, error) &&
            DetectSaveKind(candidate.bytes.data(), candidate.bytes.size()) == SaveKind::PalEarlierPort)
            candidates.push_back(std::move(candidate));
    }
    if (candidates.empty())
        return result;
    bool haveBest = false;
    ConvertedSave best;
    for (const Candidate& candidate : candidates) {
        ConvertedSave converted;
        std::string error;
        if (!ConvertSaveForCard(candidate.bytes, {}, converted, error, CurrentSaveKind(), nullptr)) {
            result.AddNote(PathToUtf8Text(candidate.path.filename()) + ": " + error);
            continue;
        }
        if (!haveBest || IsBetter(converted, best)) {
            best = std::move(converted);
            haveBest = true;
        }
    }
    if (!haveBest)
        return result;
    std::string error;
    if (!InstallOneGci(cardFolder, best.bytes, error, nullptr)) {
        result.AddNote(std::move(error));
        return result;
    }
    ++result.imported;
    for (const Candidate& candidate : candidates) {
        std::string moveError;
        if (MoveAsideToReplaced(candidate.path, moveError, nullptr))
            ++result.replaced;
        else
            result.AddNote(std::move(moveError));
    }
    result.detail = best.description;
    return result;
}

} // namespace HalvaneLauncher
