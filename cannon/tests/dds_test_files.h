/*
 * MakeDds lays out a 128-byte header, zero except for the fields set here, and appends the blocks
 * in the order given. Sizes are not checked against the block count, so tests can make truncated
 * or contradictory files on purpose.
 */
#pragma once
// Builds small DDS files byte by byte for the decoder tests.
#include <cstdint>
#include <string>
#include <vector>

namespace HalvaneLauncher::testing {

struct Dxt1Block
{
    std::uint16_t color0;
    std::uint16_t color1;
    std::uint32_t indices;
};

// Overwrites four bytes, lowest first, without growing the vector: offset + 4 must not exceed its
// size.
inline void PutU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::vector<std::uint8_t> MakeDds(std::uint32_t width, std::uint32_t height,
                                         const std::vector<Dxt1Block>& blocks,
                                         const std::string& fourCc = "DXT1")
{
    std::vector<std::uint8_t> bytes(128, 0);
    bytes[0] = 'D';
    bytes[1] = 'D';
    bytes[2] = 'S';
    bytes[3] = ' ';
    // The header size excludes the four magic bytes: 4 + 124 = 128.
    PutU32(bytes, 4, 124);
    PutU32(bytes, 12, height);
    PutU32(bytes, 16, width);
    // A shorter code leaves zeros behind it; a longer one is cut.
    for (std::size_t i = 0; i < 4 && i < fourCc.size(); ++i)
        bytes[84 + i] = static_cast<std::uint8_t>(fourCc[i]);
    for (const Dxt1Block& b : blocks) {
        bytes.push_back(static_cast<std::uint8_t>(b.color0));
        bytes.push_back(static_cast<std::uint8_t>(b.color0 >> 8));
        bytes.push_back(static_cast<std::uint8_t>(b.color1));
        bytes.push_back(static_cast<std::uint8_t>(b.color1 >> 8));
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(b.indices >> (8 * i)));
    }
    return bytes;
}

} // namespace HalvaneLauncher::testing
