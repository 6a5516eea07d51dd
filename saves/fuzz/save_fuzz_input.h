#pragma once
// Turns fuzz input into a save that gets past the checksums, so mutations
// reach the slot streams of every kind rather than stopping at a CRC.
//
// Input: one flag byte, then the save.
//   bit 0: leave the checksums as they are (the failure paths)
//   bit 1: the save is a Trilogy save.bin to be sealed into a Wii data.bin
//          with kFuzzKey (so the decryption and its slots are reached)
// A data.bin given as it is has its save.bin decrypted, its checksum mended
// and encrypted again.
#include "card/big_endian.h"
#include "saves/aes128.h"
#include "saves/crc32.h"
#include "saves/save_kind.h"
#include "saves/save_parser.h"
#include "saves/wii_data_bin.h"

#include <cstring>
#include <string>
#include <vector>

namespace HalvaneLauncher::fuzz {

inline const Aes128Key kFuzzKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

inline void SealSaveBin(uint8_t* save)
{
    virezu::card::WriteBe32(save, ~Crc32(save + 4, kTrilogyChecksumEnd - 4));
}

inline Aes128Block DataBinIv()
{
    Aes128Block iv{};
    for (size_t i = 0; i < iv.size(); ++i)
        iv[i] = uint8_t(0xA0 + i);
    return iv;
}

// A data.bin holding one save.bin, laid out as the extractor expects.
inline std::vector<uint8_t> WrapInDataBin(std::vector<uint8_t> saveBin)
{
    constexpr size_t kFirst = 0xF130;
    saveBin.resize((saveBin.size() + 63) & ~size_t(63), 0);
    std::vector<uint8_t> out(kFirst + 0x80 + saveBin.size(), 0);
    out[0xF0C4] = 'B';
    out[0xF0C5] = 'k';
    virezu::card::WriteBe32(out.data() + 0xF0CC, 1);
    uint8_t* header = out.data() + kFirst;
    virezu::card::WriteBe32(header, kDataBinFileMagic);
    virezu::card::WriteBe32(header + 4, uint32_t(kTrilogySaveBinSize));
    header[0x0A] = 1;
    std::memcpy(header + 0x0B, "save.bin", 8);
    const Aes128Block iv = DataBinIv();
    std::memcpy(header + 0x50, iv.data(), iv.size());
    Aes128CbcEncrypt(kFuzzKey, iv, saveBin.data(), saveBin.size(), header + 0x80);
    return out;
}

// Mends the save.bin inside a data.bin, found as the extractor finds it.
inline void MendDataBin(std::vector<uint8_t>& bytes)
{
    using virezu::card::ReadBe32;
    const uint64_t total = bytes.size();
    const uint32_t count = ReadBe32(bytes.data() + 0xF0CC);
    uint64_t position = 0xF130;
    for (uint32_t entry = 0; entry < count && entry < 64; ++entry) {
        if (position + 4 > total)
            return;
        const uint64_t header =
            ReadBe32(bytes.data() + position) == kDataBinFileMagic ? position : position + 16;
        if (header + 0x80 > total || ReadBe32(bytes.data() + header) != kDataBinFileMagic)
            return;
        uint8_t* h = bytes.data() + header;
        const uint64_t dataSize = ReadBe32(h + 4);
        const uint64_t padded = (dataSize + 63) & ~uint64_t(63);
        if (h[0x0A] != 1) {
            position = header + 0x80;
            continue;
        }
        if (header + 0x80 + padded > total)
            return;
        if (dataSize == kTrilogySaveBinSize) {
            // The checksum sits in the first block: in CBC, changing the IV
            // changes that block's clear text alone, so nothing is encrypted again.
            Aes128Block iv;
            std::memcpy(iv.data(), h + 0x50, 16);
            std::vector<uint8_t> plain(static_cast<size_t>(padded));
            Aes128CbcDecrypt(kFuzzKey, iv, h + 0x80, plain.size(), plain.data());
            const uint32_t want = ~Crc32(plain.data() + 4, kTrilogyChecksumEnd - 4);
            uint8_t wanted[4];
            virezu::card::WriteBe32(wanted, want);
            for (size_t i = 0; i < 4; ++i)
                h[0x50 + i] = uint8_t(h[0x50 + i] ^ plain[i] ^ wanted[i]);
        }
        position = header + 0x80 + padded;
    }
}

inline std::vector<uint8_t> SaveFromInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    const uint8_t flags = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    const bool mend = !(flags & 1);
    if (flags & 2) {
        bytes.resize(kTrilogySaveBinSize, 0);
        if (mend)
            SealSaveBin(bytes.data());
        return WrapInDataBin(std::move(bytes));
    }
    if (!mend)
        return bytes;
    switch (DetectSaveKind(bytes.data(), bytes.size())) {
    case SaveKind::Pal:
    case SaveKind::TrilogyCard:
        for (const size_t copy : {size_t(0x2040), size_t(0x4040)})
            virezu::card::WriteBe32(bytes.data() + copy, BlockChecksum(bytes.data() + copy));
        break;
    case SaveKind::TrilogySaveBin:
        SealSaveBin(bytes.data());
        break;
    case SaveKind::WiiDataBin:
        MendDataBin(bytes);
        break;
    default:
        break;
    }
    return bytes;
}

// As SaveFromInput, but a data.bin comes back as the save.bin it holds, so
// that a harness converting it several times decrypts it at most once.
inline std::vector<uint8_t> ClearSaveFromInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    const bool mend = !(data[0] & 1);
    if (data[0] & 2) {
        std::vector<uint8_t> bytes(data + 1, data + size);
        bytes.resize(kTrilogySaveBinSize, 0);
        if (mend)
            SealSaveBin(bytes.data());
        return bytes;
    }
    std::vector<uint8_t> bytes = SaveFromInput(data, size);
    if (DetectSaveKind(bytes.data(), bytes.size()) != SaveKind::WiiDataBin)
        return bytes;
    std::vector<uint8_t> saveBin;
    std::string error;
    if (!ExtractSaveBinFromDataBin(bytes.data(), bytes.size(), &kFuzzKey, saveBin, error))
        return bytes; // refused as it is: let the conversions refuse it too
    return saveBin;
}

} // namespace HalvaneLauncher::fuzz
