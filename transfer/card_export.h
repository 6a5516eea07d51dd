#pragma once
// Carries the saves of the game's GCI-folder card outward (one converted save,
// another GCI folder, a raw card image) and replaces saves of the earlier PAL
// port's layout on it. For a host that runs the game's card.
#include "saves/save_kind.h"
#include "transfer/import_result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace HalvaneLauncher {

// The newest of the card's saves converted to the target kind. trilogyTemplate:
// the save.bin to write into for the Trilogy save kind; may be null.
bool ConvertCardSaves(const std::filesystem::path& cardFolder, SaveKind targetKind,
                      std::vector<uint8_t>& bytes, std::string& description, std::string& error,
                      const std::vector<uint8_t>* trilogyTemplate);

ImportResult ExportToGciFolder(const std::filesystem::path& cardFolder,
                               const std::filesystem::path& otherFolder, SaveKind targetKind);

// Writes the card's saves into the image (a missing one becomes a 128-Mbit
// card); the image's earlier state is kept as "<image>.bak". The saves go into
// a copy of the image, which replaces it in one step only while the image is
// still what was backed up: a write by someone else (the emulator) meanwhile
// is backed up anew, never lost. An image that is a link keeps being one: the
// file it names is written.
ImportResult ExportToRawCardImage(const std::filesystem::path& cardFolder,
                                  const std::filesystem::path& imagePath, SaveKind targetKind);

// PAL game only: the earlier port's PAL saves become one save of the current
// PAL layout; they go to "_replaced".
ImportResult RepairPalCardFiles(const std::filesystem::path& cardFolder);

// replacedAny, when given, tells whether an earlier file was moved aside.
bool InstallOneGci(const std::filesystem::path& folder, const std::vector<uint8_t>& image, std::string& error,
                   bool* replacedAny);

// How many numbered backups ("<name>-000001.bak", ...) stay beside the newest
// one. Backups of the older local-time form ("<name>-<time>.bak") count too,
// as older than every numbered one.
inline constexpr size_t kKeptDatedBackups = 10;

// Copies the file to "<file>.bak" through a flushed temporary file. A ".bak"
// already there is first moved to the next numbered name, never over
// anything, and only the newest numbered backups (regular files) are kept.
// Errors: "cannot back up " + file + ": " + the system's message.
bool BackUpFile(const std::filesystem::path& file, std::filesystem::path& backup, std::string& error);

// Test seam: called with the file an export is about to replace, after its
// backup and before the export checks that it is still the one backed up, so
// a test can write it as another program could. Reset with {}.
void SetBeforeReplaceHookForTest(std::function<void(const std::filesystem::path&)> hook);
// Every export calls this at that moment.
void BeforeExportReplace(const std::filesystem::path& file);
// How often an export backs up again when the file keeps changing under it.
inline constexpr int kExportAttempts = 3;

} // namespace HalvaneLauncher
