/*
 * Builds three world tables, for USA, PAL and Trilogy, that share some ids and differ in others,
 * so a conversion meets ids to keep, to renumber and to drop. SyntheticTables calls SyntheticTable
 * once per layout, and that assembles eight entries through World from inline lists. The order
 * within each list is part of the data, because a shared id can sit at another position in another
 * table.
 */
#pragma once
// Small world tables of the right shape (eight worlds, the game's world order) whose
// ids are marked as the game's own, so conversions between layouts can be exercised.
#include "saves/world_tables.h"

#include <string>
#include <vector>

namespace HalvaneLauncher::test {

inline constexpr uint32_t kWorlds[8] = {0x13D79165, 0x158EFE17, 0x39F2DE28, 0x3EF8237C,
                                        0x83F6FF6F, 0xA8BE6291, 0xB1AC4D65, 0xC13B09D1};
inline constexpr uint32_t kIntro = 0x158EFE17;
inline constexpr uint32_t kUsaOnlyWorld = 0xC13B09D1; // the PAL and Trilogy tables end with another world
// Takes index 7 in the PAL and Trilogy tables, which leaves kUsaOnlyWorld without a counterpart
// there.
inline constexpr uint32_t kOtherWorld = 0xC13B09D2;

struct AreaSpec
{
    uint32_t id;
    uint64_t mask;
    std::vector<std::string> layers;
};

inline WorldTableEntry World(uint32_t id, std::vector<uint32_t> relays, std::vector<uint32_t> cinematics,
                             std::vector<uint32_t> doors, std::vector<ScanEntry> scans,
                             std::vector<AreaSpec> areas)
{
    WorldTableEntry w;
    w.worldId = id;
    w.relays = std::move(relays);
    w.cinematics = std::move(cinematics);
    w.doors = std::move(doors);
    w.scans = std::move(scans);
    for (const auto& a : areas) {
        // The start index is the count of names gathered so far, so this push must come before the
        // names are appended. The USA intro areas, with 3, 3 and 1 layers, start at 0, 3 and 6.
        w.areas.push_back({a.id, uint32_t(w.layerNames.size()), uint32_t(a.layers.size()), 0, a.mask});
        w.layerNames.insert(w.layerNames.end(), a.layers.begin(), a.layers.end());
    }
    w.areaCount = uint32_t(w.areas.size());
    return w;
}

// Table t: 0 USA, 1 PAL, 2 Trilogy.
inline std::vector<WorldTableEntry> SyntheticTable(int t)
{
    std::vector<WorldTableEntry> table;
    table.push_back(World(kWorlds[0], {0x0000030C}, {}, {}, {},
                          {{0xB4B41C48, ~0ull, {"Default", "Totem", "Cinematics"}}}));
    // Three more cinematics in the other list shift the shared ones: 0x00080158 is at index 1 here
    // and at 3 there.
    const std::vector<uint32_t> usaCinematics = {0x040002DA, 0x00080158, 0x0019012B, 0x001B0159, 0x001B015A};
    const std::vector<uint32_t> palCinematics = {0x040002DA, 0x08000459, 0x0007015F, 0x00080158,
                                                 0x00080193, 0x0019012B, 0x001B0159, 0x001B015A};
    if (t == 0) {
        table.push_back(World(kIntro, {0x000003A1, 0x00000010, 0x00000020}, usaCinematics, {0x100, 0x200},
                              {{1, 0}, {2, 1}, {3, 0}},
                              {{0xD1241219, 0xFFFFFFFFFFFFFFEB, {"Default", "Intro Opening", "Crates"}},
                               {0x07640602, ~0ull, {"Default", "No Load", "No Load"}},
                               {0x624F493A, ~0ull, {"Default"}}}));
    } else {
        const std::string noLoad = t == 1 ? "No Load" : "NO LOAD";
        // Relay 0x20, door 0x200 and scan 3 have no entry here, and "PAL Only" moves "Intro
        // Opening" from layer 1 to layer 2.
        table.push_back(World(kIntro, {0x040003A1, 0x00000010, 0x00000030}, palCinematics, {0x100},
                              {{1, 0}, {2, t == 1 ? 2 : 1}, {4, 0}, {5, 3}},
                              {{0xD1241219, ~0ull, {"Default", "PAL Only", "Intro Opening", "Crates"}},
                               {0x07640602, ~0ull, {"Default", noLoad, noLoad}},
                               {0x624F493A, ~0ull, {"Default"}}}));
    }
    for (int w = 2; w < 8; ++w) {
        const uint32_t id = (w == 7 && t != 0) ? kOtherWorld : kWorlds[w];
        table.push_back(World(id, {uint32_t(0x1000 + w)}, {uint32_t(0x2000 + w)}, {uint32_t(0x3000 + w)},
                              {{uint32_t(0x100 + w), 0}},
                              {{uint32_t(0xA000 + w), ~0ull, {"Default", "L1"}}}));
    }
    return table;
}

inline WorldTableSet SyntheticTables(bool gameIds = true)
{
    WorldTableSet set;
    set.tables = {SyntheticTable(0), SyntheticTable(1), SyntheticTable(2)};
    // One flag per table, in the same order as the tables.
    set.idsAreGameData = {gameIds, gameIds, gameIds};
    return set;
}

} // namespace HalvaneLauncher::test
