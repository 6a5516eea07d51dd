/*
 * Serves files out of a raw memory card image, holding the header, two directory copies and two
 * block maps in memory and reading data blocks from the image on request. OpenCard fills the raw
 * buffers, LoadSystemBlocks decodes them once, and the file calls work on whichever directory and
 * map copy is current. StoreDirAndMap puts changes into the other copy and sets dirty_; Commit,
 * which CloseCard also runs, brings them to disk.
 */
#include "card/card_raw_file.h"

#include <SDL3/SDL.h>
#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "card/atomic_file_writer.h"
#include "card/big_endian.h"
#include "card/card_log.h"

namespace virezu::card {

namespace {

const LogModule kLog("virezu::card");

constexpr int32_t kLegacyShortfall = 0x8000;

void PrintNullFile()
{
    std::fputs("Attempted to access null file\n", stderr);
}

bool HasLength(const char* text, size_t length)
{
    return text != nullptr && std::strlen(text) == length;
}

// Null clears the code; a text of exactly `width` characters replaces it;
// anything else leaves it.
template <size_t N> void SetCode(char (&code)[N], const char* text)
{
    if (text == nullptr)
        std::memset(code, 0, N);
    else if (HasLength(text, N - 1))
        std::memcpy(code, text, N);
}

} // namespace

namespace {

// What a new card holds, built once: every card opened starts from it.
struct NewCardBlocks
{
    NewCardBlocks()
        : header(CardHeader::Blank()), dir(CardDirectory::New()), map(CardBlockMap::New(kMaxCardBlocks))
    {
        dir.ToBytes(dirBytes.data());
        map.ToBytes(mapBytes.data());
    }
    CardHeader header;
    CardDirectory dir;
    CardBlockMap map;
    std::array<uint8_t, kBlockSize> dirBytes{};
    std::array<uint8_t, kBlockSize> mapBytes{};
};

const NewCardBlocks& NewBlocks()
{
    static const NewCardBlocks blocks;
    return blocks;
}

} // namespace

CardRawFile::CardRawFile()
    : header_(NewBlocks().header), dirs_{NewBlocks().dir, NewBlocks().dir}, maps_{NewBlocks().map,
                                                                                  NewBlocks().map},
      dirBuffers_{NewBlocks().dirBytes, NewBlocks().dirBytes}, mapBuffers_{NewBlocks().mapBytes,
                                                                           NewBlocks().mapBytes}
{
    headerBuffer_.fill(0xFF);
}

// A fresh card takes the other's state; the source no longer owns the image.
CardRawFile::CardRawFile(CardRawFile&& other) noexcept : CardRawFile()
{
    *this = std::move(other);
}

// Closing comes first, since it commits this card's unsaved changes while its own path and blocks
// are still in place.
CardRawFile& CardRawFile::operator=(CardRawFile&& other) noexcept
{
    if (this != &other) {
        CloseCard();
        header_ = other.header_;
        headerBuffer_ = other.headerBuffer_;
        imagePath_ = std::move(other.imagePath_);
        backing_ = std::move(other.backing_);
        dirs_ = other.dirs_;
        maps_ = other.maps_;
        dirBuffers_ = other.dirBuffers_;
        mapBuffers_ = other.mapBuffers_;
        currentDir_ = other.currentDir_;
        currentMap_ = other.currentMap_;
        sizeBlocks_ = other.sizeBlocks_;
        std::memcpy(gameCode_, other.gameCode_, sizeof gameCode_);
        std::memcpy(makerCode_, other.makerCode_, sizeof makerCode_);
        dirty_ = other.dirty_;
        loaded_ = other.loaded_;
        keepImageOpen_ = other.keepImageOpen_;
        headerValid_ = other.headerValid_;
        dirValid_ = other.dirValid_;
        mapValid_ = other.mapValid_;
        // With dirty_ cleared, the source's destructor writes nothing to an image that now belongs
        // to this card.
        other.dirty_ = false;
        other.loaded_ = false;
    }
    return *this;
}

CardRawFile::~CardRawFile()
{
    CloseCard();
}

void CardRawFile::Init(const char* gameCode, const char* makerCode)
{
    // The header of an open image is the card's own: blanking it would make
    // the next commit write a header that fails its checksum.
    if (!backing_.IsOpen()) {
        header_ = CardHeader::Blank();
        headerBuffer_.fill(0xFF);
    }
    // A null or a code of the wrong length leaves the old one in place; in SetCurrentGame and
    // SetCurrentMaker null clears the code.
    if (HasLength(gameCode, 4))
        std::memcpy(gameCode_, gameCode, 5);
    if (HasLength(makerCode, 2))
        std::memcpy(makerCode_, makerCode, 3);
}

void CardRawFile::SetCurrentGame(const char* gameCode)
{
    SetCode(gameCode_, gameCode);
}

const char* CardRawFile::GetCurrentGame() const
{
    return std::strlen(gameCode_) == 4 ? gameCode_ : nullptr;
}

void CardRawFile::SetCurrentMaker(const char* makerCode)
{
    SetCode(makerCode_, makerCode);
}

const char* CardRawFile::GetCurrentMaker() const
{
    return std::strlen(makerCode_) == 2 ? makerCode_ : nullptr;
}

bool CardRawFile::OpenCard(const std::filesystem::path& path)
{
    // Changes pending for the previous image are dropped here, not committed. Commit relies on
    // this after a failed write, to return to what the file holds.
    dirty_ = false;
    loaded_ = false;
    imagePath_ = path;
    backing_ = CardBackingFile(path, false);
    if (!backing_.IsOpen())
        return false;
    // The five system blocks lie one after the other: one read.
    std::vector<uint8_t> system(size_t(kSystemBlocks) * kBlockSize);
    const bool read = backing_.ReadAt(system.data(), system.size(), kHeaderOffset);
    if (read) {
        auto blockAt = [&](int32_t offset) { return system.begin() + offset; };
        std::copy_n(blockAt(kHeaderOffset), kBlockSize, headerBuffer_.begin());
        std::copy_n(blockAt(kDirOffset[0]), kBlockSize, dirBuffers_[0].begin());
        std::copy_n(blockAt(kDirOffset[1]), kBlockSize, dirBuffers_[1].begin());
        std::copy_n(blockAt(kMapOffset[0]), kBlockSize, mapBuffers_[0].begin());
        std::copy_n(blockAt(kMapOffset[1]), kBlockSize, mapBuffers_[1].begin());
    }
    if (!read) {
        // Too short to be a card: nothing may work on half-read blocks.
        backing_ = CardBackingFile();
        return false;
    }
    RepairLegacyImage();
    if (!keepImageOpen_)
        backing_.Release();
    return true;
}

void CardRawFile::KeepImageOpen(bool keep)
{
    keepImageOpen_ = keep;
    if (!keep)
        backing_.Release();
}

// Ready means only that the blocks were decoded: bad checksums are recorded in the valid flags,
// and GetResult is what turns them into Broken.
CardResult CardRawFile::LoadSystemBlocks()
{
    if (loaded_)
        return Ready;
    if (!backing_.IsOpen())
        return NoCard;
    // Checksums straight from the bytes as read, once per open.
    auto sound = [](const uint8_t* bytes, size_t sumAt, size_t from, size_t words) {
        // The header's sum at byte 508 covers its 254 words, bytes 0 to 507; a map's sum at byte 0
        // covers the 4094 words from byte 4 to 8191.
        return CardChecksum(bytes + from, words) ==
               CardChecksumPair{ReadBe16(bytes + sumAt), ReadBe16(bytes + sumAt + 2)};
    };
    headerValid_ = sound(headerBuffer_.data(), 508, 0, 254);
    header_ = CardHeader::FromBytes(headerBuffer_.data());
    for (int i = 0; i < 2; ++i) {
        dirValid_[i] = sound(dirBuffers_[i].data(), 8188, 0, 4094);
        mapValid_[i] = sound(mapBuffers_[i].data(), 0, 4, 4094);
        dirs_[i] = CardDirectory::FromBytes(dirBuffers_[i].data());
        maps_[i] = CardBlockMap::FromBytes(mapBuffers_[i].data());
    }
    sizeBlocks_ = uint16_t(header_.sizeMbit * 16u);

    // A lone good copy overwrites the bad one, so either may be chosen below and the next commit
    // writes two good copies. When both are bad, nothing is copied and both flags stay false.
    if (!dirValid_[0] && dirValid_[1])
        dirs_[0] = dirs_[1];
    else if (!dirValid_[1] && dirValid_[0])
        dirs_[1] = dirs_[0];
    if (!mapValid_[0] && mapValid_[1])
        maps_[0] = maps_[1];
    else if (!mapValid_[1] && mapValid_[0])
        maps_[1] = maps_[0];
    const bool anyDir = dirValid_[0] || dirValid_[1];
    const bool anyMap = mapValid_[0] || mapValid_[1];
    dirValid_ = {anyDir, anyDir};
    mapValid_ = {anyMap, anyMap};

    // The higher update counter marks the newer copy. A tie goes to copy 1, which is also the case
    // after one copy has replaced the other above.
    currentDir_ = dirs_[1].updateCounter >= dirs_[0].updateCounter ? 1 : 0;
    currentMap_ = maps_[1].UpdateCounter() >= maps_[0].UpdateCounter() ? 1 : 0;
    loaded_ = true;
    return Ready;
}

bool CardRawFile::ChecksumsSound() const
{
    return headerValid_ && (dirValid_[0] || dirValid_[1]) && (mapValid_[0] || mapValid_[1]);
}

// Fills up an image that is exactly 32768 bytes short, provided its metadata is sound and the
// missing blocks are free. For 16 Mbit there are 256 blocks, so the map must show 252 to 255
// unused before 0xFF is appended.
void CardRawFile::RepairLegacyImage()
{
    const uint16_t mbit = ReadBe16(headerBuffer_.data() + 34);
    if (!IsValidCardSizeMbit(mbit))
        return;
    const int64_t expected = int64_t(mbit) * int64_t(kBytesPerMbit) - kLegacyShortfall;
    if (backing_.Size() != uint64_t(expected))
        return;
    const std::string path = FilePathToUtf8(imagePath_);
    // The size check of GetResult would refuse this image for being short.
    if (LoadSystemBlocks() != Ready || !ChecksumsSound()) {
        kLog.Report(kLogWarning, "Not repairing legacy raw card image with invalid metadata: {}", path);
        return;
    }
    const uint32_t blocks = uint32_t(mbit) * 16u;
    for (uint32_t b = blocks - 4; b < blocks; ++b) {
        if (CurrentMap().words[b] != 0) {
            kLog.Report(kLogWarning,
                        "Not repairing legacy raw card image because missing block {} is allocated: {}", b,
                        path);
            return;
        }
    }
    const std::vector<uint8_t> fill(kLegacyShortfall, 0xFF);
    if (backing_.WriteAt(fill.data(), fill.size(), int32_t(expected)))
        kLog.Report(kLogInfo, "Repaired legacy raw card image: {}", path);
    else
        kLog.Report(kLogError, "Failed to repair legacy raw card image: {}", path);
}

// Tests for an image, then checksums, then size. A header of 16 Mbit needs a file of at least 256
// * 8192 = 2097152 bytes; a longer file passes.
CardResult CardRawFile::GetResult()
{
    if (!backing_.IsOpen())
        return NoCard;
    if (const CardResult r = LoadSystemBlocks(); r != Ready)
        return r;
    if (!ChecksumsSound())
        return Broken;
    // A header may claim any size: only the defined sizes, with every block
    // present in the file, are usable.
    if (!IsValidCardSizeMbit(header_.sizeMbit) || backing_.Size() < uint64_t(sizeBlocks_) * kBlockSize)
        return Broken;
    return Ready;
}

void CardRawFile::StoreDirAndMap(const CardDirectory& dir, const CardBlockMap& map)
{
    // Both counters must be read before the switch, while the Current calls still mean the old
    // copies. If copy 0 is current with counter 7, copy 1 gets the new contents with counter 8,
    // and copy 0 keeps the last state.
    const uint16_t dirCounter = CurrentDir().updateCounter;
    const uint16_t mapCounter = CurrentMap().UpdateCounter();
    currentDir_ = uint8_t(1 - currentDir_);
    dirs_[currentDir_] = dir;
    dirs_[currentDir_].updateCounter = uint16_t(dirCounter + 1);
    // Comes after the counter, because the checksum covers it.
    dirs_[currentDir_].UpdateChecksum();
    currentMap_ = uint8_t(1 - currentMap_);
    maps_[currentMap_] = map;
    maps_[currentMap_].SetUpdateCounter(uint16_t(mapCounter + 1));
    maps_[currentMap_].UpdateChecksum();
    dirValid_[currentDir_] = true;
    mapValid_[currentMap_] = true;
    dirty_ = true;
}

// Checksums are refreshed on local copies, leaving dirs_ and maps_ as they are. The header gets no
// such update, so header_ must already hold a sound one.
bool CardRawFile::WriteSystemBlocks(SDL_IOStream* stream)
{
    header_.ToBytes(headerBuffer_.data());
    if (!FileWriteAt(stream, kHeaderOffset, headerBuffer_.data(), kBlockSize))
        return false;
    for (int i = 0; i < 2; ++i) {
        CardDirectory dir = dirs_[i];
        dir.UpdateChecksum();
        dir.ToBytes(dirBuffers_[i].data());
        CardBlockMap map = maps_[i];
        map.UpdateChecksum();
        map.ToBytes(mapBuffers_[i].data());
    }
    return FileWriteAt(stream, kDirOffset[0], dirBuffers_[0].data(), kBlockSize) &&
           FileWriteAt(stream, kMapOffset[0], mapBuffers_[0].data(), kBlockSize) &&
           FileWriteAt(stream, kDirOffset[1], dirBuffers_[1].data(), kBlockSize) &&
           FileWriteAt(stream, kMapOffset[1], mapBuffers_[1].data(), kBlockSize);
}

CardResult CardRawFile::Commit()
{
    if (!dirty_)
        return Ready;
    // Only the system blocks are written below, so the new file has to start as a copy of the
    // image or the data blocks would be missing.
    AtomicFileWriter writer = AtomicFileWriter::Begin(imagePath_, AtomicFileWriter::Mode::CopyExisting);
    // The held read stream would pin the old file (and block the rename on Windows).
    backing_.Release();
    if (writer.IsOpen() && WriteSystemBlocks(writer.Stream()) && writer.Commit()) {
        dirty_ = false;
        return Ready;
    }
    // Reading the image back must not hide why the write failed.
    const std::string reason = SDL_GetError();
    writer.Discard();
    // Goes back to the file's contents, which discards the changes held in memory: after IoError a
    // caller has to make them again.
    OpenCard(imagePath_);
    FileReportError(reason);
    return IoError;
}

void CardRawFile::CloseCard()
{
    // LoadSystemBlocks answers Ready on loaded_ alone, so a flag left set would make a closed card
    // look open. Commit does not look at it and writes from the blocks in memory.
    loaded_ = false;
    if (backing_.IsOpen()) {
        Commit();
        backing_ = CardBackingFile();
    }
}

// A free entry is returned like any other, so callers that care test IsFree. The pointer refers to
// the current directory copy: look it up anew after StoreDirAndMap.
const CardDirEntry* CardRawFile::EntryForHandle(const CardFileHandle& handle) const
{
    if (handle.fileNo == -1) {
        PrintNullFile();
        return nullptr;
    }
    return DirBlockEntryAt(CurrentDir(), handle.fileNo);
}

CardResult CardRawFile::CheckFileSpan(const CardFileHandle& handle, int64_t length,
                                      const CardDirEntry*& entry)
{
    if (const CardResult r = LoadSystemBlocks(); r != Ready)
        return r;
    entry = EntryForHandle(handle);
    if (entry == nullptr || entry->IsFree())
        return NoFile;
    const int64_t offset = handle.offset;
    const int64_t size = int64_t(entry->blockCount) * int64_t(kBlockSize);
    // Compared with size - offset because offset + length could overflow. In a file of two blocks,
    // 16384 bytes, offset 8192 allows a length up to 8192, and offset 16384 allows only 0.
    if (offset < 0 || offset > size || length < 0 || length > size - offset)
        return Limit;
    return Ready;
}

CardResult CardRawFile::OpenFile(const char* name, CardFileHandle& handle)
{
    if (const CardResult r = LoadSystemBlocks(); r != Ready)
        return r;
    // Reset before the search, so a failed lookup does not leave the handle on an earlier file.
    handle = {-1, 0};
    const CardDirEntry* entry = DirBlockFind(CurrentDir(), GetCurrentGame(), GetCurrentMaker(), name);
    if (entry == nullptr)
        return NoFile;
    const int32_t n = DirBlockIndexOf(CurrentDir(), entry);
    if (n == -1)
        return BadArgument;
    handle = {n, 0};
    return Ready;
}

CardResult CardRawFile::FastOpenFile(int32_t fileNo, CardFileHandle& handle)
{
    if (const CardResult r = LoadSystemBlocks(); r != Ready)
        return r;
    handle = {-1, 0};
    const CardDirEntry* entry = DirBlockEntryAt(CurrentDir(), fileNo);
    if (entry == nullptr || entry->IsFree())
        return NoFile;
    handle = {fileNo, 0};
    return Ready;
}

CardResult CardRawFile::CloseFile(CardFileHandle& handle)
{
    handle.offset = 0;
    return Ready;
}

// The handle's offset moves on by length only when everything was read; on failure it stays,
// though part of dst may already be filled.
CardResult CardRawFile::ReadFile(CardFileHandle& handle, void* dst, int64_t length)
{
    const CardDirEntry* entry = nullptr;
    if (const CardResult r = CheckFileSpan(handle, length, entry); r != Ready)
        return r;
    const int64_t offset = handle.offset;

    // Bounded: offset / 8192 is at most the block count.
    uint32_t block = entry->firstBlock;
    // Offset 20000 skips two blocks here and leaves p at 3616 inside the third.
    for (int64_t i = 0; i < offset / int64_t(kBlockSize); ++i)
        block = AllocMapNextBlock(CurrentMap(), block);
    if (length == 0)
        return Ready;

    // One stream for all pieces of this read; closed after it unless kept.
    struct ReleaseAfter
    {
        const CardRawFile& card;
        ~ReleaseAfter()
        {
            if (!card.keepImageOpen_)
                card.backing_.Release();
        }
    } release{*this};
    auto* out = static_cast<uint8_t*>(dst);
    constexpr int64_t kBlock = int64_t(kBlockSize);
    if (offset % kBlock == 0 && length % kBlock == 0) {
        // No value means the blocks do not form one run. That is decided before anything is read,
        // so the loop below starts with out and block unchanged.
        if (const std::optional<CardResult> r = ReadWholeBlocks(block, length / kBlock, out)) {
            if (*r == Ready)
                handle.offset = int32_t(offset + length);
            return *r;
        }
    }
    int64_t p = offset % kBlock;
    int64_t remaining = length;
    while (remaining > 0) {
        if (block == kChainEnd)
            return NoFile;
        if (block < kFirstDataBlock || block >= sizeBlocks_)
            return Broken;
        // Blocks that follow each other in the image are read in one go.
        const uint32_t first = block;
        int64_t piece = std::min<int64_t>(remaining, kBlock - p);
        int64_t end = p + piece;
        // Grows the piece only while it ends on a block boundary and the chain goes on with the
        // very next block. For chain 10, 11, 12, 20 and four blocks, the first pass reads 24576
        // bytes at 10 * 8192 and the second starts at 20. A link beyond the card is left for the
        // checks at the top of the loop.
        while (end % kBlock == 0 && piece < remaining) {
            const uint32_t next = AllocMapNextBlock(CurrentMap(), block);
            if (next != block + 1 || next >= sizeBlocks_)
                break;
            block = next;
            const int64_t more = std::min<int64_t>(remaining - piece, kBlock);
            piece += more;
            end += more;
        }
        // block < size in blocks <= 0xFFFF, so the image offset stays below 2^29.
        if (!backing_.ReadAt(out, size_t(piece), int32_t(int64_t(first) * kBlock + p)))
            return BadArgument;
        out += piece;
        remaining -= piece;
        // The position within the last block of the piece: in that example 24576 - 2 * 8192 =
        // 8192, a full block, so the chain moves on and p returns to 0.
        p = end - int64_t(block - first) * kBlock;
        if (p == kBlock) {
            block = AllocMapNextBlock(CurrentMap(), block);
            p = 0;
        }
    }
    handle.offset = int32_t(offset + length);
    return Ready;
}

// Reads count blocks with a single image read, then reorders them in place into file order. A
// chain that ends early or leaves the data area gives the same NoFile or Broken as the loop in
// ReadFile.
std::optional<CardResult> CardRawFile::ReadWholeBlocks(uint32_t block, int64_t count, uint8_t* out)
{
    // The chain, checked in the order the block-by-block read would meet it.
    std::array<uint16_t, kMapWords> chain;
    if (count <= 0 || count > int64_t(chain.size()))
        return std::nullopt;
    uint32_t lo = UINT32_MAX;
    uint32_t hi = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (block == kChainEnd)
            return NoFile;
        if (block < kFirstDataBlock || block >= sizeBlocks_)
            return Broken;
        chain[size_t(i)] = uint16_t(block);
        lo = std::min(lo, block);
        hi = std::max(hi, block);
        block = AllocMapNextBlock(CurrentMap(), block);
    }
    // Only a reordering of one run of blocks is read in one go; anything else
    // (gaps, a block met twice) goes block by block.
    if (int64_t(hi - lo) + 1 != count)
        return std::nullopt;
    std::bitset<kMapWords> seen;
    for (int64_t i = 0; i < count; ++i) {
        // The range alone does not prove a reordering: 5, 5, 7 spans three blocks with three
        // entries, yet 6 is absent. Without a repeat, count entries in a range of count blocks
        // meet each block once.
        const uint32_t slot = chain[size_t(i)] - lo;
        if (seen.test(slot))
            return std::nullopt;
        seen.set(slot);
    }
    // hi < size in blocks <= 0xFFFF, so the image offset stays below 2^29.
    if (!backing_.ReadAt(out, size_t(count) * kBlockSize, int32_t(lo * kBlockSize)))
        return BadArgument;
    // Slot j holds block lo + j; file block i must come from slot chain[i] - lo.
    // Each cycle of that reordering moves its blocks once, through one spare block.
    // memmove: GCC inlines a fixed-size memcpy as a slower string move.
    std::array<uint8_t, kBlockSize> spare;
    seen.reset();
    for (int64_t i = 0; i < count; ++i) {
        if (seen.test(size_t(i)) || chain[size_t(i)] - lo == uint32_t(i)) {
            seen.set(size_t(i));
            continue;
        }
        // Chain 7, 5, 6 is read as 5, 6, 7. Slot 0 is saved and takes 7 from slot 2, slot 2 takes
        // 6 from slot 1, and slot 1 closes the cycle with the saved 5.
        std::memmove(spare.data(), out + i * kBlockSize, kBlockSize);
        int64_t j = i;
        for (;;) {
            seen.set(size_t(j));
            const int64_t from = int64_t(chain[size_t(j)] - lo);
            if (from == i) {
                std::memmove(out + j * kBlockSize, spare.data(), kBlockSize);
                break;
            }
            std::memmove(out + j * kBlockSize, out + from * kBlockSize, kBlockSize);
            j = from;
        }
    }
    return Ready;
}

// A target below 0 or past the end is stored too; the next read refuses it with Limit. The
// directory is used as it is in memory, without loading it first.
void CardRawFile::SeekFile(CardFileHandle& handle, int32_t offset, int origin)
{
    if (handle.fileNo == -1) {
        PrintNullFile();
        return;
    }
    const CardDirEntry* entry = DirBlockEntryAt(CurrentDir(), handle.fileNo);
    if (entry == nullptr)
        return;
    int64_t target = 0;
    switch (origin) {
    case 0:
        target = offset;
        break;
    case 1:
        target = int64_t(handle.offset) + offset;
        break;
    case 2:
        // Counts back from the end: offset 100 in a file of two blocks gives 16384 - 100 = 16284.
        target = int64_t(entry->blockCount) * int64_t(kBlockSize) - offset;
        break;
    default:
        return;
    }
    // An offset that does not fit the handle leaves it where it was.
    if (target < INT32_MIN || target > INT32_MAX)
        return;
    handle.offset = int32_t(target);
}

CardFileHandle CardRawFile::FirstFile()
{
    if (LoadSystemBlocks() != Ready)
        return {-1, 0};
    const CardDirEntry* entry = DirBlockFindNext(CurrentDir(), 0, GetCurrentGame(), GetCurrentMaker());
    return {DirBlockIndexOf(CurrentDir(), entry), 0};
}

// The search begins at the number after the handle's, whether or not that file still exists. The
// 64-bit sum keeps the largest number from overflowing.
CardFileHandle CardRawFile::NextFile(const CardFileHandle& handle)
{
    if (handle.fileNo == -1) {
        PrintNullFile();
        return {-1, 0};
    }
    if (handle.fileNo < 0 || LoadSystemBlocks() != Ready)
        return {-1, 0};
    const CardDirEntry* entry =
        DirBlockFindNext(CurrentDir(), int64_t(handle.fileNo) + 1, GetCurrentGame(), GetCurrentMaker());
    return {DirBlockIndexOf(CurrentDir(), entry), 0};
}

const uint8_t* CardRawFile::FileNameOf(const CardFileHandle& handle) const
{
    const CardDirEntry* entry = EntryForHandle(handle);
    return entry != nullptr ? entry->fileName.data() : nullptr;
}

bool CardRawFile::ChainIsExportable(const CardDirEntry& entry) const
{
    // Every block of the file must be a distinct data block inside the image:
    // a caller sizes its buffer by the block count before anything is read.
    const uint64_t fileSize = backing_.Size();
    std::bitset<kMapWords> seen;
    uint32_t block = entry.firstBlock;
    for (uint32_t i = 0; i < entry.blockCount; ++i) {
        // The bound on kMapWords has to come before seen.test, which throws for an index outside
        // the set.
        if (block < kFirstDataBlock || block >= sizeBlocks_ || block >= kMapWords || seen.test(block))
            return false;
        // The header may claim more blocks than the file has: block 63 ends at 64 * 8192 = 524288,
        // and a shorter file fails here.
        if ((uint64_t(block) + 1) * kBlockSize > fileSize)
            return false;
        seen.set(block);
        block = AllocMapNextBlock(CurrentMap(), block);
    }
    return true;
}

// Gives 0 on failure. With a null or too small buffer it writes nothing and returns the size
// needed, so a caller can ask for the size first and then pass a buffer. Three blocks need 24576 +
// kDirEntrySize bytes.
uint64_t CardRawFile::ExportGci(const char* name, uint8_t* buffer, uint64_t bufferSize)
{
    if (name == nullptr)
        return 0;
    CardFileHandle handle;
    if (OpenFile(name, handle) != Ready)
        return 0;
    const CardDirEntry* entry = EntryForHandle(handle);
    if (entry == nullptr)
        return 0;
    // Without this test a header that claims 0 Mbit would make the difference below negative, and
    // its cast to uint32_t would let any block count through.
    if (sizeBlocks_ <= kSystemBlocks)
        return 0;
    const uint32_t n = entry->blockCount;
    if (n == 0 || n > uint32_t(sizeBlocks_ - kSystemBlocks))
        return 0;
    if (!ChainIsExportable(*entry))
        return 0;
    const uint64_t total = uint64_t(n) * kBlockSize + kDirEntrySize;
    if (buffer == nullptr || bufferSize < total)
        return total;
    entry->ToBytes(buffer);
    SeekFile(handle, 0, 0);
    if (ReadFile(handle, buffer + kDirEntrySize, int64_t(n) * int64_t(kBlockSize)) != Ready)
        return 0;
    return total;
}

} // namespace virezu::card
