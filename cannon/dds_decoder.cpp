/*
 * Turns the top image of a DXT1 DDS buffer into RGBA bytes. DecodeDxt1Dds checks the magic, the
 * sizes and the block count, then walks the 8-byte blocks row by row; for each it builds a
 * four-entry palette through ExpandRgb565 and MixColors and copies one entry per pixel. Each
 * refusal returns before width and height are set, so a failed decode reads as 0 x 0 with no
 * pixels.
 */
#include "cannon/dds_decoder.h"

#include <new>

namespace HalvaneLauncher {
namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kHeightOffset = 12;
constexpr std::size_t kWidthOffset = 16;
constexpr std::size_t kFourCcOffset = 84;
constexpr std::size_t kBlockSize = 8;
constexpr std::uint32_t kMaxSide = 8192;

// The text array has five chars because of its closing zero, which is not compared; data must hold
// at least four bytes.
bool BytesEqual(const std::uint8_t* data, const char (&text)[5])
{
    for (int i = 0; i < 4; ++i) {
        if (data[i] != static_cast<std::uint8_t>(text[i]))
            return false;
    }
    return true;
}

} // namespace

std::uint32_t ReadU32Le(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint16_t MakeU16Le(std::uint8_t low, std::uint8_t high)
{
    return static_cast<std::uint16_t>(low | (high << 8));
}

Rgba ExpandRgb565(std::uint16_t c)
{
    // The top bits of each channel are repeated in its low bits so that full scale stays full: red
    // 31 gives 248 | 7 = 255, where a plain shift would stop at 248.
    const unsigned v = c;
    return {static_cast<std::uint8_t>(((v >> 11) << 3) | (v >> 13)),
            static_cast<std::uint8_t>((((v >> 5) & 63) << 2) | ((v >> 9) & 3)),
            static_cast<std::uint8_t>(((v & 31) << 3) | ((v >> 2) & 7)), 255};
}

Rgba MixColors(const Rgba& a, const Rgba& b, unsigned wa, unsigned wb, unsigned d)
{
    Rgba out{0, 0, 0, 255};
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<std::uint8_t>((wa * a[i] + wb * b[i]) / d);
    return out;
}

DecodedImage DecodeDxt1Dds(const std::uint8_t* data, std::size_t size)
{
    DecodedImage image;
    // The size is tested before the magic, and the fixed header offsets below are read only once
    // 128 bytes are known to be there.
    if (data == nullptr || size < kHeaderSize || !BytesEqual(data, "DDS "))
        return image;
    const std::uint32_t height = ReadU32Le(data + kHeightOffset);
    const std::uint32_t width = ReadU32Le(data + kWidthOffset);
    if (!BytesEqual(data + kFourCcOffset, "DXT1"))
        return image;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return image;

    // Rounded up, since a partial block at an edge is still stored whole: width 5 takes 2 blocks.
    const std::uint32_t blocksWide = (width + 3) / 4;
    const std::uint32_t blocksHigh = (height + 3) / 4;
    // Checked before allocating: a bare header must not cost width x height x 4.
    if ((size - kHeaderSize) / kBlockSize < static_cast<std::size_t>(blocksWide) * blocksHigh)
        return image;

    try {
        image.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
    } catch (const std::bad_alloc&) {
        image.rgba.clear();
        return image;
    }
    image.width = width;
    image.height = height;

    std::size_t offset = kHeaderSize;
    for (std::uint32_t by = 0; by < blocksHigh; ++by) {
        for (std::uint32_t bx = 0; bx < blocksWide; ++bx, offset += kBlockSize) {
            const std::uint8_t* block = data + offset;
            const std::uint16_t color0 = MakeU16Le(block[0], block[1]);
            const std::uint16_t color1 = MakeU16Le(block[2], block[3]);
            const std::uint32_t indices = ReadU32Le(block + 4);

            Rgba palette[4];
            palette[0] = ExpandRgb565(color0);
            palette[1] = ExpandRgb565(color1);
            // The order of the two raw colours picks the mode: a greater color0 gives two blends
            // at thirds, otherwise there is one half blend and index 3 is fully transparent.
            if (color0 > color1) {
                palette[2] = MixColors(palette[0], palette[1], 2, 1, 3);
                palette[3] = MixColors(palette[0], palette[1], 1, 2, 3);
            } else {
                palette[2] = MixColors(palette[0], palette[1], 1, 1, 2);
                palette[3] = {0, 0, 0, 0};
            }

            for (std::uint32_t y = 0; y < 4; ++y) {
                const std::uint32_t py = by * 4 + y;
                if (py >= height)
                    break;
                for (std::uint32_t x = 0; x < 4; ++x) {
                    const std::uint32_t px = bx * 4 + x;
                    if (px >= width)
                        break;
                    // Two bits per pixel, lowest first, row by row: x = 1, y = 2 is pixel 9, read
                    // from bits 18 and 19.
                    const unsigned index = (indices >> (2 * (4 * y + x))) & 3;
                    std::uint8_t* out = image.rgba.data() + (static_cast<std::size_t>(py) * width + px) * 4;
                    for (int c = 0; c < 4; ++c)
                        out[c] = palette[index][c];
                }
            }
        }
    }
    return image;
}

} // namespace HalvaneLauncher
