/*
 * Checks that a save converted into a Trilogy save.bin picks the right slots, changes the bytes it
 * should and leaves the rest of the template alone. Template builds the file to write into, with
 * different fill bytes per slot so that a copied byte shows where it came from, and SourceSaveBin
 * builds the file to read. Convert runs the whole path through ConvertToTrilogy, while some tests
 * call WriteIntoTrilogySave directly with a hand-made ParsedSave to control options and fields.
 * Both builders, and tests that edit a template afterwards, must renew the checksum last, or the
 * file is refused.
 */
#include "saves/gamecube_writer.h"
#include "saves/save_parser.h"
#include "saves/slot_stream.h"
#include "saves/tests/save_builders.h"
#include "saves/tests/synthetic_tables.h"
#include "saves/trilogy_writer.h"

#include <gtest/gtest.h>

namespace HalvaneLauncher {
namespace {

using namespace test;
using virezu::card::ReadBe32;
using virezu::card::WriteBe32;

// Headers are 0x258 bytes each and lie back to back: 0x64, 0x2BC and 0x514.
size_t Header(int k)
{
    return 0x64 + 0x258 * size_t(k);
}

// Slot records are 7 bytes each, at 0x11, 0x18 and 0x1F.
size_t Record(int k)
{
    return 0x11 + 7 * size_t(k);
}

// A save.bin the Trilogy has written: headers in use or blank, slot records with or without a file.
std::vector<uint8_t> Template(uint32_t preferred, std::array<bool, 3> inUse, std::array<bool, 3> hasFile)
{
    auto s = SaveBin({0, 0, 0});
    // The word at byte 8 names the preferred slot; tests also put values past 2 here.
    WriteBe32(s.data() + 8, preferred);
    for (int k = 0; k < 3; ++k) {
        uint8_t* h = s.data() + Header(k);
        for (int i = 0; i < 71; ++i)
            h[i] = uint8_t(0x30 + k);
        // Eight bytes of 0xFF at 63 to 70 make a header count as blank, whatever its other bytes
        // hold.
        if (!inUse[size_t(k)])
            std::fill(h + 63, h + 71, 0xFF);
        if (hasFile[size_t(k)]) {
            // The last byte differs per slot (8, 9, 10), so a copied record can be traced to its
            // slot.
            const uint8_t record[7] = {2, 3, 4, 5, 6, 7, uint8_t(8 + k)};
            std::memcpy(s.data() + Record(k), record, 7);
        }
        std::fill(s.begin() + long(TrilogyOptionsOffset(k)), s.begin() + long(TrilogyOptionsOffset(k)) + 2000,
                  uint8_t(0x40 + k));
    }
    FixSaveBinChecksum(s);
    return s;
}

// value2 is value1 plus one so that a swap of the two header words would show. Capacity 14 for
// item 24 comes back in header word 91 and in the completion percentage.
SaveSlot Slot(uint32_t stamp, uint32_t value1)
{
    SaveSlot s;
    s.used = true;
    s.stamp = stamp;
    s.value1 = value1;
    s.value2 = value1 + 1;
    s.flagA = true;
    s.worldId = 0x83F6FF6F;
    s.itemCapacity[24] = 14;
    return s;
}

// A source save.bin (same layout, so the shipped tables suffice) holding the given slots.
std::vector<uint8_t> SourceSaveBin(const std::array<SaveSlot, 3>& slots)
{
    auto s = SaveBin({0, 0, 0});
    DropReport drops;
    for (int k = 0; k < 3; ++k) {
        // An unused slot keeps the stream that SaveBin gave it.
        if (!slots[size_t(k)].used)
            continue;
        std::vector<uint8_t> stream;
        WriteSlotState(slots[size_t(k)], SaveLayout::Trilogy, 0, 2000, stream, drops, nullptr, nullptr);
        std::copy(stream.begin(), stream.end(), s.begin() + long(TrilogyStreamOffset(k)));
    }
    FixSaveBinChecksum(s);
    return s;
}

struct Converted
{
    bool ok;
    ConversionResult result;
    std::string error;
};

// Runs one conversion and checks on every failure that the output was emptied.
Converted Convert(const std::vector<uint8_t>& source, const std::vector<uint8_t>& tmpl)
{
    Converted c;
    // Starts with stale bytes, so a failure that merely left the output untouched would be caught.
    c.result.output = {1, 2, 3};
    c.ok = ConvertToTrilogy(source.data(), source.size(), tmpl.data(), tmpl.size(), c.result, c.error,
                            &kTestKey);
    if (!c.ok) {
        EXPECT_TRUE(c.result.output.empty()) << c.error;
    }
    return c;
}

TEST(ConvertToTrilogy, ChoosesTargetAndSourceSlots)
{
    // Slots 1 and 2 tie at stamp 9, so value1 tells which was taken: 200 for slot 1, 300 for slot
    // 2.
    const auto source = SourceSaveBin({Slot(5, 100), Slot(9, 200), Slot(9, 300)});
    // The preferred slot is used when its header is in use; otherwise the first in-use header is.
    // Preferred 1 with slot 1 blank gives 0, and preferred 7 with slot 0 blank gives 1.
    const struct
    {
        const char* what;
        std::vector<uint8_t> tmpl;
        int target;
    } cases[] = {
        {"preferred slot blank", Template(1, {true, false, true}, {true, false, true}), 0},
        {"preferred slot out of range", Template(7, {false, true, true}, {true, true, true}), 1},
        {"preferred slot in use", Template(2, {true, true, true}, {true, true, true}), 2},
    };
    for (const auto& c : cases) {
        const auto r = Convert(source, c.tmpl);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
        EXPECT_EQ(r.result.newestStamp, 9u);
        EXPECT_EQ(r.result.sourceKind, SaveKind::TrilogySaveBin);
        EXPECT_EQ(ReadBe32(r.result.output.data() + Header(c.target) + 83), 200u)
            << c.what << ": the lower of two equal stamps";
        // Parsing the result again shows that the written file is accepted as a whole, not just
        // right at the offsets read here.
        ParsedSave written;
        std::string error;
        ASSERT_TRUE(ParseTrilogySaveBin(r.result.output.data(), r.result.output.size(), written, error))
            << error;
        // The stamp sits at byte 128 of a stream. Slots other than the target must keep all 2000
        // bytes of theirs.
        for (int k = 0; k < 3; ++k) {
            const auto* stream = r.result.output.data() + TrilogyStreamOffset(k);
            const auto* before = c.tmpl.data() + TrilogyStreamOffset(k);
            if (k == c.target)
                EXPECT_EQ(ReadBe32(stream + 128), 9u) << c.what;
            else
                EXPECT_TRUE(std::equal(stream, stream + 2000, before)) << c.what << " slot " << k;
        }
    }
    // Stamps compare as unsigned: read as signed, 0xFFFFFFFF would be -1 and slot 1 with stamp 1
    // would win.
    const auto wrapped = Convert(SourceSaveBin({Slot(0xFFFFFFFF, 1), Slot(1, 2), SaveSlot{}}),
                                 Template(0, {true, true, true}, {true, true, true}));
    ASSERT_TRUE(wrapped.ok);
    EXPECT_EQ(wrapped.result.newestStamp, 0xFFFFFFFFu);
    EXPECT_EQ(ReadBe32(wrapped.result.output.data() + Header(0) + 83), 1u);
}

TEST(WriteIntoTrilogySave, NewSlotTakesItsFrameFromTheFirstSlotWithAFile)
{
    // Slot 0 has no file but an in-use header; slot 2 has a file.
    const auto tmpl = Template(0, {true, false, true}, {false, false, true});
    // Slot 0 is the target because its header is in use, but having no file it must borrow from
    // slot 2, the only slot with one.
    const auto r = Convert(SourceSaveBin({Slot(3, 7), SaveSlot{}, SaveSlot{}}), tmpl);
    ASSERT_TRUE(r.ok) << r.error;
    const auto& out = r.result.output;
    EXPECT_TRUE(std::equal(out.begin() + long(Record(0)), out.begin() + long(Record(0)) + 7,
                           tmpl.begin() + long(Record(2))));
    EXPECT_TRUE(std::equal(out.begin() + long(Header(0)), out.begin() + long(Header(0)) + 63,
                           tmpl.begin() + long(Header(2))));
    EXPECT_TRUE(std::equal(out.begin() + long(Header(0)) + 63, out.begin() + long(Header(0)) + 71,
                           tmpl.begin() + long(Header(0)) + 63))
        << "an in-use header keeps its bytes 63 to 70";
    const size_t options = TrilogyOptionsOffset(0);
    EXPECT_EQ(out[options + 10], 0x42) << "options area copied from slot 2";
    EXPECT_EQ(out[options + 82], 0) << "option bits of the source";
    // Byte 84 is shared: the top three bits come from the source, here zero, and the low five from
    // slot 2, giving 0x02.
    EXPECT_EQ(out[options + 84], 0x42 & 0x1F);
    const size_t stream = TrilogyStreamOffset(0);
    EXPECT_TRUE(std::all_of(out.begin() + long(stream) + 841, out.begin() + long(stream) + 2000,
                            [](uint8_t b) { return b == 0; }))
        << "a new slot's stream area starts zeroed";

    // Without any slot holding a file, the record is made from nothing.
    const auto bare = Convert(SourceSaveBin({Slot(3, 7), SaveSlot{}, SaveSlot{}}),
                              Template(0, {true, true, true}, {false, false, false}));
    ASSERT_TRUE(bare.ok);
    const uint8_t fresh[7] = {1, 1, 0, 0, 1, 0, 0};
    EXPECT_TRUE(std::equal(fresh, fresh + 7, bare.result.output.begin() + long(Record(0))));
}

TEST(WriteIntoTrilogySave, ExistingSlotKeepsItsRecordOptionsAndStreamTail)
{
    // All three slots have a file, so target slot 1 has its own contents to keep and nothing is
    // borrowed.
    auto tmpl = Template(1, {true, true, true}, {true, true, true});
    const size_t stream = TrilogyStreamOffset(1);
    // A fill that differs from zero tells a kept stream tail from a cleared one.
    std::fill(tmpl.begin() + long(stream), tmpl.begin() + long(stream) + 2000, 0x5A);
    FixSaveBinChecksum(tmpl);
    ParsedSave p;
    p.layout = SaveLayout::Trilogy;
    // The slot data is placed at the same index as the target, 1.
    p.slots[1] = Slot(4, 8);
    p.options.present = true;
    p.options.optA = 3;
    p.options.optD = 0x7F;
    p.options.optJ = 3;
    std::vector<uint8_t> out = {9};
    DropReport drops;
    std::string error;
    ASSERT_TRUE(WriteIntoTrilogySave(p, tmpl.data(), tmpl.size(), out, drops, error)) << error;
    EXPECT_TRUE(std::equal(out.begin() + long(Record(1)), out.begin() + long(Record(1)) + 7,
                           tmpl.begin() + long(Record(1))));
    const size_t options = TrilogyOptionsOffset(1);
    // The option bits run from the top of byte 82 to bit 5 of byte 84. optA 3 fills the first two
    // bits, the seven ones of optD span bytes 82 and 83 (0xC7, 0xF0), and optJ 3 gives 0x60 in
    // byte 84. The low five bits of byte 84 and the neighbouring bytes 81 and 85 keep the
    // template's 0x41.
    EXPECT_EQ(out[options + 81], 0x41);
    EXPECT_EQ(out[options + 82], 0xC7);
    EXPECT_EQ(out[options + 83], 0xF0);
    EXPECT_EQ(out[options + 84], 0x60 | (0x41 & 0x1F));
    EXPECT_EQ(out[options + 85], 0x41);
    EXPECT_EQ(ReadBe32(out.data() + stream + 128), 4u);
    EXPECT_TRUE(std::all_of(out.begin() + long(stream) + 841, out.begin() + long(stream) + 2000,
                            [](uint8_t b) { return b == 0x5A; }));
    // Word 0 holds the complement of the CRC over bytes 4 to 0x1980B, so it has to be computed
    // after every other write.
    EXPECT_EQ(ReadBe32(out.data()), ~Crc32(out.data() + 4, 0x1980C - 4));
}

TEST(WriteIntoTrilogySave, HeaderFields)
{
    // An old block counts as valid when word 75 is not all ones and word 95 is 3. A valid block
    // keeps word 75 and any nonzero flag word while flagA is set, so 7 stays 7 and 0 becomes 1. An
    // invalid block is rebuilt: the flag word becomes plain 0 or 1, word 75 becomes 4 and the
    // bytes between fields are cleared.
    const struct
    {
        const char* what;
        uint32_t old71, old75, old95;
        bool flagA;
        uint32_t new71, new75;
        bool keepsOld;
    } cases[] = {
        {"valid block keeps an odd flag word", 7, 0x11, 3, true, 7, 0x11, true},
        {"valid block, flag 0 overrides", 7, 0x11, 3, false, 0, 0x11, true},
        {"valid block, plain flag", 0, 0x11, 3, true, 1, 0x11, true},
        {"invalid: word 75 all ones", 7, 0xFFFFFFFF, 3, true, 1, 4, false},
        {"invalid: word 95 not 3", 7, 0x11, 2, true, 1, 4, false},
    };
    for (const auto& c : cases) {
        auto tmpl = Template(0, {true, true, true}, {true, true, true});
        uint8_t* h = tmpl.data() + Header(0);
        // The 0xEE fill goes in before the three words, which it would otherwise overwrite. Bytes
        // still 0xEE afterwards were not touched.
        std::fill(h + 71, h + 0x258, 0xEE);
        WriteBe32(h + 71, c.old71);
        WriteBe32(h + 75, c.old75);
        WriteBe32(h + 95, c.old95);
        FixSaveBinChecksum(tmpl);
        ParsedSave p;
        p.layout = SaveLayout::Trilogy;
        p.slots[0] = Slot(1, 0x1234);
        p.slots[0].flagA = c.flagA;
        // Item 4 counts one for every 5 units, so 250 adds 50 to the 14 from item 24.
        p.slots[0].itemCapacity[4] = 250;
        std::vector<uint8_t> out;
        DropReport drops;
        std::string error;
        ASSERT_TRUE(WriteIntoTrilogySave(p, tmpl.data(), tmpl.size(), out, drops, error)) << error;
        const uint8_t* w = out.data() + Header(0);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadBe32(w + 71), c.new71);
        EXPECT_EQ(ReadBe32(w + 75), c.new75);
        EXPECT_EQ(ReadBe32(w + 79), 64u) << "(250 / 5 + 14) * 100 / 99";
        EXPECT_EQ(ReadBe32(w + 83), 0x1234u);
        EXPECT_EQ(ReadBe32(w + 87), 0x1235u);
        EXPECT_EQ(ReadBe32(w + 91), 14u);
        EXPECT_EQ(ReadBe32(w + 95), 3u);
        // Bytes 99, 101 and 111 belong to no field checked here, so they show whether the old
        // block was kept or cleared first.
        EXPECT_EQ(w[99], c.keepsOld ? 0xEE : 0);
        EXPECT_EQ(w[101], c.keepsOld ? 0xEE : 0);
        EXPECT_EQ(ReadBe32(w + 102), 0u);
        EXPECT_EQ(ReadBe32(w + 106), 0x83F6FF6Fu);
        EXPECT_EQ(w[111], c.keepsOld ? 0xEE : 0);
        EXPECT_EQ(w[112], 0xEE) << "beyond the rewritten fields";
    }
}

// A zero marker is filled in with the known word, and a nonzero one is left as it was found.
TEST(WriteIntoTrilogySave, MarkerWord)
{
    for (uint32_t marker : {0u, 0xABCDEF01u}) {
        auto tmpl = Template(0, {true, true, true}, {true, true, true});
        WriteBe32(tmpl.data() + kTrilogyMarkerOffset, marker);
        FixSaveBinChecksum(tmpl);
        const auto r = Convert(SourceSaveBin({Slot(1, 1), SaveSlot{}, SaveSlot{}}), tmpl);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(ReadBe32(r.result.output.data() + kTrilogyMarkerOffset),
                  marker ? marker : kTrilogyMarkerWord);
    }
    // Were the constant zero, the first round above would pass even if nothing had been written.
    EXPECT_NE(kTrilogyMarkerWord, 0u);
}

TEST(TrilogyWriter, FailuresLeaveTheOutputEmpty)
{
    const auto good = Template(0, {true, true, true}, {true, true, true});
    auto badSum = good;
    // One flipped bit without a renewed checksum makes the template fail verification.
    badSum[0x200] ^= 1;
    const auto source = SourceSaveBin({Slot(1, 1), SaveSlot{}, SaveSlot{}});
    const char* noFile =
        "the Trilogy save has no Metroid Prime file yet: start Metroid Prime in the Trilogy once first";
    // Error texts are compared in full. A template with no header in use gives the same message as
    // one that is too short, even when its slot records are filled. The USA case runs on the
    // shipped tables, since no ScopedWorldTables is in place in this test.
    const struct
    {
        const char* what;
        std::vector<uint8_t> source, tmpl;
        const char* error;
    } cases[] = {
        {"short template", source, std::vector<uint8_t>(100, 0), noFile},
        {"no header in use", source, Template(0, {false, false, false}, {true, true, true}), noFile},
        {"template checksum", source, badSum,
         "the Trilogy save to write into: the Trilogy save fails its checksum"},
        {"source does not parse", std::vector<uint8_t>(5, 0), good, "not a Metroid Prime save"},
        {"USA source without the game's ids", SingleCopyFile({1, 0, 0}), good,
         "cannot convert a USA save to the Trilogy layout: the world tables lack the game's object ids"},
    };
    for (const auto& c : cases) {
        const auto r = Convert(c.source, c.tmpl);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }

    // The writer called directly has to empty its output too. A failure clears out, so it is
    // refilled with a stale byte before each further call.
    ParsedSave p;
    p.layout = SaveLayout::Trilogy;
    std::vector<uint8_t> out = {1};
    DropReport drops;
    std::string error;
    EXPECT_FALSE(WriteIntoTrilogySave(p, good.data(), good.size(), out, drops, error));
    EXPECT_EQ(error, "the save has no slots");
    EXPECT_TRUE(out.empty());
    // ConvertToTrilogy takes a card save as its source, but this call wants slots already in the
    // Trilogy layout and refuses even the card variant.
    p.layout = SaveLayout::TrilogyCard;
    p.slots[0] = Slot(1, 1);
    out = {1};
    EXPECT_FALSE(WriteIntoTrilogySave(p, good.data(), good.size(), out, drops, error));
    EXPECT_EQ(error, "the save is not in the target layout");
    EXPECT_TRUE(out.empty());
    // With the layout right again and a slot present, the checksum is the one reason left to fail.
    p.layout = SaveLayout::Trilogy;
    out = {1};
    EXPECT_FALSE(WriteIntoTrilogySave(p, badSum.data(), badSum.size(), out, drops, error));
    EXPECT_TRUE(out.empty());
}

TEST(ConvertToTrilogy, FromTheTrilogyCardAndAcrossLayoutsWithTheGamesIds)
{
    const auto tmpl = Template(0, {true, true, true}, {true, true, true});
    // The Trilogy card layout reads the same table: no ids are needed.
    const auto card = TwoCopyFile({{0, 6, 0}}, {{0, 6, 0}}, "R3ME");
    const auto fromCard = Convert(card, tmpl);
    ASSERT_TRUE(fromCard.ok) << fromCard.error;
    EXPECT_EQ(fromCard.result.sourceKind, SaveKind::TrilogyCard);
    EXPECT_EQ(ReadBe32(fromCard.result.output.data() + TrilogyStreamOffset(0) + 128), 6u);

    // Installed only after the card conversion, which has to succeed without the game's ids. The
    // USA conversion below needs them.
    ScopedWorldTables tables(SyntheticTables());
    ParsedSave usa;
    usa.slots[0] = Slot(2, 5);
    WorldState intro;
    intro.present = true;
    // Relay 0x3A1 exists in the Trilogy table as 0x040003A1, and 0x20 has no counterpart.
    intro.relays = {0x000003A1, 0x20};
    usa.slots[0].worlds[kIntro] = intro;
    usa.options.cinematics = {{kIntro, 0x040002DA}};
    std::vector<uint8_t> file;
    DropReport drops;
    std::string error;
    // The USA save goes through real file bytes, so parsing, mapping and writing are tested
    // together.
    ASSERT_TRUE(WriteGameCubeSave(usa, false, {}, 946684800, file, drops, error));
    const auto r = Convert(file, Template(0, {true, true, true}, {true, true, true}));
    ASSERT_TRUE(r.ok) << r.error;
    // The relay is 0x20. The world is the last USA one, whose id is the only one missing from the
    // Trilogy table.
    EXPECT_EQ(DropReportText(r.result.drops), "dropped 1 relays 1 worlds");
    ParsedSave written;
    ASSERT_TRUE(ParseTrilogySaveBin(r.result.output.data(), r.result.output.size(), written, error));
    EXPECT_EQ(written.slots[0].worlds.at(kIntro).relays, (IdSet{0x040003A1}));
    EXPECT_EQ(written.options.cinematics, (CinematicSet{{kIntro, 0x040002DA}}));
}

TEST(CompletionPercent, CountsItemsAsTheGameDoes)
{
    SaveSlot s;
    // The current world matters: in the intro world the result is 0 whatever is held, as the last
    // check shows.
    s.worldId = 0x83F6FF6F;
    EXPECT_EQ(CompletionPercent(s), 0u);
    s.itemCapacity[4] = 250;
    // 250 / 5 is 50 items, and 50 * 100 / 99 rounds down to 50.
    EXPECT_EQ(CompletionPercent(s), 50u);
    s.itemCapacity[4] = 0;
    s.itemCapacity[7] = 8;
    // Item 7 is not counted one for one throughout: 8 units count as 5 items, while 3 units count
    // as 3.
    EXPECT_EQ(CompletionPercent(s), 5u);
    s.itemCapacity[7] = 3;
    EXPECT_EQ(CompletionPercent(s), 3u);
    for (int i = 0; i < kItemCount; ++i)
        s.itemCapacity[size_t(i)] = kItemMaximum[size_t(i)];
    // The maxima come to 99 counted items, which is exactly 100 percent.
    EXPECT_EQ(CompletionPercent(s), 100u);
    s.itemCapacity[0] = 1000; // not counted
    s.itemCapacity[25] = 1000;
    EXPECT_EQ(CompletionPercent(s), 100u);
    s.worldId = 0x158EFE17;
    EXPECT_EQ(CompletionPercent(s), 0u);
}

} // namespace
} // namespace HalvaneLauncher
