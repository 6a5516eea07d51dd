/*
 * Checks the on-card formats as blocks of bytes, without files: checksums, header, directory,
 * block map, lookups, serials and card time. Fixed vectors and hand-set entries pin single
 * functions, while images from CardImageBuilder are converted to structs and back and must match
 * byte for byte. Directory and map carry their checksum as stored data, so changing a field makes
 * it stale until UpdateChecksum runs. The time tests change TZ for the whole process and put it
 * back through ScopedTimeZone.
 */
#include "card/card_format.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <vector>

#include "card/big_endian.h"
#include "card/tests/card_image_builder.h"
#include "tests/support/env.h"

namespace virezu::card {
namespace {

struct ChecksumCase
{
    const char* what;
    std::vector<uint16_t> words;
    uint16_t a;
    uint16_t b;
};

std::vector<uint8_t> BigEndianWords(const std::vector<uint16_t>& words)
{
    std::vector<uint8_t> bytes(words.size() * 2);
    for (size_t i = 0; i < words.size(); ++i)
        WriteBe16(bytes.data() + 2 * i, words[i]);
    return bytes;
}

TEST(CardChecksumTest, Vectors)
{
    // The first sum adds the words in 16 bits, the second adds their complements, and a result of
    // 0xFFFF is stored as 0. For 0x1234 and 0x5678 the first is 0x68AC; the second is 0xEDCB +
    // 0xA987 = 0x19752, cut to 0x9752. For 0xFFFE, 0, 0 the second adds 1 + 0xFFFF + 0xFFFF =
    // 0x1FFFF, is cut to 0xFFFF and becomes 0. Each sum is replaced on its own, without touching
    // the other.
    const ChecksumCase cases[] = {
        {"no words", {}, 0, 0},
        {"one word", {0x0001}, 0x0001, 0xFFFE},
        {"plain sums", {0x1234, 0x5678}, 0x68AC, 0x9752},
        {"byte order matters", {0x3412, 0x7856}, 0xAC68, 0x5396},
        {"A of 0xFFFF stored as 0, B kept", {0xFFFF, 0x0000, 0x0000}, 0x0000, 0xFFFE},
        {"B of 0xFFFF stored as 0, A kept", {0xFFFE, 0x0000, 0x0000}, 0xFFFE, 0x0000},
        {"both 0xFFFF", {0x8000, 0x7FFF}, 0x0000, 0x0000},
        {"wraps at 16 bits", {0xFFFE, 0x0003}, 0x0001, 0xFFFD},
    };
    for (const ChecksumCase& c : cases) {
        const std::vector<uint8_t> bytes = BigEndianWords(c.words);
        const CardChecksumPair sum = CardChecksum(bytes.data(), c.words.size());
        EXPECT_EQ(sum.a, c.a) << c.what;
        EXPECT_EQ(sum.b, c.b) << c.what;
    }
}

TEST(CardFormatTest, SystemBlocksRoundTripByteForByte)
{
    testing::CardImageBuilder image(4);
    image.AddFile("GM8E", "01", "MetroidPrime A", {5, 9, 6});
    image.SetDirCounter(1, 3);
    image.SetMapCounter(0, 0xFFFF);
    const std::vector<uint8_t>& bytes = image.Bytes();
    std::vector<uint8_t> out(kBlockSize);

    // The whole block is compared, so bytes without a use in the code must be carried through the
    // struct as well.
    CardHeader::FromBytes(bytes.data()).ToBytes(out.data());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
    for (int copy = 0; copy < 2; ++copy) {
        const uint8_t* dir = bytes.data() + testing::CardImageBuilder::DirOffset(copy);
        CardDirectory::FromBytes(dir).ToBytes(out.data());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), dir)) << copy;
        const uint8_t* map = bytes.data() + testing::CardImageBuilder::MapOffset(copy);
        CardBlockMap::FromBytes(map).ToBytes(out.data());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), map)) << copy;
        EXPECT_TRUE(CardDirectory::FromBytes(dir).ChecksumValid());
        EXPECT_TRUE(CardBlockMap::FromBytes(map).ChecksumValid());
    }
    EXPECT_TRUE(CardHeader::FromBytes(bytes.data()).ChecksumValid());
}

TEST(CardFormatTest, NewDirectoryAndMap)
{
    const CardDirectory dir = CardDirectory::New();
    EXPECT_TRUE(dir.ChecksumValid());
    EXPECT_EQ(dir.updateCounter, 0);
    for (const CardDirEntry& e : dir.entries)
        EXPECT_TRUE(e.IsFree());

    const struct
    {
        uint16_t mbit;
        uint16_t blocks;
        uint16_t dataBlocks;
    } sizes[] = {{4, 64, 59}, {128, 2048, 2043}};
    // A megabit is 16 blocks, and the first 5 hold the header and two copies each of directory and
    // map: 4 Mbit give 64 blocks with 59 for files, 128 give 2048 with 2043. LastAllocated starts
    // at 4, the block just before the first data block.
    for (const auto& s : sizes) {
        EXPECT_TRUE(IsValidCardSizeMbit(s.mbit));
        const CardBlockMap map = CardBlockMap::New(s.blocks);
        EXPECT_EQ(map.FreeBlocks(), s.dataBlocks);
        EXPECT_EQ(map.LastAllocated(), 4);
        EXPECT_EQ(map.UpdateCounter(), 0);
        EXPECT_TRUE(map.ChecksumValid());
    }
    for (uint32_t bad : {0u, 2u, 5u, 12u, 256u})
        EXPECT_FALSE(IsValidCardSizeMbit(bad)) << bad;
}

TEST(CardFormatTest, ChangedCopyFailsItsChecksum)
{
    CardDirectory dir = CardDirectory::New();
    dir.entries[3].fileName[0] = 'x';
    EXPECT_FALSE(dir.ChecksumValid());
    dir.UpdateChecksum();
    EXPECT_TRUE(dir.ChecksumValid());

    CardBlockMap map = CardBlockMap::New(64);
    map.words[10] = 0xFFFF;
    EXPECT_FALSE(map.ChecksumValid());
    // Words 0 and 1 are the sums themselves and are not covered.
    map.UpdateChecksum();
    EXPECT_TRUE(map.ChecksumValid());
}

TEST(CardFormatTest, NextBlockTreatsOutOfRangeAsEnd)
{
    CardBlockMap map = CardBlockMap::New(2048);
    // Each word gets the link 7, so a result of 0xFFFF can only come from the range check. The
    // accepted blocks are 5 to 4086 whatever the card's size: 4086 is answered although this map
    // was made for 2048 blocks.
    for (uint32_t b = 0; b < kMapWords; ++b)
        map.words[b] = 7;
    const struct
    {
        uint32_t block;
        uint16_t link;
    } cases[] = {{0, 0xFFFF},    {4, 0xFFFF},    {5, 7},         {4086, 7},
                 {4087, 0xFFFF}, {4095, 0xFFFF}, {70000, 0xFFFF}};
    for (const auto& c : cases)
        EXPECT_EQ(AllocMapNextBlock(map, c.block), c.link) << c.block;
}

TEST(CardFormatTest, DirectoryLookups)
{
    CardDirectory dir = CardDirectory::New();
    auto put = [&](int i, const char* game, const char* maker, const std::string& name) {
        CardDirEntry e{};
        std::memcpy(e.gameCode.data(), game, 4);
        std::memcpy(e.makerCode.data(), maker, 2);
        e.SetFileName(name);
        dir.entries[size_t(i)] = e;
    };
    const std::string name32(32, 'N');
    put(2, "GM8P", "01", "save");
    put(5, "GM8E", "02", "save");
    put(9, "GM8E", "01", "save");
    put(11, "GM8E", "01", name32);

    EXPECT_EQ(DirBlockIndexOf(dir, DirBlockFind(dir, "GM8E", "01", "save")), 9);
    EXPECT_EQ(DirBlockIndexOf(dir, DirBlockFind(dir, "GM8E", nullptr, "save")), 5);
    // A code that is not exactly 4 (or 2) characters matches every file.
    EXPECT_EQ(DirBlockIndexOf(dir, DirBlockFind(dir, "GM8", "01", "save")), 2);
    EXPECT_EQ(DirBlockIndexOf(dir, DirBlockFind(dir, "GM8E", "01", name32.c_str())), 11);
    // Names use up to 32 bytes. A longer one must not match by its first 32, just as "sav" must
    // not match "save".
    EXPECT_EQ(DirBlockFind(dir, "GM8E", "01", (name32 + "X").c_str()), nullptr);
    EXPECT_EQ(DirBlockFind(dir, "GM8E", "01", "sav"), nullptr);
    EXPECT_EQ(DirBlockFind(dir, "GM8J", "01", "save"), nullptr);

    EXPECT_EQ(DirBlockIndexOf(dir, DirBlockFindNext(dir, 0, "GM8E", "01")), 9);
    EXPECT_EQ(DirBlockIndexOf(dir, DirBlockFindNext(dir, 10, "GM8E", "01")), 11);
    EXPECT_EQ(DirBlockFindNext(dir, 12, "GM8E", "01"), nullptr);
    EXPECT_EQ(DirBlockFindNext(dir, 127, nullptr, nullptr), nullptr);
    EXPECT_EQ(DirBlockFindNext(dir, 100000, nullptr, nullptr), nullptr);

    EXPECT_EQ(DirBlockEntryAt(dir, 126), &dir.entries[126]);
    EXPECT_EQ(DirBlockEntryAt(dir, 127), nullptr);
    EXPECT_EQ(DirBlockEntryAt(dir, -1), nullptr);
    const CardDirEntry elsewhere{};
    // The index comes from the entry's address and not from its content, so an entry outside dir
    // has none.
    EXPECT_EQ(DirBlockIndexOf(dir, &elsewhere), -1);
    EXPECT_EQ(DirBlockIndexOf(dir, nullptr), -1);
}

TEST(CardFormatTest, SerialFoldsTheFirst32HeaderBytes)
{
    std::vector<uint8_t> block(kBlockSize, 0xFF);
    const uint32_t w[8] = {0x01020304, 0x10203040, 0xA0B0C0D0, 0x0F0E0D0C,
                           0x11111111, 0x80000001, 0x00FF00FF, 0x12345678};
    for (int i = 0; i < 8; ++i)
        WriteBe32(block.data() + 4 * i, w[i]);
    // Even words fold into the high half and odd words into the low half by exclusive or; these
    // values give 0xB05CD23A8D1A6B35.
    const uint64_t expected = (uint64_t(w[0] ^ w[2] ^ w[4] ^ w[6]) << 32) | (w[1] ^ w[3] ^ w[5] ^ w[7]);
    EXPECT_EQ(CardSerialFromHeader(CardHeader::FromBytes(block.data())), expected);
}

TEST(CardFormatTest, NewCardSerialBytes)
{
    // With format time 0 the generator adds nothing to the slot identity.
    const auto a0 = MakeCardSerial(0, 0);
    const auto b0 = MakeCardSerial(1, 0);
    EXPECT_EQ(std::string(a0.begin(), a0.end()), "HALVAN_SLOTA");
    EXPECT_EQ(std::string(b0.begin(), b0.end()), "HALVAN_SLOTB");
    const std::array<uint8_t, 12> a1 = {0x0e, 0x0a, 0x17, 0xbf, 0x55, 0x6e,
                                        0x38, 0x81, 0xa0, 0x16, 0x18, 0x23};
    EXPECT_EQ(MakeCardSerial(0, 1), a1);
    EXPECT_EQ(ReadBe32(DefaultSram().data() + 12), 0xFFFFFF40u);
    EXPECT_EQ(DefaultSram()[18], 0);
}

// Sets TZ for one scope and restores it afterwards. The variable and the C library's time zone
// belong to the whole process, so two of these must not overlap unless nested, and no other thread
// may depend on the time zone meanwhile.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* tz)
    {
        if (const char* old = std::getenv("TZ")) {
            // Kept apart from the text, because an unset TZ and an empty one are restored
            // differently. The value is copied, since setting the variable can invalidate the
            // pointer from getenv.
            had_ = true;
            old_ = old;
        }
        HalvaneLauncher::testing::SetEnv("TZ", tz);
        ReadTimeZone();
    }
    ~ScopedTimeZone()
    {
        if (had_)
            HalvaneLauncher::testing::SetEnv("TZ", old_);
        else
            HalvaneLauncher::testing::UnsetEnv("TZ");
        ReadTimeZone();
    }

private:
    static void ReadTimeZone()
    {
#ifdef _WIN32
        _tzset();
#else
        tzset();
#endif
    }

    bool had_ = false;
    std::string old_;
};

TEST(CardTimeTest, SecondsSince2000LocalTime)
{
    const int64_t jan2021 = 1609459200; // 2021-01-01 00:00 UTC
    const int64_t jul2021 = 1625097600; // 2021-07-01 00:00 UTC
    {
        ScopedTimeZone tz("UTC0");
        // 946684800 is 2000-01-01 00:00 UTC in Unix time, the zero point of card time when local
        // time is UTC.
        EXPECT_EQ(CardTimeFromUnix(946684800), 0);
        EXPECT_EQ(CardTimeFromUnix(jan2021), jan2021 - 946684800);
    }
    {
        // POSIX zones count westwards, so CET-1 is one hour ahead of UTC and adds 3600. Summer
        // time runs from the last Sunday in March to the last Sunday in October, which puts July
        // two hours ahead.
        ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(CardTimeFromUnix(jan2021), jan2021 + 3600 - 946684800);
#ifndef _WIN32
        // Windows' TZ variable carries no daylight-saving rules; its DST dates
        // come from the system's own time zone.
        EXPECT_EQ(CardTimeFromUnix(jul2021), jul2021 + 7200 - 946684800);
#endif
    }
    {
        ScopedTimeZone tz("EST5");
        EXPECT_EQ(CardTimeFromUnix(jul2021), jul2021 - 5 * 3600 - 946684800);
    }
    const int64_t now = CardTimeNow();
    EXPECT_GT(now, CardTimeFromUnix(jan2021));
}

} // namespace
} // namespace virezu::card
