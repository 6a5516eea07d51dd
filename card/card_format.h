#pragma once
// The on-disk layout of a raw card image: header, directory and block map,
// their checksums, the card's time base and its serial number.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "card/card_dir_entry.h"
#include "card/card_result.h"

namespace virezu::card {

inline constexpr size_t kHeaderSize = 512;
inline constexpr size_t kDirEntryCount = 127;
inline constexpr uint16_t kSystemBlocks = 5;
inline constexpr uint16_t kFirstDataBlock = 5;
inline constexpr uint16_t kMapWords = 4096;
inline constexpr uint16_t kChainEnd = 0xFFFF;
// Links are only followed from blocks up to here; anything else ends a chain.
inline constexpr uint16_t kLastLinkedBlock = 4086;
inline constexpr uint16_t kMaxCardBlocks = 2048;
inline constexpr uint64_t kBytesPerMbit = 0x20000;

// Image offsets of the system blocks.
inline constexpr int32_t kHeaderOffset = 0x0000;
inline constexpr int32_t kDirOffset[2] = {0x2000, 0x4000};
inline constexpr int32_t kMapOffset[2] = {0x6000, 0x8000};

// 4, 8, 16, 32, 64 or 128.
bool IsValidCardSizeMbit(uint32_t mbit);

struct CardChecksumPair
{
    uint16_t a = 0;
    uint16_t b = 0;
    bool operator==(const CardChecksumPair&) const = default;
};

// Sum and complement sum over big-endian 16-bit words; either sum equal to
// 0xFFFF is stored as 0.
CardChecksumPair CardChecksum(const uint8_t* bytes, size_t wordCount);
// The same over words already in host order.
CardChecksumPair CardChecksumOfWords(const uint16_t* words, size_t wordCount);

// Block 0: the 512-byte header in host order plus the rest of the block.
struct CardHeader
{
    std::array<uint8_t, 12> serial{};
    uint64_t formatTime = 0;
    uint32_t counterBias = 0;
    uint32_t language = 0;
    uint32_t reserved1C = 0;
    uint16_t deviceId = 0;
    uint16_t sizeMbit = 0;
    uint16_t encoding = 0;
    std::array<uint8_t, 468> reserved26{};
    uint16_t reserved1FA = 0;
    uint16_t checksumA = 0;
    uint16_t checksumB = 0;
    std::array<uint8_t, kBlockSize - kHeaderSize> tail{};

    static CardHeader FromBytes(const uint8_t* block);
    void ToBytes(uint8_t* block) const;
    // Every byte 0xFF, as before formatting.
    static CardHeader Blank();
    bool ChecksumValid() const;
    void UpdateChecksum();
};

struct CardDirectory
{
    std::array<CardDirEntry, kDirEntryCount> entries;
    std::array<uint8_t, 58> reserved{};
    uint16_t updateCounter = 0;
    uint16_t checksumA = 0;
    uint16_t checksumB = 0;

    static CardDirectory FromBytes(const uint8_t* block);
    void ToBytes(uint8_t* block) const;
    // All entries free, counter 0, fresh checksums.
    static CardDirectory New();
    bool ChecksumValid() const;
    void UpdateChecksum();
};

struct CardBlockMap
{
    // Host-order copy of the 4096 words; words 0 to 4 are the fields below.
    std::array<uint16_t, kMapWords> words{};

    uint16_t ChecksumA() const { return words[0]; }
    uint16_t ChecksumB() const { return words[1]; }
    uint16_t UpdateCounter() const { return words[2]; }
    uint16_t FreeBlocks() const { return words[3]; }
    uint16_t LastAllocated() const { return words[4]; }
    void SetUpdateCounter(uint16_t v) { words[2] = v; }
    void SetFreeBlocks(uint16_t v) { words[3] = v; }
    void SetLastAllocated(uint16_t v) { words[4] = v; }

    static CardBlockMap FromBytes(const uint8_t* block);
    void ToBytes(uint8_t* block) const;
    // Every block free for a card of `blocks` blocks, fresh checksums.
    static CardBlockMap New(uint16_t blocks);
    bool ChecksumValid() const;
    void UpdateChecksum();
    CardChecksumPair ComputeChecksum() const;
};

// The link of block b; the end mark for any block outside 5..4086.
uint16_t AllocMapNextBlock(const CardBlockMap& map, uint32_t block);

// The entry for n < 127, else null.
const CardDirEntry* DirBlockEntryAt(const CardDirectory& dir, int64_t n);
CardDirEntry* DirBlockEntryAt(CardDirectory& dir, int64_t n);

// First used entry of that game (when 4 characters), maker (when 2 characters)
// and name (compared over at most 32 bytes); null for a name over 32 bytes.
const CardDirEntry* DirBlockFind(const CardDirectory& dir, const char* game, const char* maker,
                                 const char* name);

// First used entry at or after `start` of that game and maker; null when none.
const CardDirEntry* DirBlockFindNext(const CardDirectory& dir, int64_t start, const char* game,
                                     const char* maker);

// The entry's index; -1 when it is null or not one of the directory's entries.
int32_t DirBlockIndexOf(const CardDirectory& dir, const CardDirEntry* entry);

// --- changes on copies of the directory and map ---

bool DirBlockHasFreeEntry(const CardDirectory& dir);
int32_t DirBlockCountFreeEntries(const CardDirectory& dir);
// Zeros with the name (at most 32 bytes, NUL-padded) in bytes 8 to 39.
CardDirEntry DirEntryFromName(const char* name);
// The first free entry becomes a new entry of that name and of the codes that
// have their full length; null when the directory is full.
CardDirEntry* DirBlockInsertEntry(CardDirectory& dir, const char* game, const char* maker, const char* name);
CardDirEntry BlankDirEntry();

// The first free block from `start` below min(end, 4091), then from 5 below
// `start`; the end mark when there is none or the free count is 0.
uint16_t AllocMapFindFreeBlock(const CardBlockMap& map, uint32_t end, uint32_t start);
// Links n free blocks into a chain and books them; its first block, or the
// end mark on failure (the map is then half changed: discard it).
uint16_t AllocMapAllocateChain(CardBlockMap& map, uint32_t n, uint32_t blocks);
// Frees the chain from `first` when it ends after exactly n distinct data
// blocks of a card of `blocks` blocks; anything else changes nothing.
bool AllocMapFreeChain(CardBlockMap& map, uint16_t first, uint32_t n, uint32_t blocks);
// The chain's blocks when they are n distinct data blocks of a card of
// `blocks` blocks (the chain may go on after them); empty otherwise.
std::vector<uint16_t> AllocMapChainBlocks(const CardBlockMap& map, uint16_t first, uint32_t n,
                                          uint32_t blocks);

// Seconds since 2000-01-01 00:00:00 local time for a Unix time; CardTimeNow uses the clock.
int64_t CardTimeFromUnix(int64_t unixSeconds);
int64_t CardTimeNow();

// 64-bit serial from the first 32 header bytes.
uint64_t CardSerialFromHeader(const CardHeader& header);

// The constant SRAM record whose counter bias, language and slot identities
// formatting uses.
const std::array<uint8_t, 64>& DefaultSram();

// The 12 serial bytes of a card formatted in slot 0 (A) or 1 (B) at `formatTime`.
std::array<uint8_t, 12> MakeCardSerial(int slot, uint64_t formatTime);

// What a card reports of one file: the entry's fields, and the banner, icon
// and data offsets that follow from its image offset and formats.
CardFileStatus StatusOfEntry(const CardDirEntry& entry);

} // namespace virezu::card
