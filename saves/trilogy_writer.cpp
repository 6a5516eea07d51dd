/*
 * Writes a parsed save into a copy of an existing Trilogy save.bin. ConvertToTrilogy parses the
 * source, chooses a target slot from the template, moves the newest source slot there, converts it
 * and hands over to WriteIntoTrilogySave. That function patches the record, options, state stream
 * and header of the used slots, then writes the checksum, which has to come last because it covers
 * the other changes. The output vector is filled just before success is returned.
 */
#include "saves/trilogy_writer.h"

#include "card/big_endian.h"
#include "saves/conversion.h"
#include "saves/crc32.h"
#include "saves/options_block.h"
#include "saves/save_parser.h"
#include "saves/slot_stream.h"
#include "saves/world_tables.h"

#include <algorithm>
#include <cstring>

namespace HalvaneLauncher {
namespace {

using virezu::card::ReadBe32;
using virezu::card::WriteBe16;
using virezu::card::WriteBe32;

constexpr char kNoTrilogyFile[] =
    "the Trilogy save has no Metroid Prime file yet: start Metroid Prime in the Trilogy once first";
constexpr uint32_t kIntroWorld = 0x158EFE17;

// Records are 7 bytes long and start at 0x11, 0x18 and 0x1F.
size_t RecordOffset(int k)
{
    return 0x11 + 7 * size_t(k);
}

// Headers are 0x258 bytes apart, at 0x64, 0x2BC and 0x514. The next step would be 0x76C, where the
// marker word lies.
size_t HeaderOffset(int k)
{
    return 0x64 + 0x258 * size_t(k);
}

// Refreshes the header from offset 71 on, keeping old values where the header was already valid.
// The old words must be read before the writes replace them.
void WriteHeaderFields(uint8_t* h, const SaveSlot& slot)
{
    const uint32_t old71 = ReadBe32(h + 71);
    const uint32_t old75 = ReadBe32(h + 75);
    const bool valid = old75 != 0xFFFFFFFFu && ReadBe32(h + 95) == 3;
    // An old value above 1 survives only while flagA is set. An old 5 stays 5 with flagA and
    // becomes 0 without it; in a header that is not valid, flagA gives 1.
    const bool keep71 = valid && slot.flagA && old71 != 0 && old71 != 1;
    WriteBe32(h + 71, keep71 ? old71 : (slot.flagA ? 1 : 0));
    WriteBe32(h + 75, valid ? old75 : 4);
    WriteBe32(h + 79, CompletionPercent(slot));
    WriteBe32(h + 83, slot.value1);
    WriteBe32(h + 87, slot.value2);
    WriteBe32(h + 91, slot.itemCapacity[24]);
    WriteBe32(h + 95, 3);
    // These bytes are cleared only when the old header was not valid; otherwise they keep what the
    // template held.
    if (!valid) {
        WriteBe16(h + 99, 0);
        h[101] = 0;
    }
    WriteBe32(h + 102, 0);
    WriteBe32(h + 106, slot.worldId);
    if (!valid)
        WriteBe16(h + 110, 0);
}

} // namespace

bool TrilogySlotHasFile(const uint8_t* save, int k)
{
    const uint8_t* record = save + RecordOffset(k);
    return record[0] != 0 && record[4] != 0;
}

// An unused header has 0xFF in all eight bytes from 63 to 70. This is a separate question from
// TrilogySlotHasFile, which looks at the record.
bool TrilogyHeaderInUse(const uint8_t* save, int k)
{
    const uint8_t* h = save + HeaderOffset(k);
    return !std::all_of(h + 63, h + 71, [](uint8_t b) { return b == 0xFF; });
}

// Adds up item capacities and scales them so that 99 points give 100 percent, rounding down: 50
// points give 5000 / 99 = 50. Indexes missing from the sums below do not count.
uint32_t CompletionPercent(const SaveSlot& slot)
{
    if (slot.worldId == kIntroWorld)
        return 0;
    const auto& c = slot.itemCapacity;
    uint32_t sum = 0;
    for (int i : {1, 2, 3, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 21, 22, 24})
        sum += c[size_t(i)];
    for (int i = 28; i <= 40; ++i)
        sum += c[size_t(i)];
    // Counted in steps of five, so a capacity of 250 adds 50.
    sum += c[4] / 5;
    // A capacity of 4 adds 1 and one of 8 adds 5.
    sum += c[7] < 4 ? c[7] : c[7] - 3;
    return uint32_t(sum * 100u) / 99u;
}

bool WriteIntoTrilogySave(const ParsedSave& parsed, const uint8_t* templateBytes, size_t templateSize,
                          std::vector<uint8_t>& out, DropReport& drops, std::string& error)
{
    out.clear();
    if (parsed.layout != SaveLayout::Trilogy) {
        error = "the save is not in the target layout";
        return false;
    }
    {
        // The parsed template is thrown away. Success is what counts, since the writes below use
        // fixed offsets into its bytes.
        ParsedSave scratch;
        std::string parseError;
        if (!ParseTrilogySaveBin(templateBytes, templateSize, scratch, parseError)) {
            error = "the Trilogy save to write into: " + parseError;
            return false;
        }
    }
    if (std::none_of(parsed.slots.begin(), parsed.slots.end(), [](const SaveSlot& s) { return s.used; })) {
        error = "the save has no slots";
        return false;
    }
    std::vector<uint8_t> save(templateBytes, templateBytes + templateSize);
    uint8_t* b = save.data();
    // The first slot with a file serves as the pattern for new ones. It is looked up before the
    // loop, because writing a record makes a slot count as having a file.
    int existing = -1;
    for (int k = 0; k < 3 && existing < 0; ++k) {
        if (TrilogySlotHasFile(b, k))
            existing = k;
    }
    for (int k = 0; k < 3; ++k) {
        const SaveSlot& slot = parsed.slots[size_t(k)];
        if (!slot.used)
            continue;
        // Must be read before the record is written; the clearing of the stream area below depends
        // on the old state.
        const bool hadFile = TrilogySlotHasFile(b, k);
        uint8_t* header = b + HeaderOffset(k);
        if (!hadFile) {
            if (existing < 0) {
                const uint8_t fresh[7] = {1, 1, 0, 0, 1, 0, 0};
                std::memcpy(b + RecordOffset(k), fresh, 7);
            } else {
                std::memmove(b + RecordOffset(k), b + RecordOffset(existing), 7);
                // The eight bytes lie inside the 71 copied next, so they are saved first and put
                // back if this header was already in use.
                uint8_t kept[8];
                std::memcpy(kept, header + 63, 8);
                const bool inUse = TrilogyHeaderInUse(b, k);
                std::memmove(header, b + HeaderOffset(existing), 71);
                if (inUse)
                    std::memcpy(header + 63, kept, 8);
                std::memmove(b + TrilogyOptionsOffset(k), b + TrilogyOptionsOffset(existing),
                             kTrilogyStreamLength);
            }
        }
        if (parsed.options.present) {
            const auto bits = PackOptionBits(parsed.options);
            uint8_t* area = b + TrilogyOptionsOffset(k);
            area[82] = bits[0];
            area[83] = bits[1];
            // The options take 19 bits: two whole bytes and the top three bits here. The low five
            // bits belong to the existing data and are kept.
            area[84] = uint8_t((area[84] & 0x1F) | (bits[2] & 0xE0));
        }
        std::vector<uint8_t> stream;
        size_t used = 0;
        // A slot with its own cinematic set uses it; otherwise the set shared through the options
        // applies.
        const CinematicSet& cinematics = slot.ownCinematics ? *slot.ownCinematics : parsed.options.cinematics;
        WriteSlotState(slot, SaveLayout::Trilogy, 0, kTrilogyStreamLength, stream, drops, &cinematics, &used);
        uint8_t* area = b + TrilogyStreamOffset(k);
        // A new slot starts from zeros, so nothing old remains behind a shorter stream. A slot
        // that had a file keeps its bytes after the new stream.
        if (!hadFile)
            std::memset(area, 0, kTrilogyStreamLength);
        std::memcpy(area, stream.data(), std::min(used, kTrilogyStreamLength));
        WriteHeaderFields(header, slot);
    }
    if (ReadBe32(b + kTrilogyMarkerOffset) == 0)
        WriteBe32(b + kTrilogyMarkerOffset, kTrilogyMarkerWord);
    // The checksum starts at byte 4 because the first word holds the result.
    WriteBe32(b, ~Crc32(b + 4, kTrilogyChecksumEnd - 4));
    out = std::move(save);
    return true;
}

bool ConvertToTrilogy(const uint8_t* bytes, size_t size, const uint8_t* templateBytes, size_t templateSize,
                      ConversionResult& result, std::string& error, const Aes128Key* sdKey)
{
    result = ConversionResult{};
    ParsedSave parsed;
    if (!ParseSave(bytes, size, &result.sourceKind, parsed, nullptr, error, sdKey))
        return false;
    // The size is checked before the reads below, which use fixed offsets into the template.
    if (!templateBytes || templateSize != kTrilogySaveBinSize) {
        error = kNoTrilogyFile;
        return false;
    }
    int target = -1;
    // The word at offset 8 names the preferred slot. If it is above 2 or its header is unused, the
    // first header in use is taken.
    const uint32_t preferred = ReadBe32(templateBytes + 8);
    if (preferred <= 2 && TrilogyHeaderInUse(templateBytes, int(preferred))) {
        target = int(preferred);
    } else {
        for (int k = 0; k < 3 && target < 0; ++k) {
            if (TrilogyHeaderInUse(templateBytes, k))
                target = k;
        }
    }
    if (target < 0) {
        error = kNoTrilogyFile;
        return false;
    }
    int source = -1;
    for (int k = 0; k < 3; ++k) {
        const SaveSlot& slot = parsed.slots[size_t(k)];
        // The highest stamp wins and a tie keeps the lower slot: stamps 5, 9, 9 choose slot 1.
        if (slot.used && (source < 0 || slot.stamp > parsed.slots[size_t(source)].stamp))
            source = k;
    }
    if (source < 0) {
        error = "the save has no slots";
        return false;
    }
    result.newestStamp = parsed.slots[size_t(source)].stamp;
    // Moved out before the reset, since source and target may be the same slot. Afterwards this is
    // the one used slot, so the writer leaves the other two alone.
    SaveSlot moved = std::move(parsed.slots[size_t(source)]);
    InitSaveSlots(parsed.slots);
    parsed.slots[size_t(target)] = std::move(moved);
    if (!CanConvertBetweenLayouts(parsed.layout, SaveLayout::Trilogy, error))
        return false;
    ConvertSlots(parsed, SaveLayout::Trilogy, result.drops);
    return WriteIntoTrilogySave(parsed, templateBytes, kTrilogySaveBinSize, result.output, result.drops,
                                error);
}

} // namespace HalvaneLauncher
