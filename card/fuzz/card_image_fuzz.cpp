// Lists and exports the saves of a damaged card image. The input patches the
// system blocks of a small sound card, so the reader sees crafted headers,
// directories and maps, with their checksums mended or left broken on request.
//
// Input: one flag byte, then 4-byte patches (big-endian word index into the
// five system blocks, big-endian value).
//   flags bit 0..4: recompute the checksum of header, dir 0, dir 1, map 0, map 1
//   flags bit 5..6: 0 full size, 1 short by 0x8000, 2 cut inside a data block,
//                   3 shorter than the system blocks
//   flags bit 7:    build the card from the input first (size, files and block
//                   chains, which may cross, loop or leave the card), then patch:
//                   size pick, file count, and per file name pick, game pick,
//                   entry block count, chain length and chain blocks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "card/big_endian.h"
#include "card/card_format.h"
#include "card/fuzz/card_fuzz_support.h"
#include "card/raw_card_export.h"
#include "card/tests/card_image_builder.h"

namespace {

using virezu::card::ReadBe16;
using virezu::card::WriteBe16;

const std::vector<uint8_t>& BaseImage()
{
    static const std::vector<uint8_t> image = [] {
        virezu::card::testing::CardImageBuilder b(4);
        b.AddFile("GM8E", "01", "MetroidPrime A", {5, 6, 7});
        b.AddFile("GM8E", "01", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", {20, 9});
        b.AddFile("GM8P", "01", "MetroidPrime A", {10});
        b.AddFile("GM8E", "02", "MetroidPrime B", {11});
        b.AddFile("GM8E", "01", "MetroidPrime B", {40, 12, 58});
        return b.Bytes();
    }();
    return image;
}

const std::string& ImagePath()
{
    static const std::string path =
        (virezu::card::fuzz::ScratchFolder("halvane_card_fuzz_") / "image.raw").string();
    return path;
}

void CollectName(const char* name, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(name);
}

std::vector<uint8_t> ReadBack(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

// The largest GCI any card can hold: every block but the system ones.
constexpr uint64_t kLargestGci = 64 + uint64_t(4091) * 8192;

// Reads the "built card" part of the input; `at` ends past it.
std::vector<uint8_t> BuiltImage(const uint8_t* data, size_t size, size_t& at)
{
    const auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    static const uint16_t kSizes[] = {4, 8, 16, 4};
    const uint16_t mbit = kSizes[next() & 3];
    const uint16_t blocks = uint16_t(mbit * 16);
    static const char* const kNames[] = {"MetroidPrime A", "MetroidPrime B",
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", ""};
    static const char* const kGames[] = {"GM8E", "GM8P", "GM8J", "XXXX"};
    virezu::card::testing::CardImageBuilder b(mbit);
    const int files = next() % 6;
    for (int f = 0; f < files; ++f) {
        const uint8_t pick = next();
        const int blockCount = next() % 8 == 0 ? -1 : data[at - 1] % 9;
        const int length = next() % 5;
        std::vector<uint16_t> chain;
        for (int i = 0; i < length; ++i)
            chain.push_back(uint16_t(5 + next() % (blocks - 5)));
        b.AddFile(kGames[(pick >> 2) & 3], "01", kNames[pick & 3], chain, blockCount);
    }
    return b.Bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    size_t at = 1;
    std::vector<uint8_t> image = (flags & 0x80) ? BuiltImage(data, size, at) : BaseImage();
    for (size_t i = at; i + 4 <= size; i += 4) {
        const size_t word = ReadBe16(data + i) % 0x5000;
        WriteBe16(image.data() + 2 * word, ReadBe16(data + i + 2));
    }
    virezu::card::fuzz::SealSystemBlocks(image, flags);
    switch ((flags >> 5) & 3) {
    case 1:
        image.resize(image.size() - 0x8000);
        break;
    case 2:
        image.resize(std::min(image.size(), size_t(0xA000 + 8192 * 6 + 100)));
        break;
    case 3:
        image.resize(0x9000);
        break;
    default:
        break;
    }

    const std::string& path = ImagePath();
    if (!virezu::card::fuzz::WriteImage(path, image))
        return 0;

    std::vector<std::string> names;
    const bool listed = virezu::card::ListRawCardFiles(path.c_str(), "GM8E", "01", &CollectName, &names);
    if (!listed && !names.empty())
        std::abort();
    names.push_back("MetroidPrime A");
    for (const char* game : {"GM8E", "GM8"}) {
        for (const std::string& name : names) {
            const uint64_t need =
                virezu::card::ExportRawCardFile(path.c_str(), game, "01", name.c_str(), nullptr, 0);
            if (need == 0)
                continue;
            if (need > kLargestGci || (need - 64) % 8192 != 0)
                std::abort();
            std::vector<uint8_t> gci(need);
            const uint64_t got = virezu::card::ExportRawCardFile(path.c_str(), game, "01", name.c_str(),
                                                                 gci.data(), gci.size());
            if (got != 0 && got != need)
                std::abort();
        }
    }

    // Reading never changes the image; the only write is the completion of a
    // short image with 0xFF blocks.
    const std::vector<uint8_t> after = ReadBack(path);
    const bool same = after == image;
    const bool completed =
        after.size() == image.size() + 0x8000 && std::equal(image.begin(), image.end(), after.begin()) &&
        std::all_of(after.begin() + long(image.size()), after.end(), [](uint8_t b) { return b == 0xFF; });
    if (!same && !completed)
        std::abort();
    return 0;
}
