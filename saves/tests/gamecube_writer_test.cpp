/*
 * Checks the writing of GameCube save files and the whole conversion that ends in one. The first
 * tests build the expected file by hand, byte for byte, and compare it with what WriteGameCubeSave
 * makes of a small ParsedSave. The fixture's tests start from complete source files instead:
 * ConvertToGameCube detects and parses them, converts the slots if the layout changes and writes
 * the result, which is then parsed again. The time is fixed throughout, passed in directly or
 * through a replaced save clock, since it ends up in the file and would otherwise make the bytes
 * differ from run to run.
 */
#include "saves/gamecube_writer.h"
#include "saves/options_block.h"
#include "saves/save_clock.h"
#include "saves/save_parser.h"
#include "saves/slot_stream.h"
#include "saves/tests/save_builders.h"
#include "saves/tests/synthetic_tables.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace HalvaneLauncher {
namespace {

using namespace test;

// 946684800 is 2000-01-01 in Unix time, so the header, which counts from there, must hold exactly
// 86400.
constexpr int64_t kDay2 = 946684800 + 86400; // 2000-01-02 00:00 UTC

// Goes through std::localtime, so the text follows the time zone of the test run. strftime returns
// the length without the terminator, and the expected files copy just that many characters.
std::string LocalText(int64_t t, const char* format)
{
    const std::time_t value = std::time_t(t);
    char text[64] = {};
    const size_t n = std::strftime(text, sizeof text, format, std::localtime(&value));
    return std::string(text, n);
}

// Neighbouring bytes differ (1, 6, 11, ...), so a banner copied one byte off is noticed.
std::vector<uint8_t> Banner()
{
    std::vector<uint8_t> banner(kBannerSize);
    for (size_t i = 0; i < banner.size(); ++i)
        banner[i] = uint8_t(i * 5 + 1);
    return banner;
}

ParsedSave OneSlot(SaveLayout layout)
{
    ParsedSave p;
    p.layout = layout;
    // Only the middle slot is used, which shows where a slot's stream lands when an earlier slot
    // is empty.
    p.slots[1].used = true;
    p.slots[1].stamp = 77;
    p.slots[1].worldId = 0x83F6FF6F;
    p.options.present = true;
    p.options.sourceLayout = 1;
    // 162 bytes is the length of the USA form, matching sourceLayout 1. Writing for PAL has to
    // shorten it.
    p.options.rawPrefix.assign(162, 0x11);
    p.options.optD = 9;
    return p;
}

// The 64-byte entry as the game's card expects it, written out field by field.
std::vector<uint8_t> ExpectedHeader(const char* code, const char* name, uint8_t copies, uint8_t blocks,
                                    uint32_t time)
{
    std::vector<uint8_t> h(64, 0);
    std::memcpy(h.data(), code, 4);
    h[4] = '0';
    h[5] = '1';
    h[6] = 0xFF;
    h[7] = 1;
    // Copied without its terminator; the zeros already in h end the name and fill its field.
    std::memcpy(h.data() + 8, name, std::strlen(name));
    virezu::card::WriteBe32(h.data() + 0x28, time);
    // Offset of the banner counted from the end of the 64-byte header: 0x40 + 0x44 = 0x84, where
    // the expected files put it.
    virezu::card::WriteBe32(h.data() + 0x2C, 0x44);
    h[0x31] = 1;
    h[0x33] = 2;
    h[0x34] = 4;
    h[0x35] = copies;
    // Low byte of the big-endian block count. Blocks are 0x2000 bytes, so 1 goes with a file of
    // 0x2040 bytes and 3 with one of 0x6040.
    h[0x39] = blocks;
    h[0x3A] = 0xFF;
    h[0x3B] = 0xFF;
    // Low byte of a big-endian offset, also counted from the end of the header: 0x40 + 4 = 0x44,
    // where the title starts.
    h[0x3F] = 4;
    return h;
}

TEST(WriteGameCubeSave, UsaFileByteForByte)
{
    const ParsedSave p = OneSlot(SaveLayout::Usa);
    std::vector<uint8_t> out;
    DropReport drops;
    std::string error;
    ASSERT_TRUE(WriteGameCubeSave(p, false, Banner(), kDay2, out, drops, error)) << error;

    // One 0x2000-byte block behind the 0x40-byte header. It starts as zeros, so any byte not set
    // below must be zero in the written file too.
    std::vector<uint8_t> expected(0x2040, 0);
    const auto header = ExpectedHeader("GM8E", "MetroidPrime A", 1, 1, 86400);
    std::copy(header.begin(), header.end(), expected.begin());
    const char* title = "Metroid Prime                   ";
    std::memcpy(expected.data() + 0x44, title, 32);
    const std::string date = LocalText(kDay2, "%m.%d.%y  %H:%M");
    std::memcpy(expected.data() + 0x64, date.data(), date.size());
    const auto banner = Banner();
    std::copy(banner.begin(), banner.end(), expected.begin() + 0x84);
    // The game data follows the banner. The used flag of slot k is at d[4 + k], so slot 1 sets
    // d[5].
    uint8_t* d = expected.data() + 0x1484;
    d[5] = 1;
    const auto options = WriteOptionsBlock(p.options, SaveLayout::Usa);
    std::copy(options.begin(), options.end(), d + 7);
    // The options and the stream are made with their own writers, so this test fixes where they go
    // and not how they are packed. The stream of slot 1 sits right behind the options, as the
    // unused slot 0 takes no room.
    std::vector<uint8_t> stream;
    WriteSlotState(p.slots[1], SaveLayout::Usa, 5, 940, stream, drops, nullptr, nullptr);
    std::copy(stream.begin(), stream.end(), d + 181);
    // Has to come last, because the sum covers the whole block after itself: 0x1FFC bytes from
    // 0x44 to the end at 0x2040. It is stored complemented.
    virezu::card::WriteBe32(expected.data() + 0x40, ~Crc32(expected.data() + 0x44, 0x1FFC));

    EXPECT_EQ(out, expected);
    EXPECT_EQ(std::string(date.substr(0, 8)), "01.02.00") << "month first (UTC test run)";
    EXPECT_EQ(DropReportText(drops), "nothing dropped");
}

TEST(WriteGameCubeSave, PalFileByteForByte)
{
    ParsedSave p = OneSlot(SaveLayout::Pal);
    // Slots 1 and 2 differ only in their stamp, which is enough to notice streams written in the
    // wrong order.
    p.slots[2] = p.slots[1];
    p.slots[2].stamp = 78;
    p.options.optP = 6;
    std::vector<uint8_t> out;
    DropReport drops;
    std::string error;
    ASSERT_TRUE(WriteGameCubeSave(p, true, Banner(), kDay2, out, drops, error)) << error;

    // Three blocks: the first holds title, date and banner, and the other two hold the same game
    // data.
    std::vector<uint8_t> expected(0x6040, 0);
    const auto header = ExpectedHeader("GM8P", "MetroidPrime", 102, 3, 86400);
    std::copy(header.begin(), header.end(), expected.begin());
    std::memcpy(expected.data() + 0x44, "Metroid Prime                   ", 32);
    const std::string date = LocalText(kDay2, "%d.%m.%y  %H:%M");
    std::memcpy(expected.data() + 0x64, date.data(), date.size());
    const auto banner = Banner();
    std::copy(banner.begin(), banner.end(), expected.begin() + 0x84);
    const auto options = WriteOptionsBlock(p.options, SaveLayout::Pal);
    ASSERT_EQ(options.size(), 114u);
    EXPECT_EQ(std::vector<uint8_t>(options.begin(), options.begin() + 18), std::vector<uint8_t>(18, 0x11))
        << "the 98-byte first part is cut to 18";
    // Each copy begins with its own checksum, so either can be verified without the other. Here
    // the used flag of slot k is at copy[12 + k].
    for (size_t at : {size_t(0x2040), size_t(0x4040)}) {
        uint8_t* copy = expected.data() + at;
        copy[13] = 1;
        copy[14] = 1;
        std::copy(options.begin(), options.end(), copy + 15);
        for (int k = 1; k <= 2; ++k) {
            std::vector<uint8_t> stream;
            WriteSlotState(p.slots[size_t(k)], SaveLayout::Pal, 6, 2687, stream, drops, nullptr, nullptr);
            // Used slots are packed without gaps: slot 1 at 129 and slot 2 at 2816. Three streams
            // would end at 8190, just inside the 8192-byte block.
            std::copy(stream.begin(), stream.end(), copy + 129 + 2687 * size_t(k - 1));
        }
        // Written once the copy is filled, since it covers the 0x1FFC bytes that follow it.
        virezu::card::WriteBe32(copy, ~Crc32(copy + 4, 0x1FFC));
    }
    // Covers the first block only, so the two copies do not affect it.
    virezu::card::WriteBe32(expected.data() + 0x40, ~Crc32(expected.data() + 0x44, 0x1FFC));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(date.substr(0, 8), "02.01.00") << "day first";
}

TEST(WriteGameCubeSave, AnEarlierSaveOnTheSameThreadLeavesNoTrace)
{
    // The writer keeps its stream memory per thread; a fresh thread gives the untouched result.
    for (bool pal : {false, true}) {
        const SaveLayout layout = pal ? SaveLayout::Pal : SaveLayout::Usa;
        const ParsedSave sparse = OneSlot(layout);
        ParsedSave busy = OneSlot(layout);
        // Sets as many bits as possible in all three slots, so that memory reused without clearing
        // would show in the sparse save written next.
        busy.slots[1].bytes64.fill(0xFF);
        busy.slots[1].entryValue.fill(0xFFFFFFFF);
        busy.slots[0] = busy.slots[2] = busy.slots[1];
        DropReport drops;
        std::string error;
        std::vector<uint8_t> fresh;
        // Joined at once, because the thread writes to fresh, drops and error by reference. Its
        // return value is lost, so the check that fresh is not empty stands in for it.
        std::thread([&] { WriteGameCubeSave(sparse, pal, Banner(), kDay2, fresh, drops, error); }).join();
        std::vector<uint8_t> out;
        ASSERT_TRUE(WriteGameCubeSave(busy, pal, Banner(), kDay2, out, drops, error)) << error;
        // Same thread and same vector as the busy save, which is the reuse being tested.
        ASSERT_TRUE(WriteGameCubeSave(sparse, pal, Banner(), kDay2, out, drops, error)) << error;
        ASSERT_FALSE(fresh.empty());
        EXPECT_EQ(out, fresh) << (pal ? "PAL" : "USA");
    }
}

TEST(WriteGameCubeSave, TrilogyCardAndOddBanners)
{
    std::vector<uint8_t> out;
    DropReport drops;
    std::string error;
    // The Trilogy card layout goes with the PAL flag: it has the same three-block file and differs
    // in its game code.
    ASSERT_TRUE(
        WriteGameCubeSave(OneSlot(SaveLayout::TrilogyCard), true, Banner(), kDay2, out, drops, error));
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "R3ME");
    EXPECT_EQ(out.size(), 0x6040u);
    EXPECT_EQ(DetectSaveKind(out.data(), out.size()), SaveKind::TrilogyCard);

    // One byte short, one too many and none at all. A banner of the wrong size is left out as a
    // whole and does not fail the write; the fill of 9 would reveal a partial copy.
    for (size_t size : {kBannerSize - 1, kBannerSize + 1, size_t(0)}) {
        ASSERT_TRUE(WriteGameCubeSave(OneSlot(SaveLayout::Usa), false, std::vector<uint8_t>(size, 9), kDay2,
                                      out, drops, error));
        EXPECT_TRUE(std::all_of(out.begin() + 0x84, out.begin() + 0x1484, [](uint8_t b) { return b == 0; }))
            << size;
    }
}

TEST(WriteGameCubeSave, RefusesASaveOfAnotherLayout)
{
    // The flag has to agree with the layout: false takes USA, true takes PAL or the Trilogy card.
    // The save.bin layout is refused either way.
    const struct
    {
        SaveLayout layout;
        bool pal;
    } cases[] = {{SaveLayout::Pal, false},
                 {SaveLayout::TrilogyCard, false},
                 {SaveLayout::Usa, true},
                 {SaveLayout::Trilogy, true},
                 {SaveLayout::Trilogy, false}};
    for (const auto& c : cases) {
        // Starts with a byte in it to show that a refusal also empties the output.
        std::vector<uint8_t> out = {1};
        DropReport drops;
        std::string error;
        EXPECT_FALSE(WriteGameCubeSave(OneSlot(c.layout), c.pal, {}, kDay2, out, drops, error));
        EXPECT_EQ(error, "the save is not in the target layout");
        EXPECT_TRUE(out.empty());
    }
}

TEST(MakeGciHeader, TimeIsSecondsSince2000)
{
    const auto h = MakeGciHeader(false, 1, kDay2);
    EXPECT_EQ(virezu::card::ReadBe32(h.data() + 0x28), 86400u);
    // 2^32 seconds no longer fit in 32 bits, but 2^32 - 946684800 = 3348282496 does, and that is
    // the value stored.
    const auto wrapped = MakeGciHeader(true, 3, int64_t(1) << 32);
    EXPECT_EQ(virezu::card::ReadBe32(wrapped.data() + 0x28), uint32_t(0 - 946684800u));
    virezu::card::CardDirEntry entry;
    // Filled first so that the checks on bytes 12 and 31 prove that the rest of the field is
    // cleared behind the 12-character name.
    entry.fileName.fill('x');
    SetGciFileName(entry, "MetroidPrime");
    EXPECT_EQ(entry.FileNameText(), "MetroidPrime");
    EXPECT_EQ(entry.fileName[12], 0);
    EXPECT_EQ(entry.fileName[31], 0);
}

// Holds the save clock at kDay2 for the length of each test, so converting the same source twice
// gives the same header time and date.
class ConvertToGameCubeTest : public testing::Test
{
protected:
    ScopedSaveClock clock_{[] { return kDay2; }};

    // Runs one conversion, checks that it succeeds or fails as expected and that a failure leaves
    // no output. The message stays in error_ for the caller to compare.
    ConversionResult Convert(const std::vector<uint8_t>& source, SaveKind target, bool expectOk = true,
                             std::vector<uint8_t> fallback = {})
    {
        ConversionResult result;
        // A value that no source here has, so a conversion that forgets to set the newest stamp is
        // caught.
        result.newestStamp = 99;
        error_.clear();
        const bool ok =
            ConvertToGameCube(source.data(), source.size(), target, fallback, result, error_, &kTestKey);
        EXPECT_EQ(ok, expectOk) << error_;
        if (!ok) {
            EXPECT_TRUE(result.output.empty());
        }
        return result;
    }

    std::string error_;
};

TEST_F(ConvertToGameCubeTest, SameLayoutIsRewrittenAndStable)
{
    const struct
    {
        const char* what;
        std::vector<uint8_t> source;
        SaveKind target;
        SaveKind source_kind;
    } cases[] = {
        {"USA", SingleCopyFile({3, 0, 9}), SaveKind::Usa, SaveKind::Usa},
        {"PAL", TwoCopyFile({{5, 6, 0}}, {{5, 6, 0}}), SaveKind::Pal, SaveKind::Pal},
        {"earlier port PAL repaired", SingleCopyFile({0, 4, 0}, "GM8P"), SaveKind::Pal,
         SaveKind::PalEarlierPort},
        {"Trilogy card", TwoCopyFile({{2}}, {{2}}, "R3MP"), SaveKind::TrilogyCard, SaveKind::TrilogyCard},
        {"save.bin to the Trilogy card", SaveBin({0, 8, 0}), SaveKind::TrilogyCard, SaveKind::TrilogySaveBin},
        {"data.bin to the Trilogy card", DataBin({{"save.bin", SaveBin({6, 0, 0})}}), SaveKind::TrilogyCard,
         SaveKind::WiiDataBin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto first = Convert(c.source, c.target);
        EXPECT_EQ(first.sourceKind, c.source_kind);
        // The earlier port's PAL save is a single-copy file that is detected as its own kind;
        // after the rewrite it must be detected as a normal PAL save.
        EXPECT_EQ(DetectSaveKind(first.output.data(), first.output.size()), c.target);
        EXPECT_EQ(DropReportText(first.drops), "nothing dropped");
        ParsedSave before, after;
        std::string error;
        // Source and result are parsed separately and compared as slots, since their bytes may
        // differ in form. The result is a card file and needs no key.
        ASSERT_TRUE(ParseSave(c.source.data(), c.source.size(), nullptr, before, nullptr, error, &kTestKey));
        ASSERT_TRUE(ParseSave(first.output.data(), first.output.size(), nullptr, after, nullptr, error));
        uint32_t newest = 0;
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(after.slots[k].used, before.slots[k].used);
            EXPECT_EQ(after.slots[k].stamp, before.slots[k].stamp);
            // A used slot comes back with all 8 worlds of its table, an unused one with none.
            EXPECT_EQ(after.slots[k].worlds.size(), before.slots[k].used ? 8u : 0u);
            // Unused slots count as 0, so a stamp left in one cannot become the newest.
            newest = std::max(newest, before.slots[k].used ? before.slots[k].stamp : 0);
        }
        EXPECT_EQ(first.newestStamp, newest);
        // Writing the written file again gives the same bytes.
        EXPECT_EQ(Convert(first.output, c.target).output, first.output);
    }
}

// The source's own banner wins over the fallback. A save.bin has none and takes the fallback, and
// without either the banner area stays zero.
TEST_F(ConvertToGameCubeTest, BannerFallsBackForSourcesWithoutOne)
{
    const auto banner = Banner();
    auto fromCard = Convert(SingleCopyFile({1, 0, 0}), SaveKind::Usa, true, banner);
    const auto source = SingleCopyFile({1, 0, 0});
    EXPECT_TRUE(std::equal(source.begin() + 0x84, source.begin() + 0x1484, fromCard.output.begin() + 0x84));
    auto fromSaveBin = Convert(SaveBin({1, 0, 0}), SaveKind::TrilogyCard, true, banner);
    EXPECT_TRUE(std::equal(banner.begin(), banner.end(), fromSaveBin.output.begin() + 0x84));
    auto noBanner = Convert(SaveBin({1, 0, 0}), SaveKind::TrilogyCard, true, {});
    EXPECT_TRUE(std::all_of(noBanner.output.begin() + 0x84, noBanner.output.begin() + 0x1484,
                            [](uint8_t b) { return !b; }));
}

TEST_F(ConvertToGameCubeTest, RefusedTargetsAndSources)
{
    const auto usa = SingleCopyFile({1, 0, 0});
    // The expected sourceKind shows the order of the checks. A target that cannot be written is
    // refused before the source is looked at, so the kind stays None. A layout change is refused
    // after detection, so the kind is known by then. No tables are installed here, and the default
    // ones do not hold the game's ids.
    const struct
    {
        const char* what;
        std::vector<uint8_t> source;
        SaveKind target;
        SaveKind sourceKind;
        const char* error;
    } cases[] = {
        {"unknown target", usa, SaveKind::None, SaveKind::None, "cannot write unknown saves"},
        {"earlier port target", usa, SaveKind::PalEarlierPort, SaveKind::None,
         "cannot write PAL (earlier port save) saves"},
        {"save.bin target", usa, SaveKind::TrilogySaveBin, SaveKind::None, "cannot write Wii saves"},
        {"data.bin target", usa, SaveKind::WiiDataBin, SaveKind::None, "cannot write Wii saves"},
        {"bad source", std::vector<uint8_t>(10, 0), SaveKind::Usa, SaveKind::None,
         "not a Metroid Prime save"},
        {"USA to PAL without the game's ids", usa, SaveKind::Pal, SaveKind::Usa,
         "cannot convert a USA save to the PAL layout: the world tables lack the game's object ids"},
        {"earlier port to USA", SingleCopyFile({1, 0, 0}, "GM8P"), SaveKind::Usa, SaveKind::PalEarlierPort,
         "cannot convert a PAL save to the USA layout: the world tables lack the game's object ids"},
        {"save.bin to USA", SaveBin({1, 0, 0}), SaveKind::Usa, SaveKind::TrilogySaveBin,
         "cannot convert a Trilogy save to the USA layout: the world tables lack the game's object ids"},
        {"Trilogy card to PAL", TwoCopyFile({{2}}, {{2}}, "R3ME"), SaveKind::Pal, SaveKind::TrilogyCard,
         "cannot convert a Trilogy save to the PAL layout: the world tables lack the game's object ids"},
    };
    for (const auto& c : cases) {
        const auto result = Convert(c.source, c.target, false);
        EXPECT_EQ(error_, c.error) << c.what;
        EXPECT_EQ(result.sourceKind, c.sourceKind) << c.what;
    }
}

TEST_F(ConvertToGameCubeTest, ConvertsBetweenLayoutsWhenTheTablesHoldTheGamesIds)
{
    // Needed for the writing as well as the conversion, since the stream is walked in the order of
    // the installed tables.
    ScopedWorldTables tables(SyntheticTables());
    // Build a USA file on the synthetic tables with ids that only partly carry over.
    ParsedSave p;
    p.layout = SaveLayout::Usa;
    p.slots[0].used = true;
    p.slots[0].stamp = 10;
    p.slots[0].scans = {{1, 0}, {3, 0}};
    WorldState intro;
    intro.present = true;
    // 0x000003A1 has a PAL counterpart and 0x20 has none, which gives the one dropped relay.
    intro.relays = {0x000003A1, 0x20};
    p.slots[0].worlds[kIntro] = intro;
    p.slots[2].used = true;
    p.slots[2].stamp = 30;
    p.options.present = true;
    p.options.sourceLayout = 1;
    p.options.rawPrefix.assign(162, 0x22);
    p.options.cinematics = {{kIntro, 0x001B015A}};
    std::vector<uint8_t> usa;
    DropReport unused;
    std::string error;
    ASSERT_TRUE(WriteGameCubeSave(p, false, Banner(), kDay2, usa, unused, error));

    const auto result = Convert(usa, SaveKind::Pal);
    EXPECT_EQ(result.sourceKind, SaveKind::Usa);
    EXPECT_EQ(result.newestStamp, 30u);
    // Two worlds are dropped although neither slot was given that world: reading the USA file back
    // fills in the table's worlds for both used slots, and PAL lacks 0xC13B09D1 in each.
    EXPECT_EQ(DropReportText(result.drops), "dropped 1 relays 1 scans 2 worlds");
    EXPECT_EQ(result.drops.notes, (std::vector<std::string>{"scan 0x00000003", "relay 0x00000020",
                                                            "world 0xC13B09D1", "world 0xC13B09D1"}));
    ParsedSave pal;
    ASSERT_TRUE(ParseSave(result.output.data(), result.output.size(), nullptr, pal, nullptr, error)) << error;
    EXPECT_EQ(pal.layout, SaveLayout::Pal);
    EXPECT_EQ(pal.slots[0].scans, (ScanSet{{1, 0}}));
    EXPECT_EQ(pal.slots[0].worlds.at(kIntro).relays, (IdSet{0x040003A1}));
    EXPECT_EQ(pal.options.cinematics, (CinematicSet{{kIntro, 0x001B015A}}));
    // The first part shrinks from 98 bytes to 18 and the remaining 64 stay, so 162 becomes 82.
    EXPECT_EQ(pal.options.rawPrefix, std::vector<uint8_t>(82, 0x22));

    // The same tables without the game's ids refuse, and nothing is written.
    ScopedWorldTables placeholder(SyntheticTables(false));
    Convert(usa, SaveKind::Pal, false);
    EXPECT_EQ(error_,
              "cannot convert a USA save to the PAL layout: the world tables lack the game's object ids");
}

TEST_F(ConvertToGameCubeTest, ByRegionPicksUsaOrPal)
{
    // One result serves both calls, so the second also shows that the output of the first is
    // replaced.
    ConversionResult result;
    std::string error;
    const auto pal = TwoCopyFile({{1}}, {{1}});
    // The flag selects the target: true for PAL, false for USA. Each source is already in that
    // layout, so the default tables are enough.
    ASSERT_TRUE(ConvertToGameCubeByRegion(pal.data(), pal.size(), true, {}, result, error));
    EXPECT_EQ(DetectSaveKind(result.output.data(), result.output.size()), SaveKind::Pal);
    const auto usa = SingleCopyFile({1, 0, 0});
    ASSERT_TRUE(ConvertToGameCubeByRegion(usa.data(), usa.size(), false, {}, result, error));
    EXPECT_EQ(DetectSaveKind(result.output.data(), result.output.size()), SaveKind::Usa);
    EXPECT_EQ(virezu::card::ReadBe32(result.output.data() + 0x28), 86400u) << "the injected clock";
}

} // namespace
} // namespace HalvaneLauncher
