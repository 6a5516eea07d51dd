// Card-wide queries of a raw card. They read what is held in memory.
#include "card/card_raw_file.h"

namespace virezu::card {

void CardRawFile::GetSerial(uint64_t& serial)
{
    serial = CardSerialFromHeader(header_);
}

void CardRawFile::GetChecksum(uint16_t& checksumA, uint16_t& checksumB)
{
    checksumA = header_.checksumA;
    checksumB = header_.checksumB;
}

int32_t CardRawFile::GetFreeBlocks(int32_t& freeBytes, int32_t& freeEntries)
{
    freeBytes = int32_t(CurrentMap().FreeBlocks()) * int32_t(kBlockSize);
    freeEntries = DirBlockCountFreeEntries(CurrentDir());
    return freeEntries;
}

bool CardRawFile::HasFilesSharingBlocks() const
{
    const CardDirectory& dir = CurrentDir();
    for (size_t i = 0; i < kDirEntryCount; ++i) {
        const CardDirEntry& e = dir.entries[i];
        if (e.IsFree())
            continue;
        const std::vector<uint16_t> chain = AllocMapChainBlocks(CurrentMap(), e.firstBlock, e.blockCount, sizeBlocks_);
        if (!chain.empty() && ChainCrossesOtherFiles(int32_t(i), chain))
            return true;
    }
    return false;
}

uint16_t CardRawFile::GetEncoding(uint16_t& encoding)
{
    encoding = header_.encoding;
    return encoding;
}

} // namespace virezu::card
