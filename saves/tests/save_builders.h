/*
 * Builds synthetic save files in memory, so the tests need no real ones. The card and save.bin
 * builders start from zeroed bytes, take a nonzero stamp as the mark of a used slot and put
 * big-endian words at fixed offsets. Where a checksum is written it comes last, because it covers
 * what was written before. DataBin wraps a save in an encrypted archive, and its extra parameters
 * let a test make the archive inconsistent.
 */
#pragma once
// Minimal saves of every kind, assembled byte by byte for the tests.
#include "card/big_endian.h"
#include "saves/aes128.h"
#include "saves/crc32.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace HalvaneLauncher::test {

// A slot stream's stamp sits at bit 1024, which is byte 128.
inline void PutStamp(uint8_t* stream, uint32_t stamp)
{
    virezu::card::WriteBe32(stream + 128, stamp);
}

// Single-copy card file (USA, or the earlier port's PAL); stamp 0 leaves the slot unused.
inline std::vector<uint8_t> SingleCopyFile(std::array<uint32_t, 3> stamps, const char* code = "GM8E",
                                           const char* name = "MetroidPrime A")
{
    std::vector<uint8_t> f(0x2040, 0);
    std::memcpy(f.data(), code, 4);
    std::memcpy(f.data() + 8, name, std::strlen(name));
    uint8_t* d = f.data() + 0x1484;
    // Streams start after 7 bytes of header and flags and a 174-byte options block. Unused slots
    // take no room: with slot 0 empty, slot 1 moves up to 181 and slot 2 to 1121. Three streams
    // end at 3001, inside the 3004 bytes left in the file.
    size_t at = 181;
    for (int k = 0; k < 3; ++k) {
        if (!stamps[size_t(k)])
            continue;
        d[4 + k] = 1;
        PutStamp(d + at, stamps[size_t(k)]);
        at += 940;
    }
    for (size_t i = 0x84; i < 0x1484; ++i)
        f[i] = uint8_t(i);
    return f;
}

struct CopySpec
{
    std::array<uint32_t, 3> stamps{};
    bool goodChecksum = true;
    // Stored at byte 4 of the copy; it decides between two copies whose checksums are both good.
    uint32_t word4 = 0;
};

// Two-copy card file (PAL, Trilogy card).
inline std::vector<uint8_t> TwoCopyFile(const CopySpec& a, const CopySpec& b, const char* code = "GM8P")
{
    std::vector<uint8_t> f(0x6040, 0);
    std::memcpy(f.data(), code, 4);
    std::memcpy(f.data() + 8, "MetroidPrime", 12);
    for (size_t i = 0x84; i < 0x1484; ++i)
        f[i] = uint8_t(i * 3);
    const CopySpec* specs[2] = {&a, &b};
    for (int c = 0; c < 2; ++c) {
        uint8_t* copy = f.data() + 0x2040 + 0x2000 * size_t(c);
        virezu::card::WriteBe32(copy + 4, specs[c]->word4);
        // This is 15 bytes of header and flags plus a 114-byte options block. Three streams of
        // 2687 bytes end at 8190 of the copy's 8192.
        size_t at = 129;
        for (int k = 0; k < 3; ++k) {
            if (!specs[c]->stamps[size_t(k)])
                continue;
            copy[12 + k] = 1;
            PutStamp(copy + at, specs[c]->stamps[size_t(k)]);
            at += 2687;
        }
        const uint32_t sum = BlockChecksum(copy);
        virezu::card::WriteBe32(copy, specs[c]->goodChecksum ? sum : sum ^ 1);
    }
    return f;
}

// The sum covers bytes 4 to 0x1980B, so call this after any change in that range. The buffer must
// be at least 0x1980C bytes long.
inline void FixSaveBinChecksum(std::vector<uint8_t>& s)
{
    virezu::card::WriteBe32(s.data(), ~Crc32(s.data() + 4, 0x1980C - 4));
}

// Trilogy save.bin with the given slot stamps (0 leaves the stream all zero).
inline std::vector<uint8_t> SaveBin(std::array<uint32_t, 3> stamps)
{
    std::vector<uint8_t> s(0x1C000, 0);
    for (int k = 0; k < 3; ++k) {
        if (stamps[size_t(k)])
            PutStamp(s.data() + 0xF50 + 0xFA0 * size_t(k), stamps[size_t(k)]);
    }
    FixSaveBinChecksum(s);
    return s;
}

// The environment test spells out the same bytes as hex digits; change both together.
inline const Aes128Key kTestKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                   0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

struct DataBinFile
{
    std::string name;
    std::vector<uint8_t> data; // clear text
    uint8_t type = 1;
};

// Wii SD-card export; firstAt: 0xF130 or 0xF140 for the first header.
inline std::vector<uint8_t> DataBin(const std::vector<DataBinFile>& files, const Aes128Key& key = kTestKey,
                                    size_t firstAt = 0xF140, uint32_t count = 0)
{
    // The filler differs from the header magic, so no header is found at 0xF130 when the first one
    // is at 0xF140.
    std::vector<uint8_t> out(firstAt, 0xAA);
    out[0xF0C4] = 'B';
    out[0xF0C5] = 'k';
    virezu::card::WriteBe32(out.data() + 0xF0CC, count ? count : uint32_t(files.size()));
    for (const auto& file : files) {
        std::vector<uint8_t> h(0x80, 0);
        virezu::card::WriteBe32(h.data(), 0x03ADF17E);
        // The header stores the clear length, but the data takes up that length rounded up to 64:
        // 100 bytes occupy 128.
        virezu::card::WriteBe32(h.data() + 4, uint32_t(file.data.size()));
        h[0x0A] = file.type;
        // The name has room for 69 bytes; beyond that the IV at 0x50 overwrites it.
        std::memcpy(h.data() + 0x0B, file.name.data(), file.name.size());
        Aes128Block iv{};
        for (size_t i = 0; i < 16; ++i)
            iv[i] = uint8_t(0xC0 + i + file.name.size());
        std::memcpy(h.data() + 0x50, iv.data(), 16);
        out.insert(out.end(), h.begin(), h.end());
        if (file.type != 1)
            continue;
        std::vector<uint8_t> padded = file.data;
        padded.resize((padded.size() + 63) & ~size_t(63), 0);
        std::vector<uint8_t> cipher(padded.size());
        Aes128CbcEncrypt(key, iv, padded.data(), padded.size(), cipher.data());
        out.insert(out.end(), cipher.begin(), cipher.end());
    }
    return out;
}

} // namespace HalvaneLauncher::test
