#include "transfer/card_sharing.h"

#include "card/card_api.h"
#include "platform/file_sync.h"
#include "platform/file_target.h"
#include "platform/file_time.h"
#include "platform/removable_folder.h"
#include "saves/save_parser.h"
#include "transfer/card_export.h"
#include "transfer/card_install.h"
#include "transfer/card_lock.h"
#include "transfer/card_state.h"
#include "transfer/emulator_folders.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/path_checks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kUnreadableTime = std::numeric_limits<int64_t>::min();
constexpr size_t kCardPathBufferSize = 4096;

bool g_sharing = false;
std::atomic<bool> g_cardChanged{false};
// The sync state belongs to the one thread that ticks.
// The card state and the save.bin content for which the last try failed.
std::string g_lastFailedExport;
std::string g_lastFailedImport;
std::string g_notice;
int64_t g_nextSync = 0;
std::function<int64_t()> g_clock;

int64_t NowNs()
{
    if (g_clock)
        return g_clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t FileTime(const fs::path& path)
{
    std::error_code ec;
    const fs::file_time_type t = fs::last_write_time(path, ec);
    return ec ? kUnreadableTime : platform::FileTimeToUnixNs(t);
}

void SetFileTime(const fs::path& path, int64_t time)
{
    std::error_code ec;
    fs::last_write_time(path, platform::FileTimeFromUnixNs(time), ec);
}

void SetNotice(std::string text)
{
    g_notice = std::move(text);
}

const char* TrilogyTitleId()
{
    return IsPalGameId() ? "52334d50" : "52334d45";
}

} // namespace

void SetSharingEnabled(bool on)
{
    std::lock_guard lock(TransferMutex());
    g_sharing = on;
}

bool IsSharingEnabled()
{
    std::lock_guard lock(TransferMutex());
    return g_sharing;
}

fs::path GameCardFolder()
{
    if (virezu::card::GetCardKind(0) != virezu::card::kCardKindGciFolder)
        return {};
    char buffer[kCardPathBufferSize] = {};
    if (virezu::card::GetCardPath(GameId(), virezu::card::kCardKindGciFolder, 0, buffer, sizeof buffer) ==
            0 ||
        buffer[0] == '\0')
        return {};
    return Utf8TextToPath(buffer);
}

fs::path EmulatorTrilogySave()
{
    if (!IsSharingEnabled() || !IsTrilogyGameId())
        return {};
    return FindEmulatorTrilogySave({TrilogyTitleId()});
}

fs::path SharedCardFolder(std::string* status)
{
    if (!IsSharingEnabled()) {
        if (status)
            *status = "Sharing is off.";
        return {};
    }
    if (IsTrilogyGameId()) {
        if (status) {
            if (!EmulatorTrilogySave().empty())
                *status = "On Trilogy the port keeps its own card and mirrors it with the emulator's Trilogy "
                          "save: the newer one wins, the other is kept (_replaced, save.bin.bak).";
            else
                *status = std::string("No Trilogy save in the emulator (Wii/title/00010000/") +
                          TrilogyTitleId() + "/data/save.bin): start Trilogy there once.";
        }
        return {};
    }
    const std::vector<fs::path> dirs = EmulatorUserDirs();
    for (const fs::path& dir : dirs) {
        if (IsFolder(dir / "GC" / CurrentRegionName() / "Card A"))
            return dir / "GC";
    }
    if (status) {
        if (dirs.empty())
            *status = "No Dolphin or PrimeHack folder found: choose it above.";
        else
            *status = std::string("The emulator folder has no GCI-folder card for this region (") +
                      CurrentRegionName() +
                      "): set its Slot A to \"GCI Folder\" and start the game once there.";
    }
    return {};
}

std::string SharedCardFolderUtf8(const std::string& text)
{
    if (!text.empty())
        return text;
    return PathToUtf8Text(SharedCardFolder(nullptr));
}

namespace {

// save.bin may be the player's own link to a save kept elsewhere: the file at
// its end is the one read and replaced, and the link stays.
bool FollowPlayersLink(const fs::path& saveBin, fs::path& file, std::string& error)
{
    std::string reason;
    if (platform::ResolveLinkTarget(saveBin, file, reason))
        return true;
    error = "cannot follow the link " + PathToUtf8Text(saveBin) + ": " + reason;
    return false;
}

// Writes the card's newest save into save.bin; `written` gets the new bytes.
// save.bin is replaced only while it still holds what was read and backed
// up: an emulator's write in between is read, backed up and written into
// instead, or, when it keeps changing, left alone.
ImportResult ExportInto(const fs::path& cardFolder, const fs::path& saveBin, std::vector<uint8_t>* written)
{
    fs::path file;
    std::string linkError;
    if (!FollowPlayersLink(saveBin, file, linkError)) {
        ImportResult result;
        result.AddNote(std::move(linkError));
        return result;
    }
    for (int attempt = 0; attempt < kExportAttempts; ++attempt) {
        ImportResult result;
        std::vector<uint8_t> current;
        std::string error;
        if (!ReadFileBytes(file, current, error)) {
            result.AddNote(error + " (start the Trilogy once so that it makes its save)");
            return result;
        }
        std::vector<uint8_t> output;
        if (!ConvertCardSaves(cardFolder, SaveKind::TrilogySaveBin, output, result.detail, error, &current)) {
            result.AddNote(std::move(error));
            return result;
        }
        // Beside the name the player knows, as the raw card's backup.
        fs::path backup;
        if (!BackUpFile(saveBin, backup, error)) {
            result.AddNote(std::move(error));
            return result;
        }
        std::vector<uint8_t> kept;
        if (!ReadFileBytes(backup, kept, error) || kept != current)
            continue; // written between the read and the backup
        const fs::path staged = StagedPath(file);
        if (platform::IsLinkOrJunction(staged) || IsRegularFile(staged)) {
            // Only a file or a link: a folder that took the name since the look stays whole.
            std::string unremoved;
            platform::RemoveFileOnly(staged, unremoved);
        }
        std::string message;
        if (!platform::WriteNewFile(staged, output.data(), output.size(), message)) {
            result.AddNote(message + "; " + PathToUtf8Text(saveBin) + " was left as it was");
            return result;
        }
        BeforeExportReplace(saveBin);
        std::vector<uint8_t> now;
        std::error_code ec;
        if (!ReadFileBytes(file, now, error) || now != current) {
            fs::remove(staged, ec);
            continue;
        }
        if (!platform::ReplaceKeepingPermission(staged, file, message)) {
            fs::remove(staged, ec);
            result.AddNote("cannot write " + PathToUtf8Text(saveBin) + ": " + message);
            return result;
        }
        result.detail += "; the previous save is kept as " + PathToUtf8Text(backup.filename());
        result.imported = 1;
        if (written)
            *written = std::move(output);
        return result;
    }
    ImportResult result;
    result.AddNote(PathToUtf8Text(saveBin) +
                   " kept changing while the card's save was written into it (is the emulator saving?); it was "
                   "left as the emulator wrote it, and each earlier state is in a backup beside it");
    return result;
}

// What the last sync matched, kept in the card folder so that a restart
// (a new game session) knows it too: the save.bin it was matched with, and
// the content of both sides then. The lines are only ever compared whole.
struct SyncRecord
{
    bool known = false;
    std::string text;

    bool Has(const std::string& line) const
    {
        return known && ("\n" + text).find("\n" + line + "\n") != std::string::npos;
    }
};

fs::path SyncRecordPath(const fs::path& cardFolder)
{
    return cardFolder / (std::string(".trilogy-sync-") + GameId());
}

std::string SaveLine(const fs::path& saveBin)
{
    return "save.bin " + PathToUtf8Text(saveBin);
}

SyncRecord ReadSyncRecord(const fs::path& cardFolder, const fs::path& saveBin)
{
    SyncRecord record;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFileBytes(SyncRecordPath(cardFolder), bytes, error, 64 * 1024))
        return record;
    record.text.assign(bytes.begin(), bytes.end());
    record.known = true;
    // A record of another save.bin says nothing about this one.
    record.known = record.Has(SaveLine(saveBin));
    return record;
}

void WriteSyncRecord(const fs::path& cardFolder, const fs::path& saveBin, const std::string& saveDigest,
                     const std::string& cardDigest)
{
    const std::string text = SaveLine(saveBin) + "\nsave " + saveDigest + "\ncard " + cardDigest + "\n";
    std::string error;
    StageAndCommitFile(SyncRecordPath(cardFolder), std::vector<uint8_t>(text.begin(), text.end()), error);
}

std::string ReplacedFolderText(const fs::path& cardFolder)
{
    return PathToUtf8Text(cardFolder / kReplacedFolderName);
}

// The save's own time: the newest stamp among its used slots (0 when it
// cannot be read), whatever the file's time says.
uint32_t OwnSaveTime(const std::vector<uint8_t>& bytes)
{
    SaveKind kind = SaveKind::None;
    ParsedSave parsed;
    std::string error;
    if (!ParseSave(bytes.data(), bytes.size(), &kind, parsed, nullptr, error))
        return 0;
    uint32_t newest = 0;
    for (const SaveSlot& slot : parsed.slots) {
        if (slot.used)
            newest = std::max(newest, slot.stamp);
    }
    return newest;
}

uint32_t CardOwnTime(const std::vector<fs::path>& files)
{
    uint32_t newest = 0;
    for (const fs::path& file : files) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (ReadFileBytes(file, bytes, error))
            newest = std::max(newest, OwnSaveTime(bytes));
    }
    return newest;
}

} // namespace

ImportResult ExportToTrilogySave(const fs::path& cardFolder, const fs::path& saveBin)
{
    CardLock lock;
    std::string error;
    if (!lock.Acquire(cardFolder, error) && lock.WasBusy()) {
        ImportResult busy;
        busy.AddNote(CardLockNote(cardFolder, error));
        return busy;
    }
    return ExportInto(cardFolder, saveBin, nullptr);
}

bool SyncTrilogySave(const fs::path& cardFolder, const fs::path& saveBin, bool allowImport)
{
    // The card is looked at and written with no other writer of it in between;
    // a card busy with one is looked at again at the next tick.
    CardLock lock;
    std::string lockError;
    if (!lock.Acquire(cardFolder, lockError, false, std::chrono::milliseconds(0)) && lock.WasBusy())
        return false;
    std::string error;
    fs::path save;
    if (!FollowPlayersLink(saveBin, save, error))
        return false;
    const int64_t saveTime = FileTime(save);
    if (saveTime == kUnreadableTime)
        return false;
    std::vector<uint8_t> saveBytes;
    if (!ReadFileBytes(save, saveBytes, error))
        return false;
    const std::string saveDigest = ContentDigest(saveBytes);
    std::string cardText;
    if (!CardSavesState(cardFolder, cardText, error))
        return false; // a save being written: the next tick looks again
    const std::string cardDigest = ContentDigest(std::vector<uint8_t>(cardText.begin(), cardText.end()));
    const std::vector<fs::path> files = ListOwnGameGci(cardFolder);
    int64_t newest = kUnreadableTime;
    for (const fs::path& file : files)
        newest = std::max(newest, FileTime(file));

    // What changed since the last sync decides, not the file times: a clock
    // set back would otherwise make every new save of the game look older
    // than save.bin. Only when both sides changed (or they were never matched)
    // does the newer time win, and the player is told what was replaced.
    const SyncRecord record = ReadSyncRecord(cardFolder, saveBin);
    const bool saveChanged = !record.Has("save " + saveDigest);
    const bool cardChanged = !record.Has("card " + cardDigest);
    if (!saveChanged && !cardChanged)
        return false;
    const bool contested = saveChanged && cardChanged;
    bool exportCard = contested ? newest > saveTime : cardChanged;
    if (files.empty())
        exportCard = false; // an empty card has nothing to give
    // Equal file times: one save on both sides (what a finished sync leaves
    // behind), or both sides changed within one step of a coarse file clock
    // (FAT, exFAT and network shares keep 2-second times). Then the save's
    // own time decides, the other side is kept, and the player is told.
    bool oneFileTime = false;
    if (contested && !files.empty() && newest == saveTime) {
        std::vector<uint8_t> converted;
        std::string description;
        std::string convertError;
        if (ConvertCardSaves(cardFolder, SaveKind::TrilogySaveBin, converted, description, convertError,
                             &saveBytes) &&
            converted == saveBytes) {
            WriteSyncRecord(cardFolder, saveBin, saveDigest, cardDigest);
            return false;
        }
        oneFileTime = true;
        exportCard = CardOwnTime(files) >= OwnSaveTime(saveBytes);
    }
    const std::string why = oneFileTime   ? "had both changed at the same file time"
                            : record.known ? "had both changed since they were last matched"
                                           : "were matched for the first time";
    const std::string newer = oneFileTime ? "newer (by the time the game saved it) " : "newer ";

    if (exportCard) {
        if (cardDigest == g_lastFailedExport)
            return false;
        std::vector<uint8_t> written;
        const ImportResult r = ExportInto(cardFolder, saveBin, &written);
        if (r.imported == 0) {
            g_lastFailedExport = cardDigest;
            return false;
        }
        SetFileTime(save, newest); // both sides now carry one time
        WriteSyncRecord(cardFolder, saveBin, ContentDigest(written), cardDigest);
        if (contested)
            SetNotice("The game's card and the emulator's save.bin " + why + ": the card's " + newer +
                      "save was written into save.bin, and the earlier save.bin is kept as " +
                      PathToUtf8Text(saveBin.filename()) + ".bak.");
        return false;
    }
    if (!allowImport || saveDigest == g_lastFailedImport)
        return false;
    // A save.bin needs no scratch folder; the card folder stands in.
    const ImportResult r = ImportSaveFile(save, cardFolder, cardFolder);
    if (r.imported == 0) {
        g_lastFailedImport = saveDigest;
        return false;
    }
    for (const fs::path& file : ListOwnGameGci(cardFolder))
        SetFileTime(file, saveTime);
    std::string after;
    if (CardSavesState(cardFolder, after, error))
        WriteSyncRecord(cardFolder, saveBin, saveDigest,
                        ContentDigest(std::vector<uint8_t>(after.begin(), after.end())));
    if (contested && !files.empty())
        SetNotice("The game's card and the emulator's save.bin " + why + ": the " + newer +
                  "save.bin was copied into the card, and the card's earlier save is kept in " +
                  ReplacedFolderText(cardFolder) + ".");
    RaiseCardChanged();
    return true;
}

bool TrilogySyncTick(bool allowImport)
{
    const int64_t now = NowNs();
    if (now < g_nextSync)
        return false;
    g_nextSync = now + kTrilogySyncIntervalNs;
    const fs::path save = EmulatorTrilogySave();
    if (save.empty())
        return false;
    const fs::path card = GameCardFolder();
    if (card.empty())
        return false;
    return SyncTrilogySave(card, save, allowImport);
}

void RaiseCardChanged()
{
    g_cardChanged.store(true);
}

bool TakeCardChangedAndReload()
{
    const bool was = g_cardChanged.exchange(false);
    if (was)
        virezu::card::ReloadCard(0);
    return was;
}

ImportResult RepairGameCard()
{
    const fs::path card = GameCardFolder();
    if (card.empty())
        return {};
    ImportResult r = RepairPalCardFiles(card);
    if (r.imported > 0)
        RaiseCardChanged();
    return r;
}

std::string TakeTrilogySyncNotice()
{
    return std::exchange(g_notice, {});
}

void SetSyncClockForTest(std::function<int64_t()> clock)
{
    g_clock = std::move(clock);
}

void ResetCardSharingForTest()
{
    SetSharingEnabled(false);
    g_cardChanged.store(false);
    g_lastFailedExport.clear();
    g_lastFailedImport.clear();
    g_notice.clear();
    g_nextSync = 0;
    g_clock = nullptr;
}

} // namespace HalvaneLauncher
