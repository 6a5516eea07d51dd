/*
 * Lays out a card image in memory: block 0 is the header, blocks 1 and 2 hold the two directory
 * copies, 3 and 4 the two block maps, and file data begins at block 5. The constructor writes a
 * formatted card, AddFile() puts a file into both copies, and the setters patch single fields and
 * recompute the checksum over them. The Corrupt methods flip one bit and leave the checksum stale,
 * so they have to come after any call that seals the same block again. ExpectedGci() gives the
 * bytes a test compares against.
 */
#include "card/tests/card_image_builder.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

#include "card/big_endian.h"
#include "card/card_format.h"

namespace virezu::card::testing {

namespace {

constexpr size_t kBlock = 8192;

// The count is in 16-bit words. The pair must lie outside the summed range, or storing it would
// change what was just summed.
void SealPair(uint8_t* sumA, const uint8_t* words, size_t count)
{
    const CardChecksumPair sum = CardChecksum(words, count);
    WriteBe16(sumA, sum.a);
    WriteBe16(sumA + 2, sum.b);
}

} // namespace

// One Mbit is 0x20000 bytes, or 16 blocks of 8192, so the default of 4 gives 64 blocks.
CardImageBuilder::CardImageBuilder(uint16_t sizeMbit) : blocks_(uint16_t(sizeMbit * 16))
{
    image_.assign(size_t(sizeMbit) * 0x20000, 0xFF);
    uint8_t* h = image_.data();
    const char serial[] = "TESTCARDSERL";
    std::memcpy(h, serial, 12);
    WriteBe64(h + 12, 0x12345678);
    WriteBe32(h + 20, 0xFFFFFF40u);
    WriteBe32(h + 24, 0);
    WriteBe32(h + 28, 0);
    WriteBe16(h + 32, 0);
    WriteBe16(h + 34, sizeMbit);
    WriteBe16(h + 36, 0);
    // Sums bytes 0 to 507, so it has to follow the last write to a header field.
    SealPair(h + 508, h, 254);
    for (int c = 0; c < 2; ++c) {
        uint8_t* d = image_.data() + DirOffset(c);
        WriteBe16(d + 8186, 0);
        SealDirectory(c);
        uint8_t* m = image_.data() + MapOffset(c);
        // Zero marks a block as free. Block n has its link at byte 2 * n; the slots of blocks 0 to
        // 4 hold the map's own fields instead, and a 64-block card starts with 64 - 5 = 59 free
        // blocks.
        std::memset(m, 0, kBlock);
        WriteBe16(m + 6, uint16_t(blocks_ - 5));
        WriteBe16(m + 8, 4);
        SealMap(c);
    }
}

void CardImageBuilder::SealDirectory(int copy)
{
    uint8_t* d = image_.data() + DirOffset(copy);
    SealPair(d + 8188, d, 4094);
}

void CardImageBuilder::SealMap(int copy)
{
    uint8_t* m = image_.data() + MapOffset(copy);
    SealPair(m, m + 4, 4094);
}

int CardImageBuilder::AddFile(const std::string& game, const std::string& maker, const std::string& name,
                              const std::vector<uint16_t>& chain, int blockCount)
{
    int index = -1;
    // A first byte of 0xFF marks an unused entry, and the lowest one is taken. The 127 entries of
    // 64 bytes end at byte 8128, ahead of the counter at 8186.
    for (int i = 0; i < 127 && index < 0; ++i) {
        if (image_[DirOffset(0) + size_t(i) * 64] == 0xFF)
            index = i;
    }
    if (index < 0)
        throw std::runtime_error("directory full");
    uint8_t entry[64] = {};
    std::memcpy(entry, game.data(), std::min<size_t>(game.size(), 4));
    std::memcpy(entry + 4, maker.data(), std::min<size_t>(maker.size(), 2));
    entry[7] = 1;
    std::memcpy(entry + 8, name.data(), std::min<size_t>(name.size(), 32));
    WriteBe32(entry + 0x28, 0x2A2B2C2D);
    WriteBe32(entry + 0x2C, 0x100);
    WriteBe16(entry + 0x30, 0x0001);
    WriteBe16(entry + 0x32, 0x0003);
    entry[0x34] = 0x04;
    WriteBe16(entry + 0x36, chain.empty() ? 0xFFFF : chain.front());
    WriteBe16(entry + 0x38, uint16_t(blockCount >= 0 ? blockCount : int(chain.size())));
    WriteBe32(entry + 0x3C, 0x40);
    for (int c = 0; c < 2; ++c) {
        std::memcpy(image_.data() + DirOffset(c) + size_t(index) * 64, entry, 64);
        SealDirectory(c);
        uint8_t* m = image_.data() + MapOffset(c);
        // The chain {12, 5} puts 5 into the slot of block 12 and the end mark 0xFFFF into that of
        // block 5.
        for (size_t i = 0; i < chain.size(); ++i)
            WriteBe16(m + 2 * chain[i], i + 1 < chain.size() ? chain[i + 1] : 0xFFFF);
        WriteBe16(m + 6, uint16_t(ReadBe16(m + 6) - chain.size()));
        SealMap(c);
    }
    // Each block of each file holds its own bytes, so a read of the wrong block shows.
    for (size_t i = 0; i < chain.size(); ++i) {
        const size_t at = size_t(chain[i]) * kBlock;
        if (at + kBlock > image_.size())
            continue;
        // The low byte of j * 7 repeats after 256 bytes, so j >> 8 is mixed in: offsets 0 and 256
        // in the first block of entry 0 give 0 and 1.
        for (size_t j = 0; j < kBlock; ++j)
            image_[at + j] = uint8_t((j * 7) ^ (i * 31) ^ (index * 101) ^ (j >> 8));
    }
    // ExpectedGci() follows this record, so a later SetLink() does not change which blocks it
    // returns.
    chains_[size_t(index)] = chain;
    return index;
}

void CardImageBuilder::SetLink(uint16_t block, uint16_t link, int copy)
{
    for (int c = 0; c < 2; ++c) {
        if (copy >= 0 && copy != c)
            continue;
        WriteBe16(image_.data() + MapOffset(c) + 2 * size_t(block), link);
        SealMap(c);
    }
}

void CardImageBuilder::SetEntryField16(int entry, size_t offset, uint16_t value)
{
    for (int c = 0; c < 2; ++c) {
        WriteBe16(image_.data() + DirOffset(c) + size_t(entry) * 64 + offset, value);
        SealDirectory(c);
    }
}

void CardImageBuilder::SetDirCounter(int copy, uint16_t counter)
{
    WriteBe16(image_.data() + DirOffset(copy) + 8186, counter);
    SealDirectory(copy);
}

void CardImageBuilder::SetMapCounter(int copy, uint16_t counter)
{
    WriteBe16(image_.data() + MapOffset(copy) + 4, counter);
    SealMap(copy);
}

// Changes the header field alone; the image keeps its length and the maps their free counts.
void CardImageBuilder::SetHeaderSizeMbit(uint16_t mbit)
{
    WriteBe16(image_.data() + 34, mbit);
    SealPair(image_.data() + 508, image_.data(), 254);
}

void CardImageBuilder::CorruptHeader()
{
    image_[100] ^= 0x01;
}

void CardImageBuilder::CorruptDirectory(int copy)
{
    // The last entry ends at byte 8128, so the flipped bit spoils the sum but no file entry.
    image_[DirOffset(copy) + 8130] ^= 0x01;
}

void CardImageBuilder::CorruptMap(int copy)
{
    // This byte belongs to the slot of block 4000, so the links of a 64-block card stay intact.
    image_[MapOffset(copy) + 8000] ^= 0x01;
}

std::vector<uint8_t> CardImageBuilder::ExpectedGci(int entry) const
{
    std::vector<uint8_t> gci(image_.begin() + long(DirOffset(0) + size_t(entry) * 64),
                             image_.begin() + long(DirOffset(0) + size_t(entry) * 64 + 64));
    for (uint16_t block : chains_[size_t(entry)]) {
        const auto at = image_.begin() + long(size_t(block) * kBlock);
        gci.insert(gci.end(), at, at + long(kBlock));
    }
    return gci;
}

void CardImageBuilder::WriteTo(const std::filesystem::path& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image_.data()), std::streamsize(image_.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace virezu::card::testing
