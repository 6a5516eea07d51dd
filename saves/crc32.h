#pragma once
// The one checksum of the stored save formats: CRC-32 (IEEE 802.3, zlib),
// stored as its bitwise complement.
#include <cstddef>
#include <cstdint>

namespace HalvaneLauncher {

inline constexpr size_t kSaveBlockSize = 0x2000;

uint32_t Crc32(const uint8_t* data, size_t length);

// Stored-form checksum of one 0x2000-byte card block: NOT Crc32 of bytes 4 to 0x1FFF.
uint32_t BlockChecksum(const uint8_t* block);

} // namespace HalvaneLauncher
