// Changes a crafted card image with a short series of creates, writes,
// renames, deletes and commits, and checks after every commit that the image
// on disk is what the card holds and, when the card started out consistent,
// that it still is: checksums, chains, free count and links.
//
// Input, read front to back (missing bytes read as 0):
//   size byte (4, 8 or 16 Mbit); file count; per file: game, name, chain
//   length and its blocks (repeats make loops and cross-links), block-count
//   override; patch count and 4-byte patches (word index into the system
//   blocks, value); a flag byte (reseal header, dirs, maps; cut the image);
//   then operations until the input ends.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "card/big_endian.h"
#include "card/card_format.h"
#include "card/card_raw_file.h"
#include "card/fuzz/card_fuzz_support.h"
#include "card/tests/card_image_builder.h"

namespace {

using namespace virezu::card;

class Input
{
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Done() const { return pos_ >= size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t Word() { return uint16_t((Byte() << 8) | Byte()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

const char* const kNames[] = {"save A",
                              "save B",
                              "MetroidPrime A",
                              "",
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

const std::filesystem::path& ImagePath()
{
    static const std::filesystem::path path = fuzz::ScratchFolder("halvane_card_write_fuzz_") / "card.raw";
    return path;
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Chains, free count and links agree, and no name repeats within a game.
bool Consistent(const CardRawFile& card)
{
    const uint32_t blocks = card.SizeInBlocks();
    if (blocks <= kSystemBlocks || blocks > kMaxCardBlocks)
        return false;
    const CardDirectory& dir = card.Directory(card.CurrentDirectoryCopy());
    const CardBlockMap& map = card.BlockMap(card.CurrentMapCopy());
    std::vector<bool> owned(blocks, false);
    std::set<std::tuple<std::string, std::string, std::string>> names;
    for (const CardDirEntry& e : dir.entries) {
        if (e.IsFree())
            continue;
        if (!names.insert({e.GameCodeText(), e.MakerCodeText(), e.FileNameText()}).second)
            return false;
        const std::vector<uint16_t> chain = AllocMapChainBlocks(map, e.firstBlock, e.blockCount, blocks);
        if (e.blockCount == 0 || chain.size() != e.blockCount || map.words[chain.back()] != kChainEnd)
            return false;
        for (uint16_t b : chain) {
            if (owned[b])
                return false;
            owned[b] = true;
        }
    }
    uint32_t free = 0;
    for (uint32_t b = kFirstDataBlock; b < blocks; ++b) {
        if ((map.words[b] == 0) == owned[b])
            return false;
        free += map.words[b] == 0 ? 1 : 0;
    }
    return free == map.FreeBlocks();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const uint16_t mbit = uint16_t(4u << (in.Byte() % 3));
    testing::CardImageBuilder builder(mbit);
    const uint32_t blocks = mbit * 16u;
    const int files = in.Byte() % 8;
    for (int f = 0; f < files; ++f) {
        const uint8_t pick = in.Byte();
        const char* game = pick & 1 ? "GM8P" : "GM8E";
        const std::string name = kNames[(pick >> 1) % 3] + std::to_string(f);
        const int length = 1 + in.Byte() % 6;
        std::vector<uint16_t> chain;
        for (int i = 0; i < length; ++i)
            chain.push_back(uint16_t(kFirstDataBlock + in.Byte() % (blocks - kFirstDataBlock)));
        const uint8_t count = in.Byte();
        builder.AddFile(game, "01", name, chain, count < 0xF0 ? -1 : count & 0x0F);
    }
    std::vector<uint8_t> image = builder.Bytes();
    const int patches = in.Byte() % 8;
    for (int p = 0; p < patches; ++p) {
        const size_t word = in.Word() % 0x5000;
        WriteBe16(image.data() + 2 * word, in.Word());
    }
    const uint8_t flags = in.Byte();
    fuzz::SealSystemBlocks(image, flags);
    if (flags & 0x20)
        image.resize(image.size() - 0x8000);
    if (flags & 0x40)
        image.resize(0xA000 + 8192 * 3 + 5);

    const std::filesystem::path& path = ImagePath();
    if (!fuzz::WriteImage(path, image))
        return 0;

    CardRawFile card;
    card.Init("GM8E", "01");
    if (!card.OpenCard(path))
        return 0;
    const bool ready = card.GetResult() == Ready;
    bool consistent = ready && Consistent(card);

    for (int ops = 0; !in.Done() && ops < 24; ++ops) {
        const uint8_t op = in.Byte();
        const char* name = kNames[in.Byte() % kNameCount];
        CardFileHandle h;
        switch (op % 8) {
        case 0:
            card.CreateFile(name, uint64_t(in.Byte() % 12) * 8192 + (op & 0x80 ? 1 : 0), h);
            break;
        case 1: {
            if (card.OpenFile(name, h) != Ready)
                break;
            h.offset = int32_t(in.Word()) * 4;
            std::vector<uint8_t> bytes(size_t(in.Word()) * 2, op);
            if (card.WriteFile(h, bytes.data(), int64_t(bytes.size())) == Ready && !bytes.empty()) {
                // The card reads what it wrote, from the new image.
                std::vector<uint8_t> back(bytes.size());
                h.offset -= int32_t(bytes.size());
                Check(card.ReadFile(h, back.data(), int64_t(back.size())) == Ready && back == bytes,
                      "written data reads back");
            }
            break;
        }
        case 2:
            card.RenameFile(name, kNames[in.Byte() % kNameCount]);
            break;
        case 3:
            card.DeleteFile(name);
            break;
        case 4:
            card.FastDeleteFile(int32_t(in.Byte() % 130));
            break;
        case 5: {
            CardFileStatus status;
            const int32_t n = int32_t(in.Byte() % 130);
            if (card.GetStatus(n, status) == Ready) {
                status.imageOffset = in.Word();
                card.SetStatus(n, status);
            }
            break;
        }
        case 6:
            card.SetCurrentGame(op & 0x80 ? "GM8P" : "GM8E");
            break;
        default:
            break;
        }
        if (op % 8 != 1 && !(op & 0x40))
            continue;
        const bool wrote = op % 8 == 1;
        if (!wrote && card.Commit() != Ready)
            continue;
        if (card.IsDirty())
            continue;

        // What is on disk now is what the card holds.
        CardRawFile disk;
        if (!disk.OpenCard(path))
            Check(!ready, "a committed image opens");
        else if (ready) {
            Check(disk.GetResult() == Ready, "a committed image is sound");
            // A failed write read the image again: compare what the card holds once it is loaded.
            Check(card.LoadSystemBlocks() == Ready, "the card loads the image it read again");
            for (int c = 0; c < 2; ++c) {
                Check(disk.Directory(c).ChecksumValid(), "both directory copies are sound");
                Check(disk.BlockMap(c).ChecksumValid(), "both map copies are sound");
            }
            Check(disk.Directory(disk.CurrentDirectoryCopy()).entries ==
                      card.Directory(card.CurrentDirectoryCopy()).entries,
                  "the directory on disk is the card's");
            Check(disk.BlockMap(disk.CurrentMapCopy()).words == card.BlockMap(card.CurrentMapCopy()).words,
                  "the map on disk is the card's");
            if (consistent)
                Check(Consistent(disk), "a consistent card stays consistent");
        }
    }
    // Closing commits what is pending; the same checks hold for it.
    card.CloseCard();
    if (consistent) {
        CardRawFile disk;
        Check(disk.OpenCard(path) && disk.GetResult() == Ready && Consistent(disk), "closing keeps the card");
    }
    return 0;
}
