#pragma once
// Preview decoding of DXT1 (BC1) DDS files: the top-level image only, into
// 8-bit RGBA. Works on a byte buffer; no Qt, no state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace HalvaneLauncher {

struct DecodedImage
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Rows from the top down, each pixel R, G, B, A.
    std::vector<std::uint8_t> rgba;
};

using Rgba = std::array<std::uint8_t, 4>;

std::uint32_t ReadU32Le(const std::uint8_t* bytes);
std::uint16_t MakeU16Le(std::uint8_t low, std::uint8_t high);
Rgba ExpandRgb565(std::uint16_t color);
// Per channel (wa * a + wb * b) / d, truncating; alpha is always 255.
Rgba MixColors(const Rgba& a, const Rgba& b, unsigned wa, unsigned wb, unsigned d);

// Decodes a whole DDS file held in memory. A file that is not DXT1, has
// sizes outside 1..8192 or holds fewer blocks than its top image needs
// gives an empty image.
DecodedImage DecodeDxt1Dds(const std::uint8_t* data, std::size_t size);

} // namespace HalvaneLauncher
