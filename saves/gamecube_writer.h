#pragma once
// Writes a parsed save as a GameCube card file (GCI): directory entry, comment,
// banner, options, slot streams and checksums.
#include "card/card_dir_entry.h"
#include "saves/aes128.h"
#include "saves/drop_report.h"
#include "saves/save_kind.h"
#include "saves/save_model.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HalvaneLauncher {

inline constexpr int64_t kCardEpoch = 946684800; // 2000-01-01 00:00 UTC

// Parses any supported save, converts it to the target kind's layout and writes it.
bool ConvertToGameCube(const uint8_t* bytes, size_t size, SaveKind targetKind,
                       const std::vector<uint8_t>& fallbackBanner, ConversionResult& result,
                       std::string& error, const Aes128Key* sdKey = nullptr);
bool ConvertToGameCubeByRegion(const uint8_t* bytes, size_t size, bool pal,
                               const std::vector<uint8_t>& fallbackBanner, ConversionResult& result,
                               std::string& error, const Aes128Key* sdKey = nullptr);

// time: seconds since 1970, 0 for now. out stays empty on failure.
bool WriteGameCubeSave(const ParsedSave& parsed, bool pal, const std::vector<uint8_t>& banner, int64_t time,
                       std::vector<uint8_t>& out, DropReport& drops, std::string& error);

std::array<uint8_t, virezu::card::kDirEntrySize> MakeGciHeader(bool pal, uint16_t blockCount, int64_t time);

// block0: the first data block (file offset 0x40); the comment goes at its offset 4.
void MakeCardComment(uint8_t* block0, bool pal, int64_t time);

// Zeroes the 32-byte name field and copies the name's bytes (at most 32) into it.
void SetGciFileName(virezu::card::CardDirEntry& entry, const std::string& name);

} // namespace HalvaneLauncher
