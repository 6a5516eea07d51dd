#include "transfer/card_export.h"

#include "card/raw_card_export.h"
#include "card/raw_card_import.h"
#include "card/card_file.h"
#include "card/card_raw_file.h"
#include "platform/file_probe.h"
#include "platform/file_sync.h"
#include "platform/file_target.h"
#include "platform/regular_file.h"
#include "platform/removable_folder.h"
#include "transfer/card_install.h"
#include "transfer/card_lock.h"
#include "transfer/card_state.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/import_save.h"
#include "transfer/path_checks.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <tuple>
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

// Where a dated backup stands among the others: names of the old form
// "<time>" or "<time>-<n>" (local time) come first in their own order, then
// the numbered ones "<seq>" in the order they were made. The numbers only
// grow, so a clock that ran ahead or a daylight-saving change cannot make the
// newest backup look like the oldest.
struct DatedKey
{
    int form = 0; // 0: the old local-time form, 1: numbered
    std::string time;
    long long number = 0;

    bool operator<(const DatedKey& other) const
    {
        return std::tie(form, time, number) < std::tie(other.form, other.time, other.number);
    }
};

constexpr size_t kSequenceDigits = 6;
// Numbers grow past six digits; a name with more digits than a number can
// hold, or one at the very last number (no next after it), is no backup of
// ours: counted as one, it would leave no name for the next backup.
constexpr size_t kMaxSequenceDigits = 18;
constexpr long long kLastSequence = 999999999999999999ll;

bool AllDigits(const std::string& text, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return from < to;
}

bool DatedBackupKey(const std::string& name, const std::string& prefix, DatedKey& key)
{
    const std::string suffix = ".bak";
    if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (middle.size() >= kSequenceDigits && AllDigits(middle, 0, middle.size())) {
        if (middle.size() > kMaxSequenceDigits || std::stoll(middle) >= kLastSequence)
            return false;
        key = {1, {}, std::stoll(middle)};
        return true;
    }
    constexpr size_t kTimeLength = 15; // YYYYMMDD-HHMMSS
    if (middle.size() < kTimeLength || middle[8] != '-' || !AllDigits(middle, 0, 8) ||
        !AllDigits(middle, 9, kTimeLength))
        return false;
    long long counter = 0;
    if (middle.size() > kTimeLength) {
        if (middle[kTimeLength] != '-' || middle.size() > kTimeLength + 7 ||
            !AllDigits(middle, kTimeLength + 1, middle.size()))
            return false;
        counter = std::stoll(middle.substr(kTimeLength + 1));
    }
    key = {0, middle.substr(0, kTimeLength), counter};
    return true;
}

struct DatedBackup
{
    DatedKey key;
    fs::path path;
    bool regular = false;
};

// The folder a file is in; "." for a bare name ("f", as a host in that folder gives it).
fs::path FolderOf(const fs::path& file)
{
    const fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::vector<DatedBackup> ListDatedBackups(const fs::path& file)
{
    const std::string prefix = PathToUtf8Text(file.filename()) + "-";
    std::vector<DatedBackup> dated;
    std::error_code ec;
    for (fs::directory_iterator it(FolderOf(file), ec), end; !ec && it != end; it.increment(ec)) {
        DatedBackup backup;
        if (!DatedBackupKey(PathToUtf8Text(it->path().filename()), prefix, backup.key))
            continue;
        std::error_code typeError;
        // A folder or a link that happens to carry such a name is no backup:
        // it is neither counted nor removed.
        backup.regular = it->symlink_status(typeError).type() == fs::file_type::regular;
        backup.path = it->path();
        dated.push_back(std::move(backup));
    }
    return dated;
}

void PruneDatedBackups(const fs::path& file)
{
    std::vector<DatedBackup> dated = ListDatedBackups(file);
    dated.erase(std::remove_if(dated.begin(), dated.end(), [](const DatedBackup& b) { return !b.regular; }),
                dated.end());
    if (dated.size() <= kKeptDatedBackups)
        return;
    std::sort(dated.begin(), dated.end(),
              [](const DatedBackup& a, const DatedBackup& b) { return a.key < b.key; });
    for (size_t i = 0; i + kKeptDatedBackups < dated.size(); ++i) {
        std::error_code removeError;
        fs::remove(dated[i].path, removeError);
    }
}

std::string SequenceText(long long n)
{
    std::string text = std::to_string(n);
    if (text.size() < kSequenceDigits)
        text.insert(0, kSequenceDigits - text.size(), '0');
    return text;
}

fs::path NumberedBackup(const fs::path& file, long long n)
{
    return FolderOf(file) / Utf8TextToPath(PathToUtf8Text(file.filename()) + "-" + SequenceText(n) + ".bak");
}

// The next number after the numbered backups there are. A folder or a link
// with such a name is no backup: its number is passed over when met, never
// counted, or one near the end of the range would leave no number at all.
long long NextSequence(const fs::path& file)
{
    long long next = 1;
    for (const DatedBackup& b : ListDatedBackups(file)) {
        if (b.regular && b.key.form == 1)
            next = std::max(next, b.key.number + 1);
    }
    return next;
}

// Gives the numbered backups the lowest numbers, in their order, so that
// numbers near the end of their range (a stray name, another tool's) never
// leave the next backup without one. Folders and links with such names stay
// as they are; a number they hold is passed over.
void RenumberBackups(const fs::path& file)
{
    std::vector<DatedBackup> numbered = ListDatedBackups(file);
    numbered.erase(std::remove_if(numbered.begin(), numbered.end(),
                                  [](const DatedBackup& b) { return !b.regular || b.key.form != 1; }),
                   numbered.end());
    std::sort(numbered.begin(), numbered.end(),
              [](const DatedBackup& a, const DatedBackup& b) { return a.key < b.key; });
    long long n = 1;
    for (const DatedBackup& backup : numbered) {
        for (; n < backup.key.number; ++n) {
            std::string ignored;
            const platform::MoveOutcome moved = platform::MoveFileNoReplace(backup.path, NumberedBackup(file, n), ignored);
            if (moved == platform::MoveOutcome::Moved)
                break;
            if (moved == platform::MoveOutcome::Failed)
                return; // the order stays whole: later ones keep their numbers
        }
        ++n;
    }
}

// Moves "<file>.bak" to the next numbered name beside it, never over another file.
bool RetireBackup(const fs::path& file, const fs::path& backup, std::string& message)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(backup, ec)))
        return true;
    constexpr long long kTries = 1000;
    long long next = NextSequence(file);
    if (next > kLastSequence - kTries) {
        RenumberBackups(file);
        next = NextSequence(file);
    }
    for (long long n = next; n < next + kTries && n < kLastSequence; ++n) {
        const fs::path dated = NumberedBackup(file, n);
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

constexpr uint64_t kMaxBackupBytes = uint64_t(64) << 20;

// Copies `from` over `to` through "<to>.tmp", so `to` is whole at every
// moment. Written by hand rather than by the library's copy, whose error on a
// full disk is a bare "Input/output error".
bool CopyDurably(const fs::path& from, const fs::path& to, std::string& message)
{
    // A backup of a link holds what the link names.
    fs::path source;
    if (!platform::ResolveLinkTarget(from, source, message))
        return false;
    std::vector<uint8_t> bytes;
    platform::RegularFileFailure failure;
    if (!platform::ReadRegularFile(source, kMaxBackupBytes, bytes, failure)) {
        message = failure.reason;
        return false;
    }
    const fs::path staged = StagedPath(to);
    std::error_code ec;
    if (platform::IsLinkOrJunction(staged) || IsRegularFile(staged)) {
        // Only a file or a link: a folder that took the name since the look stays whole.
        std::string unremoved;
        platform::RemoveFileOnly(staged, unremoved);
    }
    std::string error;
    if (!platform::WriteNewFile(staged, bytes.data(), bytes.size(), error) ||
        !platform::ReplaceFileDurably(staged, to, error)) {
        fs::remove(staged, ec);
        // The system's reason, without the path the caller names already.
        const size_t colon = error.rfind(": ");
        message = colon == std::string::npos ? error : error.substr(colon + 2);
        return false;
    }
    return true;
}

struct NewCardFile
{
    std::string name;
    std::vector<uint8_t> bytes;
};

std::function<void(const fs::path&)> g_beforeReplace;

// What an image held when it was backed up: its content and its identity on
// the disk. A file that still matches was not written since.
struct ImageState
{
    uint64_t size = 0;
    int64_t time = 0;
    platform::FileId id;
    std::string digest;

    bool operator==(const ImageState&) const = default;
};

constexpr uint64_t kMaxImageBytes = uint64_t(64) << 20;

bool ReadImageState(const fs::path& file, ImageState& state, std::vector<uint8_t>* bytes, std::string& error)
{
    std::vector<uint8_t> content;
    platform::RegularFileFailure failure;
    if (!platform::ReadRegularFile(file, kMaxImageBytes, content, failure)) {
        error = failure.reason;
        return false;
    }
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(file, ec);
    if (ec || !platform::GetFileId(file, state.id)) {
        error = ec ? ec.message() : "cannot tell the file's identity";
        return false;
    }
    state.size = content.size();
    state.time = time.time_since_epoch().count();
    state.digest = ContentDigest(content);
    if (bytes)
        *bytes = std::move(content);
    return true;
}

// The card store's last reason, when it left one.
std::string CardStoreReason()
{
    const char* text = SDL_GetError();
    return text && *text ? std::string(": ") + text : std::string();
}

// Why a new file could not go onto the image: the card store's answer, and the
// state of the image it left.
std::string WriteFailureReason(const std::string& image)
{
    const std::string sdl = CardStoreReason();
    virezu::card::CardRawFile card;
    if (!card.OpenCard(virezu::card::FileUtf8ToPath(image)) || card.GetResult() != virezu::card::Ready)
        return sdl.empty() ? " (not a card image)" : sdl;
    if (card.HasFilesSharingBlocks())
        return " (the card is damaged: two of its files share a block)";
    if (!sdl.empty())
        return sdl;
    return " (card full, or not a card image?)";
}

// The game's card is read with no writer of it in between (an install half
// done would give a card without some of its saves). A card whose lock file
// cannot be used (read-only media) is only read, so it is read all the same.
bool LockForReading(CardLock& lock, const fs::path& cardFolder, ImportResult& result)
{
    std::string error;
    if (lock.Acquire(cardFolder, error) || !lock.WasBusy())
        return true;
    result.AddNote(CardLockNote(cardFolder, error));
    return false;
}

} // namespace

void SetBeforeReplaceHookForTest(std::function<void(const fs::path&)> hook)
{
    g_beforeReplace = std::move(hook);
}

void BeforeExportReplace(const fs::path& file)
{
    if (g_beforeReplace)
        g_beforeReplace(file);
}

namespace {

enum class Attempt { Done, Failed, Changed };

// One try of an image export: the saves go into a copy of what was backed
// up, which replaces the image only while the image still matches it.
Attempt ExportOnce(ImportResult& result, const fs::path& imagePath, const fs::path& target,
                   const std::vector<NewCardFile>& files, const std::string& gameId,
                   const std::string& description)
{
    const std::string image = PathToUtf8Text(imagePath);
    std::error_code statusError;
    const fs::file_status status = fs::status(target, statusError);
    const bool hadImage = !statusError && fs::exists(status);
    if (!hadImage && status.type() != fs::file_type::not_found) {
        result.AddNote("cannot read " + image + ": " + statusError.message());
        return Attempt::Failed;
    }
    const fs::path staged = StagedPath(target);
    std::error_code ec;
    if (platform::IsLinkOrJunction(staged) || IsRegularFile(staged)) {
        // Only a file or a link: a folder that took the name since the look stays whole.
        std::string unremoved;
        platform::RemoveFileOnly(staged, unremoved);
    }
    auto fail = [&](const std::string& note) {
        fs::remove(staged, ec);
        result.imported = 0;
        result.AddNote(note + "; " + image + (hadImage ? " was left as it was" : " was not created"));
        return Attempt::Failed;
    };

    ImageState backedUp;
    fs::path backup;
    std::string backupText;
    if (hadImage) {
        std::string error;
        if (!BackUpFile(imagePath, backup, error)) {
            result.AddNote(std::move(error));
            return Attempt::Failed;
        }
        // The copy to change is the backup's own content: what is checked at
        // the end is then exactly what the backup holds.
        std::vector<uint8_t> bytes;
        if (!ReadImageState(backup, backedUp, &bytes, error))
            return fail("cannot read the backup " + PathToUtf8Text(backup) + ": " + error);
        std::string message;
        if (!platform::WriteNewFile(staged, bytes.data(), bytes.size(), message))
            return fail(message);
        ImageState now;
        if (!ReadImageState(target, now, nullptr, error) || now.digest != backedUp.digest) {
            fs::remove(staged, ec); // written while it was backed up
            return Attempt::Changed;
        }
        backedUp.size = now.size;
        backedUp.time = now.time;
        backedUp.id = now.id;
        backupText = "the previous card image is kept as " + PathToUtf8Text(backup.filename());
    }
    result.detail = description.empty()   ? backupText
                    : backupText.empty() ? description
                                         : description + "; " + backupText;

    const std::string stagedText = PathToUtf8Text(staged);
    if (hadImage) {
        std::vector<std::string> existing;
        virezu::card::ListRawCardFiles(stagedText.c_str(), gameId.c_str(), kGameMakerCode, CollectCardFileName,
                                       &existing);
        for (const std::string& name : existing) {
            const bool kept = std::any_of(files.begin(), files.end(),
                                          [&](const NewCardFile& file) { return file.name == name; });
            if (kept)
                continue;
            SDL_ClearError();
            if (!virezu::card::DeleteRawCardFile(stagedText.c_str(), gameId.c_str(), kGameMakerCode,
                                                 name.c_str())) {
                const std::string reason = CardStoreReason();
                return fail("cannot remove the old " + name + " from " + image +
                            (reason.empty() ? " (the card could not be changed)" : reason));
            }
        }
    }
    for (const NewCardFile& file : files) {
        SDL_ClearError();
        if (!virezu::card::ImportGciIntoRawCard(stagedText.c_str(), file.bytes.data(), file.bytes.size(), true))
            return fail("cannot write " + file.name + " into " + image + WriteFailureReason(stagedText));
        ++result.imported;
    }

    BeforeExportReplace(target);
    std::string message;
    if (hadImage) {
        ImageState now;
        std::string error;
        if (!ReadImageState(target, now, nullptr, error) || !(now == backedUp)) {
            fs::remove(staged, ec);
            result.imported = 0;
            return Attempt::Changed;
        }
        if (!platform::FlushFileToDisk(staged, message) ||
            !platform::ReplaceKeepingPermission(staged, target, message))
            return fail("cannot write " + image + ": " + message);
        return Attempt::Done;
    }
    if (!platform::FlushFileToDisk(staged, message))
        return fail("cannot write " + image + ": " + message);
    switch (platform::MoveFileNoReplace(staged, target, message)) {
    case platform::MoveOutcome::Moved:
        return Attempt::Done;
    case platform::MoveOutcome::TargetExists:
        fs::remove(staged, ec);
        result.imported = 0;
        return Attempt::Changed;
    case platform::MoveOutcome::Failed:
        break;
    }
    return fail("cannot write " + image + ": " + message);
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
    CardLock reading;
    if (!LockForReading(reading, cardFolder, result))
        return result;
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
    CardLock reading;
    if (!LockForReading(reading, cardFolder, result))
        return result;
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

    fs::path target;
    std::string linkError;
    if (!platform::ResolveLinkTarget(imagePath, target, linkError)) {
        result.AddNote("cannot follow the link " + image + ": " + linkError);
        return result;
    }
    for (int attempt = 0; attempt < kExportAttempts; ++attempt) {
        ImportResult tried;
        switch (ExportOnce(tried, imagePath, target, files, gameId, description)) {
        case Attempt::Done:
        case Attempt::Failed:
            return tried;
        case Attempt::Changed:
            break;
        }
    }
    result.AddNote(image + " kept changing while the saves were written into it (is the emulator using it?); "
                   "it was left as the other program wrote it, and each earlier state is in a backup beside it");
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
    // Told only when there is something to repair.
    CardLock lock;
    std::string lockError;
    const bool locked = lock.Acquire(cardFolder, lockError);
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
    if (!locked) {
        result.AddNote(CardLockNote(cardFolder, lockError));
        return result;
    }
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
