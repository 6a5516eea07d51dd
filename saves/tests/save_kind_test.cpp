/*
 * Checks how a buffer is classified as a kind of save, and then the checksum code. The buffers for
 * DetectSaveKind are zero apart from a code, a name and the Bk mark, so a result rests on the size
 * and those bytes alone. Crc32 is compared with well-known check values and with a slow bitwise
 * version, over lengths, offsets and zero runs chosen to reach its fast paths. BlockChecksum is
 * compared only with Crc32 and relies on those tests for correct values.
 */
#include "saves/crc32.h"
#include "saves/save_kind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace HalvaneLauncher {
namespace {

// At most four bytes of code are copied, fewer for a shorter string, and no terminators. The size
// must leave room for the name at offset 8.
std::vector<uint8_t> Buffer(size_t size, const char* code, const char* name = "")
{
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), code, std::min<size_t>(std::strlen(code), 4));
    std::memcpy(b.data() + 8, name, std::strlen(name));
    return b;
}

struct DetectCase
{
    const char* what;
    size_t size;
    const char* code;
    const char* name;
    bool bk;
    SaveKind expected;
};

// The order of checks matters where a buffer fits several kinds: Bk beats the save.bin size, and
// that size beats the game code, as the two cases of 0x1C000 bytes with GM8E show. After that the
// code decides, with a minimum size: 0x2040 is a 64-byte header and one 8 KB block, 0x6040 the
// same header and three blocks. A larger file can still match, as USA does at 0xF130.
TEST(DetectSaveKind, TellsKindsBySizeAndMagic)
{
    const DetectCase cases[] = {
        {"Bk wins over the save.bin size", 0x1C000, "GM8E", "", true, SaveKind::WiiDataBin},
        {"Bk at the smallest data.bin size", 0xF130, "", "", true, SaveKind::WiiDataBin},
        {"save.bin size before the game code", 0x1C000, "GM8E", "", false, SaveKind::TrilogySaveBin},
        {"USA between the Wii sizes", 0xF130, "GM8E", "", false, SaveKind::Usa},
        {"USA of one block, any name", 0x2040, "GM8E", "whatever", false, SaveKind::Usa},
        {"one byte short of a block", 0x203F, "GM8E", "", false, SaveKind::None},
        {"earlier port: PAL code, USA name", 0x2040, "GM8P", "MetroidPrime A", false,
         SaveKind::PalEarlierPort},
        {"PAL code, other name, one block", 0x2040, "GM8P", "Other", false, SaveKind::None},
        {"PAL of three blocks", 0x6040, "GM8P", "MetroidPrime", false, SaveKind::Pal},
        {"PAL one byte short", 0x603F, "GM8P", "MetroidPrime", false, SaveKind::None},
        {"unknown GM8 region", 0x6040, "GM8J", "", false, SaveKind::None},
        {"Trilogy card USA", 0x6040, "R3ME", "", false, SaveKind::TrilogyCard},
        {"Trilogy card PAL", 0x6040, "R3MP", "", false, SaveKind::TrilogyCard},
        {"Trilogy card short", 0x603F, "R3MP", "", false, SaveKind::None},
        {"Trilogy other region", 0x6040, "R3MJ", "", false, SaveKind::None},
        {"no magic", 0x6040, "ABCD", "", false, SaveKind::None},
    };
    for (const auto& c : cases) {
        auto b = Buffer(c.size, c.code, c.name);
        if (c.bk) {
            b[0xF0C4] = 'B';
            b[0xF0C5] = 'k';
        }
        EXPECT_EQ(DetectSaveKind(b.data(), b.size()), c.expected) << c.what;
    }
    // The size alone would be enough for a card file, so the null pointer has to be caught
    // separately.
    EXPECT_EQ(DetectSaveKind(nullptr, 0x6040), SaveKind::None);
    EXPECT_EQ(DetectSaveKind(nullptr, 0), SaveKind::None);
}

TEST(SaveKindName, NamesEveryKindAndUnknownOutside)
{
    EXPECT_STREQ(SaveKindName(SaveKind::None), "unknown");
    EXPECT_STREQ(SaveKindName(SaveKind::Usa), "USA");
    EXPECT_STREQ(SaveKindName(SaveKind::Pal), "PAL");
    EXPECT_STREQ(SaveKindName(SaveKind::PalEarlierPort), "PAL (earlier port save)");
    EXPECT_STREQ(SaveKindName(SaveKind::TrilogySaveBin), "Wii");
    EXPECT_STREQ(SaveKindName(SaveKind::WiiDataBin), "Wii");
    EXPECT_STREQ(SaveKindName(SaveKind::TrilogyCard), "Trilogy (GameCube card)");
    EXPECT_STREQ(SaveKindName(SaveKind(7)), "unknown");
    EXPECT_STREQ(SaveKindName(SaveKind(-1)), "unknown");
}

// The first argument stands for PAL, the second for Trilogy; with both set the first has no
// effect.
TEST(KindFromRegion, TrilogyThenPalThenUsa)
{
    EXPECT_EQ(KindFromRegion(false, false), SaveKind::Usa);
    EXPECT_EQ(KindFromRegion(true, false), SaveKind::Pal);
    EXPECT_EQ(KindFromRegion(false, true), SaveKind::TrilogyCard);
    EXPECT_EQ(KindFromRegion(true, true), SaveKind::TrilogyCard);
}

TEST(Crc32, MatchesTheStandardCheckValues)
{
    const struct
    {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"123456789", 0xCBF43926u}, // odd length: the last byte alone
        {"12345678", 0x9AE0DAAFu},  // even length
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.crc) << c.text;
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

// The table walk takes eight bytes per step and the folding path (where the processor has it)
// 64 and then 16; every split into steps and a tail, at every start offset, must agree with the
// plain bit-at-a-time definition.
TEST(Crc32, AgreesWithTheBitwiseDefinitionForEveryLengthAndOffset)
{
    const auto bitwise = [](const uint8_t* data, size_t length) {
        // The loop would give the same result for no bytes, since ~0xFFFFFFFF is 0.
        if (length == 0)
            return 0u;
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < length; ++i) {
            crc ^= data[i];
            for (int k = 0; k < 8; ++k)
                crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
        return ~crc;
    };
    std::vector<uint8_t> bytes(kSaveBlockSize + 16);
    uint32_t state = 12345;
    for (auto& b : bytes) {
        // The fixed seed makes a failure repeatable. The byte comes from bits 16 to 23 because the
        // low bits of such a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 16);
    }
    for (size_t offset = 0; offset < 8; ++offset) {
        // 300 is 4 * 64 + 2 * 16 + 12, so the lengths pass through several steps of both sizes and
        // their tails.
        for (size_t length = 0; length <= 300; ++length)
            ASSERT_EQ(Crc32(bytes.data() + offset, length), bitwise(bytes.data() + offset, length))
                << "offset " << offset << ", length " << length;
    }
    EXPECT_EQ(Crc32(bytes.data() + 3, kSaveBlockSize - 4), bitwise(bytes.data() + 3, kSaveBlockSize - 4));

    // A run of zeros at the end is skipped with a multiplication instead of folded in: runs just
    // under and over the threshold, past one multiplication step, and a block of nothing but zeros.
    std::vector<uint8_t> tail(3 * kSaveBlockSize);
    for (size_t zeros : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(513), size_t(575),
                         size_t(3004), size_t(8188), size_t(8192 + 64), tail.size() - 1, tail.size()}) {
        for (size_t length : {tail.size(), tail.size() - 37, size_t(kSaveBlockSize - 4)}) {
            // A run can't be longer than the input. The two longest runs therefore count only with
            // the full length, where the last one leaves nothing but zeros.
            if (zeros > length)
                continue;
            for (size_t i = 0; i < tail.size(); ++i) // no zero before the run, so its length is exact
                tail[i] = i < length - zeros ? uint8_t(bytes[i % bytes.size()] | 1) : 0;
            ASSERT_EQ(Crc32(tail.data(), length), bitwise(tail.data(), length))
                << zeros << " zeros at the end of " << length;
        }
    }
}

TEST(BlockChecksum, IsTheComplementOfTheCrcAfterTheStoredWord)
{
    std::vector<uint8_t> block(kSaveBlockSize, 0);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 7);
    const uint32_t sum = BlockChecksum(block.data());
    EXPECT_EQ(sum, ~Crc32(block.data() + 4, kSaveBlockSize - 4));
    block[0] ^= 0xFF; // the stored word is not covered
    EXPECT_EQ(BlockChecksum(block.data()), sum);
    // A change in the last byte shows that the covered range runs to the very end of the block.
    block[kSaveBlockSize - 1] ^= 1;
    EXPECT_NE(BlockChecksum(block.data()), sum);
}

} // namespace
} // namespace HalvaneLauncher
