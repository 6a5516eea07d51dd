#pragma once
// What the card fuzzers share: a scratch folder, sealing crafted system
// blocks, and writing the image out.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "card/big_endian.h"
#include "card/card_format.h"

namespace virezu::card::fuzz {

// One scratch folder per process, `prefix` and the process id, removed at exit.
inline const std::filesystem::path& ScratchFolder(const std::string& prefix)
{
    struct Folder
    {
        explicit Folder(const std::string& prefix)
            : dir(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid())))
        {
            std::error_code ec;
            std::filesystem::create_directories(dir, ec);
        }
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
        std::filesystem::path dir;
    };
    static const Folder folder(prefix);
    return folder.dir;
}

inline void Seal(std::vector<uint8_t>& image, size_t sumAt, size_t from, size_t words)
{
    const CardChecksumPair sum = CardChecksum(image.data() + from, words);
    WriteBe16(image.data() + sumAt, sum.a);
    WriteBe16(image.data() + sumAt + 2, sum.b);
}

// Flag bits 0..4 recompute the checksum of the header, directory 0 and 1,
// map 0 and 1, so a crafted block gets past the checksum test.
inline void SealSystemBlocks(std::vector<uint8_t>& image, uint8_t flags)
{
    if (flags & 0x01)
        Seal(image, 508, 0, 254);
    if (flags & 0x02)
        Seal(image, 0x2000 + 8188, 0x2000, 4094);
    if (flags & 0x04)
        Seal(image, 0x4000 + 8188, 0x4000, 4094);
    if (flags & 0x08)
        Seal(image, 0x6000, 0x6004, 4094);
    if (flags & 0x10)
        Seal(image, 0x8000, 0x8004, 4094);
}

inline bool WriteImage(const std::filesystem::path& path, const std::vector<uint8_t>& image)
{
    FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f)
        return false;
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    return true;
}

} // namespace virezu::card::fuzz
