#include "saves/slot_stream.h"

#include "saves/world_tables.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

namespace HalvaneLauncher {
namespace {

// Hands consecutive fields to the writer 32 bits at a time: the same bits in far fewer writes.
class FieldPacker
{
public:
    explicit FieldPacker(BitWriter& writer) : writer_(writer) {}

    // bits: 1 to 32; value must fit them.
    void Put(uint32_t value, int bits)
    {
        held_ = held_ << bits | value;
        count_ += bits;
        if (count_ >= 32) {
            count_ -= 32;
            writer_.Write(uint32_t(held_ >> count_), 32);
        }
    }
    // Writes what is left; call before anything else writes.
    void Finish()
    {
        if (count_ > 0)
            writer_.Write(uint32_t(held_) & ((1u << count_) - 1), count_);
        count_ = 0;
    }

private:
    BitWriter& writer_;
    uint64_t held_ = 0;
    int count_ = 0; // 0 to 31 between calls
};

// Each item's field width, worked out once rather than per field.
const std::array<int, kItemCount>& ItemBits()
{
    static const std::array<int, kItemCount> bits = [] {
        std::array<int, kItemCount> widths{};
        for (int i = 0; i < kItemCount; ++i)
            widths[size_t(i)] = BitsFor(kItemMaximum[size_t(i)]);
        return widths;
    }();
    return bits;
}

constexpr uint64_t kApx4Bits = 416;
constexpr uint64_t kPksnBits = 160;

// A set over a list, read from a run of one bit per list entry. Bound to the list, the run is
// copied a word at a time; otherwise each set bit's entry (where there is one) is inserted.
template <typename Item, typename ItemAt>
void ReadMembership(BitReader& reader, uint64_t count, TableSet<Item>& set, const TableList<Item>* binding,
                    ItemAt&& itemAt)
{
    if (binding && binding->size() == count) {
        set.bind(binding);
        reader.ReadRun(count, set.words());
        return;
    }
    reader.ReadFlags(count, [&](uint64_t k) {
        if (const Item* item = itemAt(k))
            set.insert(*item);
    });
}

void ReadWorlds(BitReader& reader, SaveLayout layout, SaveSlot& slot)
{
    const auto table = WorldTableFor(layout);
    // Reused: one save after another costs no allocation.
    thread_local std::vector<uint8_t> bits;
    thread_local std::vector<uint64_t> words;
    const auto plans = LayerPlansFor(layout);
    slot.worlds.reserve(table.size());
    for (size_t w = 0; w < table.size(); ++w) {
        const WorldTableEntry& world = table[w];
        if (reader.CutShort())
            break;
        const uint32_t areaIndex = reader.Read(32);
        const uint32_t area2Id = reader.Read(32);
        if (reader.CutShort())
            break; // a record without its two leading fields is not stored
        // Built in place: a world's state is large enough that moving it in costs.
        auto [at, added] = slot.worlds.try_emplace(world.worldId);
        if (!added)
            at->second = WorldState{};
        WorldState& state = at->second;
        state.areaIndex = areaIndex;
        state.area2Id = area2Id;
        state.present = true;
        if (state.areaIndex < world.areas.size()) {
            state.areaKnown = true;
            state.areaId = world.areas[state.areaIndex].areaId;
        }
        const WorldLayerPlan& plan = plans[w];
        ReadMembership(reader, world.relays.size(), state.relays, plan.relayBinding,
                       [&](uint64_t k) { return &world.relays[size_t(k)]; });
        for (IdSet* set : {&state.areasA, &state.areasB}) {
            ReadMembership(reader, world.areaCount, *set, plan.areaBinding, [&](uint64_t k) {
                return k < world.areas.size() ? &world.areas[size_t(k)].areaId : nullptr;
            });
        }
        ReadMembership(reader, world.doors.size(), state.doors, plan.doorBinding,
                       [&](uint64_t k) { return &world.doors[size_t(k)]; });
        state.worldFlag = reader.Read(1) != 0;
        reader.Skip(10);
        // Layer bits come in table order; the map is filled in key order from the cached plan.
        const size_t layerCount = plan.keys.size();
        if (reader.Remaining() >= layerCount) { // every key, each with its last layer's state
            words.assign((layerCount + 63) / 64, 0);
            reader.ReadRun(layerCount, words.data());
            state.layers = plan.distinctLayers; // one copy of the keys instead of an append per key
            // In table order, so where layers share a key the last one's state is the one kept.
            const uint32_t* keyOf = plan.keyOf.data();
            const auto stored = state.layers.begin();
            for (size_t first = 0; first < layerCount; first += 64) {
                uint64_t word = words[first / 64];
                const size_t n = std::min<size_t>(64, layerCount - first);
                // Unrolled: otherwise the loop's own counting costs half as much again as its work.
#pragma GCC unroll 8
                for (size_t k = 0; k < n; ++k, word <<= 1)
                    stored[ptrdiff_t(keyOf[first + k])].second = uint8_t(word >> 63);
            }
            continue;
        }
        bits.resize(layerCount);
        const uint64_t read = reader.ReadFlagBytes(layerCount, bits.data()); // the rest stores nothing
        state.layers.reserve(size_t(read));
        for (size_t p = 0; p < plan.byKey.size(); ++p) {
            const uint32_t index = plan.byKey[p];
            if (index >= read)
                continue;
            const LayerKey& key = plan.keys[index];
            // Keys come in order and equal keys side by side, so only a repeat can meet the last.
            if (p > 0 && plan.sameAsNext[p - 1] && !state.layers.empty() &&
                std::prev(state.layers.end())->first == key)
                std::prev(state.layers.end())->second = bits[index]; // a repeated key: the later layer wins
            else
                state.layers.append_ascending(key, bits[index]);
        }
    }
}

void ReadTaggedBlocks(BitReader& reader, SaveSlot& slot)
{
    if (reader.Remaining() >= kApx4Bits) {
        BitReader peek = reader;
        if (peek.Read(32) == kApx4Tag) {
            slot.apx4.present = true;
            slot.apx4.values[0] = kApx4Tag;
            for (int i = 1; i <= 10; ++i)
                slot.apx4.values[size_t(i)] = peek.Read(32);
            for (int i = 11; i <= 14; ++i)
                slot.apx4.values[size_t(i)] = peek.Read(16);
            reader = peek;
        }
    }
    if (reader.Remaining() < kPksnBits)
        return;
    if (reader.Read(32) != kPksnTag)
        return;
    slot.pksn.present = true;
    for (auto& value : slot.pksn.values)
        value = reader.Read(32);
    if (reader.CutShort() || reader.Remaining() < 37)
        return;
    if (reader.Read(32) != kRmmkTag)
        return;
    RmmkList list = ReadRmmkList(reader);
    if (!reader.CutShort())
        slot.rmmk = std::move(list.values);
}

// One bit per list entry, 1 when the set holds it. A set bound to the list copies its bits; a
// strictly ascending list is merged with the sorted set in one walk; any other order looks each
// entry up.
template <typename T>
void WriteMembership(BitWriter& writer, const std::vector<T>& list, const TableSet<T>& set, bool ascending,
                     const TableList<T>* binding)
{
    if (binding && set.list() == binding && binding->size() == list.size()) {
        writer.WriteRun(set.words(), list.size()); // members outside the list have no bit
        return;
    }
    if (!ascending) {
        for (size_t k = 0; k < list.size(); ++k) {
            if (set.contains(list[k]))
                writer.SetAhead(k);
        }
    } else {
        size_t k = 0;
        for (const T& held : set) {
            while (k < list.size() && list[k] < held)
                ++k;
            if (k == list.size())
                break;
            if (!(held < list[k]))
                writer.SetAhead(k);
        }
    }
    writer.SkipRun(list.size());
}

// The scan list is sorted by id, so the set (sorted by id, then category) is walked alongside it.
void WriteScanBits(BitWriter& writer, const std::vector<ScanEntry>& list, const ScanSet& scans)
{
    auto it = scans.begin();
    for (size_t k = 0; k < list.size(); ++k) {
        const ScanEntry& entry = list[k];
        while (it != scans.end() && it->id < entry.id)
            ++it;
        bool held = false;
        for (auto same = it; same != scans.end() && same->id == entry.id && !held; ++same)
            held = same->category == entry.category;
        if (held)
            writer.SetAhead(k);
    }
    writer.SkipRun(list.size());
}

void WriteWorlds(BitWriter& writer, SaveLayout layout, const SaveSlot& slot)
{
    const auto table = WorldTableFor(layout);
    // Reused: one save after another costs no allocation.
    thread_local std::vector<uint8_t> bits;
    thread_local std::vector<uint64_t> words;
    const auto plans = LayerPlansFor(layout);
    for (size_t w = 0; w < table.size(); ++w) {
        const WorldTableEntry& world = table[w];
        const auto found = slot.worlds.find(world.worldId);
        const WorldState* state =
            found != slot.worlds.end() && found->second.present ? &found->second : nullptr;
        const WorldLayerPlan& plan = plans[w];
        if (state) {
            writer.Write(state->areaIndex, 32);
            writer.Write(state->area2Id, 32);
            WriteMembership(writer, world.relays, state->relays, plan.relaysAscend, plan.relayBinding);
            for (const IdSet* set : {&state->areasA, &state->areasB}) {
                if (plan.areaBinding && set->list() == plan.areaBinding) {
                    writer.WriteRun(set->words(), world.areaCount);
                    continue;
                }
                for (uint32_t k = 0; k < world.areaCount; ++k) {
                    if (k < world.areas.size() && set->contains(world.areas[k].areaId))
                        writer.SetAhead(k);
                }
                writer.SkipRun(world.areaCount);
            }
            WriteMembership(writer, world.doors, state->doors, plan.doorsAscend, plan.doorBinding);
            writer.Write(state->worldFlag ? 1 : 0, 1);
        } else {
            writer.Write(0, 32);
            writer.Write(world.areas.empty() ? 0 : world.areas[0].areaId, 32);
            writer.SkipRun(world.relays.size() + 2 * uint64_t(world.areaCount) + world.doors.size() + 1);
        }
        writer.Write(uint32_t(plan.keys.size()) & 0x3FF, 10); // the world's layer count
        // Each layer takes its stored state when the slot holds its key, else its default. Both
        // the plan's key order and the map are sorted, so one walk matches them up.
        const auto holdsEveryKey = [&](const LayerMap& layers) {
            if (layers.size() != plan.distinctLayers.size())
                return false;
            if (layers.key_mark() == plan.distinctLayers.key_mark()) // copied from the plan and unchanged
                return true;
            // No early exit: a branch-free walk is cheaper when, as usual, every key matches.
            bool same = true;
            auto planned = plan.distinctLayers.begin();
            for (auto stored = layers.begin(); stored != layers.end(); ++stored, ++planned)
                same &= stored->first == planned->first;
            return same;
        };
        if (state && holdsEveryKey(state->layers)) { // as read from this table: no search
            const size_t layerCount = plan.keys.size();
            words.resize((layerCount + 63) / 64);
            const uint32_t* keyOf = plan.keyOf.data();
            const auto stored = state->layers.begin();
            for (size_t first = 0; first < layerCount; first += 64) {
                const size_t n = std::min<size_t>(64, layerCount - first);
                uint64_t word = 0;
                // Unrolled, as the read above.
#pragma GCC unroll 8
                for (size_t k = 0; k < n; ++k)
                    word = word << 1 | (stored[ptrdiff_t(keyOf[first + k])].second & 1u);
                words[first / 64] = word << (63 - (n - 1)); // the first layer on top
            }
            writer.WriteRun(words.data(), layerCount);
            continue;
        }
        bits = plan.defaults;
        if (state) {
            auto stored = state->layers.begin();
            for (size_t p = 0; p < plan.byKey.size(); ++p) {
                const uint32_t index = plan.byKey[p];
                const LayerKey& key = plan.keys[index];
                if (stored == state->layers.end())
                    break;
                // Most keys are held: the cheaper equality test comes first.
                if (!(stored->first == key)) {
                    while (stored != state->layers.end() && stored->first < key)
                        ++stored;
                    if (stored == state->layers.end())
                        break;
                    if (!(stored->first == key))
                        continue;
                }
                bits[index] = stored->second & 1u;
                if (!plan.sameAsNext[p]) // equal keys in the plan all take the stored state
                    ++stored;
            }
        }
        writer.WriteFlagBytes(bits.data(), bits.size());
    }
}

void WriteTaggedBlocks(BitWriter& writer, const SaveSlot& slot)
{
    if (slot.apx4.present && writer.Position() + kApx4Bits <= writer.Total()) {
        writer.Write(kApx4Tag, 32);
        for (int i = 1; i <= 10; ++i)
            writer.Write(slot.apx4.values[size_t(i)], 32);
        for (int i = 11; i <= 14; ++i)
            writer.Write(slot.apx4.values[size_t(i)] & 0xFFFF, 16);
    }
    if (!slot.pksn.present || writer.Position() + kPksnBits > writer.Total())
        return;
    writer.Write(kPksnTag, 32);
    for (uint32_t value : slot.pksn.values)
        writer.Write(value, 32);
    const uint64_t n = std::min<uint64_t>(slot.rmmk.size(), 64);
    const uint64_t remaining = writer.Total() - writer.Position();
    if (remaining >= 79 && n >= 1) {
        const uint64_t count = std::min<uint64_t>({n, 20, (remaining - 69) / 10});
        WriteRmmkList(slot.rmmk, uint32_t(count), writer);
    }
}

} // namespace

void ReadSlotState(const uint8_t* data, size_t length, const SlotFormat& format, SaveSlot& slot,
                   CinematicSet* extraCinematics)
{
    BitReader reader(data, length, kReservedStreamBits);
    slot.stamp = reader.Read(32);
    slot.flagA = reader.Read(1) != 0;
    if (!format.trilogy)
        slot.flagB = reader.Read(1) != 0;
    slot.worldId = reader.Read(32);
    slot.value1 = reader.Read(32);
    slot.value2 = reader.Read(32);
    slot.value3 = reader.Read(32);
    slot.value4 = reader.Read(32);
    slot.small1 = reader.Read(3);
    slot.small2 = reader.Read(3);
    const auto& itemBits = ItemBits();
    for (int i = 0; i < kItemCount; ++i) {
        if (i == kUnstoredItem)
            continue;
        const int bits = itemBits[size_t(i)];
        slot.itemAmount[size_t(i)] = reader.Read(bits);
        slot.itemCapacity[size_t(i)] = reader.Read(bits);
    }
    const auto& scanList = ScanListFor(format.layout);
    ReadMembership(reader, scanList.size(), slot.scans, ScanBindingFor(format.layout),
                   [&](uint64_t k) { return &scanList[size_t(k)]; });
    slot.nine1 = reader.Read(9);
    slot.nine2 = reader.Read(9);
    for (auto& byte : slot.bytes64)
        byte = uint8_t(reader.Read(8));
    if (!format.trilogy) {
        for (int i = 0; i < kOptionValueCount; ++i)
            slot.optionValues[size_t(i)] = reader.Read(kOptionValueBits[size_t(i)]);
        const int flags = std::clamp(format.flagCount, 0, kOptionFlagCount);
        for (int i = 0; i < flags; ++i)
            slot.optionFlags[size_t(i)] = reader.Read(1) != 0;
    }
    for (int i = 0; i < kEntryCount; ++i) {
        slot.entryState[size_t(i)] = reader.Read(2);
        slot.entryValue[size_t(i)] = reader.Read(32);
    }
    if (format.trilogy) {
        slot.ownCinematics.emplace();
        for (const auto& key : CinematicListFor(SaveLayout::Trilogy)) {
            if (reader.Read(1)) {
                slot.ownCinematics->insert(key);
                if (extraCinematics)
                    extraCinematics->insert(key);
            }
        }
    }
    ReadWorlds(reader, format.layout, slot);
    if (!format.trilogy && !reader.CutShort())
        ReadTaggedBlocks(reader, slot);
}

void WriteSlotState(const SaveSlot& slot, SaveLayout layout, int flagCount, size_t length,
                    std::vector<uint8_t>& out, DropReport& drops, const CinematicSet* cinematics,
                    size_t* usedBytes)
{
    const bool trilogy = layout == SaveLayout::Trilogy;
    BitWriter writer(length, kReservedStreamBits, std::move(out));
    FieldPacker head(writer);
    head.Put(slot.stamp, 32);
    head.Put(slot.flagA ? 1 : 0, 1);
    if (!trilogy)
        head.Put(slot.flagB ? 1 : 0, 1);
    head.Put(slot.worldId, 32);
    head.Put(slot.value1, 32);
    head.Put(slot.value2, 32);
    head.Put(slot.value3, 32);
    head.Put(slot.value4, 32);
    head.Put(slot.small1 & 7u, 3);
    head.Put(slot.small2 & 7u, 3);
    const auto& itemBits = ItemBits();
    for (int i = 0; i < kItemCount; ++i) {
        if (i == kUnstoredItem)
            continue;
        const int bits = itemBits[size_t(i)];
        const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        head.Put(slot.itemAmount[size_t(i)] & mask, bits);
        head.Put(slot.itemCapacity[size_t(i)] & mask, bits);
    }
    head.Finish();
    const TableList<ScanEntry>* scanBinding = ScanBindingFor(layout);
    if (ScanListAscends(layout) || (scanBinding && slot.scans.list() == scanBinding))
        WriteMembership(writer, ScanListFor(layout), slot.scans, ScanListAscends(layout), scanBinding);
    else
        WriteScanBits(writer, ScanListFor(layout), slot.scans);
    FieldPacker body(writer);
    body.Put(slot.nine1 & 0x1FFu, 9);
    body.Put(slot.nine2 & 0x1FFu, 9);
    for (uint8_t byte : slot.bytes64)
        body.Put(byte, 8);
    if (!trilogy) {
        for (int i = 0; i < kOptionValueCount; ++i) {
            const int bits = kOptionValueBits[size_t(i)];
            body.Put(slot.optionValues[size_t(i)] & ((1u << bits) - 1), bits);
        }
        const int flags = std::clamp(flagCount, 0, kOptionFlagCount);
        for (int i = 0; i < flags; ++i)
            body.Put(slot.optionFlags[size_t(i)] ? 1 : 0, 1);
    }
    for (int i = 0; i < kEntryCount; ++i) {
        body.Put(slot.entryState[size_t(i)] & 3u, 2);
        body.Put(slot.entryValue[size_t(i)], 32);
    }
    body.Finish();
    if (trilogy) {
        for (const auto& key : CinematicListFor(SaveLayout::Trilogy))
            writer.Write(cinematics && cinematics->count(key) ? 1 : 0, 1);
    }
    WriteWorlds(writer, layout, slot);
    if (!trilogy)
        WriteTaggedBlocks(writer, slot);
    if (usedBytes)
        *usedBytes = size_t((writer.Position() + 7) / 8);
    if (writer.Overflow())
        drops.slotsCutShort += 1;
    out = std::move(writer.Buffer());
}

RmmkList ReadRmmkList(BitReader& reader)
{
    RmmkList list;
    const uint32_t count = reader.Read(5);
    if (reader.CutShort() || count == 0 || count > 20)
        return list;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = reader.Read(10);
        if (reader.CutShort())
            break;
        if (std::find(list.values.begin(), list.values.end(), uint16_t(value)) == list.values.end())
            list.values.push_back(uint16_t(value));
    }
    list.count = uint32_t(list.values.size());
    return list;
}

void WriteRmmkList(const std::vector<uint16_t>& values, uint32_t count, BitWriter& writer)
{
    writer.Write(kRmmkTag, 32);
    writer.Write(count & 0x1F, 5);
    for (uint32_t i = 0; i < count && i < values.size(); ++i)
        writer.Write(values[i] & 0x3FFu, 10);
}

} // namespace HalvaneLauncher
