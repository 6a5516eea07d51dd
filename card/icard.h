#pragma once
// The card interface: a raw card image and a folder of GCI files both look
// like a GameCube memory card through it.
#include <cstdint>
#include <filesystem>

#include "card/card_result.h"

namespace virezu::card {

class ICard
{
public:
    virtual ~ICard() = default;

    // Codes of exactly 4 (game) and 2 (maker) characters select the files seen.
    virtual void Init(const char* gameCode, const char* makerCode) = 0;
    virtual CardResult FastOpenFile(int32_t fileNo, CardFileHandle& handle) = 0;
    virtual CardResult OpenFile(const char* name, CardFileHandle& handle) = 0;
    virtual CardResult CreateFile(const char* name, uint64_t size, CardFileHandle& handle) = 0;
    virtual CardResult CloseFile(CardFileHandle& handle) = 0;
    virtual CardResult FastDeleteFile(int32_t fileNo) = 0;
    virtual CardResult DeleteFile(const char* name) = 0;
    virtual CardResult DeleteOpenFile(CardFileHandle& handle) = 0;
    virtual CardResult RenameFile(const char* oldName, const char* newName) = 0;
    virtual CardResult WriteFile(CardFileHandle& handle, const void* src, int64_t length) = 0;
    virtual CardResult ReadFile(CardFileHandle& handle, void* dst, int64_t length) = 0;
    // origin 0: from the start, 1: from the current offset, 2: back from the end.
    virtual void SeekFile(CardFileHandle& handle, int32_t offset, int origin) = 0;
    virtual CardResult GetStatus(int32_t fileNo, CardFileStatus& status) = 0;
    virtual CardResult GetOpenFileStatus(const CardFileHandle& handle, CardFileStatus& status) = 0;
    virtual CardResult SetStatus(int32_t fileNo, const CardFileStatus& status) = 0;
    virtual CardResult SetOpenFileStatus(const CardFileHandle& handle, const CardFileStatus& status) = 0;
    virtual void SetCurrentGame(const char* gameCode) = 0;
    virtual const char* GetCurrentGame() const = 0;
    virtual void SetCurrentMaker(const char* makerCode) = 0;
    virtual const char* GetCurrentMaker() const = 0;
    virtual void GetSerial(uint64_t& serial) = 0;
    virtual void GetChecksum(uint16_t& checksumA, uint16_t& checksumB) = 0;
    virtual int32_t GetFreeBlocks(int32_t& freeBytes, int32_t& freeEntries) = 0;
    virtual uint16_t GetEncoding(uint16_t& encoding) = 0;
    // slot 0 = A, 1 = B.
    virtual CardResult Format(int slot, int sizeMbit, uint16_t encoding) = 0;
    virtual CardResult Commit() = 0;
    virtual bool OpenCard(const std::filesystem::path& path) = 0;
    virtual void CloseCard() = 0;
    virtual const std::filesystem::path& GetPath() const = 0;
    // The card as a whole: Ready, NoCard or Broken.
    virtual CardResult GetResult() = 0;
    virtual CardProbeResult Probe(const std::filesystem::path& path) = 0;
};

} // namespace virezu::card
