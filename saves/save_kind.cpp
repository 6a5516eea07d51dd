/*
 * Sorts a buffer into a save kind by its size and a few marker bytes. No checksum is verified
 * here, so a match only says which reader to try. The other functions give a kind its display text
 * and choose the kind for a game's region.
 */
#include "saves/save_kind.h"

#include <cstring>

namespace HalvaneLauncher {

SaveKind DetectSaveKind(const uint8_t* bytes, size_t size)
{
    if (!bytes)
        return SaveKind::None;
    if (size >= 0xF130) {
        // The marker goes first, so a data.bin that happens to be 0x1C000 bytes long is not taken
        // for a save.bin.
        if (bytes[0xF0C4] == 'B' && bytes[0xF0C5] == 'k')
            return SaveKind::WiiDataBin;
        if (size == 0x1C000)
            return SaveKind::TrilogySaveBin;
    }
    if (size < 0x2040)
        return SaveKind::None;
    if (bytes[0] == 'G' && bytes[1] == 'M' && bytes[2] == '8') {
        if (bytes[3] == 'E')
            return SaveKind::Usa;
        if (bytes[3] == 'P') {
            // An earlier PC port stored PAL saves under the USA file name.
            if (std::memcmp(bytes + 8, "MetroidPrime ", 13) == 0)
                return SaveKind::PalEarlierPort;
            // A PAL card file needs room for two copies, the second at 0x4040; the earlier port's
            // file is read as one copy and passes from 0x2040 bytes.
            return size >= 0x6040 ? SaveKind::Pal : SaveKind::None;
        }
        return SaveKind::None;
    }
    if (size >= 0x6040 && bytes[0] == 'R' && bytes[1] == '3' && bytes[2] == 'M' &&
        (bytes[3] == 'E' || bytes[3] == 'P'))
        return SaveKind::TrilogyCard;
    return SaveKind::None;
}

const char* SaveKindName(SaveKind kind)
{
    switch (kind) {
    case SaveKind::Usa:
        return "USA";
    case SaveKind::Pal:
        return "PAL";
    case SaveKind::PalEarlierPort:
        return "PAL (earlier port save)";
    case SaveKind::TrilogySaveBin:
    case SaveKind::WiiDataBin:
        return "Wii";
    case SaveKind::TrilogyCard:
        return "Trilogy (GameCube card)";
    default:
        return "unknown";
    }
}

SaveKind KindFromRegion(bool pal, bool trilogy)
{
    // trilogy wins over pal.
    if (trilogy)
        return SaveKind::TrilogyCard;
    return pal ? SaveKind::Pal : SaveKind::Usa;
}

} // namespace HalvaneLauncher
