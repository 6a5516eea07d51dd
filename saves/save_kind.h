#pragma once
// Which kind of Metroid Prime save a byte buffer holds.
#include <cstddef>
#include <cstdint>

namespace HalvaneLauncher {

// Values are stored and compared by the transfer; keep them stable.
enum class SaveKind : int32_t {
    None = 0,
    Usa = 1,
    Pal = 2,
    PalEarlierPort = 3,
    TrilogySaveBin = 4,
    WiiDataBin = 5,
    TrilogyCard = 6,
};

SaveKind DetectSaveKind(const uint8_t* bytes, size_t size);

// Constant text, valid for the life of the program.
const char* SaveKindName(SaveKind kind);

// The kind of card file the current game expects.
SaveKind KindFromRegion(bool pal, bool trilogy);

} // namespace HalvaneLauncher
