/*
 * Builds GameCube card files from saves of other kinds. ConvertToGameCube parses the source,
 * brings its slots to the target layout and hands the result to WriteGameCubeSave, which lays the
 * file out front to back through PutAt and seals it with checksums at the end. The American form
 * keeps everything in one block, while the PAL and Trilogy card forms add two identical data
 * blocks behind the first. Output is handed over only once the file is complete, so a failure
 * leaves it empty.
 */
#include "saves/gamecube_writer.h"

#include "card/big_endian.h"
#include "saves/conversion.h"
#include "saves/crc32.h"
#include "saves/options_block.h"
#include "saves/save_clock.h"
#include "saves/save_parser.h"
#include "saves/slot_stream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace HalvaneLauncher {
namespace {

constexpr char kCommentTitle[] = "Metroid Prime";
constexpr size_t kCommentHalf = 32;

// Copies a piece to offset at of out, which is laid out front to back: a gap before the piece is
// zeroed, and only a piece that runs into bytes already laid out is copied over them. So no byte
// of a file is zeroed first only to be written over.
void PutAt(std::vector<uint8_t>& out, size_t at, const uint8_t* piece, size_t n)
{
    if (at > out.size())
        out.resize(at);
    // With 10 bytes laid out, a 5-byte piece at offset 8 overwrites 2 bytes and appends 3. After a
    // gap was filled above, this is 0 and the whole piece is appended.
    const size_t over = std::min(n, out.size() - at);
    if (over > 0)
        std::memcpy(out.data() + at, piece, over);
    out.insert(out.end(), piece + over, piece + n);
}

// Trilogy cards share the PAL file shape but keep a layout of their own, so pal alone does not
// identify the target. On false, layout and pal are left untouched.
bool TargetOf(SaveKind kind, SaveLayout& layout, bool& pal)
{
    switch (kind) {
    case SaveKind::Usa:
        layout = SaveLayout::Usa;
        pal = false;
        return true;
    case SaveKind::Pal:
        layout = SaveLayout::Pal;
        pal = true;
        return true;
    case SaveKind::TrilogyCard:
        layout = SaveLayout::TrilogyCard;
        pal = true;
        return true;
    default:
        return false;
    }
}

} // namespace

void SetGciFileName(virezu::card::CardDirEntry& entry, const std::string& name)
{
    entry.fileName.fill(0);
    // A name that fills the whole field leaves no terminating zero.
    std::memcpy(entry.fileName.data(), name.data(), std::min(name.size(), entry.fileName.size()));
}

std::array<uint8_t, virezu::card::kDirEntrySize> MakeGciHeader(bool pal, uint16_t blockCount, int64_t time)
{
    virezu::card::CardDirEntry entry;
    std::memcpy(entry.gameCode.data(), pal ? "GM8P" : "GM8E", 4);
    std::memcpy(entry.makerCode.data(), "01", 2);
    entry.reserved06 = 0xFF;
    entry.bannerFormat = 1;
    SetGciFileName(entry, pal ? "MetroidPrime" : "MetroidPrime A");
    // Card time counts seconds from 2000, so 946684860 is stored as 60. The subtraction is
    // unsigned, and earlier times wrap around.
    entry.modTime = uint32_t(uint64_t(time)) - uint32_t(kCardEpoch);
    // Counted from the first data block: 4 checksum bytes plus the 64-byte comment make 0x44, so
    // this must move if the comment changes size.
    entry.imageOffset = 0x44;
    entry.iconFormats = 1;
    entry.iconSpeeds = 2;
    entry.permissions = 4;
    entry.reserved35 = pal ? 102 : 1; // copy counter
    entry.firstBlock = 0;
    entry.blockCount = blockCount;
    entry.reserved3A = 0xFFFF;
    entry.commentOffset = 4;
    return entry.ToBytes();
}

// Fills two 32-byte halves. The 13-character title is padded with spaces, the 15-character date
// with zeros; PAL puts the day before the month.
void MakeCardComment(uint8_t* block0, bool pal, int64_t time)
{
    uint8_t* comment = block0 + 4;
    std::memset(comment, ' ', kCommentHalf);
    std::memcpy(comment, kCommentTitle, sizeof kCommentTitle - 1);
    std::memset(comment + kCommentHalf, 0, kCommentHalf);
    const std::string date = FormatLocalTime(time, pal ? "%d.%m.%y  %H:%M" : "%m.%d.%y  %H:%M");
    std::memcpy(comment + kCommentHalf, date.data(), std::min(date.size(), kCommentHalf));
}

bool WriteGameCubeSave(const ParsedSave& parsed, bool pal, const std::vector<uint8_t>& banner, int64_t time,
                       std::vector<uint8_t>& out, DropReport& drops, std::string& error)
{
    out.clear();
    // No conversion happens here: the slots must already be in the layout that gets written. With
    // pal set, a Trilogy card save keeps its layout and anything else has to be PAL.
    const SaveLayout layout =
        pal ? (parsed.layout == SaveLayout::TrilogyCard ? SaveLayout::TrilogyCard : SaveLayout::Pal)
            : SaveLayout::Usa;
    if (parsed.layout != layout) {
        error = "the save is not in the target layout";
        return false;
    }
    if (time == 0)
        time = SaveClockNow();

    const size_t fileSize = pal ? kTwoCopyFileSize : kSingleCopyFileSize;
    std::vector<uint8_t> file;
    file.reserve(fileSize);
    auto header = MakeGciHeader(pal, pal ? 3 : 1, time);
    // MakeGciHeader knows only the two regions, so the game code in the first four bytes is
    // replaced afterwards; the other fields stay as for PAL.
    if (layout == SaveLayout::TrilogyCard)
        std::memcpy(header.data(), "R3ME", 4);
    PutAt(file, 0, header.data(), header.size());
    // The first block starts with its checksum, filled in last, and the comment.
    std::array<uint8_t, 4 + 2 * kCommentHalf> start{};
    MakeCardComment(start.data(), pal, time);
    PutAt(file, virezu::card::kDirEntrySize, start.data(), start.size());
    // A banner of another size is left out, and its place becomes zeros when the next piece is put
    // behind it.
    if (banner.size() == kBannerSize)
        PutAt(file, kBannerOffset, banner.data(), kBannerSize);

    const std::vector<uint8_t> options = WriteOptionsBlock(parsed.options, layout);
    const size_t streamLength = pal ? kPalStreamLength : kUsaStreamLength;
    // Kept per thread: their memory serves every save this thread writes.
    thread_local std::array<std::vector<uint8_t>, 3> streamBuffers;
    // Used slots are packed together: with slots 0 and 2 in use, their streams take buffers 0 and
    // 1. Buffers from this count on may still hold an earlier save's data and must not be read.
    size_t streamCount = 0;
    for (const auto& slot : parsed.slots) {
        if (!slot.used)
            continue;
        WriteSlotState(slot, layout, pal ? 6 : 5, streamLength, streamBuffers[streamCount++], drops, nullptr,
                       nullptr);
    }

    // area: the data area's offset in target, which is laid out up to there.
    auto fill = [&](std::vector<uint8_t>& target, size_t area, size_t usedAt, size_t optionsAt,
                    size_t streamsAt) {
        uint8_t used[3];
        for (int k = 0; k < 3; ++k)
            used[k] = parsed.slots[size_t(k)].used ? 1 : 0;
        PutAt(target, area + usedAt, used, sizeof used);
        PutAt(target, area + optionsAt, options.data(), options.size());
        // Streams follow each other without gaps in slot order, so the three flags above are what
        // tells which slot each one belongs to.
        size_t at = area + streamsAt;
        for (size_t k = 0; k < streamCount; ++k) {
            PutAt(target, at, streamBuffers[k].data(), streamBuffers[k].size());
            at += streamBuffers[k].size();
        }
    };
    if (pal) {
        // The two copies are byte for byte the same: build and check one, then lay it down twice.
        thread_local std::vector<uint8_t> copy;
        // Emptying keeps the memory but resets the length, which PutAt relies on to append from
        // offset 0.
        copy.clear();
        copy.reserve(kSaveBlockSize);
        fill(copy, 0, 12, 15, 129);
        // Pads the block with zeros to its full size before the checksum is taken over it.
        copy.resize(kSaveBlockSize);
        virezu::card::WriteBe32(copy.data(), BlockChecksum(copy.data()));
        // 0x2040 is the 0x40-byte directory entry plus one 0x2000-byte block; the second copy lies
        // one block further on.
        PutAt(file, 0x2040, copy.data(), kSaveBlockSize);
        PutAt(file, 0x4040, copy.data(), kSaveBlockSize);
    } else {
        // Here the data shares the first block with comment and banner, so the checksum written
        // below covers it too.
        fill(file, kSingleCopyDataOffset, 4, 7, 181);
    }
    // Padding has to come before the checksum, and before taking the pointer, since a resize may
    // move the bytes.
    file.resize(fileSize);
    uint8_t* block0 = file.data() + virezu::card::kDirEntrySize;
    virezu::card::WriteBe32(block0, BlockChecksum(block0));
    out = std::move(file);
    return true;
}

bool ConvertToGameCube(const uint8_t* bytes, size_t size, SaveKind targetKind,
                       const std::vector<uint8_t>& fallbackBanner, ConversionResult& result,
                       std::string& error, const Aes128Key* sdKey)
{
    // Clears what an earlier call left, so every failure below returns an empty output. This also
    // frees the old output, so bytes must not point into it.
    result = ConversionResult{};
    SaveLayout layout = SaveLayout::Usa;
    bool pal = false;
    if (!TargetOf(targetKind, layout, pal)) {
        error = std::string("cannot write ") + SaveKindName(targetKind) + " saves";
        return false;
    }
    ParsedSave parsed;
    std::vector<uint8_t> banner;
    if (!ParseSave(bytes, size, &result.sourceKind, parsed, &banner, error, sdKey))
        return false;
    // Taken from the source's slots before they are converted; stamps of unused slots do not
    // count.
    for (const auto& slot : parsed.slots) {
        if (slot.used)
            result.newestStamp = std::max(result.newestStamp, slot.stamp);
    }
    if (!CanConvertBetweenLayouts(parsed.layout, layout, error))
        return false;
    // Must run before writing, because WriteGameCubeSave refuses a save whose layout differs from
    // the target's.
    ConvertSlots(parsed, layout, result.drops);
    // The source's own banner wins; the fallback serves only when parsing yielded none. The 0
    // below stamps the file with the current time.
    const std::vector<uint8_t>& chosen = banner.empty() ? fallbackBanner : banner;
    return WriteGameCubeSave(parsed, pal, chosen, 0, result.output, result.drops, error);
}

bool ConvertToGameCubeByRegion(const uint8_t* bytes, size_t size, bool pal,
                               const std::vector<uint8_t>& fallbackBanner, ConversionResult& result,
                               std::string& error, const Aes128Key* sdKey)
{
    return ConvertToGameCube(bytes, size, KindFromRegion(pal, false), fallbackBanner, result, error, sdKey);
}

} // namespace HalvaneLauncher
