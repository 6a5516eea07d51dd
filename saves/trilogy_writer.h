#pragma once
// Puts a Metroid Prime save into one slot of an existing Trilogy save.bin.
// The launcher itself never calls this; its transfers write card files.
#include "saves/aes128.h"
#include "saves/drop_report.h"
#include "saves/save_model.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HalvaneLauncher {

// Stored at 0x76C when the template holds zero there. The game's own value is not known; this
// stand-in is non-zero as required, and the Trilogy may or may not accept files carrying it.
inline constexpr uint32_t kTrilogyMarkerWord = 0x00000001;
inline constexpr size_t kTrilogyMarkerOffset = 0x76C;

bool ConvertToTrilogy(const uint8_t* bytes, size_t size, const uint8_t* templateBytes, size_t templateSize,
                      ConversionResult& result, std::string& error, const Aes128Key* sdKey = nullptr);

// out stays empty on every failure.
bool WriteIntoTrilogySave(const ParsedSave& parsed, const uint8_t* templateBytes, size_t templateSize,
                          std::vector<uint8_t>& out, DropReport& drops, std::string& error);

uint32_t CompletionPercent(const SaveSlot& slot);

// save: a whole save.bin (0x1C000 bytes); k: 0 to 2.
bool TrilogySlotHasFile(const uint8_t* save, int k);
bool TrilogyHeaderInUse(const uint8_t* save, int k);

} // namespace HalvaneLauncher
