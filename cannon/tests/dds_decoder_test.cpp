/*
 * Checks the DXT1 DDS decoder from its small arithmetic helpers up to whole files held in memory.
 * The decoding tests build a file with MakeDds, pass it through Decode and compare single pixels
 * through PixelAt with values worked out by hand. Refusal tests rely on the decoder reporting
 * failure as an image of width 0 without pixels, not by throwing. A size assertion therefore
 * belongs before pixel reads, since an empty image has nothing to index.
 */
#include "cannon/dds_decoder.h"
#include "cannon/tests/dds_test_files.h"

#include <gtest/gtest.h>

namespace HalvaneLauncher {
namespace {

using testing::Dxt1Block;
using testing::MakeDds;

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kClear{0, 0, 0, 0};

DecodedImage Decode(const std::vector<std::uint8_t>& bytes)
{
    return DecodeDxt1Dds(bytes.data(), bytes.size());
}

Rgba PixelAt(const DecodedImage& image, std::uint32_t x, std::uint32_t y)
{
    // Pixels are row-major, four bytes each, with no padding between rows: in a 6-wide image, (1,
    // 2) starts at byte (2 * 6 + 1) * 4 = 52. Nothing checks the range, so x and y must lie inside
    // an image that decoded.
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

// Index word with the same four indices in every row: pixel x takes row[x].
std::uint32_t RowsOf(unsigned i0, unsigned i1, unsigned i2, unsigned i3)
{
    // Pixel 0 sits in the lowest two bits, so RowsOf(0, 1, 2, 3) makes the byte 0xE4 and the word
    // 0xE4E4E4E4. Indices are not masked; a value above 3 would spill into the next pixel.
    const std::uint32_t row = i0 | (i1 << 2) | (i2 << 4) | (i3 << 6);
    return row | (row << 8) | (row << 16) | (row << 24);
}

TEST(DdsDecoderHelpers, ExpandsRgb565ByRepeatingTopBits)
{
    // 0x8410 tells bit repetition from a plain shift: red 16 becomes 128 + 4 = 132, while the
    // six-bit green 32 becomes 128 + 2 = 130. In 0x0821 every channel is 1, whose top bits are
    // zero, so nothing is added to 8, 4 and 8.
    const struct
    {
        std::uint16_t color;
        Rgba expected;
    } cases[] = {
        {0xF800, {255, 0, 0, 255}},     {0x07E0, {0, 255, 0, 255}}, {0x001F, {0, 0, 255, 255}},
        {0x8410, {132, 130, 132, 255}}, {0x0000, {0, 0, 0, 255}},   {0xFFFF, {255, 255, 255, 255}},
        {0x0821, {8, 4, 8, 255}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandRgb565(c.color), c.expected) << std::hex << c.color;
}

TEST(DdsDecoderHelpers, MixingTruncatesAndKeepsAlphaOpaque)
{
    const Rgba a{255, 100, 1, 0};
    const Rgba b{0, 200, 2, 0};
    // Green is (2 * 100 + 200) / 3 = 133 and blue is 4 / 3 = 1, both rounded down. The inputs have
    // alpha 0, so the expected 255 cannot come from mixing.
    EXPECT_EQ(MixColors(a, b, 2, 1, 3), (Rgba{170, 133, 1, 255}));
    EXPECT_EQ(MixColors(a, b, 1, 2, 3), (Rgba{85, 166, 1, 255}));
    EXPECT_EQ(MixColors(a, b, 1, 1, 2), (Rgba{127, 150, 1, 255}));
}

TEST(DdsDecoderHelpers, ReadsLittleEndian)
{
    const std::uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(ReadU32Le(bytes), 0x12345678u);
    EXPECT_EQ(MakeU16Le(0x34, 0x12), 0x1234u);
    const std::uint8_t high[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ReadU32Le(high), 0xFFFFFFFFu);
}

TEST(DdsDecoder, FourColourBlockDecodesEveryPixel)
{
    // Red over blue: colour 0 > colour 1 gives the two thirds mixes.
    const auto bytes = MakeDds(4, 4, {{0xF800, 0x001F, RowsOf(0, 1, 2, 3)}});
    // A 128-byte header plus one 8-byte block.
    ASSERT_EQ(bytes.size(), 136u);
    const DecodedImage image = Decode(bytes);
    ASSERT_EQ(image.width, 4u);
    ASSERT_EQ(image.height, 4u);
    ASSERT_EQ(image.rgba.size(), 64u);
    for (std::uint32_t y = 0; y < 4; ++y) {
        EXPECT_EQ(PixelAt(image, 0, y), kRed);
        EXPECT_EQ(PixelAt(image, 1, y), kBlue);
        // Two parts red to one part blue: 510 / 3 = 170 and 255 / 3 = 85. Index 3 swaps the
        // weights.
        EXPECT_EQ(PixelAt(image, 2, y), (Rgba{170, 0, 85, 255}));
        EXPECT_EQ(PixelAt(image, 3, y), (Rgba{85, 0, 170, 255}));
    }
}

TEST(DdsDecoder, ThreeColourModeWhenColour0NotAboveColour1)
{
    const struct
    {
        std::uint16_t color0, color1;
        Rgba c0, c1, c2;
    } cases[] = {
        // colour 0 < colour 1: blue then red, index 2 is the half mix.
        {0x001F, 0xF800, kBlue, kRed, {127, 0, 127, 255}},
        // Equal colours also use three-colour mode.
        {0x8410, 0x8410, {132, 130, 132, 255}, {132, 130, 132, 255}, {132, 130, 132, 255}},
    };
    for (const auto& c : cases) {
        // The mode depends on comparing the packed 16-bit values as numbers: 0x001F is 31, below
        // 0xF800. Index 3 then means transparent black instead of a second mix.
        const DecodedImage image = Decode(MakeDds(4, 4, {{c.color0, c.color1, RowsOf(0, 1, 2, 3)}}));
        ASSERT_EQ(image.width, 4u);
        for (std::uint32_t y = 0; y < 4; ++y) {
            EXPECT_EQ(PixelAt(image, 0, y), c.c0);
            EXPECT_EQ(PixelAt(image, 1, y), c.c1);
            EXPECT_EQ(PixelAt(image, 2, y), c.c2);
            EXPECT_EQ(PixelAt(image, 3, y), kClear);
        }
    }
}

TEST(DdsDecoder, IndicesRunFromLowBitsRowByRow)
{
    // Only pixel (1, 2) takes index 1; all others index 0.
    const std::uint32_t indices = 1u << (2 * (4 * 2 + 1));
    // The shift is 2 * 9 = 18. If rows and columns were swapped, the blue pixel would turn up at
    // (2, 1) instead, so an off-diagonal position is needed here.
    const DecodedImage image = Decode(MakeDds(4, 4, {{0xF800, 0x001F, indices}}));
    ASSERT_EQ(image.width, 4u);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(PixelAt(image, x, y), (x == 1 && y == 2) ? kBlue : kRed) << x << "," << y;
    }
}

// Four solid blocks in a 2 x 2 grid, each its own colour.
const std::vector<Dxt1Block> kFourSolidBlocks = {
    {0xF800, 0x0000, 0}, // red
    {0x07E0, 0x0000, 0}, // green
    {0x001F, 0x0000, 0}, // blue
    {0xFFFF, 0x0000, 0}, // white
};

Rgba ExpectedSolid(std::uint32_t x, std::uint32_t y)
{
    // Integer division finds the block: (5, 1) gives 0 * 2 + 1, green. The table only covers x and
    // y below 8.
    const Rgba colors[] = {kRed, {0, 255, 0, 255}, kBlue, {255, 255, 255, 255}};
    return colors[(y / 4) * 2 + x / 4];
}

TEST(DdsDecoder, OddSizesDropTheEdgeBlocksOutside)
{
    const auto bytes = MakeDds(6, 6, kFourSolidBlocks);
    // Six pixels round up to two blocks a side, so 128 + 4 * 8 bytes. The right and lower blocks
    // are stored whole although only two of their columns or rows are visible.
    ASSERT_EQ(bytes.size(), 160u);
    const DecodedImage image = Decode(bytes);
    ASSERT_EQ(image.width, 6u);
    ASSERT_EQ(image.height, 6u);
    ASSERT_EQ(image.rgba.size(), 6u * 6u * 4u);
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(PixelAt(image, x, y), ExpectedSolid(x, y)) << x << "," << y;
    }

    // Width 5, height 2: two blocks in one row; the block rows are not padded.
    const DecodedImage wide = Decode(MakeDds(5, 2, {{0xF800, 0, 0}, {0x001F, 0, 0}}));
    ASSERT_EQ(wide.rgba.size(), 5u * 2u * 4u);
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(PixelAt(wide, x, y), x < 4 ? kRed : kBlue) << x << "," << y;
    }
}

TEST(DdsDecoder, RefusesDataShorterThanTheTopImage)
{
    auto single = MakeDds(4, 4, {{0xF800, 0x001F, RowsOf(0, 1, 2, 3)}});
    single.pop_back();
    auto partial = MakeDds(6, 6, kFourSolidBlocks);
    partial.resize(partial.size() - 4);
    auto threeBlocks = MakeDds(6, 6, kFourSolidBlocks);
    threeBlocks.resize(threeBlocks.size() - 8);
    // The 6 x 6 cases need 32 bytes of blocks and get 0, 28 or 24, covering cuts both inside a
    // block and on a block boundary.
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"one byte short", single},
        {"header only", MakeDds(6, 6, {})},
        {"half of the last block", partial},
        {"one block missing", threeBlocks},
        // A 128-byte file must not make the decoder ask for 256 MiB.
        {"largest header, no data", MakeDds(8192, 8192, {})},
    };
    for (const auto& c : cases) {
        const DecodedImage image = Decode(c.bytes);
        EXPECT_EQ(image.width, 0u) << c.name;
        EXPECT_TRUE(image.rgba.empty()) << c.name;
        // Capacity, unlike emptiness, also reveals a buffer that was allocated and then cleared,
        // so the length has to be checked before the output is reserved.
        EXPECT_EQ(image.rgba.capacity(), 0u) << c.name;
    }
    // The same blocks uncut do decode, which ties the refusals above to the missing bytes.
    const DecodedImage whole = Decode(MakeDds(6, 6, kFourSolidBlocks));
    EXPECT_EQ(whole.width, 6u);
    EXPECT_EQ(PixelAt(whole, 5, 5), ExpectedSolid(5, 5));
}

TEST(DdsDecoder, ExtraDataAfterTheTopLevelIsIgnored)
{
    auto bytes = MakeDds(4, 4, {{0xF800, 0x001F, 0}});
    // The output must stay at 4 * 4 * 4 = 64 bytes however long the tail is.
    bytes.insert(bytes.end(), 64, 0xAB); // mip levels
    const DecodedImage image = Decode(bytes);
    ASSERT_EQ(image.rgba.size(), 64u);
    EXPECT_EQ(PixelAt(image, 3, 3), kRed);
}

TEST(DdsDecoder, RejectsHeadersItCannotDecode)
{
    // One complete block satisfies a 4 x 4 image, so the FourCC and magic cases fail on their
    // header and not on missing data.
    const std::vector<Dxt1Block> block = {{0xF800, 0x001F, 0}};
    auto badMagic = MakeDds(4, 4, block);
    badMagic[3] = 'X';
    auto tooShort = MakeDds(4, 4, {});
    tooShort.pop_back();
    // The width near 2^32 guards the rounding to blocks: adding 3 in 32 bits wraps to 2, which
    // divides to 0 blocks and would make any file look long enough.
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"DXT5", MakeDds(4, 4, block, "DXT5")},
        {"DX10 extended header", MakeDds(4, 4, block, "DX10")},
        {"lower-case fourcc", MakeDds(4, 4, block, "dxt1")},
        {"width 0", MakeDds(0, 4, block)},
        {"height 0", MakeDds(4, 0, block)},
        {"width 8193", MakeDds(8193, 4, block)},
        {"height 8193", MakeDds(4, 8193, block)},
        {"width near 2^32", MakeDds(0xFFFFFFFFu, 4, block)},
        {"bad magic", badMagic},
        {"127 bytes", tooShort},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        const DecodedImage image = Decode(c.bytes);
        EXPECT_EQ(image.width, 0u) << c.name;
        EXPECT_EQ(image.height, 0u) << c.name;
        EXPECT_TRUE(image.rgba.empty()) << c.name;
    }
    // A null pointer is tried separately because data() of an empty vector need not be null.
    EXPECT_EQ(DecodeDxt1Dds(nullptr, 0).width, 0u);
}

TEST(DdsDecoder, AcceptsTheLargestSide)
{
    // 8192 x 1 needs 2048 blocks: red ones, then one blue at the end.
    std::vector<Dxt1Block> blocks(2048, Dxt1Block{0xF800, 0, 0});
    // The last block covers x from 8188 to 8191, so a blue pixel there shows that the final block
    // was reached and not just the first ones repeated.
    blocks.back() = {0x001F, 0, 0};
    const DecodedImage image = Decode(MakeDds(8192, 1, blocks));
    ASSERT_EQ(image.width, 8192u);
    ASSERT_EQ(image.height, 1u);
    ASSERT_EQ(image.rgba.size(), 8192u * 4u);
    EXPECT_EQ(PixelAt(image, 3, 0), kRed);
    EXPECT_EQ(PixelAt(image, 8188, 0), kBlue);
}

} // namespace
} // namespace HalvaneLauncher
