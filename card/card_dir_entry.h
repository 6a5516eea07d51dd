#pragma once
// The 64-byte directory entry of a card, which is also the header of a GCI file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace virezu::card {

inline constexpr size_t kDirEntrySize = 64;
inline constexpr size_t kBlockSize = 8192;
inline constexpr size_t kFileNameSize = 32;
inline constexpr uint32_t kNoOffset = 0xFFFFFFFFu;

// Host-order copy of one entry; FromBytes/ToBytes convert the big-endian form.
struct CardDirEntry
{
    std::array<uint8_t, 4> gameCode{};
    std::array<uint8_t, 2> makerCode{};
    uint8_t reserved06 = 0;
    uint8_t bannerFormat = 0;
    std::array<uint8_t, kFileNameSize> fileName{};
    uint32_t modTime = 0;
    uint32_t imageOffset = 0;
    uint16_t iconFormats = 0;
    uint16_t iconSpeeds = 0;
    uint8_t permissions = 0;
    uint8_t reserved35 = 0;
    uint16_t firstBlock = 0;
    uint16_t blockCount = 0;
    uint16_t reserved3A = 0;
    uint32_t commentOffset = 0;

    static CardDirEntry FromBytes(const uint8_t* bytes);
    void ToBytes(uint8_t* bytes) const;
    std::array<uint8_t, kDirEntrySize> ToBytes() const;

    // A free directory slot has 0xFF as the first byte of its game code.
    bool IsFree() const { return gameCode[0] == 0xFF; }

    // The file name up to its first NUL, at most 32 bytes.
    std::string FileNameText() const;
    std::string GameCodeText() const { return std::string(gameCode.begin(), gameCode.end()); }
    std::string MakerCodeText() const { return std::string(makerCode.begin(), makerCode.end()); }

    // Sets the name NUL-padded; returns false (and changes nothing) when it is longer than 32 bytes.
    bool SetFileName(const std::string& name);

    bool operator==(const CardDirEntry&) const = default;
};

// An entry of all 0xFF bytes: a free directory slot.
CardDirEntry FreeDirEntry();

} // namespace virezu::card
