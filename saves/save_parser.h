#pragma once
// Recognises a save, checks its container, picks the copy to trust and reads
// its slots and options into the model.
#include "saves/aes128.h"
#include "saves/save_kind.h"
#include "saves/save_model.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HalvaneLauncher {

inline constexpr size_t kSingleCopyDataOffset = 0x1484;
inline constexpr size_t kBannerOffset = 0x84;
inline constexpr size_t kBannerSize = 0x1400;
inline constexpr size_t kSingleCopyFileSize = 0x2040;
inline constexpr size_t kTwoCopyFileSize = 0x6040;
inline constexpr size_t kTrilogySaveBinSize = 0x1C000;
inline constexpr size_t kTrilogyChecksumEnd = 0x1980C;

inline size_t TrilogyOptionsOffset(int k)
{
    return 0x780 + 0xFA0 * size_t(k);
}
inline size_t TrilogyStreamOffset(int k)
{
    return 0xF50 + 0xFA0 * size_t(k);
}

// kindOut gets the detected kind also when parsing fails later. banner (optional) gets the card
// banner and icons of a card file, empty for Trilogy and Wii sources, untouched on failure.
// sdKey: the Wii SD-card key for data.bin; null reads it from HALVANE_SD_KEY when needed.
bool ParseSave(const uint8_t* bytes, size_t size, SaveKind* kindOut, ParsedSave& parsed,
               std::vector<uint8_t>* banner, std::string& error, const Aes128Key* sdKey = nullptr);

// data: file offset 0x1484 of a file of at least 0x2040 bytes.
void ParseSingleCopyLayout(const uint8_t* data, bool earlierPort, ParsedSave& parsed);
bool ParseTwoCopyLayout(const uint8_t* bytes, size_t size, SaveLayout layout, ParsedSave& parsed,
                        std::string& error);
bool ParseTrilogySaveBin(const uint8_t* bytes, size_t size, ParsedSave& parsed, std::string& error);

std::vector<uint8_t> CopyBannerIcon(const uint8_t* bytes, size_t size);

} // namespace HalvaneLauncher
