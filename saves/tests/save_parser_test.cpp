/*
 * Sends complete save files from the builders through ParseSave and compares the kind, layout,
 * slots, options, banner and error text that come out. For a data.bin the save.bin is first
 * decrypted and extracted, then parsed like one given directly. Slot stamps act as marks that tell
 * which slot or copy a value came from. Many outputs hold junk before the call, so that leaving
 * them alone and clearing them can be told apart.
 */
#include "saves/save_parser.h"
#include "saves/sd_card_key.h"
#include "saves/slot_stream.h"
#include "saves/tests/save_builders.h"
#include "saves/wii_data_bin.h"
#include "saves/world_tables.h"

#include <gtest/gtest.h>

namespace HalvaneLauncher {
namespace {

using namespace test;

struct ParseOutcome
{
    bool ok;
    SaveKind kind;
    std::string error;
    ParsedSave parsed;
};

// The kind starts at 99, so comparing it with the expected one also proves that ParseSave wrote
// it, even on failure. A null key makes the parser look in the environment.
ParseOutcome Parse(const std::vector<uint8_t>& bytes, const Aes128Key* key = &kTestKey)
{
    ParseOutcome o;
    o.kind = SaveKind(99);
    o.ok = ParseSave(bytes.data(), bytes.size(), &o.kind, o.parsed, nullptr, o.error, key);
    return o;
}

// An unused slot becomes 0, the same mark the builders use, so the result compares directly with
// the array a file was built from.
std::array<uint32_t, 3> Stamps(const ParsedSave& p)
{
    std::array<uint32_t, 3> s{};
    for (size_t k = 0; k < 3; ++k)
        s[k] = p.slots[k].used ? p.slots[k].stamp : 0;
    return s;
}

TEST(ParseSave, ReadsEveryContainer)
{
    // Both checksums are good and the words at byte 4 differ, 0 in A and 1 in B, so B is read. A
    // has other stamps, which would show if it were read instead.
    const auto trilogyCard = [] { return TwoCopyFile({{4, 0, 6}}, {{9, 9, 9}, true, 1}, "R3MP"); }();
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        SaveKind kind;
        SaveLayout layout;
        std::array<uint32_t, 3> stamps;
    } cases[] = {
        {"USA", SingleCopyFile({0, 11, 12}), SaveKind::Usa, SaveLayout::Usa, {0, 11, 12}},
        {"earlier port",
         SingleCopyFile({5, 0, 0}, "GM8P"),
         SaveKind::PalEarlierPort,
         SaveLayout::Pal,
         {5, 0, 0}},
        {"PAL", TwoCopyFile({{1, 2, 3}}, {{1, 2, 3}}), SaveKind::Pal, SaveLayout::Pal, {1, 2, 3}},
        {"Trilogy card, copy B by its word",
         trilogyCard,
         SaveKind::TrilogyCard,
         SaveLayout::TrilogyCard,
         {9, 9, 9}},
        {"save.bin", SaveBin({7, 0, 8}), SaveKind::TrilogySaveBin, SaveLayout::Trilogy, {7, 0, 8}},
        {"data.bin",
         DataBin({{"/save.bin", SaveBin({0, 3, 0})}}),
         SaveKind::WiiDataBin,
         SaveLayout::Trilogy,
         {0, 3, 0}},
    };
    for (const auto& c : cases) {
        const auto o = Parse(c.bytes);
        ASSERT_TRUE(o.ok) << c.what << ": " << o.error;
        EXPECT_EQ(o.kind, c.kind) << c.what;
        EXPECT_EQ(o.parsed.layout, c.layout) << c.what;
        EXPECT_EQ(Stamps(o.parsed), c.stamps) << c.what;
        EXPECT_TRUE(o.parsed.options.present) << c.what;
    }
}

// The checksum counts before the word at byte 4: in the second case B has 6 against 5 and still
// loses, because its sum is bad. With both sums good, the differing words 5 and 6 choose B and
// equal words choose A. Slot 0's stamp is 1 in A and 2 in B, which tells the copies apart.
TEST(ParseSave, TwoCopyChoice)
{
    const struct
    {
        const char* what;
        CopySpec a, b;
        uint32_t expectedStamp;
    } cases[] = {
        {"A bad, B good, whatever the words", {{1}, false, 5}, {{2}, true, 5}, 2},
        {"A good, B bad", {{1}, true, 5}, {{2}, false, 6}, 1},
        {"both good, words differ: B", {{1}, true, 5}, {{2}, true, 6}, 2},
        {"both good, words equal: A", {{1}, true, 6}, {{2}, true, 6}, 1},
    };
    for (const auto& c : cases) {
        const auto o = Parse(TwoCopyFile(c.a, c.b));
        ASSERT_TRUE(o.ok) << c.what;
        EXPECT_EQ(o.parsed.slots[0].stamp, c.expectedStamp) << c.what;
    }
}

TEST(ParseSave, SingleCopyStreamsArePackedAndTheBlockChecksumIsNotChecked)
{
    auto file = SingleCopyFile({0, 21, 22});
    // This is the first byte of the block, right behind the 64-byte header; the file must parse in
    // spite of the change.
    file[0x40] ^= 0xFF;
    const auto o = Parse(file);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_FALSE(o.parsed.slots[0].used);
    // Slot 0 is empty and takes no room, so slot 1 starts at 181 and slot 2 at 181 + 940 = 1121.
    // These two lines check the test file itself before the parsed stamps are compared.
    EXPECT_EQ(virezu::card::ReadBe32(file.data() + 0x1484 + 181 + 128), 21u);
    EXPECT_EQ(virezu::card::ReadBe32(file.data() + 0x1484 + 1121 + 128), 22u);
    EXPECT_EQ(o.parsed.slots[1].stamp, 21u);
    EXPECT_EQ(o.parsed.slots[2].stamp, 22u);
    EXPECT_EQ(o.parsed.slots[1].optionFlags[5], false) << "five flags in a 940-byte stream";
}

// The error text tells the stage at which a file failed: no known kind, a bad checksum, or a valid
// file without a used slot. Errors of a save.bin inside a data.bin come out unchanged, but the
// kind remains WiiDataBin.
TEST(ParseSave, Errors)
{
    auto badSaveBin = SaveBin({1, 0, 0});
    // The flip comes after SaveBin stored its sum, and 0x100 lies in the range that sum covers.
    badSaveBin[0x100] ^= 1;
    auto noSlots = SingleCopyFile({0, 0, 0});
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        SaveKind kind;
        const char* error;
    } cases[] = {
        {"unknown", std::vector<uint8_t>(0x2040, 0), SaveKind::None, "not a Metroid Prime save"},
        {"both copies bad", TwoCopyFile({{1}, false}, {{1}, false}), SaveKind::Pal,
         "both copies of the save fail their checksum"},
        {"save.bin checksum", badSaveBin, SaveKind::TrilogySaveBin, "the Trilogy save fails its checksum"},
        {"no used slot", noSlots, SaveKind::Usa, "the save has no used slots"},
        {"empty save.bin", SaveBin({0, 0, 0}), SaveKind::TrilogySaveBin, "the save has no used slots"},
        {"data.bin with a bad save.bin", DataBin({{"save.bin", badSaveBin}}), SaveKind::WiiDataBin,
         "the Trilogy save fails its checksum"},
        {"data.bin with a short save.bin", DataBin({{"save.bin", std::vector<uint8_t>(100, 1)}}),
         SaveKind::WiiDataBin, "not a Trilogy save.bin"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> banner = {1, 2, 3};
        ParsedSave parsed;
        SaveKind kind = SaveKind(99);
        std::string error;
        EXPECT_FALSE(ParseSave(c.bytes.data(), c.bytes.size(), &kind, parsed, &banner, error, &kTestKey))
            << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(banner, (std::vector<uint8_t>{1, 2, 3})) << "banner untouched on failure";
    }
    std::string error;
    ParsedSave parsed;
    EXPECT_FALSE(ParseSave(nullptr, 0x6040, nullptr, parsed, nullptr, error));
    EXPECT_EQ(error, "not a Metroid Prime save");
    const auto shortFile = TwoCopyFile({{1}}, {{1}});
    // Called directly, the layout parsers can't count on DetectSaveKind having checked the size.
    // 0x603F is one byte short of three blocks, and the 0x6040 bytes further down are not the
    // 0x1C000 of a save.bin.
    EXPECT_FALSE(ParseTwoCopyLayout(shortFile.data(), 0x603F, SaveLayout::Pal, parsed, error));
    EXPECT_EQ(error, "the save is cut short");
    EXPECT_FALSE(ParseTrilogySaveBin(shortFile.data(), shortFile.size(), parsed, error));
    EXPECT_EQ(error, "not a Trilogy save.bin");
}

// A card file gives the 0x1400 bytes from 0x84 up to 0x1484. A save.bin or data.bin gives none,
// and a successful parse then empties the vector passed in, where a failed one would leave it as
// it was.
TEST(ParseSave, BannerOfCardFilesOnly)
{
    for (const auto& file :
         {SingleCopyFile({1, 0, 0}), TwoCopyFile({{1}}, {{1}}), TwoCopyFile({{1}}, {{1}}, "R3ME")}) {
        std::vector<uint8_t> banner;
        ParsedSave parsed;
        std::string error;
        ASSERT_TRUE(ParseSave(file.data(), file.size(), nullptr, parsed, &banner, error));
        EXPECT_EQ(banner, std::vector<uint8_t>(file.begin() + 0x84, file.begin() + 0x1484));
    }
    for (const auto& file : {SaveBin({1, 0, 0}), DataBin({{"save.bin", SaveBin({1, 0, 0})}})}) {
        std::vector<uint8_t> banner = {9};
        ParsedSave parsed;
        std::string error;
        ASSERT_TRUE(ParseSave(file.data(), file.size(), nullptr, parsed, &banner, error, &kTestKey)) << error;
        EXPECT_TRUE(banner.empty());
    }
    // The banner ends at 0x1484, one byte further, and a part of it is not copied.
    const std::vector<uint8_t> small(0x1483, 1);
    EXPECT_TRUE(CopyBannerIcon(small.data(), small.size()).empty());
    EXPECT_TRUE(CopyBannerIcon(nullptr, 0x2040).empty());
}

// Slots 0 and 2 are used and slot 1 stays zero, so a gap is tested too. The two sets overlap at
// entry 10: {0, 10} and {10, 83} must join to {0, 10, 83}, while slot 2 still keeps its own set.
TEST(ParseSave, SaveBinOptionsComeFromTheFirstUsedSlotAndCinematicsFromAll)
{
    const auto cinematics = CinematicListFor(SaveLayout::Trilogy);
    SaveSlot a, c;
    a.stamp = 1;
    c.stamp = 3;
    a.ownCinematics.emplace(CinematicSet{cinematics[0], cinematics[10]});
    c.ownCinematics.emplace(CinematicSet{cinematics[10], cinematics[83]});
    auto save = SaveBin({0, 0, 0});
    DropReport drops;
    for (int k : {0, 2}) {
        const SaveSlot& slot = k == 0 ? a : c;
        std::vector<uint8_t> stream;
        WriteSlotState(slot, SaveLayout::Trilogy, 0, 2000, stream, drops, &*slot.ownCinematics, nullptr);
        std::copy(stream.begin(), stream.end(), save.begin() + long(TrilogyStreamOffset(k)));
    }
    // The packed option bits follow the 82-byte prefix, and optA is the top two bits: 0x40 starts
    // with 01 and 0xC0 with 11.
    save[TrilogyOptionsOffset(0) + 82] = 0x40; // optA = 1 in slot 0's options area
    save[TrilogyOptionsOffset(2) + 82] = 0xC0; // optA = 3 in slot 2's
    // This has to follow the last write, since the sum stored by SaveBin was that of the empty
    // file.
    FixSaveBinChecksum(save);
    const auto o = Parse(save);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(Stamps(o.parsed), (std::array<uint32_t, 3>{1, 0, 3}));
    EXPECT_EQ(o.parsed.options.optA, 1) << "slot 0's options, not slot 2's";
    EXPECT_EQ(o.parsed.options.sourceLayout, 3);
    EXPECT_EQ(o.parsed.options.rawPrefix.size(), 82u);
    EXPECT_EQ(o.parsed.options.cinematics, (CinematicSet{cinematics[0], cinematics[10], cinematics[83]}));
    EXPECT_EQ(o.parsed.slots[2].ownCinematics, c.ownCinematics);
    EXPECT_EQ(o.parsed.slots[0].optionFlags, (std::array<bool, 6>{true, true, false, true, false, false}));
}

// An entry matches if its name ends in save.bin, whatever comes before. To reach later entries the
// reader steps over the 0x80-byte header and, for type 1, the data rounded up to 64 bytes: the 2
// bytes of banner.bin put the next header at 0xF140 + 0x80 + 0x40 = 0xF200. The output has the
// length given in the header, 100 bytes for small and not the 128 that were encrypted.
TEST(WiiDataBin, FindsTheSaveBinEntry)
{
    const auto saveBin = SaveBin({1, 2, 3});
    std::vector<uint8_t> small(100);
    for (size_t i = 0; i < small.size(); ++i)
        small[i] = uint8_t(i);
    const struct
    {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"header at 0xF140", DataBin({{"save.bin", saveBin}}), saveBin},
        {"header at 0xF130", DataBin({{"save.bin", saveBin}}, kTestKey, 0xF130), saveBin},
        {"any prefix", DataBin({{"/title/mp1save.bin", small}}), small},
        {"type 2 skipped", DataBin({{"folder", {}, 2}, {"save.bin", small}}), small},
        {"first match wins", DataBin({{"banner.bin", {1, 2}}, {"a/save.bin", small}, {"save.bin", saveBin}}),
         small},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out = {7};
        std::string error;
        ASSERT_TRUE(ExtractSaveBinFromDataBin(c.file.data(), c.file.size(), &kTestKey, out, error))
            << c.what << ": " << error;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(WiiDataBin, Errors)
{
    const std::vector<uint8_t> small(100, 5);
    auto cut = DataBin({{"save.bin", small}});
    // The 100 bytes are stored as 128, so this removes only padding; the reader still requires the
    // full padded length.
    cut.pop_back();
    auto badMagic = DataBin({{"save.bin", small}});
    badMagic[0xF140] = 0;
    auto shortHeader = DataBin({{"save.bin", small}});
    // One byte is missing from the header but the magic is there, so the error is a bad header.
    // With 3 bytes left, as in the next file, not even the magic fits and the archive counts as
    // cut short.
    shortHeader.resize(0xF140 + 0x7F);
    auto noRoomForEntry = DataBin({{"a", {}, 2}}, kTestKey, 0xF140, 2);
    noRoomForEntry.resize(noRoomForEntry.size() + 3);
    auto hugeSize = DataBin({{"save.bin", small}});
    // Rounded up to 64 in 32 bits, 0xFFFFFFF0 would wrap to 0 and pass for an empty entry.
    virezu::card::WriteBe32(hugeSize.data() + 0xF140 + 4, 0xFFFFFFF0u);
    // 64 is the largest count accepted, and the walk then fails at the absent second entry. 65 is
    // refused for the count itself.
    std::vector<uint8_t> sixtyFour = DataBin({{"x", {}, 2}}, kTestKey, 0xF140, 64);
    std::vector<uint8_t> sixtyFive = DataBin({{"x", {}, 2}}, kTestKey, 0xF140, 65);
    std::vector<uint8_t> noBk = DataBin({{"save.bin", small}});
    noBk[0xF0C5] = 'K';
    const struct
    {
        const char* what;
        std::vector<uint8_t> file;
        const char* error;
    } cases[] = {
        {"no Bk", noBk, "not a Wii data.bin"},
        {"too small", std::vector<uint8_t>(0xF12F, 0), "not a Wii data.bin"},
        {"count 0", DataBin({}, kTestKey, 0xF140, 0), "the data.bin has an invalid file count"},
        {"count 65", sixtyFive, "the data.bin has an invalid file count"},
        {"count 64 walks past the end", sixtyFour, "the data.bin is cut short"},
        {"data one byte short", cut, "the data.bin is cut short"},
        {"padded size beyond the file", hugeSize, "the data.bin is cut short"},
        {"bad magic", badMagic, "the data.bin has a bad file header"},
        {"header passes the end", shortHeader, "the data.bin has a bad file header"},
        {"fewer than 4 bytes left", noRoomForEntry, "the data.bin is cut short"},
        {"7-character name", DataBin({{"ave.bin", small}}), "the data.bin has no save.bin"},
        {"other letter case", DataBin({{"SAVE.BIN", small}}), "the data.bin has no save.bin"},
    };
    for (const auto& c : cases) {
        // Old content must not survive a failure here, in contrast to the banner of ParseSave.
        std::vector<uint8_t> out = {7};
        std::string error;
        EXPECT_FALSE(ExtractSaveBinFromDataBin(c.file.data(), c.file.size(), &kTestKey, out, error))
            << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST(WiiDataBin, KeyComesFromTheEnvironmentWhenNotGiven)
{
    const auto file = DataBin({{"save.bin", SaveBin({4, 0, 0})}});
    {
        // The lookup is replaced for the length of this block, so the result doesn't depend on the
        // machine's own environment.
        ScopedEnvironmentLookup env([](const char*) -> const char* { return nullptr; });
        const auto o = Parse(file, nullptr);
        EXPECT_FALSE(o.ok);
        // The Bk mark is in clear text, so the kind is known even without a key.
        EXPECT_EQ(o.kind, SaveKind::WiiDataBin);
        EXPECT_EQ(o.error, "the Wii SD-card key is not set: put its 32 hex digits in HALVANE_SD_KEY");
    }
    {
        ScopedEnvironmentLookup env(
            [](const char*) -> const char* { return "1032547698badcfe0123456789abcdef"; });
        const auto o = Parse(file, nullptr);
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.parsed.slots[0].stamp, 4u);
    }
    {
        // Another key decrypts to bytes that fail the save.bin checksum.
        ScopedEnvironmentLookup env(
            [](const char*) -> const char* { return "00000000000000000000000000000000"; });
        EXPECT_EQ(Parse(file, nullptr).error, "the Trilogy save fails its checksum");
    }
}

} // namespace
} // namespace HalvaneLauncher
