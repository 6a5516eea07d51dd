/*
 * Checks the world tables, and the lists and keys built from them, against counts and rows written
 * out by hand. The first tests walk the three tables and pin list lengths, layer runs, masks and a
 * few known ids, so an edit to a table file shows up as a changed number. Later ones go through
 * ScanListFor, CinematicListFor and the conversion check, which read whichever tables are in use;
 * one test swaps in hand-made rows through ScopedWorldTables to get repeated ids with known
 * answers. The rest cover bit widths, slot defaults and the order of layer keys.
 */
#include "saves/save_model.h"
#include "saves/world_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace HalvaneLauncher {
namespace {

// World ids in table order. kLengths is indexed the same way, so the two arrays must be reordered
// together.
constexpr uint32_t kWorldIds[8] = {0x13D79165, 0x158EFE17, 0x39F2DE28, 0x3EF8237C,
                                   0x83F6FF6F, 0xA8BE6291, 0xB1AC4D65, 0xC13B09D1};

// Areas and doors are single numbers because the same count is expected in all three tables; the
// other lists may differ and take one number per table.
struct WorldLengths
{
    uint32_t areas;
    uint32_t relays[3];
    uint32_t cinematics[3];
    uint32_t doors;
    uint32_t scans[3];
    // Sum over the areas of the world, with layer 0 of each area included.
    uint32_t layers[3];
};

// Per world, USA / PAL / Trilogy.
constexpr WorldLengths kLengths[8] = {
    {1, {1, 1, 1}, {0, 0, 0}, 0, {0, 0, 0}, {19, 19, 19}},
    {28, {58, 58, 58}, {5, 8, 8}, 54, {164, 166, 166}, {44, 48, 48}},
    {44, {85, 84, 84}, {9, 10, 10}, 90, {121, 123, 123}, {104, 104, 104}},
    {29, {46, 47, 47}, {8, 8, 8}, 58, {62, 65, 65}, {54, 54, 54}},
    {64, {182, 183, 184}, {18, 20, 20}, 137, {223, 225, 227}, {133, 137, 137}},
    {56, {167, 169, 169}, {16, 19, 19}, 118, {210, 211, 211}, {146, 150, 149}},
    {42, {195, 198, 198}, {11, 14, 14}, 90, {182, 186, 185}, {116, 127, 126}},
    {12, {17, 17, 17}, {5, 5, 5}, 10, {18, 20, 20}, {16, 16, 16}},
};

// TrilogyCard is left out because it reads the same table as Trilogy. The order must match the
// arrays in WorldLengths.
const SaveLayout kTableLayouts[3] = {SaveLayout::Usa, SaveLayout::Pal, SaveLayout::Trilogy};

// Copies the run of names that belongs to area k out of the world's flat name list. The run must
// lie inside layerNames, since the iterators are not checked.
std::vector<std::string> AreaLayers(const WorldTableEntry& world, size_t k)
{
    const auto& a = world.areas[k];
    return {world.layerNames.begin() + a.firstLayerName,
            world.layerNames.begin() + a.firstLayerName + a.layerCount};
}

TEST(WorldTables, EveryListHasTheLengthOfTheGame)
{
    for (int t = 0; t < 3; ++t) {
        const auto table = WorldTableFor(kTableLayouts[t]);
        // An assertion that stops the test, because the loop below indexes eight worlds without
        // looking at the size again.
        ASSERT_EQ(table.size(), 8u);
        uint32_t maxLayers = 0;
        for (int w = 0; w < 8; ++w) {
            const auto& world = table[size_t(w)];
            const auto& len = kLengths[w];
            SCOPED_TRACE(testing::Message() << "table " << t << " world " << w);
            EXPECT_EQ(world.worldId, kWorldIds[w]);
            EXPECT_EQ(world.areaCount, len.areas);
            EXPECT_EQ(world.areas.size(), len.areas);
            EXPECT_EQ(world.relays.size(), len.relays[t]);
            EXPECT_EQ(world.cinematics.size(), len.cinematics[t]);
            EXPECT_EQ(world.doors.size(), len.doors);
            EXPECT_EQ(world.scans.size(), len.scans[t]);
            uint32_t layers = 0;
            uint32_t next = 0;
            for (const auto& area : world.areas) {
                // Layer runs must follow one another without gaps or overlap. In USA world 1 the
                // first areas have 5, 3 and 1 layers, so their runs start at 0, 5 and 8.
                EXPECT_EQ(area.firstLayerName, next);
                EXPECT_EQ(area.reserved, 0u);
                EXPECT_GE(area.layerCount, 1u);
                next += area.layerCount;
                layers += area.layerCount;
                maxLayers = std::max(maxLayers, area.layerCount);
                // The name at layer 0 is fixed, which matters because BuildLayerPlan makes no key
                // for that layer.
                EXPECT_EQ(world.layerNames[area.firstLayerName], "Default");
            }
            EXPECT_EQ(layers, len.layers[t]);
            EXPECT_EQ(world.layerNames.size(), layers);
            // Putting the ids in a set drops repeats, so equal sizes prove that the relay list has
            // none.
            IdSet relays(world.relays.begin(), world.relays.end());
            EXPECT_EQ(relays.size(), world.relays.size()) << "relay ids repeat";
        }
        // Taken over the eight worlds together, and the same in the three tables.
        EXPECT_EQ(maxLayers, 23u);
    }
}

// Compares areas by position, which works because the tables list the same area ids in the same
// order. The two id checks prove that before the layer lists are compared.
TEST(WorldTables, SharedAreasAndDifferingLayerLists)
{
    const auto usa = WorldTableFor(SaveLayout::Usa);
    const auto pal = WorldTableFor(SaveLayout::Pal);
    const auto tri = WorldTableFor(SaveLayout::Trilogy);
    int usaPal = 0, palTri = 0;
    for (size_t w = 0; w < 8; ++w) {
        for (size_t k = 0; k < usa[w].areas.size(); ++k) {
            EXPECT_EQ(usa[w].areas[k].areaId, pal[w].areas[k].areaId);
            EXPECT_EQ(pal[w].areas[k].areaId, tri[w].areas[k].areaId);
            // The comparison adds 0 or 1, so the totals count areas whose lists differ, however
            // many names differ inside them.
            usaPal += AreaLayers(usa[w], k) != AreaLayers(pal[w], k);
            palTri += AreaLayers(pal[w], k) != AreaLayers(tri[w], k);
        }
    }
    EXPECT_EQ(usaPal, 18);
    EXPECT_EQ(palTri, 3);
}

TEST(WorldTables, KnownRowsAreFilledIn)
{
    const auto* first = FindWorld(SaveLayout::Usa, 0x13D79165);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->areas.size(), 1u);
    EXPECT_EQ(first->areas[0].areaId, 0xB4B41C48u);
    // Bit i is the default state of layer i. The low digits 96003 set bits 0, 1, 13, 14, 16 and
    // 19, so layers 0 and 1, Totem, Cinematics and Music Decrement Thardus start on, and the Got
    // Artifact layers (2 to 12) start off. Bits from 19 up are set too, although the area ends at
    // layer 18.
    EXPECT_EQ(first->areas[0].defaultLayerMask, 0xFFFFFFFFFFF96003ull);
    const std::vector<std::string> names = {"Default",
                                            "Monoliths and Ridley",
                                            "Got Artifact 2",
                                            "Got Artifact 3",
                                            "Got Artifact 4",
                                            "Got Artifact 5",
                                            "Got Artifact 6",
                                            "Got Artifact 7",
                                            "Got Artifact 8",
                                            "Got Artifact 9",
                                            "Got Artifact 10",
                                            "Got Artifact 11",
                                            "Got Artifact 12",
                                            "Totem",
                                            "Cinematics",
                                            "temporary",
                                            "Music Decrement Thardus",
                                            "Music Increment Thardus",
                                            "Temp- Death"};
    EXPECT_EQ(AreaLayers(*first, 0), names);
    EXPECT_EQ(first->relays, std::vector<uint32_t>{0x0000030C});

    const auto* usa = FindWorld(SaveLayout::Usa, 0x158EFE17);
    const auto* pal = FindWorld(SaveLayout::Pal, 0x158EFE17);
    // Both pointers are dereferenced below, so a missing world has to end the test here.
    ASSERT_TRUE(usa && pal);
    EXPECT_EQ(usa->areas[0].areaId, 0xD1241219u);
    EXPECT_EQ(AreaLayers(*usa, 0),
              (std::vector<std::string>{"Default", "Intro Opening", "Intro Closing", "POI", "Crates"}));
    // The last byte EB is 1110 1011, with bits 2 and 4 clear: Intro Closing and Crates are off by
    // default.
    EXPECT_EQ(usa->areas[0].defaultLayerMask, 0xFFFFFFFFFFFFFFEBull);
    EXPECT_EQ(pal->areas[0].layerCount, 7u);
    EXPECT_EQ(usa->areas[1].areaId, 0x07640602u);
    EXPECT_EQ(AreaLayers(*usa, 1), (std::vector<std::string>{"Default", "Music Test", "Flames"}));
    EXPECT_EQ(usa->areas[1].defaultLayerMask, 0xFFFFFFFFFFFFFFFBull);
    EXPECT_EQ(usa->areas[2].areaId, 0x624F493Au);
    EXPECT_EQ(usa->areas[2].layerCount, 1u);
    // Table order is part of the check. 0x040002DA comes first although it is the largest id, so
    // sorting the list would fail here.
    EXPECT_EQ(usa->cinematics,
              (std::vector<uint32_t>{0x040002DA, 0x00080158, 0x0019012B, 0x001B0159, 0x001B015A}));
    EXPECT_EQ(pal->cinematics, (std::vector<uint32_t>{0x040002DA, 0x08000459, 0x0007015F, 0x00080158,
                                                      0x00080193, 0x0019012B, 0x001B0159, 0x001B015A}));
    // The two ids differ in bit 26 alone, so an id taken from one table cannot be looked up
    // unchanged in the other.
    EXPECT_NE(std::find(usa->relays.begin(), usa->relays.end(), 0x000003A1u), usa->relays.end());
    EXPECT_NE(std::find(pal->relays.begin(), pal->relays.end(), 0x040003A1u), pal->relays.end());

    int usaCategoryZero = 0;
    std::set<int32_t> categories;
    for (const auto& world : WorldTableFor(SaveLayout::Usa)) {
        for (const auto& scan : world.scans) {
            // Counts rows world by world without removing repeats: 739 of the 980 USA scan rows
            // have category 0.
            usaCategoryZero += scan.category == 0;
            categories.insert(scan.category);
        }
    }
    EXPECT_EQ(usaCategoryZero, 739);
    EXPECT_EQ(categories, (std::set<int32_t>{0, 1, 2, 3, 4, 5}));
}

// With the flags false, a conversion passes only when both layouts read the same table. Filling in
// real ids and setting the flags would change the expected results below.
TEST(WorldTables, NoShippedTableHoldsTheGamesIds)
{
    for (bool flag : ShippedWorldTables().idsAreGameData)
        EXPECT_FALSE(flag);
    std::string error;
    EXPECT_TRUE(CanConvertBetweenLayouts(SaveLayout::Usa, SaveLayout::Usa, error));
    // Two layouts but one table, so the flags are not consulted.
    EXPECT_TRUE(CanConvertBetweenLayouts(SaveLayout::Trilogy, SaveLayout::TrilogyCard, error));
    EXPECT_FALSE(CanConvertBetweenLayouts(SaveLayout::Usa, SaveLayout::Pal, error));
    EXPECT_EQ(error,
              "cannot convert a USA save to the PAL layout: the world tables lack the game's object ids");
    EXPECT_FALSE(CanConvertBetweenLayouts(SaveLayout::Trilogy, SaveLayout::Usa, error));
    EXPECT_EQ(error,
              "cannot convert a Trilogy save to the USA layout: the world tables lack the game's object ids");
}

TEST(WorldTables, LookupsFallBackToUsa)
{
    // Comparing data pointers shows that the fallback returns the very same rows and not an equal
    // copy.
    EXPECT_EQ(WorldTableFor(SaveLayout(-1)).data(), WorldTableFor(SaveLayout::Usa).data());
    EXPECT_EQ(WorldTableFor(SaveLayout(4)).data(), WorldTableFor(SaveLayout::Usa).data());
    EXPECT_EQ(WorldTableFor(SaveLayout::TrilogyCard).data(), WorldTableFor(SaveLayout::Trilogy).data());
    EXPECT_EQ(FindWorld(SaveLayout::Pal, 0x12345678), nullptr);
    // ScanListFor limits the layout by itself instead of through WorldTableIdFor, so its fallback
    // is checked separately.
    EXPECT_EQ(&ScanListFor(SaveLayout(9)), &ScanListFor(SaveLayout::Usa));
    EXPECT_EQ(&ScanListFor(SaveLayout(-5)), &ScanListFor(SaveLayout::Usa));
}

TEST(ScanListFor, SortedDistinctIdsPerLayout)
{
    // Distinct entries, not rows: the 980 USA rows shrink to 846 because scans are listed again in
    // other worlds. The equal last two sizes mean that no Trilogy id carries two categories.
    const size_t sizes[4] = {846, 847, 848, 848};
    for (int layout = 0; layout < 4; ++layout) {
        const auto& list = ScanListFor(SaveLayout(layout));
        EXPECT_EQ(list.size(), sizes[layout]) << layout;
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                                   [](const ScanEntry& a, const ScanEntry& b) { return a.id < b.id; }));
        EXPECT_EQ(&list, &ScanListFor(SaveLayout(layout))) << "built once";
    }
    const auto& trilogy = ScanListFor(SaveLayout::Trilogy);
    const auto& card = ScanListFor(SaveLayout::TrilogyCard);
    bool cardHasCategories = false;
    for (size_t i = 0; i < trilogy.size(); ++i) {
        // The Trilogy list replaces categories with -1, while the card list built from the same
        // rows keeps them. Ids must still line up index by index.
        EXPECT_EQ(trilogy[i].category, -1);
        EXPECT_EQ(trilogy[i].id, card[i].id);
        cardHasCategories |= card[i].category > 0;
    }
    EXPECT_TRUE(cardHasCategories);
}

TEST(ScanListFor, DedupesPairsAndKeepsTableOrderOfEqualIds)
{
    WorldTableSet set = ShippedWorldTables();
    // Emptying the scan lists first leaves the rows set below as the whole input.
    for (auto& table : set.tables) {
        for (auto& world : table)
            world.scans.clear();
    }
    set.tables[0][1].scans = {{5, 1}, {3, 0}, {5, 0}};
    set.tables[0][2].scans = {{3, 0}, {1, 2}};
    set.tables[2][1].scans = {{5, 1}, {5, 0}, {2, 3}};
    // The constructor also empties the cache, without which lists built by earlier tests from the
    // shipped tables would be returned.
    ScopedWorldTables scoped(set);
    // The second {3, 0} is dropped as a repeated pair, and the sort looks at ids alone. {5, 1}
    // therefore stays ahead of {5, 0}, as in the table, and {1, 2} moves from last to first.
    EXPECT_EQ(ScanListFor(SaveLayout::Usa), (std::vector<ScanEntry>{{1, 2}, {3, 0}, {5, 1}, {5, 0}}));
    EXPECT_EQ(ScanListFor(SaveLayout::Trilogy), (std::vector<ScanEntry>{{2, -1}, {5, -1}}));
    EXPECT_EQ(ScanListFor(SaveLayout::TrilogyCard), (std::vector<ScanEntry>{{2, 3}, {5, 1}, {5, 0}}));
}

TEST(CinematicListFor, WorldsInTableOrderThenIds)
{
    // These are plain sums of the per-world lengths: 0 + 5 + 9 + 8 + 18 + 16 + 11 + 5 = 72 for
    // USA.
    EXPECT_EQ(CinematicListFor(SaveLayout::Usa).size(), 72u);
    EXPECT_EQ(CinematicListFor(SaveLayout::Pal).size(), 84u);
    EXPECT_EQ(CinematicListFor(SaveLayout::Trilogy).size(), 84u);
    const auto list = CinematicListFor(SaveLayout::Usa);
    EXPECT_EQ(list[0], (CinematicKey{0x158EFE17, 0x040002DA}));
    EXPECT_EQ(list[4], (CinematicKey{0x158EFE17, 0x001B015A}));
    // World 0 has no cinematics and world 1 has five, so index 5 is the first entry of world 2.
    EXPECT_EQ(list[5].worldId, 0x39F2DE28u);
}

TEST(SaveModel, BitsForCountsHalvings)
{
    // The pairs sit around powers of two, where the width changes: 255 fits in 8 bits and 256
    // needs 9. A maximum of 0 still takes one bit.
    const std::pair<uint32_t, int> cases[] = {{0, 1},   {1, 1},   {2, 2},   {8, 4},          {14, 4},
                                              {250, 8}, {255, 8}, {256, 9}, {0xFFFFFFFF, 32}};
    for (const auto& [maximum, bits] : cases)
        EXPECT_EQ(BitsFor(maximum), bits) << maximum;
    int stored = 0;
    // The unstored item takes no bits. The total changes as soon as one maximum crosses a power of
    // two, which would shift whatever is stored after it.
    for (int i = 0; i < kItemCount; ++i)
        stored += i == kUnstoredItem ? 0 : BitsFor(kItemMaximum[size_t(i)]);
    EXPECT_EQ(stored, 53);
}

TEST(SaveModel, NewSlotsHaveTheirDefaults)
{
    std::array<SaveSlot, 3> slots;
    // The slots are dirtied first, so the checks prove that InitSaveSlots resets old contents and
    // does not merely leave fresh slots alone.
    slots[1].stamp = 9;
    slots[2].optionValues[0] = 3;
    slots[0].worlds[1].present = true;
    InitSaveSlots(slots);
    for (const auto& slot : slots) {
        EXPECT_FALSE(slot.used);
        EXPECT_EQ(slot.stamp, 0u);
        EXPECT_EQ(slot.optionValues, (std::array<uint32_t, 9>{1, 4, 30, 30, 10, 127, 127, 255, 255}));
        EXPECT_EQ(slot.optionFlags, (std::array<bool, 6>{true, true, false, true, false, false}));
        EXPECT_TRUE(slot.worlds.empty());
        EXPECT_FALSE(slot.apx4.present);
        EXPECT_FALSE(slot.ownCinematics.has_value());
    }
}

TEST(LayerKeys, OccurrenceTellsApartRepeatedNames)
{
    const std::vector<std::string> names = {"Default", "x", "Default", "Default", "y"};
    const AreaEntry area{0x10, 0, 5, 0, 0};
    EXPECT_EQ(LayerNameOccurrence(names, 0, 0), 0);
    EXPECT_EQ(LayerNameOccurrence(names, 0, 2), 1);
    EXPECT_EQ(LayerNameOccurrence(names, 0, 3), 2);
    EXPECT_EQ(LayerNameOccurrence(names, 1, 1), 0); // counted from the area's first name
    // Index 3 is the third Default of the area, after indexes 0 and 2, so its occurrence is 2.
    EXPECT_EQ(MakeLayerKey(names, area, 3), (LayerKey{2, "Default", 0x10}));

    // Ordered by area id, then name bytes (prefix first), then occurrence.
    EXPECT_LT((LayerKey{5, "b", 1}), (LayerKey{0, "a", 2}));
    // The higher occurrence on the left shows that the name decides first.
    EXPECT_LT((LayerKey{5, "ab", 1}), (LayerKey{0, "abc", 1}));
    // Bytes are compared, not letters without case: B is 0x42 and a is 0x61.
    EXPECT_LT((LayerKey{5, "B", 1}), (LayerKey{0, "a", 1}));
    // Occurrence compares signed, unlike the area id in the next check, where 0x80000000 is larger
    // than 1.
    EXPECT_LT((LayerKey{-1, "a", 1}), (LayerKey{0, "a", 1}));
    EXPECT_LT((LayerKey{0, "a", 1}), (LayerKey{0, "a", 0x80000000u}));
    EXPECT_LT((ScanEntry{1, 5}), (ScanEntry{1, -1})); // categories compare unsigned

    // Names compare by their rank among the names seen so far; names first seen in falling order
    // and between older ones must still order bytewise.
    const LayerName late[] = {"zz late name", "mm late name", "aa late name", "mm late nam", "mm late name!"};
    const std::vector<std::string> sorted = {"aa late name", "mm late nam", "mm late name", "mm late name!",
                                             "zz late name"};
    // Sorts a copy, so that late keeps its order for the identity check further down.
    std::vector<LayerName> ranked(std::begin(late), std::end(late));
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> texts;
    for (const LayerName& name : ranked)
        texts.push_back(name.str());
    EXPECT_EQ(texts, sorted);
    EXPECT_EQ(LayerName("mm late name"), late[1]) << "one entry per name";
    EXPECT_EQ(LayerName().str(), "");
}

} // namespace
} // namespace HalvaneLauncher
