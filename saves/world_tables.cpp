/*
 * Turns three included table sources into world rows once and answers lookups by save layout from
 * the set in use. ScopedWorldTables can put another set in place of the shipped one for its
 * lifetime. Scan lists, cinematic lists and layer plans are built on first request and held in one
 * cache, which is emptied when a replacement begins or ends, so spans and element pointers taken
 * from it must not be kept across that. Bindings are the exception: KeepList holds them for the
 * whole run.
 */
#include "saves/world_tables.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace HalvaneLauncher {
namespace {

// The form the table files are written in; turned into WorldTableEntry rows once.
struct AreaSource
{
    uint32_t areaId;
    // Bit i is the default of the i-th name in layers.
    uint64_t defaultLayerMask;
    std::vector<const char*> layers;
};

struct WorldSource
{
    uint32_t worldId;
    std::vector<uint32_t> relays;
    std::vector<uint32_t> cinematics;
    std::vector<uint32_t> doors;
    std::vector<ScanEntry> scans;
    std::vector<AreaSource> areas;
};

struct TableSource
{
    bool idsAreGameData;
    std::vector<WorldSource> worlds;
};

// Flattens the layer names of a world into one list and leaves each area with a start and a count.
std::vector<WorldTableEntry> BuildTable(const TableSource& source)
{
    std::vector<WorldTableEntry> table;
    for (const auto& world : source.worlds) {
        WorldTableEntry entry;
        entry.worldId = world.worldId;
        entry.areaCount = uint32_t(world.areas.size());
        entry.relays = world.relays;
        entry.cinematics = world.cinematics;
        entry.doors = world.doors;
        entry.scans = world.scans;
        for (const auto& area : world.areas) {
            AreaEntry a;
            a.areaId = area.areaId;
            // Taken before this area's names are appended. Areas with 3 and 2 layers start at 0
            // and 3.
            a.firstLayerName = uint32_t(entry.layerNames.size());
            a.layerCount = uint32_t(area.layers.size());
            a.defaultLayerMask = area.defaultLayerMask;
            entry.areas.push_back(a);
            for (const char* name : area.layers)
                entry.layerNames.emplace_back(name);
        }
        table.push_back(std::move(entry));
    }
    return table;
}

WorldTableSet BuildShipped()
{
    static const TableSource usa =
#include "saves/world_tables/usa.inc"
        ;
    static const TableSource pal =
#include "saves/world_tables/pal.inc"
        ;
    static const TableSource trilogy =
#include "saves/world_tables/trilogy.inc"
        ;
    WorldTableSet set;
    // The order must match the numeric values of WorldTableId, which index both arrays.
    set.tables = {BuildTable(usa), BuildTable(pal), BuildTable(trilogy)};
    set.idsAreGameData = {usa.idsAreGameData, pal.idsAreGameData, trilogy.idsAreGameData};
    return set;
}

// Null means the shipped tables. Otherwise it points into a live ScopedWorldTables object, which
// owns the set.
const WorldTableSet* g_override = nullptr;

const WorldTableSet& ActiveTables()
{
    return g_override ? *g_override : ShippedWorldTables();
}

// Derived from the tables in use; dropped whenever the tables are replaced.
struct ScanCache
{
    // The arrays of four are indexed by layout and those of three by table. Trilogy and
    // TrilogyCard share a table but treat scan categories differently, so their scan lists must be
    // separate.
    std::array<std::vector<ScanEntry>, 4> lists;
    std::array<bool, 4> built{};
    std::array<bool, 4> ascends{};
    std::array<const TableList<ScanEntry>*, 4> bindings{};
    std::array<std::vector<WorldLayerPlan>, 3> layerPlans;
    std::array<bool, 3> layerPlansBuilt{};
    std::array<std::vector<CinematicKey>, 3> cinematics;
    std::array<bool, 3> cinematicsBuilt{};
};

ScanCache& Cache()
{
    static ScanCache cache;
    return cache;
}

// Sets parsed from a slot stay bound to their lists after the tables in use are replaced, so the
// lists are never freed; equal lists share one copy, which keeps the pool as small as the number
// of different tables a run has used. Null for a list with an id twice.
template <typename T> const TableList<T>* KeepList(std::vector<T> list)
{
    if (!TableList<T>::Distinct(list))
        return nullptr;
    static std::mutex lock;
    // Allocated and not deleted, so the pointers handed out stay valid even while other statics
    // are destroyed at exit.
    static auto* kept = new std::vector<const TableList<T>*>;
    const std::lock_guard guard(lock);
    for (const auto* held : *kept) {
        if (held->items() == list)
            return held;
    }
    kept->push_back(new TableList<T>(std::move(list)));
    return kept->back();
}

// Prepares the layer keys of one world in three forms: keys in table order, byKey as their sorted
// order, and distinctLayers with repeats folded together. keyOf leads from a table index to the
// distinct entry.
WorldLayerPlan BuildLayerPlan(const WorldTableEntry& world)
{
    WorldLayerPlan plan;
    for (const auto& area : world.areas) {
        // Layer 0 of an area gets no key, so indexes into keys are not the same as indexes into
        // layerNames.
        for (uint32_t i = 1; i < area.layerCount; ++i) {
            plan.keys.push_back(MakeLayerKey(world.layerNames, area, i));
            // The mask has 64 bits, and a shift by 64 or more is undefined; layers beyond it
            // default to off.
            plan.defaults.push_back(i < 64 ? uint8_t((area.defaultLayerMask >> i) & 1u) : 0);
        }
    }
    // Strictly: an id listed twice must not be appended twice.
    const auto ascend = [](const auto& ids) {
        return std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
    };
    plan.relaysAscend = ascend(world.relays);
    plan.doorsAscend = ascend(world.doors);
    // A table set passed in may claim more areas than it has rows. Then areasAscend is false and
    // areaBinding is not set; BuildTable makes the two counts equal.
    plan.areasAscend = world.areas.size() >= world.areaCount &&
                       std::adjacent_find(world.areas.begin(), world.areas.end(),
                                          [](const AreaEntry& a, const AreaEntry& b) {
                                              return a.areaId >= b.areaId;
                                          }) == world.areas.end();
    plan.relayBinding = KeepList(world.relays);
    plan.doorBinding = KeepList(world.doors);
    if (world.areas.size() >= world.areaCount) {
        std::vector<uint32_t> ids;
        for (uint32_t k = 0; k < world.areaCount; ++k)
            ids.push_back(world.areas[k].areaId);
        plan.areaBinding = KeepList(std::move(ids));
    }
    plan.byKey.resize(plan.keys.size());
    for (uint32_t k = 0; k < plan.byKey.size(); ++k)
        plan.byKey[k] = k;
    // Sorts indexes and leaves keys in place. The stable sort keeps equal keys in table order.
    std::stable_sort(plan.byKey.begin(), plan.byKey.end(),
                     [&](uint32_t a, uint32_t b) { return plan.keys[a] < plan.keys[b]; });
    // Refers to sorted positions, not table indexes. Inside one area the occurrence number makes
    // keys differ, so equal neighbours come from an area id that is listed twice.
    plan.sameAsNext.assign(plan.byKey.size(), 0);
    for (size_t p = 0; p + 1 < plan.byKey.size(); ++p)
        plan.sameAsNext[p] = plan.keys[plan.byKey[p]] == plan.keys[plan.byKey[p + 1]];
    // For keys B, A, B in table order, byKey is 1, 0, 2 and sameAsNext is 0, 1, 0. A and B are
    // appended once, and keyOf becomes 1, 0, 1.
    plan.keyOf.resize(plan.keys.size());
    for (size_t p = 0; p < plan.byKey.size(); ++p) {
        const uint32_t index = plan.byKey[p];
        if (p == 0 || !plan.sameAsNext[p - 1])
            plan.distinctLayers.append_ascending(plan.keys[index], 0);
        // The entry appended last is the one that matches this key, because equal keys are
        // neighbours in sorted order.
        plan.keyOf[index] = uint32_t(plan.distinctLayers.size() - 1);
    }
    // Every plan built gets its own mark, so a map read with one plan is never taken for another's.
    static std::atomic<uint64_t> lastMark{0};
    // The counter is raised before use, so marks start at 1.
    plan.distinctLayers.mark_keys(++lastMark);
    return plan;
}

const char* TableName(WorldTableId id)
{
    switch (id) {
    case WorldTableId::Pal:
        return "PAL";
    case WorldTableId::Trilogy:
        return "Trilogy";
    default:
        return "USA";
    }
}

} // namespace

const WorldTableSet& ShippedWorldTables()
{
    static const WorldTableSet shipped = BuildShipped();
    return shipped;
}

// Remembers the set that was active before, so scopes can be nested; they must end in reverse
// order. The object has to stay at its address, as g_override points to its member.
ScopedWorldTables::ScopedWorldTables(WorldTableSet tables) : tables_(std::move(tables)), previous_(g_override)
{
    g_override = &tables_;
    // Lists built from the previous tables would otherwise still be returned.
    Cache() = ScanCache{};
}

ScopedWorldTables::~ScopedWorldTables()
{
    g_override = previous_;
    Cache() = ScanCache{};
}

// Maps the layouts to three tables. Values outside the enum read the USA table, which keeps the
// result usable as an array index.
WorldTableId WorldTableIdFor(SaveLayout layout)
{
    switch (layout) {
    case SaveLayout::Pal:
        return WorldTableId::Pal;
    case SaveLayout::Trilogy:
    case SaveLayout::TrilogyCard:
        return WorldTableId::Trilogy;
    default:
        return WorldTableId::Usa;
    }
}

std::span<const WorldTableEntry> WorldTableFor(SaveLayout layout)
{
    return ActiveTables().tables[size_t(WorldTableIdFor(layout))];
}

// Returns the first row with the id, or null. The pointer leads into the tables in use, so it
// lasts no longer than they do.
const WorldTableEntry* FindWorld(SaveLayout layout, uint32_t worldId)
{
    for (const auto& world : WorldTableFor(layout)) {
        if (world.worldId == worldId)
            return &world;
    }
    return nullptr;
}

// Layouts with the same table convert regardless of the flags; otherwise both tables need theirs
// set. The error text is written only on refusal.
bool CanConvertBetweenLayouts(SaveLayout source, SaveLayout target, std::string& error)
{
    const WorldTableId from = WorldTableIdFor(source);
    const WorldTableId to = WorldTableIdFor(target);
    if (from == to)
        return true;
    const auto& flags = ActiveTables().idsAreGameData;
    if (flags[size_t(from)] && flags[size_t(to)])
        return true;
    error = std::string("cannot convert a ") + TableName(from) + " save to the " + TableName(to) +
            " layout: the world tables lack the game's object ids";
    return false;
}

// Gathers the scans of the worlds in table order, drops repeated pairs, then sorts by id. Later
// calls return the same cached list.
const std::vector<ScanEntry>& ScanListFor(SaveLayout layout)
{
    int index = int(layout);
    if (index < 0 || index > 3) // any other layout reads the USA tables
        index = 0;
    auto& cache = Cache();
    auto& list = cache.lists[size_t(index)];
    if (cache.built[size_t(index)])
        return list;
    cache.built[size_t(index)] = true;
    const auto layoutOfIndex = SaveLayout(index);
    const bool anyCategory = layoutOfIndex == SaveLayout::Trilogy;
    for (const auto& world : WorldTableFor(layoutOfIndex)) {
        for (const auto& scan : world.scans) {
            // For the Trilogy layout the category becomes -1, so rows that differ only in category
            // fold into one.
            const ScanEntry entry{scan.id, anyCategory ? -1 : scan.category};
            if (std::find(list.begin(), list.end(), entry) == list.end())
                list.push_back(entry);
        }
    }
    // Stable and by id alone: entries with equal ids stay in table order, which may differ from
    // the order of ScanEntry itself.
    std::stable_sort(list.begin(), list.end(),
                     [](const ScanEntry& a, const ScanEntry& b) { return a.id < b.id; });
    if (anyCategory) {
        list.erase(std::unique(list.begin(), list.end(),
                               [](const ScanEntry& a, const ScanEntry& b) { return a.id == b.id; }),
                   list.end());
    }
    // False when equal ids have falling categories. A list of {5, 1}, {5, 0} is sorted by id but
    // does not ascend.
    cache.ascends[size_t(index)] =
        std::adjacent_find(list.begin(), list.end(),
                           [](const ScanEntry& a, const ScanEntry& b) { return !(a < b); }) == list.end();
    cache.bindings[size_t(index)] = KeepList(list);
    return list;
}

const TableList<ScanEntry>* ScanBindingFor(SaveLayout layout)
{
    int index = int(layout);
    if (index < 0 || index > 3)
        index = 0;
    // Called for its effect: the first call builds the list and fills in the binding read next.
    ScanListFor(SaveLayout(index));
    return Cache().bindings[size_t(index)];
}

bool ScanListAscends(SaveLayout layout)
{
    int index = int(layout);
    if (index < 0 || index > 3)
        index = 0;
    ScanListFor(SaveLayout(index));
    return Cache().ascends[size_t(index)];
}

// Entries follow table order and are neither sorted nor freed of repeats. The world id is part of
// the entry, so the same cinematic id in two worlds stays apart.
const std::vector<CinematicKey>& CinematicListFor(SaveLayout layout)
{
    const size_t table = size_t(WorldTableIdFor(layout));
    auto& cache = Cache();
    auto& list = cache.cinematics[table];
    if (cache.cinematicsBuilt[table])
        return list;
    cache.cinematicsBuilt[table] = true;
    for (const auto& world : WorldTableFor(layout)) {
        for (uint32_t id : world.cinematics)
            list.push_back({world.worldId, id});
    }
    return list;
}

const std::string& LayerNameAt(const std::vector<std::string>& names, uint32_t first, uint32_t i)
{
    static const std::string empty;
    // Added in 64 bits, since a large start could wrap around and hit a valid name. Positions past
    // the end give an empty name.
    const uint64_t at = uint64_t(first) + i;
    return at < names.size() ? names[size_t(at)] : empty;
}

// Counts earlier layers of the area with the same name, so repeated names still give different
// keys. Names before first belong to other areas and are not looked at.
int32_t LayerNameOccurrence(const std::vector<std::string>& names, uint32_t first, uint32_t i)
{
    const std::string& name = LayerNameAt(names, first, i);
    int32_t count = 0;
    for (uint32_t j = 0; j < i; ++j) {
        if (LayerNameAt(names, first, j) == name)
            ++count;
    }
    return count;
}

LayerKey MakeLayerKey(const std::vector<std::string>& names, const AreaEntry& area, uint32_t i)
{
    return {LayerNameOccurrence(names, area.firstLayerName, i), LayerNameAt(names, area.firstLayerName, i),
            area.areaId};
}

// Returns one plan for each world, in table order, so a world's index in the table is also its
// index here.
std::span<const WorldLayerPlan> LayerPlansFor(SaveLayout layout)
{
    const size_t table = size_t(WorldTableIdFor(layout));
    auto& cache = Cache();
    auto& plans = cache.layerPlans[table];
    if (!cache.layerPlansBuilt[table]) {
        cache.layerPlansBuilt[table] = true;
        for (const auto& world : WorldTableFor(layout))
            plans.push_back(BuildLayerPlan(world));
    }
    return plans;
}

// An index past the last world throws instead of returning a fallback. The reference points into
// the cache and ends with it.
const WorldLayerPlan& LayerPlanFor(SaveLayout layout, size_t worldIndex)
{
    const auto plans = LayerPlansFor(layout);
    if (worldIndex >= plans.size())
        throw std::out_of_range("LayerPlanFor");
    return plans[worldIndex];
}

} // namespace HalvaneLauncher
