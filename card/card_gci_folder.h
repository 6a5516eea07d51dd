#pragma once
// A card held as a folder of GCI files, one file per save: the folder acts as
// a card of 2043 data blocks and at most 127 files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "card/card_dir_entry.h"
#include "card/icard.h"

namespace virezu::card {

inline constexpr int32_t kGciFolderMaxFiles = 127;
inline constexpr int64_t kGciFolderCapacity = 0xFF6000; // 2043 blocks
inline constexpr const char* kGciDeletedFolder = "_deleted";

struct GciEntry
{
    CardDirEntry header;   // host order
    uint64_t fileSize = 0; // the whole GCI file, header included
    std::string fileName;  // UTF-8 name inside the folder
    bool open = false;
    bool deleted = false;
    // The header changed in memory and is not yet in the file.
    bool dirty = false;
};

class CardGciFolder : public ICard
{
public:
    CardGciFolder() = default;
    CardGciFolder(CardGciFolder&& other) noexcept;
    CardGciFolder& operator=(CardGciFolder&& other) noexcept;
    CardGciFolder(const CardGciFolder&) = delete;
    CardGciFolder& operator=(const CardGciFolder&) = delete;
    ~CardGciFolder() override = default;

    void Init(const char* gameCode, const char* makerCode) override;
    CardResult FastOpenFile(int32_t fileNo, CardFileHandle& handle) override;
    CardResult OpenFile(const char* name, CardFileHandle& handle) override;
    CardResult CreateFile(const char* name, uint64_t size, CardFileHandle& handle) override;
    CardResult CloseFile(CardFileHandle& handle) override;
    CardResult FastDeleteFile(int32_t fileNo) override;
    CardResult DeleteFile(const char* name) override;
    CardResult DeleteOpenFile(CardFileHandle& handle) override;
    CardResult RenameFile(const char* oldName, const char* newName) override;
    // The handle's offset does not move: callers seek before each transfer.
    CardResult WriteFile(CardFileHandle& handle, const void* src, int64_t length) override;
    CardResult ReadFile(CardFileHandle& handle, void* dst, int64_t length) override;
    void SeekFile(CardFileHandle& handle, int32_t offset, int origin) override;
    CardResult GetStatus(int32_t fileNo, CardFileStatus& status) override;
    CardResult GetOpenFileStatus(const CardFileHandle& handle, CardFileStatus& status) override;
    // Changes the header in memory; Commit writes it into the file.
    CardResult SetStatus(int32_t fileNo, const CardFileStatus& status) override;
    CardResult SetOpenFileStatus(const CardFileHandle& handle, const CardFileStatus& status) override;
    void SetCurrentGame(const char* gameCode) override;
    const char* GetCurrentGame() const override;
    void SetCurrentMaker(const char* makerCode) override;
    const char* GetCurrentMaker() const override;
    // A hash of the folder path, never 0.
    void GetSerial(uint64_t& serial) override;
    void GetChecksum(uint16_t& checksumA, uint16_t& checksumB) override;
    int32_t GetFreeBlocks(int32_t& freeBytes, int32_t& freeEntries) override;
    uint16_t GetEncoding(uint16_t& encoding) override;
    // Creates the folder; slot and size do not apply to a folder.
    CardResult Format(int slot, int sizeMbit, uint16_t encoding) override;
    CardResult Commit() override;
    bool OpenCard(const std::filesystem::path& path) override;
    void CloseCard() override;
    // Always an empty path: a folder card has no image file.
    const std::filesystem::path& GetPath() const override;
    CardResult GetResult() override { return result_; }
    CardProbeResult Probe(const std::filesystem::path& path) override;

    // Index of the live entry of that name under the current codes, or -1.
    int32_t IndexOf(const char* name) const;
    // A free file name in the folder for a new file of that name; empty with
    // `error` set when the folder cannot be inspected.
    std::string MakeFileName(const char* name, std::error_code& error) const;

    const std::vector<GciEntry>& Entries() const { return entries_; }
    const std::filesystem::path& FolderPath() const { return folder_; }

private:
    GciEntry* FindEntry(int32_t fileNo);
    const GciEntry* PeekEntry(int32_t fileNo) const;
    GciEntry* OpenEntry(const CardFileHandle& handle);
    bool OpenFailed(CardResult result);

    std::vector<GciEntry> entries_;
    std::filesystem::path folder_;
    CardResult result_ = NoCard;
    uint16_t encoding_ = 0;
    char gameCode_[5] = {};
    char makerCode_[3] = {};
};

// FNV-1a (64-bit) of the UTF-8 path with '\' read as '/'; 1 instead of 0.
uint64_t GciFolderSerial(const std::filesystem::path& folder);

} // namespace virezu::card
