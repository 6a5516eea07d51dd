#pragma once
// A card held in one raw image file: the system blocks live in memory, file
// data is read from the image on disk.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "card/card_backing_file.h"
#include "card/card_file.h"
#include "card/card_format.h"
#include "card/icard.h"

namespace virezu::card {

class CardRawFile : public ICard
{
public:
    CardRawFile();
    CardRawFile(CardRawFile&& other) noexcept;
    CardRawFile& operator=(CardRawFile&& other) noexcept;
    CardRawFile(const CardRawFile&) = delete;
    CardRawFile& operator=(const CardRawFile&) = delete;
    ~CardRawFile() override;

    void Init(const char* gameCode, const char* makerCode) override;
    CardResult FastOpenFile(int32_t fileNo, CardFileHandle& handle) override;
    CardResult OpenFile(const char* name, CardFileHandle& handle) override;
    CardResult CreateFile(const char* name, uint64_t size, CardFileHandle& handle) override;
    CardResult CloseFile(CardFileHandle& handle) override;
    CardResult FastDeleteFile(int32_t fileNo) override;
    CardResult DeleteFile(const char* name) override;
    CardResult DeleteOpenFile(CardFileHandle& handle) override;
    CardResult RenameFile(const char* oldName, const char* newName) override;
    CardResult WriteFile(CardFileHandle& handle, const void* src, int64_t length) override;
    CardResult ReadFile(CardFileHandle& handle, void* dst, int64_t length) override;
    void SeekFile(CardFileHandle& handle, int32_t offset, int origin) override;
    CardResult GetStatus(int32_t fileNo, CardFileStatus& status) override;
    CardResult GetOpenFileStatus(const CardFileHandle& handle, CardFileStatus& status) override;
    CardResult SetStatus(int32_t fileNo, const CardFileStatus& status) override;
    CardResult SetOpenFileStatus(const CardFileHandle& handle, const CardFileStatus& status) override;
    void SetCurrentGame(const char* gameCode) override;
    const char* GetCurrentGame() const override;
    void SetCurrentMaker(const char* makerCode) override;
    const char* GetCurrentMaker() const override;
    // These four read what is held in memory; load the card first (GetResult).
    void GetSerial(uint64_t& serial) override;
    void GetChecksum(uint16_t& checksumA, uint16_t& checksumB) override;
    int32_t GetFreeBlocks(int32_t& freeBytes, int32_t& freeEntries) override;
    uint16_t GetEncoding(uint16_t& encoding) override;
    CardResult Format(int slot, int sizeMbit, uint16_t encoding) override;
    CardResult Commit() override;
    bool OpenCard(const std::filesystem::path& path) override;
    void CloseCard() override;
    const std::filesystem::path& GetPath() const override { return imagePath_; }
    CardResult GetResult() override;
    CardProbeResult Probe(const std::filesystem::path& path) override;

    // Converts and checks the system blocks once per open; Ready or NoCard.
    CardResult LoadSystemBlocks();
    // Completes an image that is 0x8000 bytes short of its size.
    void RepairLegacyImage();
    // The current directory's entry of the handle's file, or null.
    const CardDirEntry* EntryForHandle(const CardFileHandle& handle) const;

    // The files of the current game and maker, in directory order.
    CardFileHandle FirstFile();
    CardFileHandle NextFile(const CardFileHandle& handle);
    // The 32 name bytes of the handle's entry (not NUL-terminated at 32), or null.
    const uint8_t* FileNameOf(const CardFileHandle& handle) const;
    // The file as a GCI (entry + data): its size when written into `buffer`,
    // the same size with nothing written when the buffer is null or smaller, 0 on failure.
    uint64_t ExportGci(const char* name, uint8_t* buffer, uint64_t bufferSize);

    // Keeps the image's read stream open between operations (for a pass of
    // many reads). Off by default: on Windows an open stream stops others
    // from replacing or removing the image.
    void KeepImageOpen(bool keep);

    // Adds a GCI file (entry + data) as a new file of its game and maker, or
    // over the file of that name when `replace` is set, in one rewrite.
    bool ImportGci(const uint8_t* bytes, uint64_t count, bool replace);

    // True when two files of the loaded card claim one block: such a card is
    // damaged, and a write into either file is refused as Broken.
    bool HasFilesSharingBlocks() const;

    // Permission bits of an open file's entry, changed in place: they reach
    // the disk with the next change of the directory.
    void SetFileBit04(const CardFileHandle& handle, bool flag);
    bool FileBit04(const CardFileHandle& handle) const;
    void SetFileBit08(const CardFileHandle& handle, bool flag);
    bool FileBit08(const CardFileHandle& handle) const;
    void SetFileBit10(const CardFileHandle& handle, bool flag);
    bool FileBit10(const CardFileHandle& handle) const;
    int32_t FileOffsetOf(const CardFileHandle& handle) const { return handle.offset; }

    // What is held in memory, for inspection.
    const CardHeader& Header() const { return header_; }
    const CardDirectory& Directory(int copy) const { return dirs_[copy & 1]; }
    const CardBlockMap& BlockMap(int copy) const { return maps_[copy & 1]; }
    int CurrentDirectoryCopy() const { return currentDir_; }
    int CurrentMapCopy() const { return currentMap_; }
    uint16_t SizeInBlocks() const { return sizeBlocks_; }
    bool IsDirty() const { return dirty_; }
    bool IsLoaded() const { return loaded_; }

protected:
    // Makes a changed directory and map current in the non-current copies.
    void StoreDirAndMap(const CardDirectory& dir, const CardBlockMap& map);
    bool WriteSystemBlocks(SDL_IOStream* stream);

private:
    const CardDirectory& CurrentDir() const { return dirs_[currentDir_]; }
    const CardBlockMap& CurrentMap() const { return maps_[currentMap_]; }
    bool ChainIsExportable(const CardDirEntry& entry) const;
    // Checksums of the header and of one copy each of directory and map.
    bool ChecksumsSound() const;
    // Frees the entry's chain (when it is sound) and blanks the entry.
    void ReleaseEntryBlocks(CardDirEntry& entry, CardBlockMap& map) const;
    // True when a block of the chain belongs to another file's chain as well.
    bool ChainCrossesOtherFiles(int32_t fileNo, const std::vector<uint16_t>& chain) const;
    CardDirEntry* MutableEntryForHandle(const CardFileHandle& handle);
    // Loads the system blocks and finds the handle's file; Ready when `length`
    // bytes from the handle's offset lie inside it.
    CardResult CheckFileSpan(const CardFileHandle& handle, int64_t length, const CardDirEntry*& entry);
    // The result of a failed write: pending changes are dropped by reading the image again.
    CardResult FailWrite(CardResult result, bool wasDirty);
    // Reads `count` whole blocks of the chain from `block` into `out` when
    // they are one run of the image in any order; nothing when they are not.
    std::optional<CardResult> ReadWholeBlocks(uint32_t block, int64_t count, uint8_t* out);

    CardHeader header_;
    // Big-endian images of the system blocks: what was read, or what is written.
    std::array<uint8_t, kBlockSize> headerBuffer_{};
    std::filesystem::path imagePath_;
    CardBackingFile backing_;
    std::array<CardDirectory, 2> dirs_;
    std::array<CardBlockMap, 2> maps_;
    std::array<std::array<uint8_t, kBlockSize>, 2> dirBuffers_{};
    std::array<std::array<uint8_t, kBlockSize>, 2> mapBuffers_{};
    uint8_t currentDir_ = 1;
    uint8_t currentMap_ = 1;
    uint16_t sizeBlocks_ = 0;
    char gameCode_[5] = {};
    char makerCode_[3] = {};
    bool dirty_ = false;
    bool loaded_ = false;
    bool keepImageOpen_ = false;
    // Checksums as found when loading (kept true for copies written since).
    bool headerValid_ = false;
    std::array<bool, 2> dirValid_{};
    std::array<bool, 2> mapValid_{};
};

} // namespace virezu::card
