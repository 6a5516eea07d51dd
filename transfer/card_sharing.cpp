#include "transfer/card_sharing.h"

#include "card/card_api.h"
#include "platform/file_time.h"
#include "transfer/card_export.h"
#include "transfer/card_install.h"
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
#include <vector>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kUnreadableTime = std::numeric_limits<int64_t>::min();
constexpr size_t kCardPathBufferSize = 4096;

bool g_sharing = false;
std::atomic<bool> g_cardChanged{false};
// The sync state belongs to the one thread that ticks.
int64_t g_lastFailedExport = 0;
int64_t g_lastFailedImport = 0;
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

ImportResult ExportToTrilogySave(const fs::path& cardFolder, const fs::path& saveBin)
{
    ImportResult result;
    std::vector<uint8_t> current;
    std::string error;
    if (!ReadFileBytes(saveBin, current, error)) {
        result.AddNote(error + " (start the Trilogy once so that it makes its save)");
        return result;
    }
    std::vector<uint8_t> output;
    if (!ConvertCardSaves(cardFolder, SaveKind::TrilogySaveBin, output, result.detail, error, &current)) {
        result.AddNote(std::move(error));
        return result;
    }
    fs::path backup;
    if (!BackUpFile(saveBin, backup, error)) {
        result.AddNote(std::move(error));
        return result;
    }
    if (!StageAndCommitFile(saveBin, output, error)) {
        result.AddNote(std::move(error));
        return result;
    }
    result.detail += "; the previous save is kept as " + PathToUtf8Text(backup.filename());
    result.imported = 1;
    return result;
}

bool SyncTrilogySave(const fs::path& cardFolder, const fs::path& saveBin, bool allowImport)
{
    const int64_t saveTime = FileTime(saveBin);
    if (saveTime == kUnreadableTime)
        return false;
    const std::vector<fs::path> files = ListOwnGameGci(cardFolder);
    int64_t newest = kUnreadableTime;
    for (const fs::path& file : files)
        newest = std::max(newest, FileTime(file));

    if (!files.empty() && saveTime < newest && newest != g_lastFailedExport) {
        const ImportResult r = ExportToTrilogySave(cardFolder, saveBin);
        if (r.imported != 0)
            SetFileTime(saveBin, newest); // both sides now carry one time
        else
            g_lastFailedExport = newest;
        return false;
    }
    if (allowImport && newest < saveTime && saveTime != g_lastFailedImport) {
        // A save.bin needs no scratch folder; the card folder stands in.
        const ImportResult r = ImportSaveFile(saveBin, cardFolder, cardFolder);
        if (r.imported != 0) {
            for (const fs::path& file : ListOwnGameGci(cardFolder))
                SetFileTime(file, saveTime);
            RaiseCardChanged();
            return true;
        }
        g_lastFailedImport = saveTime;
    }
    return false;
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

void SetSyncClockForTest(std::function<int64_t()> clock)
{
    g_clock = std::move(clock);
}

void ResetCardSharingForTest()
{
    SetSharingEnabled(false);
    g_cardChanged.store(false);
    g_lastFailedExport = 0;
    g_lastFailedImport = 0;
    g_nextSync = 0;
    g_clock = nullptr;
}

} // namespace HalvaneLauncher
