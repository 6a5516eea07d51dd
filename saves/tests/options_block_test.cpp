/*
 * Checks options blocks against exact bytes and bits as well as by reading back what was written,
 * so a shift in the bit layout shows up even if writer and reader shift together. SomeOptions
 * supplies known values. After a raw prefix of 162 or 82 bytes come 19 packed bits, most
 * significant first, and later one bit per cinematic in list order. Other tests feed the reader
 * blocks of 0xFF, or move a prefix between its two sizes.
 */
#include "saves/options_block.h"
#include "saves/world_tables.h"

#include <gtest/gtest.h>

#include <numeric>

namespace HalvaneLauncher {
namespace {

// The prefix counts up from 1, so at the sizes used here no byte is zero or repeated, and a part
// copied to the wrong place can't compare equal.
SaveOptions SomeOptions(int32_t sourceLayout, size_t prefixSize)
{
    SaveOptions o;
    o.present = true;
    o.sourceLayout = sourceLayout;
    o.rawPrefix.resize(prefixSize);
    std::iota(o.rawPrefix.begin(), o.rawPrefix.end(), uint8_t(1));
    o.optA = 2;
    o.optB = 1;
    o.optC = 1;
    o.optD = 0x55;
    o.optE = true;
    o.optG = true;
    o.optI = true;
    o.optJ = 3;
    o.optP = 5;
    return o;
}

TEST(OptionsBlock, WritesAndReadsBackEachLayout)
{
    const struct
    {
        SaveLayout layout;
        size_t size, prefix;
        int32_t source;
    } cases[] = {
        {SaveLayout::Usa, 174, 162, 1},
        {SaveLayout::Pal, 114, 82, 2},
        {SaveLayout::TrilogyCard, 114, 82, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.layout));
        SaveOptions o = SomeOptions(c.source, c.prefix);
        const auto list = CinematicListFor(c.layout);
        for (size_t i = 0; i < list.size(); i += 4)
            o.cinematics.insert(list[i]);
        // With the last entry in the set, the final cinematic bit has to fit in the block too.
        o.cinematics.insert(list.back());
        const auto block = WriteOptionsBlock(o, c.layout);
        ASSERT_EQ(block.size(), c.size);
        EXPECT_TRUE(std::equal(o.rawPrefix.begin(), o.rawPrefix.end(), block.begin()));
        // optA (2) optB (1) optC (1) optD (0x55): 10 01 1 1010101 ...
        EXPECT_EQ(block[c.prefix], 0b10011101);
        SaveOptions read;
        const bool pal = c.size == 114;
        ReadOptionsBlock(block.data(), block.size(), c.prefix, c.source, pal, true, c.layout, read);
        EXPECT_TRUE(read.present);
        EXPECT_EQ(read.rawPrefix, o.rawPrefix);
        EXPECT_EQ(read.optD, 0x55);
        EXPECT_EQ(read.optJ, 3);
        EXPECT_TRUE(read.optE && !read.optF && read.optG && !read.optH && read.optI);
        EXPECT_EQ(read.optP, pal ? 5 : 0) << "only the PAL block keeps optP";
        EXPECT_EQ(read.cinematics, o.cinematics);
    }
}

TEST(OptionsBlock, TrilogyCardUsesTheTrilogyCinematics)
{
    SaveOptions o = SomeOptions(2, 82);
    const auto trilogy = CinematicListFor(SaveLayout::Trilogy);
    o.cinematics.insert(trilogy.back());
    const auto block = WriteOptionsBlock(o, SaveLayout::TrilogyCard);
    // Between the 82-byte prefix and the cinematics lie 22 bits, the 19 packed ones and three
    // more. Bits count from the top of a byte, hence 7 - bit % 8 below.
    const uint64_t bit = 82 * 8 + 22 + trilogy.size() - 1;
    EXPECT_EQ((block[bit / 8] >> (7 - bit % 8)) & 1, 1);
}

TEST(OptionsBlock, EarlierPortBlockHoldsOnlySeventySevenPalCinematics)
{
    // The 12 bytes after the prefix hold 96 bits. The packed options take 19 and this block has no
    // optP, so 96 - 19 = 77 cinematic bits are left.
    std::vector<uint8_t> block(174, 0xFF);
    SaveOptions o;
    ReadOptionsBlock(block.data(), block.size(), 162, 1, false, true, SaveLayout::Pal, o);
    const auto list = CinematicListFor(SaveLayout::Pal);
    EXPECT_EQ(o.cinematics.size(), 77u);
    for (size_t i = 77; i < list.size(); ++i)
        EXPECT_EQ(o.cinematics.count(list[i]), 0u);
}

TEST(OptionsBlock, CutShortBlockReadsLaterFieldsAsZero)
{
    // One byte follows the prefix. optA, optB and optC use five of its bits; optD needs seven and
    // only three remain, so it reads as 0 and not as a partial value.
    std::vector<uint8_t> block(163, 0xFF);
    SaveOptions o;
    o.cinematics.insert({1, 2});
    ReadOptionsBlock(block.data(), block.size(), 162, 1, false, true, SaveLayout::Usa, o);
    EXPECT_EQ(o.optA, 3);
    EXPECT_EQ(o.optB, 3);
    EXPECT_EQ(o.optC, 1);
    EXPECT_EQ(o.optD, 0);
    EXPECT_FALSE(o.optE || o.optI);
    EXPECT_EQ(o.optJ, 0);
    EXPECT_EQ(o.cinematics, (CinematicSet{{1, 2}})) << "no cinematic bit read, none removed";

    SaveOptions shortPrefix;
    ReadOptionsBlock(block.data(), 100, 162, 1, false, true, SaveLayout::Usa, shortPrefix);
    EXPECT_EQ(shortPrefix.rawPrefix.size(), 100u);
}

TEST(ConvertOptionsPrefix, CarriesBothPartsAcrossSizes)
{
    const SaveOptions usa = SomeOptions(1, 162);
    const SaveOptions pal = SomeOptions(2, 82);

    // The long prefix is 18 + 80 + 64 bytes, the short one 18 + 64. Going down drops bytes 18 to
    // 97; going up fills them with zeros.
    const auto usaToPal = ConvertOptionsPrefix(usa, true);
    ASSERT_EQ(usaToPal.size(), 82u);
    EXPECT_TRUE(std::equal(usaToPal.begin(), usaToPal.begin() + 18, usa.rawPrefix.begin()));
    EXPECT_TRUE(std::equal(usaToPal.begin() + 18, usaToPal.end(), usa.rawPrefix.begin() + 98));

    const auto palToUsa = ConvertOptionsPrefix(pal, false);
    ASSERT_EQ(palToUsa.size(), 162u);
    EXPECT_TRUE(std::equal(palToUsa.begin(), palToUsa.begin() + 18, pal.rawPrefix.begin()));
    EXPECT_TRUE(std::all_of(palToUsa.begin() + 18, palToUsa.begin() + 98, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(palToUsa.begin() + 98, palToUsa.end(), pal.rawPrefix.begin() + 18));

    EXPECT_EQ(ConvertOptionsPrefix(usa, false), usa.rawPrefix);
    EXPECT_EQ(ConvertOptionsPrefix(SomeOptions(3, 82), true), SomeOptions(3, 82).rawPrefix);

    // A prefix is carried over only if its length fits its sourceLayout, 162 bytes for 1 and 82
    // for 2. Otherwise the result is zeros at the target size.
    const std::vector<uint8_t> zeros162(162, 0);
    EXPECT_EQ(ConvertOptionsPrefix(SomeOptions(1, 100), false), zeros162) << "prefix of a short block";
    EXPECT_EQ(ConvertOptionsPrefix(SomeOptions(0, 162), false), zeros162) << "no source";
    EXPECT_EQ(ConvertOptionsPrefix(SomeOptions(2, 162), false), zeros162) << "wrong size for PAL";
}

TEST(OptionsBlock, PackedOptionBitsFillTwoBytesAndThreeBits)
{
    SaveOptions o;
    o.optA = 3;
    o.optB = 3;
    o.optC = 1;
    o.optD = 0x7F;
    o.optE = o.optF = o.optG = o.optH = o.optI = true;
    o.optJ = 3;
    EXPECT_EQ(PackOptionBits(o), (std::array<uint8_t, 3>{0xFF, 0xFF, 0xE0}));
    o.optJ = 1;
    o.optA = 0;
    // The first byte is now 00 11 1 111, or 0x3F. In the third, optI is 1 and optJ is 01, so 101
    // and five unused bits give 0xA0.
    EXPECT_EQ(PackOptionBits(o), (std::array<uint8_t, 3>{0x3F, 0xFF, 0xA0}));
}

} // namespace
} // namespace HalvaneLauncher
