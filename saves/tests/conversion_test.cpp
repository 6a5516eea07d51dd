/*
 * Checks how a parsed save is carried from one layout's world tables to another's, and how the
 * losses are counted and noted. The small helpers come first: matching object ids, mapping a set
 * of ids and printing the report. ConvertSlots is then run on whole saves, mostly against
 * synthetic tables installed for the length of a test, and once against the shipped ones. It
 * changes the save in place and adds to the DropReport it is given, so a test that checks counts
 * after several conversions has to reset the report or allow for the sum.
 */
#include "saves/conversion.h"
#include "saves/tests/synthetic_tables.h"

#include <gtest/gtest.h>

namespace HalvaneLauncher {
namespace {

using namespace test;

// The result has one entry per source id: the index of its target, or -1. Exact matches are
// settled first. What is left is compared without the top 6 bits, so 0x000003A1 finds 0x040003A1,
// but only if one free source and one free target share those low bits.
TEST(MatchObjectIds, ExactThenUniqueLowBits)
{
    const struct
    {
        const char* what;
        std::vector<uint32_t> src, dst;
        std::vector<int32_t> expected;
    } cases[] = {
        {"exact", {1, 2, 3}, {3, 2, 1}, {2, 1, 0}},
        {"top 6 bits differ", {0x000003A1}, {0x040003A1}, {0}},
        {"equal sources share the exact target", {5, 5}, {5}, {0, 0}},
        {"two sources, one target: not guessed", {0x000003A1, 0x080003A1}, {0x040003A1}, {-1, -1}},
        {"one source, two targets: not guessed", {0x000003A1}, {0x040003A1, 0x080003A1}, {-1}},
        {"taken targets are no candidates", {0x040003A1, 0x000003A1}, {0x040003A1}, {0, -1}},
        {"no counterpart", {7}, {8}, {-1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchObjectIds(c.src.data(), c.src.size(), c.dst.data(), c.dst.size()), c.expected)
            << c.what;
}

// 0x000003A1 reaches 0x040003A1 through its low bits. 0x20 is in the source table without a
// counterpart and 0x99 is not in the source table at all; both count as dropped. 0x10 has a
// counterpart but is not in the set, so it must not appear in the result.
TEST(MapIdSet, CountsAndNotesWhatHasNoCounterpart)
{
    DropReport drops;
    const auto mapped = MapIdSet({0x000003A1, 0x20, 0x99}, {0x000003A1, 0x10, 0x20}, {0x040003A1, 0x10},
                                 drops.relays, drops, "relay");
    EXPECT_EQ(mapped, (IdSet{0x040003A1}));
    EXPECT_EQ(drops.relays, 2);
    EXPECT_EQ(drops.notes, (std::vector<std::string>{"relay 0x00000020", "relay 0x00000099"}));
}

TEST(DropReport, TextAndNoteLimit)
{
    DropReport drops;
    EXPECT_EQ(DropReportText(drops), "nothing dropped");
    // Counts of zero are left out of the text, and the order is fixed by the report and not by
    // what was dropped first.
    drops.scans = 1;
    EXPECT_EQ(DropReportText(drops), "dropped 1 scans");
    drops = {};
    drops.relays = 2;
    drops.areas = 1;
    EXPECT_EQ(DropReportText(drops), "dropped 2 relays 1 areas");
    drops = {1, 2, 3, 4, 5, 6, 1, {}};
    EXPECT_EQ(DropReportText(drops),
              "dropped 1 relays 2 doors 3 cinematics 4 scans 5 worlds 6 areas (a slot was cut short)");

    drops = {};
    // The counter goes on past the note limit. The ids are noted in ascending order from
    // 0xF0000000, so the last note, 0xF00000C7, is number 199 counted from 0: 200 notes are kept
    // of 250 drops.
    IdSet ids;
    for (uint32_t i = 0; i < 250; ++i)
        ids.insert(0xF0000000u + i);
    MapIdSet(ids, {}, {}, drops.doors, drops, "door");
    EXPECT_EQ(drops.doors, 250);
    ASSERT_EQ(drops.notes.size(), kMaxDropNotes);
    EXPECT_EQ(drops.notes.back(), "door 0xF00000C7");
}

// A USA save touching every kind of id of the synthetic tables.
ParsedSave UsaSave()
{
    ParsedSave p;
    p.layout = SaveLayout::Usa;
    SaveSlot& s = p.slots[0];
    s.used = true;
    s.stamp = 42;
    // Three fates for a scan on the way to PAL: 1 is kept, 2 has another category there and 3 does
    // not exist there.
    s.scans = {{1, 0}, {2, 1}, {3, 0}};
    WorldState intro;
    intro.present = true;
    intro.areaKnown = true;
    intro.areaIndex = 1;
    intro.areaId = 0x07640602;
    intro.area2Id = 0x1234;
    intro.relays = {0x000003A1, 0x10, 0x20};
    intro.doors = {0x100, 0x200};
    // 0xDEAD and 0xBEEF have no counterpart in the PAL table. They sit in different sets to show
    // that both sets feed the same areas counter.
    intro.areasA = {0xD1241219, 0xDEAD};
    intro.areasB = {0xBEEF};
    intro.worldFlag = true;
    intro.layers[{0, "Intro Opening", 0xD1241219}] = 1;
    intro.layers[{0, "Crates", 0xD1241219}] = 0;
    intro.layers[{1, "No Load", 0x07640602}] = 1;
    intro.layers[{2, "No Load", 0x07640602}] = 1; // not a layer of either table
    intro.layers[{0, "No Load", 0xD1241219}] = 1; // the name lives in another area
    s.worlds[kIntro] = intro;
    WorldState last;
    last.present = true;
    s.worlds[kUsaOnlyWorld] = last;
    WorldState lost;
    lost.present = true;
    lost.areaKnown = true;
    lost.areaId = 0x5555;
    s.worlds[kWorlds[2]] = lost; // current area unknown to the target
    // Four entries go in and two come out, yet the PAL conversion counts only one cinematic as
    // dropped.
    p.options.cinematics = {
        {kIntro, 0x040002DA}, {kIntro, 0x0019012B}, {kUsaOnlyWorld, 0x2007}, {0x77777777, 1}};
    return p;
}

TEST(ConvertSlots, UsaToPalCarriesCounterpartsAndReportsTheRest)
{
    ScopedWorldTables tables(SyntheticTables());
    ParsedSave p = UsaSave();
    // A slot's own cinematics do not survive a change of layout, even in a slot that is not used.
    p.slots[1].ownCinematics.emplace();
    DropReport drops;
    ConvertSlots(p, SaveLayout::Pal, drops);

    EXPECT_EQ(p.layout, SaveLayout::Pal);
    const SaveSlot& s = p.slots[0];
    EXPECT_EQ(s.stamp, 42u);
    EXPECT_FALSE(p.slots[1].ownCinematics.has_value());
    EXPECT_EQ(s.scans, (ScanSet{{1, 0}})) << "scan 2 changed category, scan 3 is gone";
    ASSERT_EQ(s.worlds.size(), 2u);
    EXPECT_EQ(s.worlds.count(kUsaOnlyWorld), 0u);
    const WorldState& intro = s.worlds.at(kIntro);
    // 0x000003A1 takes the target's form of the id, 0x040003A1, while 0x10 matches exactly and
    // 0x20 is lost.
    EXPECT_EQ(intro.relays, (IdSet{0x040003A1, 0x10}));
    EXPECT_EQ(intro.doors, (IdSet{0x100}));
    EXPECT_EQ(intro.areasA, (IdSet{0xD1241219}));
    EXPECT_TRUE(intro.areasB.empty());
    EXPECT_TRUE(intro.areaKnown);
    EXPECT_EQ(intro.areaIndex, 1u);
    EXPECT_EQ(intro.areaId, 0x07640602u);
    EXPECT_EQ(intro.area2Id, 0x1234u);
    EXPECT_TRUE(intro.worldFlag && intro.present);
    // The layer keys survive the inserted "PAL Only" layer; keys without a target layer go
    // without a count.
    EXPECT_EQ(intro.layers, (LayerMap{{{0, "Intro Opening", 0xD1241219}, 1},
                                      {{0, "Crates", 0xD1241219}, 0},
                                      {{1, "No Load", 0x07640602}, 1}}));
    const WorldState& lost = s.worlds.at(kWorlds[2]);
    // A current area without a counterpart falls back to the target world's first area, index 0
    // with id 0xA002. The area stays known, and the loss is counted under areas.
    EXPECT_TRUE(lost.areaKnown);
    EXPECT_EQ(lost.areaIndex, 0u);
    EXPECT_EQ(lost.areaId, 0xA002u);
    EXPECT_EQ(p.options.cinematics, (CinematicSet{{kIntro, 0x040002DA}, {kIntro, 0x0019012B}}));

    EXPECT_EQ(drops.scans, 2);
    EXPECT_EQ(drops.relays, 1);
    EXPECT_EQ(drops.doors, 1);
    // 0xDEAD and 0xBEEF from the two sets, and 0x5555, the current area of the third world.
    EXPECT_EQ(drops.areas, 3);
    EXPECT_EQ(drops.worlds, 1);
    EXPECT_EQ(drops.cinematics, 1) << "the cinematic of a world the target lacks, without a note";
    EXPECT_EQ(drops.slotsCutShort, 0);
    // Scans are noted first, then the losses world by world. The counters add up to 9 but there
    // are 8 notes, because the dropped cinematic has none.
    EXPECT_EQ(drops.notes, (std::vector<std::string>{"scan 0x00000002", "scan 0x00000003", "relay 0x00000020",
                                                     "door 0x00000200", "area 0x0000DEAD", "area 0x0000BEEF",
                                                     "area 0x00005555", "world 0xC13B09D1"}));
    EXPECT_EQ(DropReportText(drops), "dropped 1 relays 1 doors 1 cinematics 2 scans 1 worlds 3 areas");
}

TEST(ConvertSlots, ScanCategoriesAcrossLayouts)
{
    ScopedWorldTables tables(SyntheticTables());
    // From a save.bin (any category) to USA: the USA entry's category is taken.
    ParsedSave fromWii;
    fromWii.layout = SaveLayout::Trilogy;
    // -1 stands for any category. Ids 1 and 2 take theirs from the USA table, and 5 is dropped
    // because that table has no such scan.
    fromWii.slots[0].scans = {{1, -1}, {2, -1}, {5, -1}};
    DropReport drops;
    ConvertSlots(fromWii, SaveLayout::Usa, drops);
    EXPECT_EQ(fromWii.slots[0].scans, (ScanSet{{1, 0}, {2, 1}}));
    EXPECT_EQ(drops.scans, 1);

    // USA to the Trilogy card layout keeps a scan only where the categories agree.
    ParsedSave usa;
    usa.slots[0].scans = {{1, 0}, {2, 1}, {3, 0}};
    drops = {};
    ConvertSlots(usa, SaveLayout::TrilogyCard, drops);
    EXPECT_EQ(usa.slots[0].scans, (ScanSet{{1, 0}, {2, 1}}));
    EXPECT_EQ(drops.scans, 1);

    // To the save.bin layout every category is -1.
    ParsedSave card;
    card.layout = SaveLayout::TrilogyCard;
    // Turning a category into -1 loses no scan, so nothing is counted.
    card.slots[0].scans = {{5, 3}, {2, 1}};
    drops = {};
    ConvertSlots(card, SaveLayout::Trilogy, drops);
    EXPECT_EQ(card.slots[0].scans, (ScanSet{{2, -1}, {5, -1}}));
    EXPECT_EQ(drops.scans, 0);
}

TEST(ConvertSlots, AnyCategoryScanTakesEveryEntryOfItsId)
{
    WorldTableSet set = SyntheticTables();
    // The Trilogy table lists scan 0x150 in two worlds with different categories, and
    // scans on both sides of it, so the card layout's list holds the id twice.
    set.tables[2][2].scans = {{0x140, 0}, {0x150, 4}, {0x160, 0}};
    set.tables[2][3].scans = {{0x150, 2}};
    ScopedWorldTables tables(set);
    // Guards the setup: the card layout lists 0x150 once per category and the save.bin layout once
    // in all, hence one entry more.
    ASSERT_EQ(ScanListFor(SaveLayout::TrilogyCard).size(), ScanListFor(SaveLayout::Trilogy).size() + 1);

    ParsedSave fromWii;
    fromWii.layout = SaveLayout::Trilogy;
    fromWii.slots[0].scans = {{0x150, -1}, {0x160, -1}};
    DropReport drops;
    ConvertSlots(fromWii, SaveLayout::TrilogyCard, drops);
    // One any-category scan becomes two entries, since nothing in the source tells which of the
    // two categories was meant.
    EXPECT_EQ(fromWii.slots[0].scans, (ScanSet{{0x150, 2}, {0x150, 4}, {0x160, 0}}));
    EXPECT_EQ(drops.scans, 0);

    ParsedSave card;
    card.layout = SaveLayout::TrilogyCard;
    // Both entries fold into the single {0x150, -1}. Category 3 is not in the table, but the way
    // to save.bin looks at the id alone.
    card.slots[0].scans = {{0x150, 2}, {0x150, 3}};
    ConvertSlots(card, SaveLayout::Trilogy, drops);
    EXPECT_EQ(card.slots[0].scans, (ScanSet{{0x150, -1}}));
    ParsedSave back;
    back.layout = SaveLayout::Trilogy;
    // The source layout is save.bin, yet a category other than -1 is still compared, so 3 matches
    // neither 2 nor 4.
    back.slots[0].scans = {{0x150, 3}};
    ConvertSlots(back, SaveLayout::TrilogyCard, drops);
    EXPECT_TRUE(back.slots[0].scans.empty()) << "no entry of the id has category 3";
    // The report was not reset since the first conversion, so this also shows that the two before
    // it dropped nothing.
    EXPECT_EQ(drops.scans, 1);
    EXPECT_EQ(drops.notes, (std::vector<std::string>{"scan 0x00000150"}));
}

TEST(ConvertSlots, SameLayoutChangesNothing)
{
    ScopedWorldTables tables(SyntheticTables());
    ParsedSave p = UsaSave();
    // Set so that the early way out is visible: a real conversion would clear it. Ids missing from
    // the tables, such as 0xDEAD, must stay uncounted as well.
    p.slots[0].ownCinematics.emplace(CinematicSet{{1, 2}});
    const ParsedSave before = p;
    DropReport drops;
    ConvertSlots(p, SaveLayout::Usa, drops);
    EXPECT_EQ(p.slots[0].ownCinematics, before.slots[0].ownCinematics);
    EXPECT_EQ(p.slots[0].scans, before.slots[0].scans);
    EXPECT_EQ(p.options.cinematics, before.options.cinematics);
    EXPECT_EQ(p.slots[0].worlds.size(), 3u);
    EXPECT_EQ(DropReportText(drops), "nothing dropped");
    EXPECT_TRUE(drops.notes.empty());
}

TEST(ConvertSlots, ShapedTablesTrilogyCinematicsAndLayerNames)
{
    // The shipped tables' known rows, taken as the game's ids for the conversion logic.
    WorldTableSet set = ShippedWorldTables();
    set.idsAreGameData = {true, true, true};
    ScopedWorldTables tables(set);

    ParsedSave trilogy;
    trilogy.layout = SaveLayout::Trilogy;
    for (uint32_t id : {0x040002DAu, 0x08000459u, 0x0007015Fu, 0x00080158u, 0x00080193u})
        trilogy.options.cinematics.insert({kIntro, id});
    // The five ids went in unsorted, but the set orders them, so the notes come out in ascending
    // order.
    DropReport drops;
    ConvertSlots(trilogy, SaveLayout::Usa, drops);
    EXPECT_EQ(trilogy.options.cinematics, (CinematicSet{{kIntro, 0x040002DA}, {kIntro, 0x00080158}}));
    EXPECT_EQ(drops.cinematics, 3);
    EXPECT_EQ(drops.notes, (std::vector<std::string>{"cinematic 0x0007015F", "cinematic 0x00080193",
                                                     "cinematic 0x08000459"}));

    // "No Load" of the PAL table is "NO LOAD" in the Trilogy table: the state is lost without a count.
    const WorldTableEntry* pal = FindWorld(SaveLayout::Pal, 0x39F2DE28);
    ASSERT_NE(pal, nullptr);
    const AreaEntry& area = pal->areas[7];
    const LayerKey key = MakeLayerKey(pal->layerNames, area, 1);
    // Stops the test if the table row changes, because the loss checked below depends on this
    // exact spelling.
    ASSERT_EQ(key.name, "No Load");
    ParsedSave palSave;
    palSave.layout = SaveLayout::Pal;
    WorldState w;
    w.present = true;
    w.layers[key] = 1;
    palSave.slots[0].worlds[0x39F2DE28] = w;
    drops = {};
    ConvertSlots(palSave, SaveLayout::Trilogy, drops);
    EXPECT_TRUE(palSave.slots[0].worlds.at(0x39F2DE28).layers.empty());
    EXPECT_EQ(DropReportText(drops), "nothing dropped");

    // The shipped tables list the same areas in the same order: the current area keeps its index.
    ParsedSave usa;
    WorldState at;
    at.present = true;
    at.areaKnown = true;
    // Not 0, because 0 is also the index an unknown area falls back to and would prove nothing.
    at.areaIndex = 5;
    at.areaId = FindWorld(SaveLayout::Usa, 0x83F6FF6F)->areas[5].areaId;
    usa.slots[0].worlds[0x83F6FF6F] = at;
    ConvertSlots(usa, SaveLayout::Pal, drops);
    EXPECT_EQ(usa.slots[0].worlds.at(0x83F6FF6F).areaIndex, 5u);
    EXPECT_TRUE(usa.slots[0].worlds.at(0x83F6FF6F).areaKnown);
}

} // namespace
} // namespace HalvaneLauncher
