/*
 * Round-trip and layout tests for the slot stream, written with Google Test. Most cases fill a
 * slot, turn it into bytes with WriteSlotState, read those bytes back with ReadSlotState and
 * compare the fields, while fixed bit positions are checked straight in the buffer. World tables
 * decide which ids and layers a stream can carry, so several tests install small tables through
 * ScopedWorldTables and rely on the shipped ones returning when that object goes out of scope. The
 * last two tests drop to BitReader and BitWriter and use single-bit access as the reference for
 * the faster forms.
 */
#include "saves/slot_stream.h"
#include "saves/world_tables.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

namespace HalvaneLauncher {
namespace {

// Reads at an absolute bit position through a new reader, so a test can look at one field without
// parsing what comes before it. Position 1058, for example, is bit 2 of byte 132.
uint32_t BitsAt(const std::vector<uint8_t>& data, uint64_t position, int bits)
{
    BitReader reader(data.data(), data.size(), position);
    return reader.Read(bits);
}

// Patches a field into a finished stream without going through BitWriter, so tests can forge
// content that the slot writer would not produce. The lowest bits of value go in highest first,
// and position + bits must stay inside data because nothing here checks it.
void PutBits(std::vector<uint8_t>& data, uint64_t position, uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i, ++position) {
        // Bit 0 of a byte is its highest bit: position 13 lands in byte 1 with mask 0x80 >> 5 =
        // 0x04. Zero bits are cleared as well as ones set, so a field that already holds data is
        // replaced and not merged.
        const uint8_t mask = uint8_t(0x80u >> (position % 8));
        if ((value >> i) & 1u)
            data[position / 8] |= mask;
        else
            data[position / 8] &= uint8_t(~mask);
    }
}

// A slot with something in every field the stream holds, taken from the layout's tables.
SaveSlot BusySlot(SaveLayout layout, bool trilogy)
{
    // The slot must hold only what the given layout can carry, because the round trip compares
    // whole fields and then whole buffers. That is why flagB is set only outside Trilogy, whose
    // stream has a single flag bit there.
    SaveSlot s;
    s.stamp = 0x12345678;
    s.flagA = true;
    s.flagB = !trilogy;
    s.worldId = 0x39F2DE28;
    // Small numbers alternate with values that use the top bit, so a field read too narrow, or one
    // bit off, does not compare equal by luck.
    s.value1 = 1;
    s.value2 = 0xFFFFFFFF;
    s.value3 = 3;
    s.value4 = 0x80000000;
    s.small1 = 5;
    s.small2 = 7;
    for (int i = 0; i < kItemCount; ++i) {
        // The whole item arrays are compared after reading, so this entry keeps its default in the
        // source slot too.
        if (i == kUnstoredItem)
            continue;
        s.itemAmount[size_t(i)] = kItemMaximum[size_t(i)];
        // Amount and capacity get different formulas so that swapped fields show up. With a
        // maximum of 250, an even item gets amount 250 and capacity 125, and an odd one capacity
        // 126.
        s.itemCapacity[size_t(i)] = kItemMaximum[size_t(i)] / 2 + (i % 2);
    }
    const auto& scans = ScanListFor(layout);
    for (size_t i = 0; i < scans.size(); i += 3)
        s.scans.insert(scans[i]);
    // The first fills all nine bits and the second sets only the highest of nine, so a field one
    // bit too narrow would change both.
    s.nine1 = 0x1FF;
    s.nine2 = 0x100;
    for (size_t i = 0; i < s.bytes64.size(); ++i)
        s.bytes64[i] = uint8_t(i * 37);
    s.optionValues = {2, 9, 33, 1, 31, 100, 0, 200, 7};
    s.optionFlags = {false, true, true, false, true, false};
    for (int i = 0; i < kEntryCount; ++i) {
        // Runs through 0, 1, 2 and 3, which covers each value two bits can hold.
        s.entryState[size_t(i)] = uint32_t(i % 4);
        s.entryValue[size_t(i)] = uint32_t(i) * 0x01010101u;
    }
    for (const auto& world : WorldTableFor(layout)) {
        WorldState w;
        w.present = true;
        // The last area is used because index 0 is what a zeroed stream gives, so a lost index
        // would go unnoticed. areaId has to be the id found at that index, since the round trip
        // compares it.
        w.areaIndex = uint32_t(world.areas.size() - 1);
        w.areaKnown = true;
        w.areaId = world.areas.back().areaId;
        w.area2Id = 0xABCD0000 | world.areaCount;
        for (size_t i = 0; i < world.relays.size(); i += 2)
            w.relays.insert(world.relays[i]);
        for (size_t i = 1; i < world.doors.size(); i += 3)
            w.doors.insert(world.doors[i]);
        for (size_t k = 0; k < world.areas.size(); ++k) {
            // The two sets overlap only in part: area 0 is in B alone, 1 in A alone, 2 in neither
            // and 3 in both. Exchanged or shifted bit runs therefore give different sets.
            if (k % 2)
                w.areasA.insert(world.areas[k].areaId);
            if (k % 3 == 0)
                w.areasB.insert(world.areas[k].areaId);
            // Starts at 1 because an area's layer 0 has no stored state: a read yields layerCount
            // - 1 entries per area. Adding k to i makes neighbouring areas start with opposite
            // states, so a run that slips into the next area is caught.
            for (uint32_t i = 1; i < world.areas[k].layerCount; ++i)
                w.layers[MakeLayerKey(world.layerNames, world.areas[k], i)] = uint8_t((i + k) % 2);
        }
        w.worldFlag = world.worldId & 1;
        s.worlds[world.worldId] = w;
    }
    if (!trilogy) {
        s.apx4.present = true;
        // The block's first value is its tag, which the reader uses to recognise it, so a present
        // block has to carry it here.
        s.apx4.values[0] = kApx4Tag;
        // Elements 11 to 14 stay within 16 bits. That agrees with the 416 bits between the two
        // tags checked below: 11 * 32 + 4 * 16.
        for (size_t i = 1; i < 15; ++i)
            s.apx4.values[i] = uint32_t(i * 0x1111) & (i >= 11 ? 0xFFFF : 0xFFFFFFFF);
        s.pksn.present = true;
        s.pksn.values = {1, 2, 3, 0xFFFFFFFF};
        // 1023 is the largest value that fits the list's ten-bit entries, and the unsorted order
        // shows that the list comes back as it was stored.
        s.rmmk = {1, 1023, 17};
    } else {
        // Only Trilogy slots carry their own cinematic set. The optional must be filled here
        // because the round-trip test dereferences it for that layout.
        s.ownCinematics.emplace();
        const auto list = CinematicListFor(SaveLayout::Trilogy);
        for (size_t i = 0; i < list.size(); i += 5)
            s.ownCinematics->insert(list[i]);
    }
    return s;
}

// One stream shape to test: the table layout, the option flag count handed to both writer and
// reader, the stream length in bytes, and a bit position from which the tagged blocks are located.
struct StreamCase
{
    SaveLayout layout;
    int flagCount;
    size_t length;
    uint64_t bitsToWorldsEnd; // fields up to and with the world records
};

// PAL appears with two flag counts. One more flag moves the end of the world records by exactly
// one bit, from 6698 to 6699, and everything behind it moves too, so writer and reader must be
// given the same count.
const StreamCase kStreams[] = {
    {SaveLayout::Usa, 5, kUsaStreamLength, 6668},
    {SaveLayout::Pal, 5, kUsaStreamLength, 6698},
    {SaveLayout::Pal, 6, kPalStreamLength, 6699},
    {SaveLayout::TrilogyCard, 6, kPalStreamLength, 6699},
    {SaveLayout::Trilogy, 0, kTrilogyStreamLength, 6723},
};

TEST(SlotStream, WrittenStreamsReadBackIntoTheSameBytes)
{
    for (const auto& c : kStreams) {
        SCOPED_TRACE(testing::Message() << "layout " << int(c.layout) << " length " << c.length);
        const bool trilogy = c.layout == SaveLayout::Trilogy;
        const SaveSlot slot = BusySlot(c.layout, trilogy);
        DropReport drops;
        std::vector<uint8_t> first;
        size_t used = 0;
        WriteSlotState(slot, c.layout, c.flagCount, c.length, first, drops,
                       trilogy ? &*slot.ownCinematics : nullptr, &used);
        ASSERT_EQ(first.size(), c.length);
        EXPECT_EQ(drops.slotsCutShort, 0);
        EXPECT_LE(used, c.length);

        SaveSlot read;
        CinematicSet extra;
        // The layout settings passed here must match those used for writing, since the bytes are
        // read by position and a different flag count would shift the later fields.
        ReadSlotState(first.data(), first.size(), {c.layout, trilogy, c.flagCount}, read, &extra);
        EXPECT_EQ(read.stamp, slot.stamp);
        EXPECT_EQ(read.value2, slot.value2);
        EXPECT_EQ(read.itemAmount, slot.itemAmount);
        EXPECT_EQ(read.itemCapacity, slot.itemCapacity);
        EXPECT_EQ(read.scans.size(), slot.scans.size());
        EXPECT_EQ(read.bytes64, slot.bytes64);
        EXPECT_EQ(read.entryValue, slot.entryValue);
        EXPECT_EQ(read.worlds.size(), 8u);
        for (const auto& [id, w] : slot.worlds) {
            const auto& r = read.worlds.at(id);
            EXPECT_TRUE(r.present);
            EXPECT_EQ(r.areaId, w.areaId);
            EXPECT_EQ(r.relays, w.relays);
            EXPECT_EQ(r.doors, w.doors);
            EXPECT_EQ(r.areasA, w.areasA);
            EXPECT_EQ(r.areasB, w.areasB);
            EXPECT_EQ(r.layers, w.layers);
            EXPECT_EQ(r.worldFlag, w.worldFlag);
        }
        if (trilogy) {
            // The reader delivers the cinematics twice, in the slot's own optional and in the set
            // passed by pointer, and both must equal what was written.
            EXPECT_EQ(read.ownCinematics, slot.ownCinematics);
            EXPECT_EQ(extra, *slot.ownCinematics);
            EXPECT_FALSE(read.flagB);
        } else {
            EXPECT_EQ(read.optionValues, slot.optionValues);
            EXPECT_EQ(read.apx4.values, slot.apx4.values);
            EXPECT_EQ(read.pksn.values, slot.pksn.values);
            EXPECT_EQ(read.rmmk, slot.rmmk);
            // The first tag sits directly behind the world records, so this also proves the length
            // of everything before it. The second tag follows 416 bits later, at 6668 + 416 = 7084
            // for USA.
            EXPECT_EQ(BitsAt(first, c.bitsToWorldsEnd, 32), kApx4Tag);
            EXPECT_EQ(BitsAt(first, c.bitsToWorldsEnd + 416, 32), kPksnTag);
        }

        // Writing the read slot again covers the fields not compared one by one above, such as
        // nine1 or the option flags: a stored bit lost in reading would change the second buffer.
        std::vector<uint8_t> second;
        WriteSlotState(read, c.layout, c.flagCount, c.length, second, drops,
                       trilogy ? &*read.ownCinematics : nullptr, nullptr);
        EXPECT_EQ(second, first);
    }
}

TEST(SlotStream, AnOutputBufferIsRewrittenWhole)
{
    // out may come back from an earlier, longer and busier stream: none of it may show through.
    DropReport drops;
    for (const auto& [layout, flagCount, length] :
         {std::tuple{SaveLayout::Usa, 5, kUsaStreamLength},
          std::tuple{SaveLayout::Trilogy, 0, kTrilogyStreamLength}}) {
        SaveSlot quiet;
        quiet.stamp = 5;
        std::vector<uint8_t> fresh;
        WriteSlotState(quiet, layout, flagCount, length, fresh, drops, nullptr, nullptr);
        // Two kinds of leftovers are put in the way, 500 surplus bytes and then a full PAL stream.
        // Comparing the vectors checks the size along with the content, so the writer has to
        // resize the buffer and clear it.
        std::vector<uint8_t> reused(length + 500, 0xFF);
        WriteSlotState(BusySlot(SaveLayout::Pal, false), SaveLayout::Pal, 6, kPalStreamLength, reused, drops,
                       nullptr, nullptr);
        WriteSlotState(quiet, layout, flagCount, length, reused, drops, nullptr, nullptr);
        EXPECT_EQ(reused, fresh) << int(layout);
    }
}

TEST(SlotStream, FieldsStartWhereTheGameExpectsThem)
{
    SaveSlot slot;
    slot.stamp = 0xCAFEF00D;
    slot.flagA = true;
    slot.flagB = true;
    slot.worldId = 0x83F6FF6F;
    DropReport drops;
    std::vector<uint8_t> out;
    WriteSlotState(slot, SaveLayout::Usa, 5, kUsaStreamLength, out, drops, nullptr, nullptr);
    // These 128 bytes are the 1024 bits in front of the stamp, which is why the first field is
    // looked up at bit 1024.
    for (size_t i = 0; i < 128; ++i)
        ASSERT_EQ(out[i], 0) << "reserved bits stay zero";
    EXPECT_EQ(BitsAt(out, 1024, 32), 0xCAFEF00Du);
    // Both flags are set, so the two bits read as 3 and the world id starts at 1056 + 2 = 1058.
    EXPECT_EQ(BitsAt(out, 1056, 2), 3u);
    EXPECT_EQ(BitsAt(out, 1058, 32), 0x83F6FF6Fu);
    WriteSlotState(slot, SaveLayout::Trilogy, 0, kTrilogyStreamLength, out, drops, nullptr, nullptr);
    // Trilogy stores one flag instead of two, which moves the world id and what follows one bit
    // forward, to 1057.
    EXPECT_EQ(BitsAt(out, 1056, 1), 1u);
    EXPECT_EQ(BitsAt(out, 1057, 32), 0x83F6FF6Fu);
}

TEST(SlotStream, ZeroStreamReadsEveryWorldAtItsFirstArea)
{
    const std::vector<uint8_t> zeros(kUsaStreamLength, 0);
    SaveSlot slot;
    ReadSlotState(zeros.data(), zeros.size(), {SaveLayout::Usa, false, 5}, slot, nullptr);
    EXPECT_EQ(slot.stamp, 0u);
    EXPECT_EQ(slot.optionValues, (std::array<uint32_t, 9>{}));
    ASSERT_EQ(slot.worlds.size(), 8u);
    for (const auto& world : WorldTableFor(SaveLayout::Usa)) {
        const auto& w = slot.worlds.at(world.worldId);
        EXPECT_TRUE(w.present && w.areaKnown);
        // Area index 0 is a valid index, so a zeroed record still names a real area and the world
        // counts as present.
        EXPECT_EQ(w.areaId, world.areas[0].areaId);
        EXPECT_TRUE(w.relays.empty() && w.areasA.empty());
        uint32_t layers = 0;
        for (const auto& a : world.areas)
            layers += a.layerCount - 1;
        // Every layer except an area's first yields one entry, even when its state is 0. The
        // counts agree only as long as no two layers of a world share a key, because equal keys
        // would fall together in the map.
        EXPECT_EQ(w.layers.size(), layers);
        for (const auto& [key, value] : w.layers)
            EXPECT_EQ(value, 0);
    }
    // A block is recognised by its tag, and zero bits do not match one, so neither block is
    // reported.
    EXPECT_FALSE(slot.apx4.present);
    EXPECT_FALSE(slot.pksn.present);
}

TEST(SlotStream, ShortStreamsReadAsZeroAndStoreNoWorld)
{
    // 100 bytes are 800 bits, which ends inside the 1024 reserved ones, so no field can be read.
    // The 0xFF filling makes sure that bits taken by mistake would show up as nonzero values.
    std::vector<uint8_t> data(100, 0xFF);
    SaveSlot slot;
    ReadSlotState(data.data(), data.size(), {SaveLayout::Usa, false, 5}, slot, nullptr);
    EXPECT_EQ(slot.stamp, 0u);
    EXPECT_FALSE(slot.flagA);
    EXPECT_TRUE(slot.worlds.empty());
    EXPECT_TRUE(slot.scans.empty());

    // A stream that ends inside the second world record: that record is kept with what was read.
    std::vector<uint8_t> partial(kUsaStreamLength, 0);
    DropReport drops;
    WriteSlotState(BusySlot(SaveLayout::Usa, false), SaveLayout::Usa, 5, kUsaStreamLength, partial, drops,
                   nullptr, nullptr);
    const auto& first = WorldTableFor(SaveLayout::Usa)[0];
    const uint64_t worldsStart = 3852;
    // The fixed parts add up to 95 bits and the relays take one bit each; the 18 are the layer
    // bits of the world's only area, which has 19 layers.
    const uint64_t firstRecord = 64 + first.relays.size() + 2 + 1 + 10 + 18;
    // Cuts the stream shortly after the first 64 bits of the second record. In numbers this is
    // 3852 + 95 + 64 + 5 = 4016 bits plus one per relay of the first world, rounded down to whole
    // bytes.
    partial.resize(size_t((worldsStart + firstRecord + 64 + 5) / 8));
    SaveSlot cut;
    ReadSlotState(partial.data(), partial.size(), {SaveLayout::Usa, false, 5}, cut, nullptr);
    ASSERT_EQ(cut.worlds.size(), 2u);
    const auto& second = cut.worlds.at(0x158EFE17);
    EXPECT_TRUE(second.present);
    // This value lies within the 64 bits that survive the cut, so it is kept, while the layers
    // further back were never reached and leave an empty map.
    EXPECT_EQ(second.area2Id, 0xABCD0000u | 28u);
    EXPECT_TRUE(second.layers.empty());
    EXPECT_FALSE(cut.apx4.present);
}

TEST(SlotStream, MissingWorldIsWrittenAtItsDefaults)
{
    SaveSlot slot = BusySlot(SaveLayout::Usa, false);
    // Two ways for a world to be absent: no entry at all, and an entry full of data whose present
    // flag is off. Both must give the table's defaults, so the old content of the second must not
    // leak into the stream.
    slot.worlds.erase(0x13D79165);
    slot.worlds[0x158EFE17].present = false;
    DropReport drops;
    std::vector<uint8_t> out;
    WriteSlotState(slot, SaveLayout::Usa, 5, kUsaStreamLength, out, drops, nullptr, nullptr);
    SaveSlot read;
    ReadSlotState(out.data(), out.size(), {SaveLayout::Usa, false, 5}, read, nullptr);
    const auto& first = read.worlds.at(0x13D79165);
    EXPECT_TRUE(first.present);
    EXPECT_EQ(first.areaIndex, 0u);
    EXPECT_EQ(first.area2Id, 0xB4B41C48u);
    EXPECT_TRUE(first.relays.empty());
    const auto& table = WorldTableFor(SaveLayout::Usa)[0];
    for (uint32_t i = 1; i < 19; ++i) {
        const auto key = MakeLayerKey(table.layerNames, table.areas[0], i);
        // Bit i of the area's default mask is the state of layer i. In the low digits 96003, bits
        // 1, 13, 14 and 16 are set within the range 1 to 18, so exactly those layers start
        // switched on.
        EXPECT_EQ(first.layers.at(key), (0xFFFFFFFFFFF96003ull >> i) & 1) << i;
    }
    const auto& second = read.worlds.at(0x158EFE17);
    const auto& t2 = WorldTableFor(SaveLayout::Usa)[1];
    EXPECT_EQ(second.area2Id, 0xD1241219u);
    EXPECT_EQ(second.layers.at(MakeLayerKey(t2.layerNames, t2.areas[0], 2)), 0); // mask ...EB: bit 2 clear
    EXPECT_EQ(second.layers.at(MakeLayerKey(t2.layerNames, t2.areas[0], 3)), 1);
}

// Layer states travel by key: areas out of id order, names repeated within an area and an
// area listed twice (its later layer wins on reading; writing gives both the stored state).
TEST(SlotStream, LayerStatesFollowTheirKeys)
{
    auto world = [](uint32_t id, std::vector<AreaEntry> areas, std::vector<std::string> names) {
        WorldTableEntry w;
        w.worldId = id;
        w.areas = std::move(areas);
        w.areaCount = uint32_t(w.areas.size());
        w.layerNames = std::move(names);
        return w;
    };
    WorldTableSet set;
    // Each area's second number is where its names begin in the shared list and the third is its
    // layer count, so area 0x20 owns names 4 to 6: Default, Abc, Gate. The last number is the
    // default mask, in which bit 0 belongs to the area's first layer.
    set.tables[0] = {
        world(0x10, {{0x90, 0, 4, 0, 0b1100}, {0x20, 4, 3, 0, 0}},
              {"Default", "Gate", "Gate", "Zed", "Default", "Abc", "Gate"}),
        world(0x11, {{0x50, 0, 2, 0, 0b00}, {0x50, 2, 2, 0, 0b10}}, {"Default", "X", "Default", "X"}),
    };
    ScopedWorldTables tables(set);

    SaveSlot slot;
    WorldState& w = slot.worlds[0x10];
    w.present = true;
    w.layers[{0, "Gate", 0x90}] = 1;
    // The leading number of a key counts repeats of a name within one area, so this is the second
    // Gate of 0x90. Its default is 1 (bit 2 of 0b1100), and the stored 0 has to win over it.
    w.layers[{1, "Gate", 0x90}] = 0;
    w.layers[{0, "Gate", 0x20}] = 1;
    w.layers[{0, "Gone", 0x20}] = 1;  // no such layer: ignored
    slot.worlds[0x11].present = true; // no stored layers: defaults 0 then 1
    DropReport drops;
    std::vector<uint8_t> out;
    WriteSlotState(slot, SaveLayout::Usa, 5, kUsaStreamLength, out, drops, nullptr, nullptr);

    SaveSlot read;
    ReadSlotState(out.data(), out.size(), {SaveLayout::Usa, false, 5}, read, nullptr);
    // Abc and Zed had no stored state and show their defaults: Abc is bit 1 of mask 0, giving 0,
    // and Zed is bit 3 of 0b1100, giving 1.
    const LayerMap first = {{{0, "Abc", 0x20}, 0},
                            {{0, "Gate", 0x20}, 1},
                            {{0, "Gate", 0x90}, 1},
                            {{1, "Gate", 0x90}, 0},
                            {{0, "Zed", 0x90}, 1}};
    EXPECT_EQ(read.worlds.at(0x10).layers, first);
    const LayerMap second = {{{0, "X", 0x50}, 1}};
    EXPECT_EQ(read.worlds.at(0x11).layers, second) << "the later of two equal keys wins";

    // Both layers of the repeated key take the stored state when written.
    std::vector<uint8_t> again;
    WriteSlotState(read, SaveLayout::Usa, 5, kUsaStreamLength, again, drops, nullptr, nullptr);
    // Clearing the single map entry must switch off two bits, one for each listing of area 0x50.
    // All else in the slot is unchanged, so the two buffers differ in exactly these two.
    read.worlds.at(0x11).layers.begin()->second = 0;
    std::vector<uint8_t> cleared;
    WriteSlotState(read, SaveLayout::Usa, 5, kUsaStreamLength, cleared, drops, nullptr, nullptr);
    int differing = 0;
    for (size_t i = 0; i < again.size(); ++i)
        differing += __builtin_popcount(unsigned(again[i] ^ cleared[i]));
    EXPECT_EQ(differing, 2);
}

// The same slot with every layer map rebuilt key by key, so it carries nothing over from a read.
SaveSlot Rekeyed(const SaveSlot& slot)
{
    SaveSlot copy = slot;
    for (auto& [id, w] : copy.worlds) {
        LayerMap fresh;
        for (const auto& [key, value] : w.layers)
            fresh.try_emplace(key, value);
        w.layers = std::move(fresh);
    }
    return copy;
}

// A read slot's layer maps take a short way when written; once their keys are edited, or the
// tables in use change, the layers must be written by key exactly as for any other map.
TEST(SlotStream, EditedReadLayersAreWrittenByKey)
{
    const auto world = [](std::vector<std::string> names, uint64_t mask) {
        WorldTableEntry w;
        w.worldId = 0x10;
        w.areas = {{0x90, 0, uint32_t(names.size()), 0, mask}};
        w.areaCount = 1;
        w.layerNames = std::move(names);
        return w;
    };
    WorldTableSet before;
    before.tables[0] = {world({"Default", "A", "B", "C", "D"}, 0)};
    WorldTableSet after; // as many layers, other names and defaults
    after.tables[0] = {world({"Default", "A", "X", "C", "Y"}, 0b11110)};

    // Declared outside the block so that it outlives the tables it was read with and can later be
    // written under either set.
    SaveSlot read;
    {
        ScopedWorldTables tables(before);
        SaveSlot slot;
        slot.worlds[0x10].present = true;
        // C is left out on purpose and takes its default of 0, so the read map holds A=1, B=1, C=0
        // and D=1.
        slot.worlds[0x10].layers = {{{0, "A", 0x90}, 1}, {{0, "B", 0x90}, 1}, {{0, "D", 0x90}, 1}};
        DropReport drops;
        std::vector<uint8_t> out;
        WriteSlotState(slot, SaveLayout::Usa, 5, kUsaStreamLength, out, drops, nullptr, nullptr);
        ReadSlotState(out.data(), out.size(), {SaveLayout::Usa, false, 5}, read, nullptr);
        ASSERT_EQ(read.worlds.at(0x10).layers.size(), 4u);
    }
    const auto write = [](const SaveSlot& slot) {
        DropReport drops;
        std::vector<uint8_t> out;
        WriteSlotState(slot, SaveLayout::Usa, 5, kUsaStreamLength, out, drops, nullptr, nullptr);
        return out;
    };
    const std::function<void(LayerMap&)> edits[] = {
        [](LayerMap&) {},
        [](LayerMap& m) { m.begin()->second ^= 1; },
        [](LayerMap& m) {
            m.erase({0, "B", 0x90});
        },
        [](LayerMap& m) { // as many keys, but one of them foreign
            // The map still has four entries after this edit, so comparing sizes is not enough to
            // tell that its keys no longer match the table.
            m.erase({0, "B", 0x90});
            m[{0, "Q", 0x90}] = 1;
        },
        [](LayerMap& m) { // the same keys again, states flipped
            // Keys and size end up as they were, but A now holds 0 instead of 1. A writer that
            // kept using states remembered from the read would miss this.
            m.erase({0, "A", 0x90});
            m.try_emplace(LayerKey{0, "A", 0x90}, uint8_t(0));
        },
        [](LayerMap& m) { m.clear(); },
        [](LayerMap& m) { m = LayerMap(std::move(m)); },
    };
    for (const bool swapTables : {false, true}) {
        std::optional<ScopedWorldTables> tables;
        // With the swapped tables, A and C are still found by key, while X and Y are not in the
        // unedited map and take their default of 1.
        tables.emplace(swapTables ? after : before);
        for (size_t e = 0; e < std::size(edits); ++e) {
            SaveSlot edited = read;
            edits[e](edited.worlds.at(0x10).layers);
            EXPECT_EQ(write(edited), write(Rekeyed(edited))) << "edit " << e << " swapped " << swapTables;
        }
    }

    // What by key means: a layer whose key the map lacks takes its default.
    ScopedWorldTables tables(before);
    SaveSlot edited = read;
    edited.worlds.at(0x10).layers.erase({0, "B", 0x90});
    edited.worlds.at(0x10).layers[{0, "Q", 0x90}] = 1;
    SaveSlot again;
    const auto out = write(edited);
    ReadSlotState(out.data(), out.size(), {SaveLayout::Usa, false, 5}, again, nullptr);
    // B is back at its default 0 because its key was erased, and Q leaves no trace because no
    // layer of the table has that key.
    const LayerMap expected = {
        {{0, "A", 0x90}, 1}, {{0, "B", 0x90}, 0}, {{0, "C", 0x90}, 0}, {{0, "D", 0x90}, 1}};
    EXPECT_EQ(again.worlds.at(0x10).layers, expected);
}

// Ids and scans come back as written whatever the order of the table's lists, also when
// the scan list holds one id twice with different categories.
TEST(SlotStream, MembershipBitsInAnyListOrder)
{
    WorldTableSet set;
    WorldTableEntry up;
    up.worldId = 0x10;
    up.relays = {1, 5, 9, 12};
    up.doors = {2, 2, 7};
    up.scans = {{0x140, 0}, {0x150, 4}, {0x160, 0}};
    WorldTableEntry down = up;
    down.worldId = 0x11;
    down.relays = {12, 9, 5, 1};
    down.doors = {7, 3, 2};
    down.scans = {{0x150, 2}, {0x130, 1}};
    // Slot 2 is where the TrilogyCard layout finds its tables, as the scan list below confirms.
    set.tables[2] = {up, down};
    ScopedWorldTables tables(set);
    // The scans of both worlds are merged into one list sorted by id. Entries with equal ids keep
    // the order of the worlds, so category 4 comes before 2; the position in this list decides
    // which bit a scan gets.
    ASSERT_EQ(ScanListFor(SaveLayout::TrilogyCard),
              (std::vector<ScanEntry>{{0x130, 1}, {0x140, 0}, {0x150, 4}, {0x150, 2}, {0x160, 0}}));

    // Id and category together identify a scan. The last set asks for 0x150 with category 3, which
    // the list does not have, so only 0x130 returns.
    const ScanSet scanSets[] = {
        {{0x150, 2}}, {{0x150, 4}}, {{0x150, 2}, {0x150, 4}, {0x160, 0}}, {{0x130, 1}, {0x150, 3}}};
    const ScanSet expected[] = {
        {{0x150, 2}}, {{0x150, 4}}, {{0x150, 2}, {0x150, 4}, {0x160, 0}}, {{0x130, 1}}};
    for (size_t c = 0; c < std::size(scanSets); ++c) {
        SaveSlot slot;
        slot.scans = scanSets[c];
        for (uint32_t id : {0x10u, 0x11u}) {
            WorldState& w = slot.worlds[id];
            w.present = true;
            // Relay 13 is in neither world's list and therefore has no bit to be stored in. Door 3
            // exists only in the second world, and door 2 is listed twice in the first, yet each
            // set may hold it once.
            w.relays = {5, 9, 13};
            w.doors = {2, 3};
        }
        DropReport drops;
        std::vector<uint8_t> out;
        WriteSlotState(slot, SaveLayout::TrilogyCard, 6, kPalStreamLength, out, drops, nullptr, nullptr);
        SaveSlot read;
        ReadSlotState(out.data(), out.size(), {SaveLayout::TrilogyCard, false, 6}, read, nullptr);
        EXPECT_EQ(read.scans, expected[c]) << c;
        EXPECT_EQ(read.worlds.at(0x10).relays, (IdSet{5, 9})) << c;
        EXPECT_EQ(read.worlds.at(0x11).relays, (IdSet{5, 9})) << c;
        EXPECT_EQ(read.worlds.at(0x10).doors, (IdSet{2})) << c;
        EXPECT_EQ(read.worlds.at(0x11).doors, (IdSet{2, 3})) << c;
    }
}

// A parsed slot's sets are bound to lists of the tables in use; they must stay whole after
// those tables are replaced.
TEST(SlotStream, ReadSetsOutliveTheTablesTheyWereReadWith)
{
    SaveSlot read;
    {
        // The table set lives only in this block, so when it closes the lists used for reading are
        // gone and the sets in read have to stand on their own.
        WorldTableSet set;
        WorldTableEntry world;
        world.worldId = 0x10;
        world.relays = {12, 9, 5, 1};
        world.scans = {{0x150, 2}, {0x130, 1}};
        set.tables[0] = {world};
        ScopedWorldTables tables(set);
        SaveSlot slot;
        slot.scans = {{0x130, 1}};
        slot.worlds[0x10].present = true;
        slot.worlds[0x10].relays = {5, 12};
        DropReport drops;
        std::vector<uint8_t> out;
        WriteSlotState(slot, SaveLayout::Usa, 5, kUsaStreamLength, out, drops, nullptr, nullptr);
        ReadSlotState(out.data(), out.size(), {SaveLayout::Usa, false, 5}, read, nullptr);
    }
    EXPECT_EQ(read.scans, (ScanSet{{0x130, 1}}));
    EXPECT_EQ(read.worlds.at(0x10).relays, (IdSet{5, 12}));
    SaveSlot copy = read;
    // Id 1 was in the old relay list but not set. Adding it to a copy checks that a set can still
    // be changed, not just looked at, after its tables have been replaced.
    copy.worlds.at(0x10).relays.insert(1);
    EXPECT_EQ(copy.worlds.at(0x10).relays, (IdSet{1, 5, 12}));
}

TEST(SlotStream, LayerKeysFollowTheTablesInUse)
{
    const auto& usa = WorldTableFor(SaveLayout::Usa)[0];
    // Taken from the shipped tables before they are replaced below, to have the number to expect
    // once they are back.
    const size_t shippedLayers = usa.areas[0].layerCount - 1;
    {
        WorldTableSet set;
        WorldTableEntry w;
        // Uses the id of a shipped world so that layer keys remembered per world id, and not per
        // table, would give a wrong count in one of the two reads.
        w.worldId = 0x13D79165;
        w.areas = {{0x77, 0, 2, 0, 0}};
        w.areaCount = 1;
        w.layerNames = {"Default", "Only"};
        set.tables[0] = {w};
        ScopedWorldTables tables(set);
        SaveSlot read;
        const std::vector<uint8_t> zeros(kUsaStreamLength, 0);
        ReadSlotState(zeros.data(), zeros.size(), {SaveLayout::Usa, false, 5}, read, nullptr);
        EXPECT_EQ(read.worlds.at(0x13D79165).layers.size(), 1u);
    }
    SaveSlot read;
    const std::vector<uint8_t> zeros(kUsaStreamLength, 0);
    ReadSlotState(zeros.data(), zeros.size(), {SaveLayout::Usa, false, 5}, read, nullptr);
    EXPECT_EQ(read.worlds.at(0x13D79165).layers.size(), shippedLayers);
}

TEST(SlotStream, TaggedBlocks)
{
    SaveSlot slot = BusySlot(SaveLayout::Usa, false);
    DropReport drops;
    std::vector<uint8_t> out;

    // APX4 without PKSN reads back.
    slot.pksn.present = false;
    WriteSlotState(slot, SaveLayout::Usa, 5, kUsaStreamLength, out, drops, nullptr, nullptr);
    SaveSlot read;
    ReadSlotState(out.data(), out.size(), {SaveLayout::Usa, false, 5}, read, nullptr);
    EXPECT_TRUE(read.apx4.present);
    EXPECT_EQ(read.apx4.values, slot.apx4.values);
    EXPECT_FALSE(read.pksn.present);
    EXPECT_TRUE(read.rmmk.empty()) << "no RMMK list without a PKSN block";

    // An RMMK block right after APX4 (no PKSN tag) is not looked for.
    PutBits(out, 6668 + 416, kRmmkTag, 32);
    PutBits(out, 6668 + 448, 2, 5);
    PutBits(out, 6668 + 453, 9, 10);
    read = SaveSlot{};
    ReadSlotState(out.data(), out.size(), {SaveLayout::Usa, false, 5}, read, nullptr);
    EXPECT_TRUE(read.rmmk.empty());

    // A PKSN block with 30 values: 20 fit, filling 7481 bits.
    slot.pksn.present = true;
    slot.rmmk.clear();
    for (uint16_t v = 0; v < 30; ++v)
        slot.rmmk.push_back(uint16_t(v * 31));
    size_t used = 0;
    WriteSlotState(slot, SaveLayout::Usa, 5, kUsaStreamLength, out, drops, nullptr, &used);
    // The PKSN block ends at 6668 + 416 + 160 = 7244, which leaves 276 of the 7520 bits. The
    // writer gives away (276 - 69) / 10 = 20 values, so 7244 + 37 + 200 = 7481 bits are used, or
    // 936 bytes.
    EXPECT_EQ(used, (7481u + 7) / 8);
    read = SaveSlot{};
    ReadSlotState(out.data(), out.size(), {SaveLayout::Usa, false, 5}, read, nullptr);
    EXPECT_EQ(read.rmmk, std::vector<uint16_t>(slot.rmmk.begin(), slot.rmmk.begin() + 20));

    // The 940-byte PAL stream of the earlier port has room for 17.
    SaveSlot pal = BusySlot(SaveLayout::Pal, false);
    pal.rmmk = slot.rmmk;
    WriteSlotState(pal, SaveLayout::Pal, 5, kUsaStreamLength, out, drops, nullptr, nullptr);
    read = SaveSlot{};
    ReadSlotState(out.data(), out.size(), {SaveLayout::Pal, false, 5}, read, nullptr);
    // The PAL world records end 30 bits later, so 246 bits are left here and (246 - 69) / 10 gives
    // 17.
    EXPECT_EQ(read.rmmk.size(), 17u);
    // Shortening this list to the room available is normal and is not reported as a slot that was
    // cut.
    EXPECT_EQ(drops.slotsCutShort, 0);
}

TEST(SlotStream, RmmkListRules)
{
    // USA stream cut to leave exactly 100 bits after the PKSN block.
    SaveSlot slot = BusySlot(SaveLayout::Usa, false);
    slot.rmmk = {1, 2, 3, 4, 5, 6};
    const size_t length = (7244 + 100) / 8;
    DropReport drops;
    std::vector<uint8_t> out;
    WriteSlotState(slot, SaveLayout::Usa, 5, length, out, drops, nullptr, nullptr);
    // The writer sets aside 69 bits although tag and count take only 37, so it stops at three
    // values where the reader would accept more. The two limits differ, and the next steps check
    // the reader's own.
    EXPECT_EQ(BitsAt(out, 7244 + 32, 5), 3u) << "floor((100 - 69) / 10) values written";
    SaveSlot read;
    ReadSlotState(out.data(), out.size(), {SaveLayout::Usa, false, 5}, read, nullptr);
    EXPECT_EQ(read.rmmk, (std::vector<uint16_t>{1, 2, 3}));

    // The reader takes all six that fit.
    PutBits(out, 7244 + 32, 6, 5);
    for (int i = 0; i < 6; ++i)
        PutBits(out, 7244 + 37 + 10 * uint64_t(i), uint32_t(i + 1), 10);
    read = SaveSlot{};
    ReadSlotState(out.data(), out.size(), {SaveLayout::Usa, false, 5}, read, nullptr);
    EXPECT_EQ(read.rmmk, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));

    // Seven would run out of stream: the whole list is dropped.
    PutBits(out, 7244 + 32, 7, 5);
    read = SaveSlot{};
    ReadSlotState(out.data(), out.size(), {SaveLayout::Usa, false, 5}, read, nullptr);
    EXPECT_TRUE(read.rmmk.empty());
    EXPECT_TRUE(read.pksn.present);

    const struct
    {
        std::vector<uint32_t> bits; // count then values
        std::vector<uint16_t> expected;
        bool latched;
    } lists[] = {
        {{25}, {}, false},
        {{0}, {}, false},
        {{3, 5, 5, 7}, {5, 7}, false},
        {{20, 1}, {1}, true},
    };
    for (const auto& c : lists) {
        std::vector<uint8_t> data(8, 0);
        PutBits(data, 0, c.bits[0], 5);
        for (size_t i = 1; i < c.bits.size(); ++i)
            PutBits(data, 5 + 10 * (i - 1), c.bits[i], 10);
        BitReader reader(data.data(), data.size());
        const RmmkList list = ReadRmmkList(reader);
        if (!c.latched) {
            EXPECT_EQ(list.values, c.expected);
        }
        EXPECT_EQ(reader.CutShort(), c.latched);
    }
}

TEST(SlotStream, CutShortIsCountedOncePerSlot)
{
    const SaveSlot slot = BusySlot(SaveLayout::Usa, false);
    DropReport drops;
    std::vector<uint8_t> out;
    size_t used = 0;
    WriteSlotState(slot, SaveLayout::Usa, 5, 600, out, drops, nullptr, &used);
    EXPECT_EQ(out.size(), 600u);
    // The reported use is what the slot would need, not what was stored, so it can exceed the
    // buffer size while the output keeps the requested length.
    EXPECT_GT(used, 600u);
    // Many fields miss the end of this stream, but the counter goes up once for the slot as a
    // whole.
    EXPECT_EQ(drops.slotsCutShort, 1);
    EXPECT_EQ(DropReportText(drops), "dropped (a slot was cut short)");
}

TEST(BitStream, MostSignificantBitFirstAndLatched)
{
    const std::vector<uint8_t> data = {0b10110000, 0xFF};
    BitReader reader(data.data(), data.size());
    EXPECT_EQ(reader.Read(1), 1u);
    EXPECT_EQ(reader.Read(3), 0b011u);
    EXPECT_EQ(reader.Read(8), 0b00001111u);
    // Twelve of sixteen bits are used up, so five more do not fit. The reader returns 0 instead of
    // the four remaining bits, moves to the end and returns 0 from then on.
    EXPECT_EQ(reader.Read(5), 0u) << "does not fit";
    EXPECT_TRUE(reader.CutShort());
    EXPECT_EQ(reader.Position(), 16u);
    EXPECT_EQ(reader.Read(1), 0u) << "latched";

    BitWriter writer(1);
    writer.Write(0b101, 3);
    // Seven bits of 0b11111 are 0011111, of which five still fit behind 101 and give 10100111.
    // Unlike the reader, the writer keeps the part that fits, and its position goes on counting to
    // 3 + 7 = 10.
    writer.Write(0b11111, 7);
    EXPECT_EQ(writer.Buffer(), std::vector<uint8_t>{0b10100111});
    EXPECT_TRUE(writer.Overflow());
    EXPECT_EQ(writer.Position(), 10u);
}

// The run and byte-wise forms must give exactly what single-bit reads and writes give, at every
// bit offset, including runs that end past the stream.
TEST(BitStream, RunsAndWholeValuesMatchSingleBits)
{
    std::vector<uint8_t> data(5);
    // A fixed seed makes each run use the same bits, so a failure can be repeated. Bytes are taken
    // from the higher part of the state because the low bits of such a generator repeat after
    // short periods.
    uint32_t state = 7;
    for (auto& byte : data) {
        state = state * 1103515245u + 12345u;
        byte = uint8_t(state >> 16);
    }
    for (uint64_t start = 0; start <= 40; ++start) {
        // The data has 40 bits. Runs go up to 44 bits from start 0 and up to 40 from start 4 on,
        // so each start includes runs that end beyond the data.
        for (uint64_t count = 0; count <= 44 - std::min<uint64_t>(start, 4); ++count) {
            BitReader bitwise(data.data(), data.size(), start);
            std::vector<uint64_t> expected;
            std::vector<uint8_t> expectedBytes;
            for (uint64_t k = 0; k < count; ++k) {
                const uint32_t bit = bitwise.Read(1);
                // Only bits that were really there count towards the byte form, while the flag
                // callback is compared by the positions of set bits. Past the end single reads
                // give 0 and add nothing to either.
                if (!bitwise.CutShort())
                    expectedBytes.push_back(uint8_t(bit));
                if (bit)
                    expected.push_back(k);
            }
            BitReader runs(data.data(), data.size(), start);
            std::vector<uint64_t> set;
            runs.ReadFlags(count, [&](uint64_t k) { set.push_back(k); });
            ASSERT_EQ(set, expected) << start << " " << count;
            ASSERT_EQ(runs.Position(), bitwise.Position());
            ASSERT_EQ(runs.CutShort(), bitwise.CutShort());

            BitReader bytes(data.data(), data.size(), start);
            // Filled with 9, which is no flag value, so an entry that is counted as read but was
            // never written fails the comparison.
            std::vector<uint8_t> out(count, 9);
            ASSERT_EQ(bytes.ReadFlagBytes(count, out.data()), expectedBytes.size()) << start << " " << count;
            out.resize(expectedBytes.size());
            ASSERT_EQ(out, expectedBytes);
            ASSERT_EQ(bytes.Position(), bitwise.Position());
            ASSERT_EQ(bytes.CutShort(), bitwise.CutShort());

            std::vector<uint8_t> flags(count);
            for (auto& flag : flags) {
                state = state * 1103515245u + 12345u;
                flag = uint8_t((state >> 20) & 1);
            }
            BitWriter single(4, start);
            for (uint8_t flag : flags)
                single.Write(flag, 1);
            BitWriter packed(4, start);
            packed.WriteFlagBytes(flags.data(), flags.size());
            BitWriter ahead(4, start);
            for (size_t k = 0; k < flags.size(); ++k) {
                // SetAhead marks a bit relative to the current position without moving it, so the
                // whole run has to be skipped afterwards for the position and overflow state to
                // match the other writers.
                if (flags[k])
                    ahead.SetAhead(k);
            }
            ahead.SkipRun(flags.size());
            for (BitWriter* w : {&packed, &ahead}) {
                ASSERT_EQ(w->Buffer(), single.Buffer()) << start << " " << count;
                ASSERT_EQ(w->Position(), single.Position());
                ASSERT_EQ(w->Overflow(), single.Overflow());
            }
        }
    }
    // Word runs and whole values over a longer stream: runs of several words, fields read with
    // one eight-byte load, and both near and past the end.
    std::vector<uint8_t> longer(24);
    for (auto& byte : longer) {
        state = state * 1103515245u + 12345u;
        byte = uint8_t(state >> 16);
    }
    const uint64_t total = longer.size() * 8;
    for (uint64_t start = 0; start <= 72; start += 1) {
        for (uint64_t count : {0u, 1u, 7u, 63u, 64u, 65u, 100u, 128u, 129u, 150u, 200u}) {
            BitReader bitwise(longer.data(), longer.size(), start);
            std::vector<uint8_t> bits(count);
            for (auto& bit : bits)
                bit = uint8_t(bitwise.Read(1));
            BitReader run(longer.data(), longer.size(), start);
            // Holds one word more than the run needs, as a guard that must still be zero
            // afterwards. Bit k of the run is found in word k / 64, counted from the top, so bit
            // 65 is the second highest of word 1.
            std::vector<uint64_t> words((count + 63) / 64 + 1, 0);
            run.ReadRun(count, words.data());
            for (uint64_t k = 0; k < count; ++k)
                ASSERT_EQ((words[k / 64] >> (63 - k % 64)) & 1u, bits[k])
                    << start << " " << count << " " << k;
            ASSERT_EQ(words.back(), 0u) << "nothing past the run";
            if (count % 64) {
                // Shifting out the count % 64 valid bits leaves just the rest of the last word,
                // which must be zero.
                ASSERT_EQ(words[count / 64] << (count % 64), 0u) << "nothing past the run";
            }
            ASSERT_EQ(run.Position(), bitwise.Position());
            ASSERT_EQ(run.CutShort(), bitwise.CutShort());

            BitWriter single(longer.size(), start);
            for (uint8_t bit : bits)
                single.Write(bit, 1);
            std::vector<uint64_t> source((count + 63) / 64 + 1, 0);
            for (uint64_t k = 0; k < count; ++k)
                source[k / 64] |= uint64_t(bits[k]) << (63 - k % 64);
            if (count % 64) // set bits past the run must not be written
                source[count / 64] |= ~uint64_t(0) >> (count % 64);
            BitWriter whole(longer.size(), start);
            whole.WriteRun(source.data(), count);
            ASSERT_EQ(whole.Buffer(), single.Buffer()) << start << " " << count;
            ASSERT_EQ(whole.Position(), single.Position());
            ASSERT_EQ(whole.Overflow(), single.Overflow());
        }
        for (int width = 1; width <= 32 && start + uint64_t(width) <= total + 8; ++width) {
            BitReader bitwise(longer.data(), longer.size(), start);
            uint32_t expected = 0;
            // Each new bit enters from the right, so the first one read ends up highest: 1, 0, 1
            // gives 5.
            for (int i = 0; i < width; ++i)
                expected = expected << 1 | bitwise.Read(1);
            BitReader reader(longer.data(), longer.size(), start);
            const uint32_t value = reader.Read(width);
            if (bitwise.CutShort()) {
                ASSERT_EQ(value, 0u) << "a field that does not fit reads as 0";
                ASSERT_TRUE(reader.CutShort());
            } else {
                ASSERT_EQ(value, expected) << width << " at " << start;
                ASSERT_EQ(reader.Position(), start + uint64_t(width));
            }
        }
    }
    for (int bits = 1; bits <= 32; ++bits) {
        for (uint64_t start = 0; start < 16; ++start) {
            // For widths below 32 the value has bits set above the width, since its top bit stays
            // 1, so Write has to drop them. The five-byte buffer also makes the wider fields at
            // later starts run over: 32 bits fit up to start 8 and overflow from 9.
            const uint32_t value = 0xDEADBEEFu ^ uint32_t(bits * 0x01010101);
            BitWriter whole(5, start);
            whole.Write(value, bits);
            BitWriter single(5, start);
            for (int i = bits - 1; i >= 0; --i)
                single.Write((value >> i) & 1u, 1);
            ASSERT_EQ(whole.Buffer(), single.Buffer()) << bits << " at " << start;
            ASSERT_EQ(whole.Overflow(), single.Overflow()) << bits << " at " << start;
        }
    }
}

} // namespace
} // namespace HalvaneLauncher
