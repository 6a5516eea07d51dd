#pragma once
// Builds raw card images byte by byte for tests: a formatted card, files with
// any chain, and copies or links broken on purpose.
#include "tests/support/temp_dir.h"
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace virezu::card::testing {

class CardImageBuilder
{
public:
    // A freshly formatted card of that size; both copies of everything valid.
    explicit CardImageBuilder(uint16_t sizeMbit = 4);

    // Adds a file to both directory and map copies, its blocks linked in the
    // order given and filled with a pattern of this file. The entry's block
    // count is the chain's length unless `blockCount` is given. Returns the entry index.
    int AddFile(const std::string& game, const std::string& maker, const std::string& name,
                const std::vector<uint16_t>& chain, int blockCount = -1);

    // Both copies unless `copy` is 0 or 1; checksums are kept valid.
    void SetLink(uint16_t block, uint16_t link, int copy = -1);
    void SetEntryField16(int entry, size_t offset, uint16_t value);
    void SetDirCounter(int copy, uint16_t counter);
    void SetMapCounter(int copy, uint16_t counter);
    void SetHeaderSizeMbit(uint16_t mbit);

    // Breaks a checksum without fixing it.
    void CorruptHeader();
    void CorruptDirectory(int copy);
    void CorruptMap(int copy);

    // The GCI a correct export of that file gives: entry, then the chain's blocks.
    std::vector<uint8_t> ExpectedGci(int entry) const;

    std::vector<uint8_t>& Bytes() { return image_; }
    const std::vector<uint8_t>& Bytes() const { return image_; }
    void Resize(size_t size, uint8_t fill = 0xFF) { image_.resize(size, fill); }
    void WriteTo(const std::filesystem::path& path) const;

    static size_t DirOffset(int copy) { return copy == 0 ? 0x2000 : 0x4000; }
    static size_t MapOffset(int copy) { return copy == 0 ? 0x6000 : 0x8000; }

private:
    void SealDirectory(int copy);
    void SealMap(int copy);

    std::vector<uint8_t> image_;
    std::vector<std::vector<uint16_t>> chains_ = std::vector<std::vector<uint16_t>>(127);
    uint16_t blocks_;
};

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

// A fresh empty folder under the system temp folder, removed with the object.
using ScratchDir = HalvaneLauncher::testing::TempDir;

} // namespace virezu::card::testing
