/*
 * Rewrites a parsed save in place so that its ids fit another layout's tables. ConvertSlots drives
 * it: slot by slot it converts the scans and then the worlds that both layouts have, and at the
 * end the cinematics held in the options. Relays, doors and cinematics go through MapIdSet, which
 * gets its counterparts from MatchObjectIds, while areas need an equal id. The same DropReport
 * runs through these steps and its counters are only added to, never reset.
 */
#include "saves/conversion.h"

#include <algorithm>

namespace HalvaneLauncher {
namespace {

constexpr uint32_t kLowIdMask = 0x3FFFFFF; // versions differ only in the top 6 bits of an id

ScanSet ConvertScans(const ScanSet& scans, const std::vector<ScanEntry>& list, DropReport& drops)
{
    ScanSet result;
    for (const auto& e : scans) {
        bool found = false;
        // The list is sorted by id, so only the run of entries with e's id can qualify.
        const auto first = std::lower_bound(list.begin(), list.end(), e.id,
                                            [](const ScanEntry& t, uint32_t id) { return t.id < id; });
        for (auto it = first; it != list.end() && it->id == e.id; ++it) {
            const ScanEntry& t = *it;
            // Category -1 on either side matches any category, so one scan can become several:
            // with -1 in e and list entries of categories 0 and 2 under its id, both are inserted.
            if (e.category == -1 || t.category == -1 || t.category == e.category) {
                result.insert(t);
                found = true;
            }
        }
        if (!found) {
            drops.scans += 1;
            AddDropNote(drops, "scan", e.id);
        }
    }
    return result;
}

WorldState ConvertWorld(const WorldState& s, const WorldTableEntry& src, const WorldTableEntry& dst,
                        const WorldLayerPlan& dstLayers, DropReport& drops)
{
    // Starting from a full copy carries over the fields that are not converted below.
    WorldState c = s;
    c.relays = MapIdSet(s.relays, src.relays, dst.relays, drops.relays, drops, "relay");
    c.doors = MapIdSet(s.doors, src.doors, dst.doors, drops.doors, drops, "door");
    c.areasA = FilterAreaIds(dst, drops, s.areasA);
    c.areasB = FilterAreaIds(dst, drops, s.areasB);
    // A layer keeps its state when the target world has a layer with the same key.
    c.layers.clear();
    for (const auto& [key, value] : s.layers) {
        // byKey holds indexes into keys, ordered by the key they point to; the binary search
        // depends on that order.
        const auto at =
            std::lower_bound(dstLayers.byKey.begin(), dstLayers.byKey.end(), key,
                             [&](uint32_t index, const LayerKey& k) { return dstLayers.keys[index] < k; });
        if (at != dstLayers.byKey.end() && dstLayers.keys[*at] == key)
            c.layers.emplace_hint(c.layers.end(), key, value);
    }
    c.areaKnown = false;
    if (s.areaKnown) {
        c.areaIndex = 0;
        bool found = false;
        for (size_t i = 0; i < dst.areas.size(); ++i) {
            if (dst.areas[i].areaId == s.areaId) {
                c.areaIndex = uint32_t(i);
                c.areaKnown = true;
                c.areaId = s.areaId;
                found = true;
                break;
            }
        }
        if (!found) {
            drops.areas += 1;
            AddDropNote(drops, "area", s.areaId);
            // The current area has no counterpart, so the world falls back to the target's first
            // area, matching the index 0 set above. With no areas at all it stays unknown.
            c.areaKnown = !dst.areas.empty();
            if (!dst.areas.empty())
                c.areaId = dst.areas[0].areaId;
        }
    }
    return c;
}

} // namespace

std::vector<int32_t> MatchObjectIds(const uint32_t* source, size_t sourceCount, const uint32_t* target,
                                    size_t targetCount)
{
    std::vector<int32_t> map(sourceCount, -1);
    std::vector<bool> taken(targetCount, false);
    for (size_t i = 0; i < sourceCount; ++i) {
        for (size_t j = 0; j < targetCount; ++j) {
            if (target[j] == source[i]) {
                map[i] = int32_t(j);
                taken[j] = true;
                break;
            }
        }
    }
    // Starts only after all exact matches have claimed their targets. With source 0x04000123,
    // 0x08000123 and target 0x08000123, a single pass would give the target to the first id; two
    // passes give -1, 0.
    for (size_t i = 0; i < sourceCount; ++i) {
        if (map[i] != -1)
            continue;
        const uint32_t key = source[i] & kLowIdMask;
        int candidates = 0;
        int32_t last = -1;
        for (size_t j = 0; j < targetCount; ++j) {
            if (!taken[j] && (target[j] & kLowIdMask) == key) {
                ++candidates;
                last = int32_t(j);
            }
        }
        // Counts the unmatched source ids with this key, including i itself, so 1 means no
        // competitor. Sources 0x04000123 and 0x08000123 against the lone target 0x0C000123 make
        // two rivals, and both stay -1.
        int rivals = 0;
        for (size_t k = 0; k < sourceCount; ++k) {
            if (map[k] == -1 && (source[k] & kLowIdMask) == key)
                ++rivals;
        }
        // An id whose low bits are ambiguous on either side is not guessed.
        if (candidates == 1 && rivals == 1) {
            map[i] = last;
            taken[size_t(last)] = true;
        }
    }
    return map;
}

IdSet MapIdSet(const IdSet& ids, const std::vector<uint32_t>& source, const std::vector<uint32_t>& target,
               int32_t& counter, DropReport& drops, const char* word)
{
    const auto map = MatchObjectIds(source.data(), source.size(), target.data(), target.size());
    IdSet result;
    for (uint32_t id : ids) {
        // Stays -1 both for an id the source list lacks and for one without a counterpart; either
        // way it is counted as dropped.
        int32_t mapped = -1;
        for (size_t i = 0; i < source.size(); ++i) {
            if (source[i] == id) {
                mapped = map[i];
                break;
            }
        }
        if (mapped != -1) {
            result.insert(target[size_t(mapped)]);
        } else {
            counter += 1;
            AddDropNote(drops, word, id);
        }
    }
    return result;
}

// Compares whole ids, without the low-bit matching used for relays and doors. An id lost from both
// area sets of a world is counted twice.
IdSet FilterAreaIds(const WorldTableEntry& target, DropReport& drops, const IdSet& ids)
{
    IdSet result;
    for (uint32_t id : ids) {
        bool found = false;
        for (const auto& area : target.areas)
            found |= area.areaId == id;
        if (found) {
            result.insert(id);
        } else {
            drops.areas += 1;
            AddDropNote(drops, "area", id);
        }
    }
    return result;
}

void ConvertSlots(ParsedSave& parsed, SaveLayout target, DropReport& drops)
{
    const SaveLayout source = parsed.layout;
    if (target == source)
        return;
    const auto& list = ScanListFor(target);
    for (auto& slot : parsed.slots) {
        slot.ownCinematics.reset();
        slot.scans = ConvertScans(slot.scans, list, drops);
        WorldMap worlds;
        for (const auto& [worldId, state] : slot.worlds) {
            const WorldTableEntry* src = FindWorld(source, worldId);
            const WorldTableEntry* dst = FindWorld(target, worldId);
            // A world missing from either table is dropped whole and counts once; its relays,
            // doors and areas are not counted separately.
            if (!src || !dst) {
                drops.worlds += 1;
                AddDropNote(drops, "world", worldId);
                continue;
            }
            // The pointer difference is an index only because dst points into the target's own
            // table.
            const auto dstIndex = size_t(dst - WorldTableFor(target).data());
            worlds[worldId] = ConvertWorld(state, *src, *dst, LayerPlanFor(target, dstIndex), drops);
        }
        slot.worlds = std::move(worlds);
    }
    CinematicSet cinematics;
    // Cinematic ids are matched against per-world lists, so the keys are first grouped by world.
    for (const auto& world : WorldTableFor(source)) {
        IdSet ids;
        for (const auto& key : parsed.options.cinematics) {
            if (key.worldId == world.worldId)
                ids.insert(key.cinematicId);
        }
        const WorldTableEntry* dst = FindWorld(target, world.worldId);
        if (!dst) {
            // Here the ids are only counted; no notes are added for them.
            drops.cinematics += int32_t(ids.size());
            continue;
        }
        for (uint32_t id :
             MapIdSet(ids, world.cinematics, dst->cinematics, drops.cinematics, drops, "cinematic"))
            cinematics.insert({world.worldId, id});
    }
    parsed.options.cinematics = std::move(cinematics);
    parsed.layout = target;
}

} // namespace HalvaneLauncher
