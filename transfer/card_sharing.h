#pragma once
// The game side of the transfer: sharing the game's card with the emulator.
// GameCube ids share the emulator's GCI-folder card; the Trilogy ids keep
// their own card and mirror it with the emulator's Trilogy save.bin, the newer
// side winning. For a host that runs the game's card through the card API.
#include "transfer/import_result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace HalvaneLauncher {

// Compared at most this often by TrilogySyncTick.
inline constexpr int64_t kTrilogySyncIntervalNs = 500'000'000;

void SetSharingEnabled(bool on);
bool IsSharingEnabled();

// The emulator's "GC" folder whose region "Card A" the game can share, or
// empty; status, when given, says why.
std::filesystem::path SharedCardFolder(std::string* status);
std::string SharedCardFolderUtf8(const std::string& text);

// The emulator's Trilogy save.bin for the current game id, or empty.
std::filesystem::path EmulatorTrilogySave();
// Channel 0's GCI-folder card, or empty when channel 0 holds no such card.
std::filesystem::path GameCardFolder();

// True when the card was refreshed from save.bin. The side that changed since
// the last sync (recorded in the card folder) is copied to the other; the
// newer time decides only when both changed. One thread only.
bool SyncTrilogySave(const std::filesystem::path& cardFolder, const std::filesystem::path& saveBin,
                     bool allowImport);
// What the last sync replaced on a side that had changed since the sides were
// last matched (both sides had changed, or they were never matched), for the
// host to tell the player; empty when nothing was. Cleared by the take.
std::string TakeTrilogySyncNotice();
// SyncTrilogySave at most every 500 ms on the monotonic clock; false when it did not run.
bool TrilogySyncTick(bool allowImport);
// The card's newest save written into save.bin; the old one is kept as save.bin.bak.
ImportResult ExportToTrilogySave(const std::filesystem::path& cardFolder,
                                 const std::filesystem::path& saveBin);

void RaiseCardChanged();
// The flag's value before it was cleared; when it was set, channel 0 is reloaded.
bool TakeCardChangedAndReload();

ImportResult RepairGameCard();

// Tests: the monotonic clock in nanoseconds (empty: the real one), and the
// module's state back to its start.
void SetSyncClockForTest(std::function<int64_t()> clock);
void ResetCardSharingForTest();

} // namespace HalvaneLauncher
