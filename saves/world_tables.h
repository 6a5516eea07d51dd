#pragma once
// Per-world tables of the three game versions: they decide the shape of a slot
// stream's world records and what a conversion between layouts can carry over.
#include "saves/save_model.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace HalvaneLauncher {

struct AreaEntry
{
    uint32_t areaId = 0;
    uint32_t firstLayerName = 0;
    uint32_t layerCount = 0;
    uint32_t reserved = 0;
    uint64_t defaultLayerMask = 0; // bit k: default state of layer k
};

struct WorldTableEntry
{
    uint32_t worldId = 0;
    uint32_t areaCount = 0;
    std::vector<uint32_t> relays;
    std::vector<uint32_t> cinematics;
    std::vector<uint32_t> doors;
    std::vector<ScanEntry> scans;
    std::vector<AreaEntry> areas;
    std::vector<std::string> layerNames;
};

// Which of the three tables a layout reads.
enum class WorldTableId { Usa = 0, Pal = 1, Trilogy = 2 };

struct WorldTableSet
{
    std::array<std::vector<WorldTableEntry>, 3> tables;
    // Whether a table holds the game's own ids; conversions between tables need it.
    std::array<bool, 3> idsAreGameData{};
};

// The tables built into the program (see saves/world_tables/*.inc).
const WorldTableSet& ShippedWorldTables();

// Test seam: replaces the tables in use for its lifetime (and resets the scan list cache).
class ScopedWorldTables
{
public:
    explicit ScopedWorldTables(WorldTableSet tables);
    ~ScopedWorldTables();
    ScopedWorldTables(const ScopedWorldTables&) = delete;
    ScopedWorldTables& operator=(const ScopedWorldTables&) = delete;

private:
    WorldTableSet tables_;
    const WorldTableSet* previous_;
};

WorldTableId WorldTableIdFor(SaveLayout layout);
std::span<const WorldTableEntry> WorldTableFor(SaveLayout layout);
const WorldTableEntry* FindWorld(SaveLayout layout, uint32_t worldId);

// Whether saves can be moved from one layout's tables to another's; error says what is missing.
bool CanConvertBetweenLayouts(SaveLayout source, SaveLayout target, std::string& error);

// Sorted scan list of a layout, built once; stays valid while the tables in use stay.
const std::vector<ScanEntry>& ScanListFor(SaveLayout layout);
// Whether that list ascends strictly in ScanEntry order (by id, then category), so a set of
// scans fills by appending and is matched against it in one walk.
bool ScanListAscends(SaveLayout layout);
// The same list, kept for the life of the program, for scan sets to bind to.
const TableList<ScanEntry>* ScanBindingFor(SaveLayout layout);
// Built once per table; stays valid while the tables in use stay.
const std::vector<CinematicKey>& CinematicListFor(SaveLayout layout);

const std::string& LayerNameAt(const std::vector<std::string>& names, uint32_t first, uint32_t i);
int32_t LayerNameOccurrence(const std::vector<std::string>& names, uint32_t first, uint32_t i);
LayerKey MakeLayerKey(const std::vector<std::string>& names, const AreaEntry& area, uint32_t i);

// The stored layers of one world (layers 1 and up of each area, in table order) with their keys
// and defaults, and the key order. Built once per table, since every slot read and written
// needs them; stays valid while the tables in use stay.
struct WorldLayerPlan
{
    std::vector<LayerKey> keys;
    std::vector<uint8_t> defaults;
    std::vector<uint32_t> byKey;     // indices into keys in key order; equal keys keep table order
    std::vector<uint8_t> sameAsNext; // per position of byKey: the next position holds an equal key
    // The distinct keys in key order, each with state 0: the keys a slot read with this plan
    // holds, ready to copy. Per layer the index of the distinct key it has; where layers share a
    // key, the slot keeps the state of the last of them in table order.
    LayerMap distinctLayers;
    std::vector<uint32_t> keyOf;
    // Whether the world's id lists ascend, so sets over them fill by appending and are matched
    // against them in one walk.
    bool relaysAscend = false;
    bool doorsAscend = false;
    bool areasAscend = false;
    // The world's relays, doors and first areaCount area ids, kept for the life of the program
    // for id sets to bind to; null where a list holds an id twice (or lacks areas).
    const TableList<uint32_t>* relayBinding = nullptr;
    const TableList<uint32_t>* doorBinding = nullptr;
    const TableList<uint32_t>* areaBinding = nullptr;
};

// worldIndex: the world's index in WorldTableFor (layout).
const WorldLayerPlan& LayerPlanFor(SaveLayout layout, size_t worldIndex);
// Every world's plan, in WorldTableFor (layout) order.
std::span<const WorldLayerPlan> LayerPlansFor(SaveLayout layout);

} // namespace HalvaneLauncher
