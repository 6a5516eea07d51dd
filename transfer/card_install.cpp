#include "transfer/card_install.h"

#include "card/big_endian.h"
#include "platform/file_probe.h"
#include "platform/file_sync.h"
#include "platform/folder_handle.h"
#include "platform/removable_folder.h"
#include "transfer/card_lock.h"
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

// A file that was there a moment ago (listed, or named by the player) and is
// not now: the read's error says so.
std::string ReadError(const fs::path& file, std::string error)
{
    std::error_code ec;
    if (error == "cannot open " + PathToUtf8Text(file) && !fs::exists(fs::symlink_status(file, ec)))
        error += ": it is gone";
    return error;
}

// A file this install wrote, known by its identity on the disk and by what
// it wrote into it.
struct OwnFile
{
    fs::path path;
    platform::FileId id;
    bool known = false;
    const std::vector<uint8_t>* bytes = nullptr;
};

OwnFile Own(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    OwnFile own{path, {}, false, &bytes};
    own.known = !platform::IsLinkOrJunction(path) && platform::GetFileId(path, own.id);
    return own;
}

// Removes what is at `path` only while it is the file this install wrote: a
// file another writer put at that name since (another install sharing the
// card, the game) is theirs, and stays. A new file can be given the number
// the install's file had on the disk, so its content must be the install's too.
void RemoveOwn(const fs::path& path, const OwnFile& own)
{
    platform::FileId now;
    if (!own.known || !own.bytes || platform::IsLinkOrJunction(path) || !platform::GetFileId(path, now) ||
        now != own.id)
        return;
    std::vector<uint8_t> held;
    std::string ignored;
    std::error_code ec;
    if (ReadFileBytes(path, held, ignored, own.bytes->size()) && held == *own.bytes)
        fs::remove(path, ec);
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
    if (platform::IsLinkOrJunction(staged) || IsRegularFile(staged)) {
        // Only a file or a link: a folder that took the name since the look stays whole.
        std::string unremoved;
        platform::RemoveFileOnly(staged, unremoved);
    }
    // The new file is flushed to the disk as it is written: no second sync.
    std::string failure;
    bool written = false;
    if (const int code = g_faults.stageError ? g_faults.stageError(staged) : 0)
        failure = "cannot write " + PathToUtf8Text(staged) + ": " + std::generic_category().message(code);
    else
        written = platform::WriteNewFile(staged, bytes.data(), bytes.size(), failure);
    // The system's reason ends the platform's text, after the staged path.
    const size_t colon = failure.rfind(": ");
    const std::string reason = colon == std::string::npos ? std::string() : failure.substr(colon);
    if (!written && failure.rfind("cannot sync", 0) != 0) {
        error = "cannot write " + PathToUtf8Text(path) + reason;
        return false;
    }
    if (!written || Injected(g_faults.flush, staged)) {
        std::error_code ec;
        fs::remove(staged, ec);
        error = "cannot flush " + PathToUtf8Text(path) + " to disk" + reason;
        return false;
    }
    return true;
}

namespace {

// inBatch: the folder sync is left to the end of a whole list's install.
bool CommitStaged(const fs::path& path, std::string& error, bool inBatch)
{
    const fs::path staged = StagedPath(path);
    std::string ignored;
    const bool moved =
        !Injected(g_faults.commit, path) && (inBatch ? platform::ReplaceFileInBatch(staged, path, ignored)
                                                     : platform::ReplaceFileDurably(staged, path, ignored));
    if (!moved) {
        std::error_code ec;
        fs::remove(staged, ec);
        error = "cannot write " + PathToUtf8Text(path);
        return false;
    }
    return true;
}

} // namespace

bool CommitStagedFile(const fs::path& path, std::string& error)
{
    return CommitStaged(path, error, false);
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
    const std::string what = "cannot move " + PathToUtf8Text(file) + " aside: ";
    std::error_code ec;
    fs::create_directories(replaced, ec);
    // A folder that cannot take _replaced (read-only, or a file at its name)
    // is the reason, not the move into the folder that is not there.
    if (ec || !IsFolder(replaced)) {
        error = what + "cannot make " + PathToUtf8Text(replaced) + ": " +
                (ec ? ec.message() : std::string("something else holds the name"));
        return false;
    }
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

namespace {

// The card folder's GCI files as an install sees them: every regular file
// named "*.gci" (letter case aside), a link to one included, with its header.
bool IndexFolder(const fs::path& folder, std::vector<GciFolderEntry>& index, std::string& error)
{
    std::error_code listError;
    std::vector<GciFolderEntry> entries = ScanGciFolder(folder, &listError);
    if (listError) {
        error = "cannot list " + PathToUtf8Text(folder) + ": " + listError.message();
        return false;
    }
    index.clear();
    for (GciFolderEntry& entry : entries) {
        std::error_code typeError;
        if (entry.file || (entry.link && fs::is_regular_file(fs::status(entry.path, typeError))))
            index.push_back(std::move(entry));
    }
    return true;
}

// batchIndex: the folder's index, kept by the caller across a whole list
// (which syncs the folder once at its end); null for an install on its own.
bool InstallOne(const fs::path& folder, const std::vector<uint8_t>& image, std::string& error,
                MoveJournal& journal, fs::path* written, std::vector<GciFolderEntry>* batchIndex)
{
    GciInfo info;
    if (!ParseGciHeader(image.data(), image.size(), info, error))
        return false;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A list's install holds the card's lock already.
    CardLock lock;
    std::string lockError;
    if (!batchIndex && !lock.Acquire(folder, lockError)) {
        error = CardLockNote(folder, lockError);
        return false;
    }
    std::error_code statusError;
    if (!fs::is_directory(fs::status(folder, statusError))) {
        error = "no folder at " + PathToUtf8Text(folder);
        return false;
    }
    const fs::path target = folder / Utf8TextToPath(GciFileName(info));
    if (!StageFile(target, image, error))
        return false;
    const OwnFile staged = Own(StagedPath(target), image);
    const size_t start = journal.entries.size();
    // Undoes this install: its own staged file goes, by identity, and the moves are put back.
    auto rollBack = [&] {
        RemoveOwn(staged.path, staged);
        for (size_t i = journal.entries.size(); i-- > start;) {
            if (!MoveBack(journal.entries[i]))
                journal.stranded.push_back(journal.entries[i]);
        }
        journal.entries.resize(std::min(start, journal.entries.size()));
    };

    std::vector<GciFolderEntry> ownIndex;
    if (!batchIndex && !IndexFolder(folder, ownIndex, error)) {
        rollBack();
        return false;
    }
    std::vector<GciFolderEntry>& index = batchIndex ? *batchIndex : ownIndex;
    std::vector<size_t> moved;
    for (size_t i = 0; i < index.size(); ++i) {
        const GciFolderEntry& file = index[i];
        const bool sameName = SameNameIgnoringAsciiCase(file.path, target);
        // The same save under another name: the folder card refuses to open
        // with two files of one identity, whatever their sizes say.
        const bool sameSave = !sameName && file.header && file.info.gameCode == info.gameCode &&
                              file.info.maker == info.maker && file.info.fileName == info.fileName;
        if (!sameName && !sameSave)
            continue;
        if (!MoveAsideToReplaced(file.path, error, &journal)) {
            rollBack();
            return false;
        }
        moved.push_back(i);
    }
    if (!CommitStaged(target, error, batchIndex != nullptr)) {
        rollBack();
        return false;
    }
    if (batchIndex) {
        for (size_t i = moved.size(); i-- > 0;)
            index.erase(index.begin() + std::ptrdiff_t(moved[i]));
        GciFolderEntry now;
        now.path = target;
        now.file = now.header = now.sound = true;
        now.info = info;
        index.push_back(std::move(now));
    }
    if (written)
        *written = target;
    return true;
}

} // namespace

bool InstallGciIntoFolder(const fs::path& folder, const std::vector<uint8_t>& image, std::string& error,
                          MoveJournal& journal, fs::path* written)
{
    return InstallOne(folder, image, error, journal, written, nullptr);
}

namespace {

// One look at the card folder: its room for the game, the game's earlier
// saves that an install moves aside (sorted by path), and what the look saw.
CardRoom MeasureCard(const fs::path& cardFolder, const std::string& gameId, std::vector<fs::path>* gameSaves,
                     std::vector<GciFolderEntry>* seen = nullptr, std::error_code* listError = nullptr)
{
    CardRoom room;
    room.entries = int(virezu::card::kDirEntryCount);
    room.blocks = kMaxGciBlocks;
    std::vector<GciFolderEntry> entries = ScanGciFolder(cardFolder, listError);
    for (const GciFolderEntry& entry : entries) {
        const bool gameSave =
            entry.sound && entry.info.gameCode == gameId && entry.info.maker == kGameMakerCode;
        if (gameSave && gameSaves)
            gameSaves->push_back(entry.path);
        // The card store counts every regular file named exactly "*.gci",
        // sound or not, with the block count its header claims.
        if (gameSave || !entry.file || entry.path.extension() != ".gci")
            continue;
        ++room.staying;
        --room.entries;
        room.blocks -= entry.info.blocks;
    }
    if (seen)
        *seen = std::move(entries);
    return room;
}

} // namespace

CardRoom RoomForGame(const fs::path& cardFolder, const std::string& gameId)
{
    return MeasureCard(cardFolder, gameId, nullptr);
}

std::string NoRoomNote(const std::string& label, const CardRoom& room)
{
    if (room.staying == 0)
        return label + " was not imported: the saves before it fill a whole memory card";
    return label + " was not imported: the memory card has no room left for it beside its " +
           std::to_string(room.staying) + " other file" + (room.staying == 1 ? "" : "s");
}

void InstallGciList(ImportResult& result, const fs::path& cardFolder,
                    std::vector<std::vector<uint8_t>> images, const std::string& gameId)
{
    InstallGciList(result, cardFolder, std::move(images), gameId, nullptr);
}

namespace {

std::vector<SaveOutcome> InstallChosen(ImportResult& result, const fs::path& cardFolder,
                                       std::vector<std::vector<uint8_t>> images, const std::string& gameId,
                                       const std::vector<std::string>* labels);

} // namespace

std::vector<SaveOutcome> InstallGciList(ImportResult& result, const fs::path& cardFolder,
                                        std::vector<std::vector<uint8_t>> images, const std::string& gameId,
                                        const std::vector<std::string>* labels)
{
    return InstallGciList(result, cardFolder, std::move(images), gameId, labels, nullptr);
}

std::vector<SaveOutcome> InstallGciList(ImportResult& result, const fs::path& cardFolder,
                                        std::vector<std::vector<uint8_t>> images, const std::string& gameId,
                                        const std::vector<std::string>* labels,
                                        const std::vector<int64_t>* fileTimes)
{
    const size_t count = images.size();
    std::vector<SaveOutcome> outcomes(count, SaveOutcome::Unnamed);
    auto labelOf = [&](size_t i) {
        if (labels && i < labels->size())
            return (*labels)[i];
        GciInfo info;
        std::string ignored;
        ParseGciHeader(images[i].data(), images[i].size(), info, ignored);
        return GciFileName(info);
    };
    // Two saves of one import that would take one place on the card never
    // push each other aside: the newer, by its own save time and then by its
    // file's, goes on (on a full tie the later one); the other is named and
    // stays where it is.
    std::vector<size_t> chosen;
    std::vector<std::string> places;
    for (size_t i = 0; i < count; ++i) {
        GciInfo info;
        std::string ignored;
        std::string place;
        if (images[i].size() >= kGciHeaderSize) {
            if (gameId.size() == 4)
                std::copy(gameId.begin(), gameId.end(), images[i].begin());
            ParseGciHeader(images[i].data(), images[i].size(), info, ignored);
            if (!info.fileName.empty()) {
                place = GciFileName(info);
                std::transform(place.begin(), place.end(), place.begin(), AsciiLower);
            }
        }
        const auto same = place.empty() ? places.end() : std::find(places.begin(), places.end(), place);
        if (same == places.end()) {
            chosen.push_back(i);
            places.push_back(place);
            continue;
        }
        const size_t slot = size_t(same - places.begin());
        const size_t held = chosen[slot];
        auto saveTime = [&](size_t k) { return virezu::card::ReadBe32(images[k].data() + 0x28); };
        auto fileTime = [&](size_t k) { return fileTimes && k < fileTimes->size() ? (*fileTimes)[k] : 0; };
        const bool newerSave = saveTime(i) != saveTime(held);
        const bool iWins = newerSave ? saveTime(i) > saveTime(held) : fileTime(i) >= fileTime(held);
        const size_t loser = iWins ? held : i;
        const size_t winner = iWins ? i : held;
        const std::string other = labels ? labelOf(winner) : std::string("another save");
        const bool tie = !newerSave && fileTime(i) == fileTime(held);
        result.AddNote(labelOf(loser) + " was not installed: " + other +
                       (tie ? " has the same name and comes later" : " is a newer save of the same name"));
        outcomes[loser] = SaveOutcome::Named;
        chosen[slot] = winner;
    }
    std::sort(chosen.begin(), chosen.end());
    std::vector<std::vector<uint8_t>> list;
    std::vector<std::string> listLabels;
    for (size_t i : chosen) {
        listLabels.push_back(labelOf(i));
        list.push_back(std::move(images[i]));
    }
    const std::vector<SaveOutcome> done =
        InstallChosen(result, cardFolder, std::move(list), gameId, labels ? &listLabels : nullptr);
    for (size_t k = 0; k < chosen.size(); ++k)
        outcomes[chosen[k]] = done[k];
    return outcomes;
}

namespace {

std::vector<SaveOutcome> InstallChosen(ImportResult& result, const fs::path& cardFolder,
                                       std::vector<std::vector<uint8_t>> images, const std::string& gameId,
                                       const std::vector<std::string>* labels)
{
    std::vector<SaveOutcome> outcomes(images.size(), SaveOutcome::Unnamed);
    if (images.empty())
        return outcomes;
    if (gameId.size() == 4) {
        for (auto& image : images) {
            if (image.size() >= kGciHeaderSize)
                std::copy(gameId.begin(), gameId.end(), image.begin());
        }
    }

    // From the look at the card to the last write, no other writer (another
    // install sharing this card) comes in between.
    CardLock lock;
    std::string lockError;
    if (!lock.Acquire(cardFolder, lockError, true)) {
        result.AddNote(CardLockNote(cardFolder, lockError));
        return outcomes;
    }

    // A card holds 127 files and 2,043 blocks; the folder card refuses to open
    // past that. The images go in order up to the first that does not fit. An
    // image under a name taken earlier in the list replaces that one.
    std::vector<fs::path> earlier;
    std::vector<GciFolderEntry> seen;
    std::error_code listError;
    const CardRoom room = MeasureCard(cardFolder, gameId, &earlier, &seen, &listError);
    if (g_faults.afterLook)
        g_faults.afterLook(cardFolder);
    int64_t entriesLeft = room.entries;
    int64_t blocksLeft = room.blocks;
    std::vector<std::pair<std::string, int64_t>> taken; // name (letter case aside), blocks
    size_t fits = images.size();
    for (size_t i = 0; i < images.size(); ++i) {
        GciInfo info;
        std::string ignored; // a broken image fails its install below
        ParseGciHeader(images[i].data(), images[i].size(), info, ignored);
        std::string name = GciFileName(info);
        std::transform(name.begin(), name.end(), name.begin(), AsciiLower);
        const auto same =
            std::find_if(taken.begin(), taken.end(), [&](const auto& t) { return t.first == name; });
        const int64_t entries = same == taken.end() ? 1 : 0;
        const int64_t blocks = int64_t(info.blocks) - (same == taken.end() ? 0 : same->second);
        if (entries > entriesLeft || blocks > blocksLeft) {
            fits = i;
            break;
        }
        entriesLeft -= entries;
        blocksLeft -= blocks;
        if (same == taken.end())
            taken.emplace_back(name, info.blocks);
        else
            same->second = info.blocks;
    }
    for (size_t i = fits; i < images.size(); ++i) {
        GciInfo info;
        std::string ignored;
        ParseGciHeader(images[i].data(), images[i].size(), info, ignored);
        result.AddNote(NoRoomNote(labels && i < labels->size() ? (*labels)[i] : GciFileName(info), room));
        outcomes[i] = SaveOutcome::Named;
    }
    images.resize(fits);
    if (images.empty())
        return outcomes;

    // A folder that is not there yet is made below (or refused, for a file at its name).
    if (listError && listError != std::errc::no_such_file_or_directory &&
        listError != std::errc::not_a_directory) {
        result.AddNote("cannot list " + PathToUtf8Text(cardFolder) + ": " + listError.message() +
                       " (nothing was replaced)");
        return outcomes;
    }

    // A save already at its name with exactly the image's bytes is this
    // install's save as it is: it stays, unmoved and unwritten. So an install
    // run again over one that was cut short (a drop after a kill) never moves
    // its own saves into _replaced.
    std::vector<bool> inPlace(images.size(), false);
    for (size_t i = 0; i < images.size(); ++i) {
        GciInfo info;
        std::string ignored;
        if (!ParseGciHeader(images[i].data(), images[i].size(), info, ignored))
            continue;
        const fs::path target = cardFolder / Utf8TextToPath(GciFileName(info));
        const auto at = std::find(earlier.begin(), earlier.end(), target);
        std::vector<uint8_t> held;
        if (at != earlier.end() && ReadFileBytes(target, held, ignored) && held == images[i]) {
            inPlace[i] = true;
            earlier.erase(at);
        }
    }

    MoveJournal journal;
    for (const fs::path& existing : earlier) {
        std::string error;
        if (!MoveAsideToReplaced(existing, error, &journal)) {
            journal.UndoAll();
            if (!journal.stranded.empty())
                error += RollbackOutcome(journal);
            result.AddNote(std::move(error));
            return outcomes;
        }
    }

    // What each image's install compares itself with: the folder as the one
    // look above saw it, less the saves just moved aside.
    std::vector<GciFolderEntry> index;
    for (GciFolderEntry& entry : seen) {
        std::error_code typeError;
        const bool listed =
            entry.file || (entry.link && fs::is_regular_file(fs::status(entry.path, typeError)));
        if (listed && std::find(earlier.begin(), earlier.end(), entry.path) == earlier.end())
            index.push_back(std::move(entry));
    }

    std::vector<OwnFile> written;
    // Journal entries that moved a file this call wrote itself: on failure that
    // file is dropped, not put back.
    std::vector<bool> ownMove(journal.entries.size(), false);
    std::vector<OwnFile> ownMoved(journal.entries.size());
    std::string ignored;
    size_t alreadyThere = 0;
    for (size_t k = 0; k < images.size(); ++k) {
        if (inPlace[k]) {
            ++alreadyThere;
            continue;
        }
        const std::vector<uint8_t>& image = images[k];
        std::string error;
        fs::path path;
        const size_t before = journal.entries.size();
        // Each file is flushed on its own; the card folder is synced once, below.
        if (!InstallOne(cardFolder, image, error, journal, &path, &index)) {
            // Only what this call wrote goes, known by its identity, not its name.
            for (const OwnFile& file : written)
                RemoveOwn(file.path, file);
            for (size_t i = journal.entries.size(); i-- > 0;) {
                if (ownMove[i])
                    RemoveOwn(journal.entries[i].to, ownMoved[i]);
                else if (!MoveBack(journal.entries[i]))
                    journal.stranded.push_back(journal.entries[i]);
            }
            platform::SyncFolder(cardFolder, ignored);
            result.AddNote(error + RollbackOutcome(journal));
            return outcomes;
        }
        for (size_t i = before; i < journal.entries.size(); ++i) {
            const auto own = std::find_if(written.begin(), written.end(),
                                          [&](const OwnFile& f) { return f.path == journal.entries[i].from; });
            ownMove.push_back(own != written.end());
            ownMoved.push_back(own != written.end() ? *own : OwnFile{});
        }
        written.push_back(Own(path, image));
    }
    // The whole list is in: one sync makes every move into the folder durable.
    platform::SyncFolder(cardFolder, ignored);
    std::fill(outcomes.begin(), outcomes.begin() + std::ptrdiff_t(fits), SaveOutcome::Installed);
    result.imported += int32_t(written.size() + alreadyThere);
    result.replaced += int32_t(journal.entries.size());
    return outcomes;
}

} // namespace

ImportResult ImportSaveFile(const fs::path& file, const fs::path& cardFolder, const fs::path& scratchFolder,
                            bool* everySaveInstalled)
{
    if (everySaveInstalled)
        *everySaveInstalled = false;
    // The whole import, from its look at the card to its last write, is the card's only writer.
    CardLock lock;
    std::string error;
    if (!lock.Acquire(cardFolder, error)) {
        ImportResult result;
        result.AddNote(CardLockNote(cardFolder, error));
        return result;
    }
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(file, bytes, error)) {
        ImportResult result;
        result.AddNote(ReadError(file, std::move(error)));
        return result;
    }
    return ImportSaveBytes(bytes, PathToUtf8Text(file.filename()), cardFolder, scratchFolder,
                           everySaveInstalled);
}

namespace {

bool IsGameCode(const std::string& code)
{
    for (const char* game : {"GM8E", "GM8P", "R3ME", "R3MP"}) {
        if (code == game)
            return true;
    }
    return false;
}

std::string FolderName(const fs::path& folder)
{
    fs::path named = folder;
    while (named.has_parent_path() && named.filename().empty())
        named = named.parent_path();
    return PathToUtf8Text(named.filename());
}

// Reads the listed files, each once and only while the card has room for it,
// and installs what InstallSaves chooses of them.
ImportResult ImportListed(const fs::path& oldFolder, const std::vector<fs::path>& paths,
                          const fs::path& cardFolder, const std::string& gameId, FolderImportFiles* files)
{
    ImportResult result;
    const size_t extras = files ? files->extraImages.size() : 0;
    if (files)
        files->extraOutcomes.assign(extras, SaveOutcome::Unnamed);
    if (paths.empty() && extras == 0) {
        result.AddNote("no Metroid Prime save in " + PathToUtf8Text(oldFolder));
        return result;
    }
    const bool forDrop = files && files->forDrop;
    const platform::FolderHandle* held = files ? files->folder : nullptr;
    auto label = [&](const fs::path& path) { return PathToUtf8Text(forDrop ? path.filename() : path); };

    // The room is measured and used with no other writer of the card in between.
    CardLock lock;
    std::string lockError;
    if (!lock.Acquire(cardFolder, lockError)) {
        result.AddNote(CardLockNote(cardFolder, lockError));
        if (forDrop)
            files->failed = paths;
        return result;
    }

    // Saves of the current layout take room on the card as they are read, so
    // a folder of thousands of saves reads no more than one card holds; saves
    // of other layouts wait for conversion, within one card's worth of bytes.
    // Two saves of one name take one place: only one of them goes on.
    const CardRoom room = RoomForGame(cardFolder, gameId);
    int64_t entriesLeft = room.entries;
    int64_t blocksLeft = room.blocks;
    std::vector<std::pair<std::string, int64_t>> places; // a name on the card (letter case aside), its blocks
    int64_t largestPlace = 0;
    uint64_t sameBytes = 0; // read for places taken already
    auto placeName = [&](GciInfo info) {
        if (gameId.size() == 4)
            info.gameCode = gameId;
        std::string name = GciFileName(info);
        std::transform(name.begin(), name.end(), name.begin(), AsciiLower);
        return name;
    };
    auto placeOf = [&](const GciInfo& info) {
        const std::string name = placeName(info);
        return std::find_if(places.begin(), places.end(), [&](const auto& p) { return p.first == name; });
    };
    // The header alone, for a save that may only take the place of one read before.
    auto peek = [&](size_t i, GciInfo& info) {
        std::vector<uint8_t> head;
        uint64_t size = 0;
        int64_t modified = 0;
        platform::RegularFileFailure failure;
        const bool read = held ? held->Read(paths[i].filename(), kGciHeaderSize, true, head, size, modified, failure)
                               : platform::ReadRegularFileHead(paths[i], kGciHeaderSize, head, size, failure);
        std::string error;
        return read && head.size() == kGciHeaderSize &&
               (ParseGciHeader(head.data(), head.size(), info, error) || error == "truncated");
    };
    uint64_t otherBytes = 0;
    bool full = false;
    std::vector<std::vector<uint8_t>> images;
    std::vector<std::string> labels;
    std::vector<size_t> imagePath; // the index in `paths` of each image
    std::vector<int64_t> fileTimes; // each image's file time, for two saves of one name
    std::vector<bool> named(paths.size(), false);
    bool readFailed = false;
    for (size_t i = 0; i < paths.size() && !readFailed; ++i) {
        full = full || entriesLeft < 1 || blocksLeft < 1;
        if (full) {
            GciInfo info;
            const auto same = peek(i, info) ? placeOf(info) : places.end();
            if (same == places.end() || int64_t(info.blocks) > same->second + blocksLeft) {
                result.AddNote(NoRoomNote(label(paths[i]), room));
                named[i] = true;
                continue;
            }
        }
        std::vector<uint8_t> bytes;
        std::string error;
        uint64_t tooLarge = 0;
        const uint64_t roomBytes = kGciHeaderSize + uint64_t(blocksLeft + largestPlace) * kGciBlockSize;
        const uint64_t maxBytes = std::min<uint64_t>(kMaxImportBytes, roomBytes);
        int64_t modified = 0;
        if (!(held ? ReadFileBytes(*held, paths[i].filename(), bytes, error, maxBytes, &tooLarge, &modified)
                   : ReadFileBytes(paths[i], bytes, error, maxBytes, &tooLarge))) {
            if (tooLarge > 0 && tooLarge <= kMaxImportBytes) {
                // Larger than the room left: it cannot go in as it is.
                full = true;
                result.AddNote(NoRoomNote(label(paths[i]), room));
            } else {
                // One file of the folder that cannot be read stops the whole import.
                result.AddNote(ReadError(paths[i], std::move(error)));
                readFailed = true;
            }
            named[i] = true;
            continue;
        }
        if (IsSaveOfCurrentKind(bytes)) {
            const int64_t blocks = (int64_t(bytes.size()) - int64_t(kGciHeaderSize)) / int64_t(kGciBlockSize);
            GciInfo info;
            std::string ignored;
            ParseGciHeader(bytes.data(), bytes.size(), info, ignored);
            const auto same = placeOf(info);
            const int64_t entries = same == places.end() ? 1 : 0;
            const int64_t more = same == places.end() ? blocks : std::max<int64_t>(0, blocks - same->second);
            // Saves of a place taken already cost no room on the card, but
            // memory: no more than one card's worth of them is read.
            const uint64_t extra = same == places.end() ? 0 : bytes.size();
            if (entries > entriesLeft || more > blocksLeft || sameBytes + extra > kMaxFolderImportBytes) {
                full = true;
                result.AddNote(NoRoomNote(label(paths[i]), room));
                named[i] = true;
                continue;
            }
            entriesLeft -= entries;
            blocksLeft -= more;
            sameBytes += extra;
            if (same == places.end()) {
                places.emplace_back(placeName(info), blocks);
            } else {
                same->second = std::max(same->second, blocks);
            }
            largestPlace = std::max(largestPlace, blocks);
        } else if (otherBytes + bytes.size() > kMaxFolderImportBytes) {
            result.AddNote(NoRoomNote(label(paths[i]), room));
            named[i] = true;
            continue;
        } else {
            otherBytes += bytes.size();
        }
        images.push_back(std::move(bytes));
        labels.push_back(label(paths[i]));
        imagePath.push_back(i);
        if (!held) {
            std::error_code timeError;
            const auto time = fs::last_write_time(paths[i], timeError);
            modified = timeError ? 0 : int64_t(time.time_since_epoch().count());
        }
        fileTimes.push_back(modified);
    }
    // The drop's other saves join the one install, after the folder's own.
    const size_t own = images.size();
    for (size_t e = 0; e < extras; ++e) {
        images.push_back(std::move(files->extraImages[e]));
        labels.push_back(e < files->extraLabels.size() ? files->extraLabels[e] : std::string());
        fileTimes.push_back(e < files->extraTimes.size() ? files->extraTimes[e] : 0);
    }
    if (files) {
        files->extraImages.clear();
        files->readFailed = readFailed;
    }

    std::vector<bool> installed(paths.size(), false);
    if (!readFailed && !images.empty()) {
        const std::vector<SaveOutcome> outcomes =
            InstallSaves(result, cardFolder, FolderName(oldFolder), std::move(images), gameId, &labels, &fileTimes);
        for (size_t k = 0; k < outcomes.size(); ++k) {
            if (k >= own) {
                files->extraOutcomes[k - own] = outcomes[k];
                continue;
            }
            installed[imagePath[k]] = outcomes[k] == SaveOutcome::Installed;
            named[imagePath[k]] = named[imagePath[k]] || outcomes[k] == SaveOutcome::Named;
        }
    }
    if (files) {
        for (size_t i = 0; i < paths.size(); ++i) {
            if (installed[i])
                files->installed.push_back(paths[i]);
            else if (forDrop && !named[i] && readFailed)
                result.AddNote(label(paths[i]) +
                               " was not installed: the import stopped at the failure above");
            else if (forDrop && !named[i])
                files->failed.push_back(paths[i]); // the drop names it, and what becomes of it
        }
    }
    return result;
}

} // namespace

ImportResult ImportFromFolder(const fs::path& oldFolder, const fs::path& cardFolder)
{
    return ImportFromFolder(oldFolder, cardFolder, nullptr);
}

ImportResult ImportFromFolder(const fs::path& oldFolder, const fs::path& cardFolder, FolderImportFiles* files)
{
    // One look at each file of the folder decides what is imported and what is named.
    const std::vector<GciFolderEntry> entries =
        files && files->folder ? ScanGciFolder(*files->folder, nullptr) : ScanGciFolder(oldFolder);
    const std::string code = ChooseGameCode(entries);
    std::vector<fs::path> listed;
    for (const GciFolderEntry& entry : entries) {
        if (entry.sound && !code.empty() && entry.info.gameCode == code && entry.info.maker == kGameMakerCode)
            listed.push_back(entry.path);
    }
    ImportResult result = ImportListed(oldFolder, listed, cardFolder, GameId(), files);

    const bool forDrop = files && files->forDrop;
    for (const GciFolderEntry& entry : entries) {
        const std::string label = PathToUtf8Text(forDrop ? entry.path.filename() : entry.path);
        if (entry.link) {
            // A drop names its links itself, with every other entry of the drop.
            if (!forDrop)
                result.AddNote(label + " is a link; links are not followed");
        } else if (entry.other && !forDrop) {
            // A FIFO, device or socket named like a save: never opened for
            // reading, and named as a drop names it.
            result.AddNote(label + " was not imported: it is " + entry.error + ", not a save file");
        } else if (!entry.file || std::find(listed.begin(), listed.end(), entry.path) != listed.end()) {
            // A folder named like a save is no file of the import (a drop
            // names it itself); a listed file was answered for above.
        } else if (entry.sound && entry.info.maker == kGameMakerCode && IsGameCode(entry.info.gameCode)) {
            result.AddNote(label + " was not imported: it is a " + entry.info.gameCode +
                           " save, and one import takes the " + code + " saves beside it");
        } else if (!entry.sound &&
                   (forDrop || (entry.info.maker == kGameMakerCode && IsGameCode(entry.info.gameCode)))) {
            // A damaged save of the game, or anything broken in a drop.
            result.AddNote(label + ": " + entry.error);
        } else if (forDrop) {
            result.AddNote(label + " is a save of another game (" + entry.info.gameCode + ")");
        }
        // Another game's save in an old card folder is none of the import's business.
    }
    return result;
}

ImportResult ImportGciFiles(const fs::path& oldFolder, const std::vector<fs::path>& paths,
                            const fs::path& cardFolder, const std::string& gameId)
{
    return ImportListed(oldFolder, paths, cardFolder, gameId, nullptr);
}

} // namespace HalvaneLauncher
