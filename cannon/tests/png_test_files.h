#pragma once
// Builds large one-colour PNG files for the texture tests without a compression library and
// without holding their pixels: every row is its filter byte, one pixel, and copies of that
// pixel, written as a fixed-code deflate stream. A file of 8,192 x 8,192 pixels takes about a
// megabyte.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace HalvaneLauncher::testing {

struct SolidPng
{
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::array<std::uint8_t, 4> rgba{200, 100, 50, 255};
    bool sixteenBitChannels = false; // 8 bytes a pixel instead of 4
    bool interlaced = false;         // Adam7
};

namespace png_detail {

inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void PutU32Be(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    PutU32Be(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutU32Be(out, Crc32(out.data() + start, out.size() - start));
}

// Deflate with the fixed codes: literals and copies of 258 bytes at one distance.
class FixedDeflate
{
public:
    void Literal(std::uint8_t byte)
    {
        if (byte < 144)
            Code(0x30 + byte, 8);
        else
            Code(0x190 + (byte - 144), 9);
        Count(byte);
    }

    // 258 bytes repeated from `distance` (4 or 8) back: the bytes of `pattern` (one period of
    // `distance` bytes) from `phase` on.
    void Copy258(int distance, const std::uint8_t* pattern, std::uint64_t phase)
    {
        Code(0xC0 + (285 - 280), 8); // length 258, no extra bits
        if (distance == 4) {
            Code(3, 5);
        } else {
            Code(5, 5); // distances 7 and 8
            Bits(1, 1);
        }
        for (int i = 0; i < 258; ++i)
            Count(pattern[(phase + i) % distance]);
    }

    std::vector<std::uint8_t> Finish()
    {
        Code(0, 7); // end of block
        if (used > 0)
            bytes.push_back(static_cast<std::uint8_t>(pending));
        Flush();
        std::vector<std::uint8_t> out;
        out.reserve(bytes.size() + 6);
        out.push_back(0x78); // deflate, 32 KiB window
        out.push_back(0x01);
        for (const std::uint8_t byte : bytes)
            out.push_back(byte);
        PutU32Be(out, static_cast<std::uint32_t>((b << 16) | a));
        return out;
    }

    // The only block: the last, with the fixed codes.
    FixedDeflate()
    {
        Bits(1, 1);
        Bits(1, 2);
    }

private:
    void Bits(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            pending |= ((value >> i) & 1u) << used;
            if (++used == 8) {
                bytes.push_back(static_cast<std::uint8_t>(pending));
                pending = 0;
                used = 0;
            }
        }
    }
    // Huffman codes go in from their top bit.
    void Code(std::uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            Bits((code >> i) & 1u, 1);
    }
    void Count(std::uint8_t byte)
    {
        a += byte;
        b += a;
        if (++sinceFlush == 5552)
            Flush();
    }
    void Flush()
    {
        a %= 65521;
        b %= 65521;
        sinceFlush = 0;
    }

    std::vector<std::uint8_t> bytes;
    std::uint32_t pending = 0;
    int used = 0;
    std::uint64_t a = 1;
    std::uint64_t b = 0;
    int sinceFlush = 0;
};

} // namespace png_detail

inline std::vector<std::uint8_t> MakeSolidPng(const SolidPng& png)
{
    using namespace png_detail;
    const int pixelBytes = png.sixteenBitChannels ? 8 : 4;
    std::uint8_t pixel[8];
    for (int c = 0; c < 4; ++c) {
        if (png.sixteenBitChannels) {
            pixel[2 * c] = png.rgba[c];
            pixel[2 * c + 1] = png.rgba[c];
        } else {
            pixel[c] = png.rgba[c];
        }
    }

    FixedDeflate deflate;
    const auto row = [&](std::uint32_t width) {
        deflate.Literal(0); // no filter
        std::uint64_t left = std::uint64_t(width) * pixelBytes;
        for (int i = 0; i < pixelBytes; ++i)
            deflate.Literal(pixel[i]);
        left -= pixelBytes;
        const std::uint64_t end = std::uint64_t(width) * pixelBytes;
        for (; left >= 258; left -= 258)
            deflate.Copy258(pixelBytes, pixel, end - left);
        for (std::uint64_t at = end - left; at < end; ++at)
            deflate.Literal(pixel[at % pixelBytes]);
    };
    if (!png.interlaced) {
        for (std::uint32_t y = 0; y < png.height; ++y)
            row(png.width);
    } else {
        const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : passes) {
            if (png.width <= std::uint32_t(p[0]) || png.height <= std::uint32_t(p[1]))
                continue;
            const std::uint32_t w = (png.width - p[0] + p[2] - 1) / p[2];
            const std::uint32_t h = (png.height - p[1] + p[3] - 1) / p[3];
            for (std::uint32_t y = 0; y < h; ++y)
                row(w);
        }
    }

    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header;
    PutU32Be(header, png.width);
    PutU32Be(header, png.height);
    header.push_back(png.sixteenBitChannels ? 16 : 8);
    header.push_back(6); // RGBA
    header.push_back(0);
    header.push_back(0);
    header.push_back(png.interlaced ? 1 : 0);
    Chunk(out, "IHDR", header);
    Chunk(out, "IDAT", deflate.Finish());
    Chunk(out, "IEND", {});
    return out;
}

} // namespace HalvaneLauncher::testing
