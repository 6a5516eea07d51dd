#pragma once
// A GameCube-style card interface of plain functions: two channels (0 = card
// A, 1 = card B), each one card object (a GCI folder or a raw image, by the
// card mode) over one path. Failures come back as CardResult codes and are
// reported in the card log.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "card/card_dir_entry.h"
#include "card/card_result.h"

namespace virezu::card {

class ICard;

// Card kinds: 0 none, 1 GCI folder, 2 raw image.
inline constexpr int kCardKindNone = 0;
inline constexpr int kCardKindGciFolder = 1;
inline constexpr int kCardKindRaw = 2;

// The caller's record of an open file.
struct CardFileInfo
{
    int32_t channel = 0;
    int32_t fileNo = -1;
    int32_t offset = 0;
};

using CARDCallback = void (*)(int32_t channel, int32_t result);

void FillFileInfo(int32_t channel, const CardFileHandle& handle, CardFileInfo& info);
CardFileHandle MakeFileHandle(int32_t fileNo, int32_t offset);

// Paths and lifecycle.

// "JAP" for a 4th character 'J', "EUR" for 'P', else "USA"; null for a null id.
const char* RegionNameOf(const char* gameId);
// base/region/"Card A" (kind 1) or base/"MemoryCardA.USA.raw" (other kinds);
// empty when the base is empty or the id null.
std::filesystem::path DefaultCardPath(const std::filesystem::path& base, const char* gameId, int kind,
                                      int32_t channel);
// The path as NUL-terminated UTF-8 when the buffer holds it; the size it needs
// (0 for an empty path) either way.
size_t CopyPathToBuffer(const std::filesystem::path& path, char* buffer, size_t size);
// Narrow text would become a path through the ANSI code page on Windows,
// mangling UTF-8: convert it to a path first (FileUtf8ToPath).
size_t CopyPathToBuffer(const char*, char*, size_t) = delete;
size_t CopyPathToBuffer(const std::string&, char*, size_t) = delete;
int GetCardKind(int32_t channel);
int CurrentCardKind();
size_t GetCardPath(const char* gameId, int kind, int32_t channel, char* buffer, size_t size);
bool IsCardPresent(int32_t channel);
// 1: GCI folders (the default), 0: raw image files. Takes effect at CARDInit.
void SetCardMode(int mode);
// The folder under which default card paths are made (UTF-8); the host sets
// it, usually to the game's user folder. Null or empty unsets it: no default
// card is then used or created.
void CARDSetBaseFolder(const char* utf8Folder);
// Only before CARDInit.
void CARDSetBasePath(const char* utf8Path, int32_t channel);
void CARDDetectDolphin(int32_t channel);
void CARDInit(const char* gameCode, const char* makerCode);
bool ReloadCard(int32_t channel);
bool MoveCardBase(const char* utf8Path);
void CARDSetGameAndMaker(int32_t channel, const char* gameCode, const char* makerCode);
bool CARDGetStoredFlag();
bool CARDSetStoredFlag(int value);

// Card and file operations.
CardResult CARDCheck(int32_t channel);
CardResult CARDCheckEx(int32_t channel, int32_t* xferBytes);
CardResult CARDGetResultCode(int32_t channel);
CardResult CARDCheckAsync(int32_t channel, CARDCallback callback);
CardResult CARDCheckExAsync(int32_t channel, int32_t* xferBytes, CARDCallback callback);
CardResult CARDMount(int32_t channel);
CardResult CARDMountAsync(int32_t channel, void* workArea, CARDCallback detachCallback,
                          CARDCallback callback);
CardResult CARDUnmount(int32_t channel);
CardResult CARDFormat(int32_t channel);
bool CARDProbe(int32_t channel);
CardResult CARDProbeEx(int32_t channel, int32_t* sizeMbit, int32_t* sectorSize);
CardResult CARDFreeBlocks(int32_t channel, int32_t* freeBytes, int32_t* freeEntries);
CardResult CARDGetEncoding(int32_t channel, uint16_t* encoding);
CardResult CARDGetSerialNo(int32_t channel, uint64_t* serial);
CardResult CARDGetSectorSize(int32_t channel, uint32_t* size);
CardResult CARDCreate(int32_t channel, const char* name, uint32_t size, CardFileInfo* info);
CardResult CARDOpen(int32_t channel, const char* name, CardFileInfo* info);
CardResult CARDFastOpen(int32_t channel, int32_t fileNo, CardFileInfo* info);
CardResult CARDClose(CardFileInfo* info);
CardResult CARDRead(CardFileInfo* info, void* buffer, int32_t length, int32_t offset);
CardResult CARDWrite(CardFileInfo* info, const void* buffer, int32_t length, int32_t offset);
CardResult CARDDelete(int32_t channel, const char* name);
CardResult CARDFastDelete(int32_t channel, int32_t fileNo);
CardResult CARDRename(int32_t channel, const char* oldName, const char* newName);
CardResult CARDGetStatus(int32_t channel, int32_t fileNo, CardFileStatus* status);
CardResult CARDSetStatus(int32_t channel, int32_t fileNo, const CardFileStatus* status);
CardResult CARDNoCardForChannel(int32_t channel);
CardResult CARDNoCard();

CardResult CARDCreateAsync(int32_t channel, const char* name, uint32_t size, CardFileInfo* info,
                           CARDCallback callback);
CardResult CARDDeleteAsync(int32_t channel, const char* name, CARDCallback callback);
CardResult CARDFastDeleteAsync(int32_t channel, int32_t fileNo, CARDCallback callback);
CardResult CARDFormatAsync(int32_t channel, CARDCallback callback);
CardResult CARDRenameAsync(int32_t channel, const char* oldName, const char* newName, CARDCallback callback);
CardResult CARDSetStatusAsync(int32_t channel, int32_t fileNo, const CardFileStatus* status,
                              CARDCallback callback);
CardResult CARDReadAsync(CardFileInfo* info, void* buffer, int32_t length, int32_t offset,
                         CARDCallback callback);
CardResult CARDWriteAsync(CardFileInfo* info, const void* buffer, int32_t length, int32_t offset,
                          CARDCallback callback);

// Not provided: each logs that it is stubbed and answers Ready.
CardResult CARDGetAttributes(int32_t channel, int32_t fileNo, uint8_t* attributes);
CardResult CARDGetMemSize(int32_t channel, uint16_t* size);
CardResult __CARDGetStatusEx(int32_t channel, int32_t fileNo, CardDirEntry* entry);
CardResult CARDSetAttributes(int32_t channel, int32_t fileNo, uint8_t attributes);
CardResult CARDSetAttributesAsync(int32_t channel, int32_t fileNo, uint8_t attributes, CARDCallback callback);
CardResult __CARDSetStatusEx(int32_t channel, int32_t fileNo, CardDirEntry* entry);
CardResult CARDGetXferredBytes(int32_t channel);

void CopyStatusOut(const CardFileStatus& card, CardFileStatus& caller);
void CopyStatusIn(const CardFileStatus& caller, CardFileStatus& card);

// The emulator's card for a channel (any channel but 0 is card B): its "GC"
// folder under the user folder from the registry, else Documents/"Dolphin
// Emulator"; the folder "<region>/Card A" or the image "MemoryCardA.<region>.raw".
// Empty when it is not there.
std::filesystem::path FindDolphinCardPath(int32_t channel, const char* region, bool gciFolder);

// The channel's card object, or null; for inspection.
ICard* CardForChannel(int32_t channel);

// Forgets every card, path and setting of the module, as at program start.
// For tests, which run many lifecycles in one process.
void CardApiResetForTesting();

} // namespace virezu::card
