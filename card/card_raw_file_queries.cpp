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

uint16_t CardRawFile::GetEncoding(uint16_t& encoding)
{
    encoding = header_.encoding;
    return encoding;
}

} // namespace virezu::card
