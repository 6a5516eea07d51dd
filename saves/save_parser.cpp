/*
 * Turns the bytes of a save into the ParsedSave model. ParseSave clears the model, detects the
 * kind and hands the bytes to the reader for that container; a Wii data.bin is first unpacked to a
 * save.bin and then read like one. Each reader locates the slot streams, passes them to
 * ReadSlotState and marks those slots used. A failure can leave the model partly filled, so use it
 * only after a true result.
 */
#include "saves/save_parser.h"

#include "card/big_endian.h"
#include "saves/crc32.h"
#include "saves/options_block.h"
#include "saves/slot_stream.h"
#include "saves/wii_data_bin.h"

#include <algorithm>
#include <cstring>

namespace HalvaneLauncher {

using virezu::card::ReadBe32;

// The content may be PAL while the options block keeps the USA size and prefix, so those arguments
// do not follow parsed.layout.
void ParseSingleCopyLayout(const uint8_t* data, bool earlierPort, ParsedSave& parsed)
{
    parsed.layout = earlierPort ? SaveLayout::Pal : SaveLayout::Usa;
    ReadOptionsBlock(data + 7, kUsaOptionsSize, kUsaOptionsPrefix, 1, false, true, parsed.layout,
                     parsed.options);
    // The area holds 3001 bytes after D; a stream that runs past it is read short, never past it.
    constexpr size_t kArea = kSingleCopyFileSize - kSingleCopyDataOffset;
    // Options start at 7 and take 174 bytes, so streams start at 181. Only used slots have one:
    // with slots 0 and 2 in use, slot 2's stream lies at 181 + kUsaStreamLength.
    size_t at = 181;
    for (int k = 0; k < 3; ++k) {
        if (!data[4 + k])
            continue;
        const size_t length = at < kArea ? std::min(kUsaStreamLength, kArea - at) : 0;
        ReadSlotState(data + std::min(at, kArea), length, {parsed.layout, false, 5}, parsed.slots[size_t(k)],
                      nullptr);
        parsed.slots[size_t(k)].used = true;
        at += kUsaStreamLength;
    }
}

bool ParseTwoCopyLayout(const uint8_t* bytes, size_t size, SaveLayout layout, ParsedSave& parsed,
                        std::string& error)
{
    if (size < kTwoCopyFileSize) {
        error = "the save is cut short";
        return false;
    }
    const uint8_t* a = bytes + 0x2040;
    const uint8_t* b = bytes + 0x4040;
    const bool goodA = ReadBe32(a) == BlockChecksum(a);
    // The copies are usually the same bytes; comparing them is far cheaper than a second checksum.
    const bool goodB = std::memcmp(a, b, kSaveBlockSize) == 0 ? goodA : ReadBe32(b) == BlockChecksum(b);
    if (!goodA && !goodB) {
        error = "both copies of the save fail their checksum";
        return false;
    }
    // When both copies pass, equal words at offset 4 select a and different words select b; when
    // one passes, that one is used.
    const uint8_t* copy = goodA && goodB ? (ReadBe32(a + 4) == ReadBe32(b + 4) ? a : b) : (goodA ? a : b);
    parsed.layout = layout;
    ReadOptionsBlock(copy + 15, kPalOptionsSize, kPalOptionsPrefix, 2, true, true, layout, parsed.options);
    // 15 + 114 = 129; here too the streams of used slots follow one another, with no gap for an
    // unused slot.
    size_t at = 129;
    for (int k = 0; k < 3; ++k) {
        if (!copy[12 + k])
            continue;
        // Clamping at to the block size keeps the unsigned subtraction from wrapping; a stream
        // that would start beyond the end gets length 0.
        const size_t length = std::min(kPalStreamLength, kSaveBlockSize - std::min(at, kSaveBlockSize));
        ReadSlotState(copy + std::min(at, kSaveBlockSize), length, {layout, false, 6},
                      parsed.slots[size_t(k)], nullptr);
        parsed.slots[size_t(k)].used = true;
        at += kPalStreamLength;
    }
    return true;
}

bool ParseTrilogySaveBin(const uint8_t* bytes, size_t size, ParsedSave& parsed, std::string& error)
{
    if (!bytes || size != kTrilogySaveBinSize) {
        error = "not a Trilogy save.bin";
        return false;
    }
    // The stored word must be the bitwise complement of Crc32 over bytes 4 up to
    // kTrilogyChecksumEnd, as only complements XOR to all ones.
    if ((ReadBe32(bytes) ^ Crc32(bytes + 4, kTrilogyChecksumEnd - 4)) != 0xFFFFFFFFu) {
        error = "the Trilogy save fails its checksum";
        return false;
    }
    parsed.layout = SaveLayout::Trilogy;
    for (int k = 0; k < 3; ++k) {
        const uint8_t* stream = bytes + TrilogyStreamOffset(k);
        // No flag byte is consulted here: a stream of zeros marks an unused slot.
        if (std::all_of(stream, stream + kTrilogyStreamLength, [](uint8_t b) { return b == 0; }))
            continue;
        SaveSlot& slot = parsed.slots[size_t(k)];
        // Each used slot adds its cinematics to the shared options set, which so becomes their
        // union.
        ReadSlotState(stream, kTrilogyStreamLength, {SaveLayout::Trilogy, true, 0}, slot,
                      &parsed.options.cinematics);
        slot.used = true;
        // A Trilogy stream carries no option flags, so the SaveSlot defaults are set.
        slot.optionFlags = {true, true, false, true, false, false};
        // Each slot has its own options block; once one has set present, the blocks of later slots
        // are passed over.
        if (!parsed.options.present) {
            ReadOptionsBlock(bytes + TrilogyOptionsOffset(k), kTrilogyStreamLength, kPalOptionsPrefix, 3,
                             false, false, SaveLayout::Trilogy, parsed.options);
        }
    }
    return true;
}

std::vector<uint8_t> CopyBannerIcon(const uint8_t* bytes, size_t size)
{
    // The copied range ends at 0x84 + 0x1400 = 0x1484, exactly this limit.
    if (!bytes || size < kSingleCopyDataOffset)
        return {};
    return std::vector<uint8_t>(bytes + kBannerOffset, bytes + kBannerOffset + kBannerSize);
}

bool ParseSave(const uint8_t* bytes, size_t size, SaveKind* kindOut, ParsedSave& parsed,
               std::vector<uint8_t>* banner, std::string& error, const Aes128Key* sdKey)
{
    parsed = ParsedSave{};
    const SaveKind kind = DetectSaveKind(bytes, size);
    if (kindOut)
        *kindOut = kind;
    switch (kind) {
    case SaveKind::None:
        error = "not a Metroid Prime save";
        return false;
    case SaveKind::Usa:
    case SaveKind::PalEarlierPort:
        if (size < kSingleCopyFileSize) {
            error = "the file is too short";
            return false;
        }
        ParseSingleCopyLayout(bytes + kSingleCopyDataOffset, kind == SaveKind::PalEarlierPort, parsed);
        break;
    case SaveKind::Pal:
    case SaveKind::TrilogyCard:
        if (!ParseTwoCopyLayout(bytes, size,
                                kind == SaveKind::TrilogyCard ? SaveLayout::TrilogyCard : SaveLayout::Pal,
                                parsed, error))
            return false;
        break;
    case SaveKind::TrilogySaveBin:
        if (!ParseTrilogySaveBin(bytes, size, parsed, error))
            return false;
        break;
    case SaveKind::WiiDataBin: {
        std::vector<uint8_t> saveBin;
        if (!ExtractSaveBinFromDataBin(bytes, size, sdKey, saveBin, error))
            return false;
        if (!ParseTrilogySaveBin(saveBin.data(), saveBin.size(), parsed, error))
            return false;
        break;
    }
    }
    if (std::none_of(parsed.slots.begin(), parsed.slots.end(), [](const SaveSlot& s) { return s.used; })) {
        error = "the save has no used slots";
        return false;
    }
    if (banner) {
        const bool card = kind != SaveKind::TrilogySaveBin && kind != SaveKind::WiiDataBin;
        *banner = card ? CopyBannerIcon(bytes, size) : std::vector<uint8_t>{};
    }
    return true;
}

} // namespace HalvaneLauncher
