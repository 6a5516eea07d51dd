/*
 * Converts directory entries between 64 big-endian bytes and a host-order struct, and handles the
 * fixed-width name inside. FromBytes and ToBytes mirror each other offset by offset, so a field
 * moved in one must move in the other. Reserved bytes are carried along too, so decoding and
 * encoding again gives back the same 64 bytes.
 */
#include "card/card_dir_entry.h"

#include <algorithm>
#include <cstring>

#include "card/big_endian.h"

namespace virezu::card {

CardDirEntry CardDirEntry::FromBytes(const uint8_t* b)
{
    CardDirEntry e;
    std::copy_n(b + 0x00, 4, e.gameCode.begin());
    std::copy_n(b + 0x04, 2, e.makerCode.begin());
    e.reserved06 = b[0x06];
    e.bannerFormat = b[0x07];
    std::copy_n(b + 0x08, kFileNameSize, e.fileName.begin());
    e.modTime = ReadBe32(b + 0x28);
    e.imageOffset = ReadBe32(b + 0x2C);
    e.iconFormats = ReadBe16(b + 0x30);
    e.iconSpeeds = ReadBe16(b + 0x32);
    e.permissions = b[0x34];
    e.reserved35 = b[0x35];
    e.firstBlock = ReadBe16(b + 0x36);
    e.blockCount = ReadBe16(b + 0x38);
    e.reserved3A = ReadBe16(b + 0x3A);
    e.commentOffset = ReadBe32(b + 0x3C);
    return e;
}

void CardDirEntry::ToBytes(uint8_t* b) const
{
    std::copy(gameCode.begin(), gameCode.end(), b + 0x00);
    std::copy(makerCode.begin(), makerCode.end(), b + 0x04);
    b[0x06] = reserved06;
    b[0x07] = bannerFormat;
    std::copy(fileName.begin(), fileName.end(), b + 0x08);
    WriteBe32(b + 0x28, modTime);
    WriteBe32(b + 0x2C, imageOffset);
    WriteBe16(b + 0x30, iconFormats);
    WriteBe16(b + 0x32, iconSpeeds);
    b[0x34] = permissions;
    b[0x35] = reserved35;
    WriteBe16(b + 0x36, firstBlock);
    WriteBe16(b + 0x38, blockCount);
    WriteBe16(b + 0x3A, reserved3A);
    WriteBe32(b + 0x3C, commentOffset);
}

std::array<uint8_t, kDirEntrySize> CardDirEntry::ToBytes() const
{
    std::array<uint8_t, kDirEntrySize> bytes{};
    ToBytes(bytes.data());
    return bytes;
}

std::string CardDirEntry::FileNameText() const
{
    // A full 32-byte name has no NUL; find then returns end() and the whole array is the name.
    const auto end = std::find(fileName.begin(), fileName.end(), uint8_t(0));
    return std::string(fileName.begin(), end);
}

bool CardDirEntry::SetFileName(const std::string& name)
{
    if (name.size() > kFileNameSize)
        return false;
    // Clears the old tail first: without it, writing "save" over "save10" would still read as
    // "save10".
    fileName.fill(0);
    std::memcpy(fileName.data(), name.data(), name.size());
    return true;
}

CardDirEntry FreeDirEntry()
{
    // Decoding 0xFF bytes sets the reserved fields as well, so the entry encodes back to 64 bytes
    // of 0xFF.
    uint8_t bytes[kDirEntrySize];
    std::memset(bytes, 0xFF, sizeof bytes);
    return CardDirEntry::FromBytes(bytes);
}

} // namespace virezu::card
