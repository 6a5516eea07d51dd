#pragma once
// Installs the Metroid Prime saves found in one source file (GCI, raw card
// image, Trilogy save.bin, Wii data.bin) into a GCI-folder card, converting
// them to the current game's layout when they are of another one.
#include "saves/drop_report.h"
#include "transfer/import_result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace HalvaneLauncher {

inline constexpr size_t kMinRawCardSize = 0x80000;
inline constexpr size_t kRawCardBlockSize = 0x2000;
// Name of the copy of a raw card image inside the import's private scratch folder.
inline constexpr const char* kScratchCardName = "gci-import.raw";

struct ConvertedSave
{
    std::vector<uint8_t> bytes;
    std::string description;  // "converted from ..."
    uint32_t sourceStamp = 0; // big-endian at 0x28 of the source (its modification time)
    uint32_t slotStamp = 0;   // newest slot stamp of the converted save
};

// scratchFolder: the raw image's copy goes into a private folder made inside
// it for this import only, and removed afterwards. everySaveInstalled, when
// given: set when every save the source holds is now on the card.
ImportResult ImportSaveBytes(const std::vector<uint8_t>& bytes, const std::string& sourceName,
                             const std::filesystem::path& cardFolder,
                             const std::filesystem::path& scratchFolder, bool* everySaveInstalled = nullptr);

// The saves one source file holds (itself, or those of a raw card image), for
// an install together with others; false, with a note for each reason, when
// it gives none. copyFailed, when given: set when a card image could not be
// read only because its copy could not be written (a full disk), so that it
// may be tried again later.
bool CollectSaves(const std::vector<uint8_t>& bytes, const std::string& sourceName,
                  const std::filesystem::path& scratchFolder, ImportResult& result,
                  std::vector<std::vector<uint8_t>>& images, bool* copyFailed = nullptr);

// Saves of the current kind are installed together, as far as the card has
// room for them; else each is converted and only the newest conversion is
// installed. labels, one per image: when given, every image not installed is
// named in a note with the reason; without them, saves of another kind beside
// saves of the current kind, and every conversion but the newest, are passed
// over without a note. fileTimes, one per image: which of two saves of one
// name is newer when their own save times are equal.
std::vector<SaveOutcome> InstallSaves(ImportResult& result, const std::filesystem::path& cardFolder,
                                      const std::string& sourceName, std::vector<std::vector<uint8_t>> images,
                                      const std::string& gameId,
                                      const std::vector<std::string>* labels = nullptr,
                                      const std::vector<int64_t>* fileTimes = nullptr);

// trilogyTemplate: a whole save.bin to write into when targetKind is 4.
bool ConvertSaveForCard(const std::vector<uint8_t>& image, const std::vector<uint8_t>& banner,
                        ConvertedSave& out, std::string& error, SaveKind targetKind,
                        const std::vector<uint8_t>* trilogyTemplate);

std::string DescribeConversionSource(const ConversionResult& result, const std::vector<uint8_t>& image);

// The 5120 banner and icon bytes of the first own-game save in the folder, or empty.
std::vector<uint8_t> CardBannerIcon(const std::filesystem::path& cardFolder);

bool IsSaveOfCurrentKind(const std::vector<uint8_t>& image);

// Listing callback of ListRawCardFiles: user is a std::vector<std::string>.
void CollectCardFileName(const char* fileName, void* user);

} // namespace HalvaneLauncher
