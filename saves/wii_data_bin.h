#pragma once
// Finds and decrypts the Trilogy save.bin inside a Wii SD-card export (data.bin).
#include "saves/aes128.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HalvaneLauncher {

inline constexpr uint32_t kDataBinFileMagic = 0x03ADF17E;

// out is emptied first and holds the decrypted save.bin on success. sdKey null: the key is read
// from HALVANE_SD_KEY, and only once a save.bin entry has been found.
bool ExtractSaveBinFromDataBin(const uint8_t* bytes, size_t size, const Aes128Key* sdKey,
                               std::vector<uint8_t>& out, std::string& error);

} // namespace HalvaneLauncher
