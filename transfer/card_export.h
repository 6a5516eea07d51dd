#pragma once
// Carries the saves of the game's GCI-folder card outward (one converted save,
// another GCI folder, a raw card image) and replaces saves of the earlier PAL
// port's layout on it. For a host that runs the game's card.
#include "saves/save_kind.h"
#include "transfer/import_result.h"

#include <cstdint>
#include <filesystem>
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
// card); the image's earlier state is kept as "<image>.bak" and put back when
// a step after the backup fails.
ImportResult ExportToRawCardImage(const std::filesystem::path& cardFolder,
                                  const std::filesystem::path& imagePath, SaveKind targetKind);

// PAL game only: the earlier port's PAL saves become one save of the current
// PAL layout; they go to "_replaced".
ImportResult RepairPalCardFiles(const std::filesystem::path& cardFolder);

// replacedAny, when given, tells whether an earlier file was moved aside.
bool InstallOneGci(const std::filesystem::path& folder, const std::vector<uint8_t>& image, std::string& error,
                   bool* replacedAny);

// How many dated backups ("<name>-<time>.bak") stay beside the newest one.
inline constexpr size_t kKeptDatedBackups = 10;

// Copies the file to "<file>.bak" through a flushed temporary file. A ".bak"
// already there is first moved to "<file>-<time>.bak" (or "-<time>-<n>.bak"),
// never over anything, and only the newest dated backups are kept.
// Errors: "cannot back up " + file + ": " + the system's message.
bool BackUpFile(const std::filesystem::path& file, std::filesystem::path& backup, std::string& error);

} // namespace HalvaneLauncher
