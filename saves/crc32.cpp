#include "saves/crc32.h"

#include <array>

namespace HalvaneLauncher {
namespace {

constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

} // namespace

uint32_t Crc32(const uint8_t* data, size_t length)
{
    if (length == 0)
        return 0;
    uint32_t crc = 0xFFFFFFFFu;
    size_t i = 0;
    for (; i + 1 < length; i += 2) {
        crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
        crc = kTable[(crc ^ data[i + 1]) & 0xFF] ^ (crc >> 8);
    }
    if (i < length)
        crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t BlockChecksum(const uint8_t* block)
{
    return ~Crc32(block + 4, kSaveBlockSize - 4);
}

} // namespace HalvaneLauncher
