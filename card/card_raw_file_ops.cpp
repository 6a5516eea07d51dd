// The operations that change a raw card. Each one changes copies of the
// current directory and map and makes them current together; the disk sees
// the change only through one atomic rewrite of the whole image.
#include <SDL3/SDL.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "card/atomic_file_writer.h"
#include "card/big_endian.h"
#include "card/card_raw_file.h"

#include <SDL3/SDL.h>
#include <string>

namespace virezu::card {

namespace {

void PrintNullFile()
{
    std::fputs("Attempted to access null file\n", stderr);
}

bool IsNameTooLong(const char* name)
{
    return std::strlen(name) > kFileNameSize;
}

void SetPermissionBit(CardDirEntry* entry, uint8_t bit, bool set)
{
    if (entry != nullptr)
        entry->permissions = uint8_t(set ? entry->permissions | bit : entry->permissions & ~bit);
}

bool PermissionBit(const CardDirEntry* entry, uint8_t bit)
{
    return entry != nullptr && (entry->permissions & bit) != 0;
}

} // namespace

void CardRawFile::ReleaseEntryBlocks(CardDirEntry& entry, CardBlockMap& map) const
{
    // A chain that does not match its block count frees nothing: freeing
    // blocks of some other file would be worse than losing a few.
    AllocMapFreeChain(map, entry.firstBlock, entry.blockCount, sizeBlocks_);
    entry = BlankDirEntry();
}

CardDirEntry* CardRawFile::MutableEntryForHandle(const CardFileHandle& handle)
{
    if (handle.fileNo == -1) {
        PrintNullFile();
        return nullptr;
    }
    return DirBlockEntryAt(dirs_[currentDir_], handle.fileNo);
}

CardResult CardRawFile::FailWrite(CardResult result, bool wasDirty)
{
    if (wasDirty) {
        // Reading the image back must not hide why the write failed.
        const std::string reason = SDL_GetError();
        OpenCard(imagePath_);
        FileReportError(reason);
    }
    return result;
}

bool CardRawFile::ChainCrossesOtherFiles(int32_t fileNo, const std::vector<uint16_t>& chain) const
{
    std::vector<bool> ours(kMapWords, false);
    for (uint16_t b : chain)
        ours[b] = true;
    const CardDirectory& dir = CurrentDir();
    for (size_t i = 0; i < kDirEntryCount; ++i) {
        const CardDirEntry& e = dir.entries[i];
        if (int32_t(i) == fileNo || e.IsFree())
            continue;
        // Bounded by the block count and by the map: a loop ends the walk.
        uint32_t b = e.firstBlock;
        for (uint32_t n = 0; n < e.blockCount && n < kMapWords; ++n) {
            if (b < kFirstDataBlock || b >= sizeBlocks_ || b >= kMapWords)
                break;
            if (ours[b])
                return true;
            b = AllocMapNextBlock(CurrentMap(), b);
        }
    }
    return false;
}

CardResult CardRawFile::CreateFile(const char* name, uint64_t size, CardFileHandle& handle)
{
    if (const CardResult r = LoadSystemBlocks(); r != Ready)
        return r;
    handle = {-1, 0};
    if (name == nullptr || size == 0 || size % kBlockSize != 0)
        return BadArgument;
    if (IsNameTooLong(name))
        return NameTooLong;
    if (DirBlockFind(CurrentDir(), GetCurrentGame(), GetCurrentMaker(), name) != nullptr)
        return Exists;
    const uint64_t blocks = size / kBlockSize;
    if (blocks > CurrentMap().FreeBlocks())
        return InsufficientSpace;
    if (!DirBlockHasFreeEntry(CurrentDir()))
        return NoEntry;

    CardDirectory dir = CurrentDir();
    CardBlockMap map = CurrentMap();
    CardDirEntry* entry = DirBlockInsertEntry(dir, GetCurrentGame(), GetCurrentMaker(), name);
    // The free count is read from the card: the blocks it claims may not be there.
    const uint16_t first = AllocMapAllocateChain(map, uint32_t(blocks), sizeBlocks_);
    if (entry == nullptr || first == kChainEnd)
        return BadArgument;
    entry->modTime = uint32_t(CardTimeNow());
    entry->firstBlock = first;
    entry->blockCount = uint16_t(blocks);
    handle = {DirBlockIndexOf(dir, entry), 0};
    StoreDirAndMap(dir, map);
    return Ready;
}

CardResult CardRawFile::DeleteFile(const char* name)
{
    if (const CardResult r = LoadSystemBlocks(); r != Ready)
        return r;
    const CardDirEntry* entry = DirBlockFind(CurrentDir(), GetCurrentGame(), GetCurrentMaker(), name);
    if (entry == nullptr)
        return NoFile;
    return FastDeleteFile(DirBlockIndexOf(CurrentDir(), entry));
}

CardResult CardRawFile::FastDeleteFile(int32_t fileNo)
{
    if (const CardResult r = LoadSystemBlocks(); r != Ready)
        return r;
    CardDirectory dir = CurrentDir();
    CardDirEntry* entry = DirBlockEntryAt(dir, fileNo);
    if (entry == nullptr)
        return NoFile;
    CardBlockMap map = CurrentMap();
    ReleaseEntryBlocks(*entry, map);
    StoreDirAndMap(dir, map);
    return Ready;
}

CardResult CardRawFile::DeleteOpenFile(CardFileHandle& handle)
{
    if (handle.fileNo == -1) {
        PrintNullFile();
        return NoFile;
    }
    return FastDeleteFile(handle.fileNo);
}

CardResult CardRawFile::RenameFile(const char* oldName, const char* newName)
{
    if (const CardResult r = LoadSystemBlocks(); r != Ready)
        return r;
    if (oldName == nullptr || newName == nullptr)
        return BadArgument;
    if (IsNameTooLong(newName))
        return NameTooLong;
    CardDirectory dir = CurrentDir();
    CardDirEntry* entry =
        const_cast<CardDirEntry*>(DirBlockFind(dir, GetCurrentGame(), GetCurrentMaker(), oldName));
    if (entry == nullptr)
        return NoFile;
    if (DirBlockFind(dir, GetCurrentGame(), GetCurrentMaker(), newName) != nullptr)
        return Exists;
    entry->fileName = DirEntryFromName(newName).fileName;
    StoreDirAndMap(dir, CurrentMap());
    return Ready;
}

CardResult CardRawFile::WriteFile(CardFileHandle& handle, const void* src, int64_t length)
{
    const CardDirEntry* entry = nullptr;
    if (const CardResult r = CheckFileSpan(handle, length, entry); r != Ready)
        return r;
    const int64_t offset = handle.offset;
    if (length > 0 && src == nullptr)
        return BadArgument;

    const bool wasDirty = dirty_;
    // The whole chain must be the file's own blocks, inside the image: a loop
    // or a link into the system blocks would write over other data.
    std::vector<uint16_t> chain;
    if (length > 0) {
        chain = AllocMapChainBlocks(CurrentMap(), entry->firstBlock, entry->blockCount, sizeBlocks_);
        if (chain.size() != entry->blockCount)
            return FailWrite(Broken, wasDirty);
        const uint16_t highest = *std::max_element(chain.begin(), chain.end());
        if ((uint64_t(highest) + 1) * kBlockSize > backing_.Size() ||
            ChainCrossesOtherFiles(handle.fileNo, chain))
            return FailWrite(Broken, wasDirty);
    }

    AtomicFileWriter writer = AtomicFileWriter::Begin(imagePath_, AtomicFileWriter::Mode::CopyExisting);
    if (!writer.IsOpen())
        return FailWrite(IoError, wasDirty);
    const auto* in = static_cast<const uint8_t*>(src);
    size_t index = size_t(offset / int64_t(kBlockSize));
    int64_t p = offset % int64_t(kBlockSize);
    for (int64_t remaining = length; remaining > 0;) {
        const int64_t piece = std::min<int64_t>(remaining, int64_t(kBlockSize) - p);
        const int64_t at = int64_t(chain[index]) * int64_t(kBlockSize) + p;
        if (!FileWriteAt(writer.Stream(), at, in, size_t(piece))) {
            writer.Discard();
            return FailWrite(IoError, wasDirty);
        }
        in += piece;
        remaining -= piece;
        p += piece;
        if (p == int64_t(kBlockSize)) {
            ++index;
            p = 0;
        }
    }
    if (dirty_ && !WriteSystemBlocks(writer.Stream())) {
        writer.Discard();
        return FailWrite(IoError, wasDirty);
    }
    backing_.Release();
    if (!writer.Commit())
        return FailWrite(IoError, wasDirty);
    dirty_ = false;
    handle.offset = int32_t(offset + length);
    return Ready;
}

CardResult CardRawFile::GetStatus(int32_t fileNo, CardFileStatus& status)
{
    if (const CardResult r = LoadSystemBlocks(); r != Ready)
        return r;
    const CardDirEntry* entry = DirBlockEntryAt(CurrentDir(), fileNo);
    if (entry == nullptr || entry->IsFree())
        return NoFile;
    status = StatusOfEntry(*entry);
    return Ready;
}

CardResult CardRawFile::GetOpenFileStatus(const CardFileHandle& handle, CardFileStatus& status)
{
    if (handle.fileNo == -1) {
        PrintNullFile();
        return NoFile;
    }
    return GetStatus(handle.fileNo, status);
}

CardResult CardRawFile::SetStatus(int32_t fileNo, const CardFileStatus& status)
{
    if (const CardResult r = LoadSystemBlocks(); r != Ready)
        return r;
    CardDirectory dir = CurrentDir();
    CardDirEntry* entry = DirBlockEntryAt(dir, fileNo);
    if (entry == nullptr || entry->IsFree())
        return NoFile;
    entry->bannerFormat = status.bannerFormat;
    entry->imageOffset = status.imageOffset;
    entry->iconFormats = status.iconFormats;
    entry->iconSpeeds = status.iconSpeeds;
    entry->commentOffset = status.commentOffset;
    StoreDirAndMap(dir, CurrentMap());
    return Ready;
}

CardResult CardRawFile::SetOpenFileStatus(const CardFileHandle& handle, const CardFileStatus& status)
{
    if (handle.fileNo == -1) {
        PrintNullFile();
        return NoFile;
    }
    return SetStatus(handle.fileNo, status);
}

void CardRawFile::SetFileBit04(const CardFileHandle& handle, bool flag)
{
    SetPermissionBit(MutableEntryForHandle(handle), 0x04, flag);
}

bool CardRawFile::FileBit04(const CardFileHandle& handle) const
{
    return PermissionBit(EntryForHandle(handle), 0x04);
}

// Bits 0x08 and 0x10 are stored inverted: set means "not allowed".
void CardRawFile::SetFileBit08(const CardFileHandle& handle, bool flag)
{
    SetPermissionBit(MutableEntryForHandle(handle), 0x08, !flag);
}

bool CardRawFile::FileBit08(const CardFileHandle& handle) const
{
    const CardDirEntry* e = EntryForHandle(handle);
    return e != nullptr && !PermissionBit(e, 0x08);
}

void CardRawFile::SetFileBit10(const CardFileHandle& handle, bool flag)
{
    SetPermissionBit(MutableEntryForHandle(handle), 0x10, !flag);
}

bool CardRawFile::FileBit10(const CardFileHandle& handle) const
{
    const CardDirEntry* e = EntryForHandle(handle);
    return e != nullptr && !PermissionBit(e, 0x10);
}

CardResult CardRawFile::Format(int slot, int sizeMbit, uint16_t encoding)
{
    // Any other size would make a card that no reader accepts.
    if (!IsValidCardSizeMbit(uint32_t(sizeMbit)))
        return BadArgument;
    if (imagePath_.empty())
        return NoCard;
    header_ = CardHeader::Blank();
    const int64_t t = CardTimeNow();
    header_.formatTime = uint64_t(t);
    header_.serial = MakeCardSerial(slot, uint64_t(t));
    const std::array<uint8_t, 64>& sram = DefaultSram();
    header_.counterBias = ReadBe32(sram.data() + 12);
    header_.language = sram[18];
    header_.reserved1C = 0;
    header_.deviceId = 0;
    header_.sizeMbit = uint16_t(sizeMbit);
    header_.encoding = encoding;
    header_.UpdateChecksum();
    sizeBlocks_ = uint16_t(sizeMbit * 16);
    dirs_ = {CardDirectory::New(), CardDirectory::New()};
    maps_ = {CardBlockMap::New(sizeBlocks_), CardBlockMap::New(sizeBlocks_)};
    currentDir_ = 1;
    currentMap_ = 1;
    dirty_ = false;
    headerValid_ = true;
    dirValid_ = {true, true};
    mapValid_ = {true, true};

    AtomicFileWriter writer = AtomicFileWriter::Begin(imagePath_, AtomicFileWriter::Mode::Empty);
    bool written = writer.IsOpen() && WriteSystemBlocks(writer.Stream());
    const std::vector<uint8_t> blank(kBlockSize, 0xFF);
    for (uint32_t b = kFirstDataBlock; written && b < sizeBlocks_; ++b)
        written = FileWriteAt(writer.Stream(), int64_t(b) * int64_t(kBlockSize), blank.data(), blank.size());
    backing_.Release();
    if (written && writer.Commit()) {
        backing_ = CardBackingFile(imagePath_, false);
        loaded_ = true;
        return backing_.IsOpen() ? Ready : IoError;
    }
    writer.Discard();
    OpenCard(imagePath_);
    return IoError;
}

CardProbeResult CardRawFile::Probe(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return {NoCard, 0, 0};
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // There but not a file whose size can be read (a folder, say).
    if (ec)
        return {IoError, 0, 0};
    return {Ready, int32_t((size / 131072) & 0x0FFFFFFF), int32_t(kBlockSize)};
}

bool CardRawFile::ImportGci(const uint8_t* bytes, uint64_t count, bool replace)
{
    if (bytes == nullptr || count < kDirEntrySize)
        return false;
    const uint64_t data = count - kDirEntrySize;
    if (data % kBlockSize != 0)
        return false;
    const CardDirEntry gci = CardDirEntry::FromBytes(bytes);
    const uint64_t blocks = data / kBlockSize;
    const auto hasNul = [](const auto& code) {
        return std::find(code.begin(), code.end(), uint8_t(0)) != code.end();
    };
    // A game code starting with 0xFF would make the new entry a free one and
    // leak its blocks.
    if (data == 0 || blocks != gci.blockCount || hasNul(gci.gameCode) || hasNul(gci.makerCode) ||
        gci.IsFree() || gci.fileName[0] == 0)
        return false;

    char game[5] = {};
    char maker[3] = {};
    std::memcpy(game, gci.gameCode.data(), 4);
    std::memcpy(maker, gci.makerCode.data(), 2);
    SetCurrentGame(game);
    SetCurrentMaker(maker);
    char name[kFileNameSize + 1] = {};
    std::memcpy(name, gci.fileName.data(), kFileNameSize);

    CardFileHandle existing;
    const CardResult found = OpenFile(name, existing);
    if (found != Ready && found != NoFile)
        return false;
    if (found == Ready) {
        const CardDirEntry* old = EntryForHandle(existing);
        if (!replace || old == nullptr || uint64_t(CurrentMap().FreeBlocks()) + old->blockCount < blocks)
            return false;
        DeleteOpenFile(existing);
    }

    CardFileHandle handle;
    if (CreateFile(name, data, handle) != Ready) {
        OpenCard(imagePath_);
        return false;
    }
    CardDirectory dir = CurrentDir();
    CardDirEntry* e = DirBlockEntryAt(dir, handle.fileNo);
    if (e == nullptr) {
        OpenCard(imagePath_);
        return false;
    }
    const uint16_t first = e->firstBlock;
    *e = gci;
    e->firstBlock = first;
    e->blockCount = uint16_t(blocks);
    StoreDirAndMap(dir, CurrentMap());
    if (WriteFile(handle, bytes + kDirEntrySize, int64_t(data)) != Ready)
        return false;
    return Commit() == Ready;
}

} // namespace virezu::card
