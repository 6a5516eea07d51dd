/*
 * Builds a GCI in memory and puts it on disk: GciHeader makes the directory entry, GciBytes turns
 * it into bytes followed by blockCount patterned blocks, and WriteGci saves them, replacing a file
 * already there.
 */
#pragma once
// GCI files for tests: a header of that game, maker and name, then blocks
// filled with a pattern that differs per file and per byte.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "card/card_dir_entry.h"

namespace virezu::card::testing {

inline CardDirEntry GciHeader(const std::string& game, const std::string& maker, const std::string& name,
                              uint16_t blocks)
{
    CardDirEntry e;
    for (size_t i = 0; i < 4 && i < game.size(); ++i)
        e.gameCode[i] = uint8_t(game[i]);
    for (size_t i = 0; i < 2 && i < maker.size(); ++i)
        e.makerCode[i] = uint8_t(maker[i]);
    e.SetFileName(name);
    e.blockCount = blocks;
    e.firstBlock = 5;
    e.imageOffset = kNoOffset;
    e.commentOffset = kNoOffset;
    e.modTime = 0x1234;
    return e;
}

inline std::vector<uint8_t> GciBytes(const CardDirEntry& header, uint8_t seed = 1)
{
    std::vector<uint8_t> bytes(kDirEntrySize + size_t(header.blockCount) * kBlockSize);
    header.ToBytes(bytes.data());
    // i * 7 alone repeats every 256 bytes, so i / 8192 is added to make one block differ from the
    // next. With seed 1 the first data byte, i = 64, is 31 + 448 + 0 = 479, stored as 223.
    for (size_t i = kDirEntrySize; i < bytes.size(); ++i)
        bytes[i] = uint8_t(seed * 31 + i * 7 + i / 8192);
    return bytes;
}

inline void WriteGci(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace virezu::card::testing
