#pragma once
// Result codes and the small records that card operations pass around.
#include <array>
#include <cstdint>

namespace virezu::card {

enum CardResult : int32_t {
    Ready = 0,
    NoCard = -3,
    NoFile = -4,
    IoError = -5,
    Broken = -6,
    Exists = -7,
    NoEntry = -8,
    InsufficientSpace = -9,
    Limit = -11,
    NameTooLong = -12,
    BadArgument = -128,
};

// An open file: its directory entry index (-1 = none) and a byte offset within it.
struct CardFileHandle
{
    int32_t fileNo = -1;
    int32_t offset = 0;

    bool operator==(const CardFileHandle&) const = default;
};

struct CardFileStatus
{
    std::array<char, 32> fileName{};
    uint32_t length = 0;
    uint32_t modTime = 0;
    std::array<uint8_t, 4> gameCode{};
    std::array<uint8_t, 2> makerCode{};
    uint8_t bannerFormat = 0;
    uint32_t imageOffset = 0;
    uint16_t iconFormats = 0;
    uint16_t iconSpeeds = 0;
    uint32_t commentOffset = 0;
    uint32_t bannerOffset = 0;
    uint32_t bannerPaletteOffset = 0;
    std::array<uint32_t, 8> iconOffsets{};
    uint32_t iconPaletteOffset = 0;
    uint32_t dataOffset = 0;
};

struct CardProbeResult
{
    int32_t result = NoCard;
    int32_t sizeMbit = 0;
    int32_t sectorSize = 0;
};

} // namespace virezu::card
