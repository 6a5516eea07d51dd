/*
 * Encodes, checks and edits the system blocks of a card image: header, directory and block map,
 * plus the times, serials and file status derived from them. Blocks are decoded to host-order
 * structs, changed in memory and encoded again. The lookup and allocation functions do not touch
 * checksums, so UpdateChecksum must run after the last change and before a block is stored. A file
 * is a directory entry whose first block starts a chain of links in the map, and the map keeps its
 * own count of free blocks, which has to stay in step with those links.
 */
#include "card/card_format.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "card/big_endian.h"

namespace virezu::card {

bool IsValidCardSizeMbit(uint32_t mbit)
{
    // A megabit is 131072 bytes, or 16 blocks of 8192, so the accepted sizes run from 64 to 2048
    // blocks.
    switch (mbit) {
    case 4:
    case 8:
    case 16:
    case 32:
    case 64:
    case 128:
        return true;
    default:
        return false;
    }
}

namespace {

CardChecksumPair FinishSums(uint16_t a, uint16_t b)
{
    // A stored sum is therefore never 0xFFFF, which is what an erased block of 0xFF bytes holds in
    // its checksum fields.
    if (a == 0xFFFF)
        a = 0;
    if (b == 0xFFFF)
        b = 0;
    return {a, b};
}

// The header's sums cover bytes 0 to 507, the directory's bytes 0 to 8187.
constexpr size_t kHeaderSumWords = 254;
// Ends just before the stored sums at byte 8188, so they are not part of what they check. The
// update counter at 8186 is covered: changing it makes the old sums invalid.
constexpr size_t kDirSumWords = 4094;

// Sums over the big-endian form of a block, from its first word.
template <typename Block> CardChecksumPair BlockChecksum(const Block& block, size_t words)
{
    std::array<uint8_t, kBlockSize> bytes;
    block.ToBytes(bytes.data());
    return CardChecksum(bytes.data(), words);
}

} // namespace

CardChecksumPair CardChecksum(const uint8_t* bytes, size_t wordCount)
{
    // Sums of the high and low bytes apart: a loop the compiler vectorises.
    // Runs of 65536 words keep the 32-bit sums from overflowing.
    uint16_t a = 0;
    for (size_t done = 0; done < wordCount;) {
        const size_t n = std::min<size_t>(wordCount - done, 65536);
        uint32_t high = 0;
        uint32_t low = 0;
        const uint8_t* run = bytes + 2 * done;
        for (size_t i = 0; i < n; ++i) {
            high += run[2 * i];
            low += run[2 * i + 1];
        }
        // Bytes 01 02 00 03 give high 1 and low 5, so a is 256 + 5 = 261, the same as 0x0102 +
        // 0x0003. Even a full run of 0xFF bytes, added to the largest a, comes to 4294967295 and
        // just fits 32 bits.
        a = uint16_t(a + (high << 8) + low);
        done += n;
    }
    // The sum of (w XOR 0xFFFF) is n * 0xFFFF minus the sum of w.
    const uint16_t b = uint16_t(uint32_t(wordCount) * 0xFFFFu - a);
    return FinishSums(a, b);
}

// The same sums as CardChecksum, for words already in host order, as the block map keeps them.
CardChecksumPair CardChecksumOfWords(const uint16_t* words, size_t wordCount)
{
    uint16_t a = 0;
    uint16_t b = 0;
    for (size_t i = 0; i < wordCount; ++i) {
        a = uint16_t(a + words[i]);
        b = uint16_t(b + (words[i] ^ 0xFFFF));
    }
    return FinishSums(a, b);
}

// --- header ---

CardHeader CardHeader::FromBytes(const uint8_t* p)
{
    CardHeader h;
    std::copy_n(p, 12, h.serial.begin());
    h.formatTime = ReadBe64(p + 12);
    h.counterBias = ReadBe32(p + 20);
    h.language = ReadBe32(p + 24);
    h.reserved1C = ReadBe32(p + 28);
    h.deviceId = ReadBe16(p + 32);
    h.sizeMbit = ReadBe16(p + 34);
    h.encoding = ReadBe16(p + 36);
    std::copy_n(p + 38, h.reserved26.size(), h.reserved26.begin());
    h.reserved1FA = ReadBe16(p + 506);
    h.checksumA = ReadBe16(p + 508);
    h.checksumB = ReadBe16(p + 510);
    std::copy_n(p + kHeaderSize, h.tail.size(), h.tail.begin());
    return h;
}

void CardHeader::ToBytes(uint8_t* p) const
{
    std::copy(serial.begin(), serial.end(), p);
    WriteBe64(p + 12, formatTime);
    WriteBe32(p + 20, counterBias);
    WriteBe32(p + 24, language);
    WriteBe32(p + 28, reserved1C);
    WriteBe16(p + 32, deviceId);
    WriteBe16(p + 34, sizeMbit);
    WriteBe16(p + 36, encoding);
    std::copy(reserved26.begin(), reserved26.end(), p + 38);
    WriteBe16(p + 506, reserved1FA);
    WriteBe16(p + 508, checksumA);
    WriteBe16(p + 510, checksumB);
    std::copy(tail.begin(), tail.end(), p + kHeaderSize);
}

CardHeader CardHeader::Blank()
{
    // The result does not pass ChecksumValid: its stored sums read 0xFFFF, a value FinishSums
    // never gives. Fill in the fields, then call UpdateChecksum.
    std::array<uint8_t, kBlockSize> bytes;
    bytes.fill(0xFF);
    return FromBytes(bytes.data());
}

bool CardHeader::ChecksumValid() const
{
    return BlockChecksum(*this, kHeaderSumWords) == CardChecksumPair{checksumA, checksumB};
}

void CardHeader::UpdateChecksum()
{
    const CardChecksumPair sum = BlockChecksum(*this, kHeaderSumWords);
    checksumA = sum.a;
    checksumB = sum.b;
}

// --- directory ---

CardDirectory CardDirectory::FromBytes(const uint8_t* p)
{
    CardDirectory d;
    for (size_t i = 0; i < kDirEntryCount; ++i)
        d.entries[i] = CardDirEntry::FromBytes(p + i * kDirEntrySize);
    std::copy_n(p + 8128, d.reserved.size(), d.reserved.begin());
    d.updateCounter = ReadBe16(p + 8186);
    d.checksumA = ReadBe16(p + 8188);
    d.checksumB = ReadBe16(p + 8190);
    return d;
}

void CardDirectory::ToBytes(uint8_t* p) const
{
    for (size_t i = 0; i < kDirEntryCount; ++i)
        entries[i].ToBytes(p + i * kDirEntrySize);
    std::copy(reserved.begin(), reserved.end(), p + 8128);
    WriteBe16(p + 8186, updateCounter);
    WriteBe16(p + 8188, checksumA);
    WriteBe16(p + 8190, checksumB);
}

CardDirectory CardDirectory::New()
{
    std::array<uint8_t, kBlockSize> bytes;
    bytes.fill(0xFF);
    // The 0xFF fill makes every entry a free slot; the counter alone starts at 0. It lies in the
    // summed range, so it is set before UpdateChecksum.
    WriteBe16(bytes.data() + 8186, 0);
    CardDirectory d = FromBytes(bytes.data());
    d.UpdateChecksum();
    return d;
}

bool CardDirectory::ChecksumValid() const
{
    return BlockChecksum(*this, kDirSumWords) == CardChecksumPair{checksumA, checksumB};
}

void CardDirectory::UpdateChecksum()
{
    const CardChecksumPair sum = BlockChecksum(*this, kDirSumWords);
    checksumA = sum.a;
    checksumB = sum.b;
}

// --- block map ---

CardBlockMap CardBlockMap::FromBytes(const uint8_t* p)
{
    CardBlockMap m;
    for (size_t i = 0; i < kMapWords; ++i)
        m.words[i] = ReadBe16(p + 2 * i);
    return m;
}

void CardBlockMap::ToBytes(uint8_t* p) const
{
    for (size_t i = 0; i < kMapWords; ++i)
        WriteBe16(p + 2 * i, words[i]);
}

CardBlockMap CardBlockMap::New(uint16_t blocks)
{
    CardBlockMap m;
    m.words.fill(0);
    // blocks must be at least kSystemBlocks, or the 16-bit count wraps round to a large number.
    m.SetFreeBlocks(uint16_t(blocks - kSystemBlocks));
    // Allocation starts one past this word, so the first search on a new map begins at block 5.
    m.SetLastAllocated(4);
    m.UpdateChecksum();
    return m;
}

CardChecksumPair CardBlockMap::ComputeChecksum() const
{
    // Skips words 0 and 1, which hold the sums themselves.
    return CardChecksumOfWords(words.data() + 2, kMapWords - 2);
}

bool CardBlockMap::ChecksumValid() const
{
    return ComputeChecksum() == CardChecksumPair{ChecksumA(), ChecksumB()};
}

void CardBlockMap::UpdateChecksum()
{
    const CardChecksumPair sum = ComputeChecksum();
    words[0] = sum.a;
    words[1] = sum.b;
}

uint16_t AllocMapNextBlock(const CardBlockMap& map, uint32_t block)
{
    // Words outside the data blocks are not links; answering kChainEnd stops a walk that strays
    // there.
    if (block < kFirstDataBlock || block > kLastLinkedBlock)
        return kChainEnd;
    return map.words[block];
}

// --- directory lookups ---

namespace {

// A code counts only when it has exactly `width` characters.
bool CodeIsSet(const char* code, size_t width)
{
    // A code of another length counts as not set instead of failing: "GAL" as a game code matches
    // the entries of every game.
    return code != nullptr && std::strlen(code) == width;
}

// Codes that are not set match every entry; checked once per lookup, not per entry.
struct EntryFilter
{
    // Keeps the caller's pointers, so both strings must outlive the filter.
    EntryFilter(const char* game, const char* maker)
        : game(CodeIsSet(game, 4) ? game : nullptr), maker(CodeIsSet(maker, 2) ? maker : nullptr)
    {
    }
    bool Matches(const CardDirEntry& e) const
    {
        // Free slots are turned away first, so a filter with no codes set still yields used
        // entries only. The codes are compared with memcmp because an entry stores them without a
        // NUL.
        if (e.IsFree())
            return false;
        if (game != nullptr && std::memcmp(e.gameCode.data(), game, 4) != 0)
            return false;
        return maker == nullptr || std::memcmp(e.makerCode.data(), maker, 2) == 0;
    }
    const char* game;
    const char* maker;
};

} // namespace

const CardDirEntry* DirBlockEntryAt(const CardDirectory& dir, int64_t n)
{
    // The 64-bit signed index lets negative and oversized numbers arrive unchanged and be refused
    // before the cast.
    if (n < 0 || n >= int64_t(kDirEntryCount))
        return nullptr;
    return &dir.entries[size_t(n)];
}

CardDirEntry* DirBlockEntryAt(CardDirectory& dir, int64_t n)
{
    // as_const picks the const overload; without it this function would call itself. Casting the
    // const away is allowed because dir is not const here.
    return const_cast<CardDirEntry*>(DirBlockEntryAt(std::as_const(dir), n));
}

const CardDirEntry* DirBlockFind(const CardDirectory& dir, const char* game, const char* maker,
                                 const char* name)
{
    // Longer names are refused because strncmp below stops after 32 bytes: a 33-byte name would
    // match an entry holding its first 32.
    if (name == nullptr || std::strlen(name) > kFileNameSize)
        return nullptr;
    const EntryFilter filter(game, maker);
    for (const CardDirEntry& e : dir.entries) {
        if (!filter.Matches(e))
            continue;
        if (std::strncmp(reinterpret_cast<const char*>(e.fileName.data()), name, kFileNameSize) == 0)
            return &e;
    }
    return nullptr;
}

const CardDirEntry* DirBlockFindNext(const CardDirectory& dir, int64_t start, const char* game,
                                     const char* maker)
{
    const EntryFilter filter(game, maker);
    // start itself is included, so to continue after a match, pass its index plus one. A negative
    // start begins at entry 0.
    for (int64_t i = std::max<int64_t>(start, 0); i < int64_t(kDirEntryCount); ++i) {
        if (filter.Matches(dir.entries[size_t(i)]))
            return &dir.entries[size_t(i)];
    }
    return nullptr;
}

int32_t DirBlockIndexOf(const CardDirectory& dir, const CardDirEntry* entry)
{
    if (entry == nullptr)
        return -1;
    for (size_t i = 0; i < kDirEntryCount; ++i) {
        // Compares addresses, not contents: a copy of an entry, even an equal one, gives -1.
        if (&dir.entries[i] == entry)
            return int32_t(i);
    }
    return -1;
}

// --- changes on copies ---

bool DirBlockHasFreeEntry(const CardDirectory& dir)
{
    return DirBlockCountFreeEntries(dir) > 0;
}

int32_t DirBlockCountFreeEntries(const CardDirectory& dir)
{
    int32_t n = 0;
    for (const CardDirEntry& e : dir.entries)
        n += e.IsFree() ? 1 : 0;
    return n;
}

CardDirEntry DirEntryFromName(const char* name)
{
    CardDirEntry e;
    // A name over 32 bytes is cut, not refused as in SetFileName.
    if (name != nullptr)
        std::memcpy(e.fileName.data(), name, std::min(std::strlen(name), kFileNameSize));
    return e;
}

CardDirEntry* DirBlockInsertEntry(CardDirectory& dir, const char* game, const char* maker, const char* name)
{
    for (CardDirEntry& e : dir.entries) {
        if (!e.IsFree())
            continue;
        // The slot's old 0xFF bytes become zeros, so it stops being free even when no game code is
        // set. First block, block count and time stay 0 for the caller to fill in. No check is
        // made for an existing entry of the same name.
        e = DirEntryFromName(name);
        if (CodeIsSet(game, 4))
            std::memcpy(e.gameCode.data(), game, 4);
        if (CodeIsSet(maker, 2))
            std::memcpy(e.makerCode.data(), maker, 2);
        return &e;
    }
    return nullptr;
}

CardDirEntry BlankDirEntry()
{
    return FreeDirEntry();
}

namespace {

// Links are only searched below here; words past it are never free blocks.
constexpr uint32_t kSearchEnd = 4091;

} // namespace

uint16_t AllocMapFindFreeBlock(const CardBlockMap& map, uint32_t end, uint32_t start)
{
    // The stored count decides here: at 0 no link is looked at, even if some word is 0.
    if (map.FreeBlocks() == 0)
        return kChainEnd;
    const uint32_t e = std::min(end, kSearchEnd);
    if (start < e) {
        // First pass, from start upwards. With end 64 and start 60 it tries blocks 60 to 63; the
        // second pass then wraps to the first data block and goes up to 59.
        for (uint32_t j = std::max<uint32_t>(start, kFirstDataBlock); j < e; ++j) {
            if (map.words[j] == 0)
                return uint16_t(j);
        }
    }
    // The first pass already began at the first data block, so nothing is left to wrap to.
    if (start <= kFirstDataBlock)
        return kChainEnd;
    // The stored last-allocated word may point anywhere: never search past e.
    for (uint32_t j = kFirstDataBlock; j < std::min(start, e); ++j) {
        if (map.words[j] == 0)
            return uint16_t(j);
    }
    return kChainEnd;
}

// Links n free blocks and returns the first, or kChainEnd. With 19 last allocated, 20 and 22 free
// and 21 taken, n = 2 sets word 20 to 22 and word 22 to kChainEnd, and 22 becomes the last
// allocated. A failure inside the loop leaves links already written, so work on a copy of the map
// and keep it only on success.
uint16_t AllocMapAllocateChain(CardBlockMap& map, uint32_t n, uint32_t blocks)
{
    if (n == 0 || n > map.FreeBlocks())
        return kChainEnd;
    uint16_t b = AllocMapFindFreeBlock(map, blocks, uint32_t(map.LastAllocated()) + 1);
    if (b == kChainEnd)
        return kChainEnd;
    const uint16_t first = b;
    for (uint32_t i = 1;; ++i) {
        // Marked before the next search: a search that wraps round reaches this block again, and a
        // word still 0 would let it be handed out twice.
        map.words[b] = kChainEnd;
        if (i == n)
            break;
        const uint16_t next = AllocMapFindFreeBlock(map, blocks, uint32_t(b) + 1);
        map.words[b] = next;
        if (next == kChainEnd)
            return kChainEnd;
        b = next;
    }
    map.SetLastAllocated(b);
    map.SetFreeBlocks(uint16_t(map.FreeBlocks() - n));
    return first;
}

// Returns exactly n blocks in chain order, or nothing. It does not check that the link after the
// last one is kChainEnd, so a longer chain passes; AllocMapFreeChain makes that check itself.
std::vector<uint16_t> AllocMapChainBlocks(const CardBlockMap& map, uint16_t first, uint32_t n,
                                          uint32_t blocks)
{
    std::vector<uint16_t> chain;
    const uint32_t end = std::min<uint32_t>(blocks, uint32_t(kLastLinkedBlock) + 1);
    // A chain cannot hold more distinct blocks than there are, and refusing here also keeps a
    // damaged count from reserving a huge vector.
    if (n > end)
        return {};
    std::vector<bool> seen(end, false);
    uint32_t b = first;
    chain.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        // A block outside the data blocks or met twice (a loop) breaks the chain.
        if (b < kFirstDataBlock || b >= end || seen[b])
            return {};
        seen[b] = true;
        chain.push_back(uint16_t(b));
        b = map.words[b];
    }
    return chain;
}

bool AllocMapFreeChain(CardBlockMap& map, uint16_t first, uint32_t n, uint32_t blocks)
{
    // No first block fits only a file of zero blocks.
    if (first == kChainEnd)
        return n == 0;
    if (n == 0)
        return false;
    const std::vector<uint16_t> chain = AllocMapChainBlocks(map, first, n, blocks);
    // The chain must end exactly after n blocks: a chain of three freed with n = 2 is refused. The
    // checks all come before the first write, so a refusal leaves the map unchanged.
    if (chain.empty() || map.words[chain.back()] != kChainEnd)
        return false;
    for (uint16_t b : chain)
        map.words[b] = 0;
    map.SetFreeBlocks(uint16_t(map.FreeBlocks() + n));
    return true;
}

// --- time and serial ---

int64_t CardTimeFromUnix(int64_t unixSeconds)
{
    const time_t t = time_t(unixSeconds);
    std::tm utc{};
    std::tm local{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
    localtime_s(&local, &t);
#else
    gmtime_r(&t, &utc);
    localtime_r(&t, &local);
#endif
    // mktime reads the UTC fields as local time: the difference is the
    // standard-time offset, daylight saving is added on its own.
    utc.tm_isdst = 0;
    // At one hour east of UTC, mktime gives a value 3600 too small, so offset is 3600; in summer
    // dst adds another 3600.
    const int64_t offset = unixSeconds - int64_t(std::mktime(&utc));
    const int64_t dst = local.tm_isdst == 1 ? 3600 : 0;
    // The constant is 10957 days of 86400 seconds, the span from 1970 to the start of 2000. The
    // result is local time counted from there, and negative for earlier dates.
    return unixSeconds + offset + dst - 946684800;
}

int64_t CardTimeNow()
{
    return CardTimeFromUnix(int64_t(std::time(nullptr)));
}

uint64_t CardSerialFromHeader(const CardHeader& header)
{
    uint8_t bytes[kBlockSize];
    header.ToBytes(bytes);
    uint32_t hi = 0;
    uint32_t lo = 0;
    // Folds the first 32 bytes: words 0, 2, 4 and 6 are XORed into the high half, words 1, 3, 5
    // and 7 into the low half. Device id, size and encoding lie beyond them and do not affect the
    // serial.
    for (int i = 0; i < 8; i += 2) {
        hi ^= ReadBe32(bytes + 4 * i);
        lo ^= ReadBe32(bytes + 4 * (i + 1));
    }
    return (uint64_t(hi) << 32) | lo;
}

const std::array<uint8_t, 64>& DefaultSram()
{
    // Built once, on first use. MakeCardSerial reads the 12-byte slot identities at offsets 20 and
    // 32, so they must stay where they are.
    static const std::array<uint8_t, 64> sram = [] {
        std::array<uint8_t, 64> s{};
        WriteBe32(s.data() + 12, 0xFFFFFF40u);
        s[18] = 0;
        std::memcpy(s.data() + 20, "HALVAN_SLOTA", 12);
        std::memcpy(s.data() + 32, "HALVAN_SLOTB", 12);
        return s;
    }();
    return sram;
}

std::array<uint8_t, 12> MakeCardSerial(int slot, uint64_t formatTime)
{
    // Slot 1 takes the second identity, any other number the first.
    const uint8_t* identity = DefaultSram().data() + (slot == 1 ? 32 : 20);
    constexpr uint64_t a = 1103515245;
    constexpr uint64_t c = 12345;
    uint64_t x = formatTime;
    std::array<uint8_t, 12> serial{};
    for (size_t i = 0; i < serial.size(); ++i) {
        // The same slot and time always give the same serial. A formatTime of 0 gives 12345 >> 16
        // = 0 at each step, so the serial is then the identity itself. Larger products wrap modulo
        // 2^64, which is well defined for unsigned values.
        const uint64_t d = (x * a + c) >> 16;
        serial[i] = uint8_t(identity[i] + uint8_t(d));
        x = ((d * a + c) >> 16) & 0x7FFF;
    }
    return serial;
}

CardFileStatus StatusOfEntry(const CardDirEntry& e)
{
    CardFileStatus s;
    const std::string name = e.FileNameText();
    std::memcpy(s.fileName.data(), name.data(), name.size());
    // Whole blocks, not the bytes in use: 3 blocks give 24576.
    s.length = uint32_t(e.blockCount) * uint32_t(kBlockSize);
    s.modTime = e.modTime;
    s.gameCode = e.gameCode;
    s.makerCode = e.makerCode;
    s.bannerFormat = e.bannerFormat;
    s.imageOffset = e.imageOffset;
    s.iconFormats = e.iconFormats;
    s.iconSpeeds = e.iconSpeeds;
    s.commentOffset = e.commentOffset;
    // Without images the picture offsets are all marked absent, and the data follows 64 bytes
    // after the start of the comment.
    if (e.imageOffset == kNoOffset) {
        s.bannerOffset = kNoOffset;
        s.bannerPaletteOffset = kNoOffset;
        s.iconOffsets.fill(kNoOffset);
        s.iconPaletteOffset = kNoOffset;
        s.dataOffset = e.commentOffset + 64;
        return s;
    }
    const unsigned bannerBits = e.bannerFormat & 3u;
    // o walks over the images in stored order: banner, banner palette, eight icons, icon palette,
    // data. With imageOffset 64 and an indexed banner, the palette lands at 3648 and icon 0 at
    // 4160.
    uint32_t o = e.imageOffset;
    s.bannerOffset = o;
    // An indexed banner takes 3584 bytes here, as the game lays it out.
    o += bannerBits == 2 ? 6144 : bannerBits == 1 ? 3584 : 0;
    s.bannerPaletteOffset = o;
    o += bannerBits == 1 ? 512 : 0;
    s.iconOffsets[0] = o;
    bool indexedIcon = false;
    for (int i = 0; i < 8; ++i) {
        // Two bits per icon, icon 0 in the lowest. From 4160, iconFormats 0x0005 puts icon 1 at
        // 5184 and icons 2 to 7 all at 6208, since an icon of format 0 takes no room.
        const unsigned f = (e.iconFormats >> (2 * i)) & 3u;
        indexedIcon = indexedIcon || f == 1;
        o += f == 1 ? 1024 : f == 2 ? 2048 : 0;
        if (i < 7)
            s.iconOffsets[size_t(i) + 1] = o;
    }
    // The indexed icons share one 512-byte palette after the last icon. In the example above it
    // sits at 6208 and the data starts at 6720.
    if (indexedIcon) {
        s.iconPaletteOffset = o;
        s.dataOffset = o + 512;
    } else {
        s.iconPaletteOffset = kNoOffset;
        s.dataOffset = o;
    }
    return s;
}

} // namespace virezu::card
