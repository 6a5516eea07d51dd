// Card-wide queries of a raw card, and the operations that change a raw card,
// which this build does not provide yet.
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
    int32_t entries = 0;
    for (const CardDirEntry& e : CurrentDir().entries)
        entries += e.IsFree() ? 1 : 0;
    freeEntries = entries;
    return entries;
}

uint16_t CardRawFile::GetEncoding(uint16_t& encoding)
{
    encoding = header_.encoding;
    return encoding;
}

// The raw card is read-only for now: every change is refused before it
// touches memory or disk.
CardResult CardRawFile::CreateFile(const char*, uint64_t, CardFileHandle& handle)
{
    handle = {-1, 0};
    return BadArgument;
}

CardResult CardRawFile::FastDeleteFile(int32_t)
{
    return BadArgument;
}

CardResult CardRawFile::DeleteFile(const char*)
{
    return BadArgument;
}

CardResult CardRawFile::DeleteOpenFile(CardFileHandle&)
{
    return BadArgument;
}

CardResult CardRawFile::RenameFile(const char*, const char*)
{
    return BadArgument;
}

CardResult CardRawFile::WriteFile(CardFileHandle&, const void*, int64_t)
{
    return BadArgument;
}

CardResult CardRawFile::GetStatus(int32_t, CardFileStatus&)
{
    return BadArgument;
}

CardResult CardRawFile::GetOpenFileStatus(const CardFileHandle&, CardFileStatus&)
{
    return BadArgument;
}

CardResult CardRawFile::SetStatus(int32_t, const CardFileStatus&)
{
    return BadArgument;
}

CardResult CardRawFile::SetOpenFileStatus(const CardFileHandle&, const CardFileStatus&)
{
    return BadArgument;
}

CardResult CardRawFile::Format(int, int, uint16_t)
{
    return BadArgument;
}

CardProbeResult CardRawFile::Probe(const std::filesystem::path&)
{
    return {BadArgument, 0, 0};
}

} // namespace virezu::card
