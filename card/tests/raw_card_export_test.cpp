/*
 * Checks how the files of a raw card image are listed and exported, through the plain functions
 * and through RawCardReader. Each test builds a card in memory, damages it where the case needs
 * that, writes it to the scratch directory and compares names, sizes or bytes with what was put
 * in. Several tests also compare the file on disk with the builder's bytes, because reading must
 * leave it alone. The exception is a legacy image, 0x8000 bytes short, which is completed on disk
 * when it is opened.
 */
#include "card/raw_card_export.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "card/card_file.h"
#include "card/tests/card_image_builder.h"

namespace virezu::card {
namespace {

namespace fs = std::filesystem;
using testing::CardImageBuilder;
using testing::ReadFileBytes;
using testing::ScratchDir;

// `user` must point to a std::vector<std::string>. The name is copied into it, so the pointer need
// not outlive the call.
void Collect(const char* name, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(name);
}

class RawCardExportTest : public ::testing::Test
{
protected:
    // The file name is fixed, so a second call in one test puts its image in place of the first,
    // and a path returned earlier then leads to the new image.
    std::string Write(const CardImageBuilder& image)
    {
        const fs::path path = dir_ / "gci-import.raw";
        image.WriteTo(path);
        return FilePathToUtf8(path);
    }

    // Listing of GM8E/01; `ok` receives the result.
    std::vector<std::string> List(const std::string& path, bool& ok)
    {
        std::vector<std::string> names;
        ok = ListRawCardFiles(path.c_str(), "GM8E", "01", &Collect, &names);
        return names;
    }

    // Asks for the size with a null buffer, then exports into a buffer of exactly that size. A
    // size of 0 means the export was refused and gives an empty vector. The second call uses
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    std::vector<uint8_t> Export(const std::string& path, const char* name, const char* game = "GM8E",
                                const char* maker = "01")
    {
        const uint64_t size = ExportRawCardFile(path.c_str(), game, maker, name, nullptr, 0);
        if (size == 0)
            return {};
        std::vector<uint8_t> gci(size);
        EXPECT_EQ(ExportRawCardFile(path.c_str(), game, maker, name, gci.data(), gci.size()), size);
        return gci;
    }

    // gtest makes a new fixture for each test, so this lives for one test only.
    ScratchDir dir_;
};

// The entries that must be left out differ from GM8E/01 in one code only, the game or the maker.
// "B" is added before "A", so a sorted listing would fail. name32 fills the 32-byte name field and
// leaves no room for a terminator.
TEST_F(RawCardExportTest, ListsOneGameInDirectoryOrder)
{
    CardImageBuilder image;
    const std::string name32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    image.AddFile("GM8E", "01", "MetroidPrime B", {5});
    image.AddFile("GM8P", "01", "MetroidPrime A", {6});
    image.AddFile("GM8E", "02", "other maker", {7});
    image.AddFile("GM8E", "01", name32, {8});
    image.AddFile("GM8E", "01", "MetroidPrime A", {9});
    image.CorruptDirectory(0);
    const std::string path = Write(image);
    const fs::path before = dir_ / "before.raw";
    // A second name for the same file. Replacing the image by a rename would leave this link on
    // the old file, which a comparison of contents alone would miss if the bytes were equal.
    fs::create_hard_link(FileUtf8ToPath(path), before);
    bool ok = false;
    EXPECT_EQ(List(path, ok), (std::vector<std::string>{"MetroidPrime B", name32, "MetroidPrime A"}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(Export(path, "MetroidPrime A").size(), 64u + 8192);
    // The bad copy was mended in memory only: the file was neither rewritten nor replaced.
    EXPECT_EQ(ReadFileBytes(path), image.Bytes());
    EXPECT_TRUE(fs::equivalent(FileUtf8ToPath(path), before));
}

// A card without a matching file is a success with no names, while a bad argument or an unusable
// card is a failure. Both lists are empty, so only the returned flag tells them apart.
TEST_F(RawCardExportTest, ListingFailures)
{
    CardImageBuilder empty;
    empty.AddFile("GM8P", "01", "pal", {5});
    const std::string path = Write(empty);
    bool ok = false;
    EXPECT_TRUE(List(path, ok).empty());
    EXPECT_TRUE(ok);

    std::vector<std::string> names;
    // Each row spoils one argument and keeps the others usable: a null, a game code of 3 or 5
    // characters, a maker code of 1, or a path with no file.
    const struct
    {
        const char* path;
        const char* game;
        const char* maker;
        RawCardFileCallback callback;
    } bad[] = {
        {nullptr, "GM8E", "01", &Collect},         {path.c_str(), nullptr, "01", &Collect},
        {path.c_str(), "GM8", "01", &Collect},     {path.c_str(), "GM8EX", "01", &Collect},
        {path.c_str(), "GM8E", nullptr, &Collect}, {path.c_str(), "GM8E", "0", &Collect},
        {path.c_str(), "GM8E", "01", nullptr},     {"/no/such/card.raw", "GM8E", "01", &Collect},
    };
    for (const auto& b : bad)
        EXPECT_FALSE(ListRawCardFiles(b.path, b.game, b.maker, b.callback, &names));
    EXPECT_TRUE(names.empty());

    CardImageBuilder broken;
    broken.AddFile("GM8E", "01", "save", {5});
    broken.CorruptHeader();
    // `ok` is still true from the first listing, so the check below shows that this call cleared
    // it.
    EXPECT_TRUE(List(Write(broken), ok).empty());
    EXPECT_FALSE(ok);
}

TEST_F(RawCardExportTest, LegacyImageIsCompletedThenListed)
{
    CardImageBuilder image;
    const int n = image.AddFile("GM8E", "01", "save", {7, 5});
    // Takes 0x8000 bytes, four blocks, off the end: 524288 - 32768 = 491520. Blocks 5 and 7 lie
    // well before the cut, so the save itself is whole.
    image.Resize(image.Bytes().size() - 0x8000);
    const std::string path = Write(image);
    bool ok = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(List(path, ok), std::vector<std::string>{"save"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Repaired legacy raw card image: " + path + "\n");
    EXPECT_TRUE(ok);
    // 4 Mbit at 0x20000 bytes each is 524288 bytes, or 64 blocks. Listing alone has brought the
    // file back to full size.
    EXPECT_EQ(fs::file_size(FileUtf8ToPath(path)), 4u * 0x20000);
    EXPECT_EQ(Export(path, "save"), image.ExpectedGci(n));
}

TEST_F(RawCardExportTest, SizeProtocol)
{
    CardImageBuilder image;
    // Three blocks make a GCI of 64 + 3 * 8192 = 24640 bytes, the size expected from every call
    // below.
    const int n = image.AddFile("GM8E", "01", "save", {9, 5, 6});
    const std::string path = Write(image);
    const char* p = path.c_str();
    EXPECT_EQ(ExportRawCardFile(p, "GM8E", "01", "save", nullptr, 0), 24640u);
    // A null buffer is a size query even when a capacity is given with it.
    EXPECT_EQ(ExportRawCardFile(p, "GM8E", "01", "save", nullptr, 1u << 20), 24640u);

    // One byte too small. The return value is the same as on success, so a caller must compare it
    // with its capacity to know whether anything was written; the 0xAB filler shows that no part
    // was copied.
    std::vector<uint8_t> small(24639, 0xAB);
    EXPECT_EQ(ExportRawCardFile(p, "GM8E", "01", "save", small.data(), small.size()), 24640u);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xAB; }));

    std::vector<uint8_t> exact(24640);
    EXPECT_EQ(ExportRawCardFile(p, "GM8E", "01", "save", exact.data(), exact.size()), 24640u);
    EXPECT_EQ(exact, image.ExpectedGci(n));
    // The entry keeps every field as on the card, the first block included.
    EXPECT_EQ(exact[0x36], 0);
    // The two bytes are one big-endian number, 0x0009: block 9 heads the chain 9, 5, 6.
    EXPECT_EQ(exact[0x37], 9);

    // A larger buffer gets the GCI at its start and nothing beyond it.
    std::vector<uint8_t> large(24640 + 100, 0xAB);
    EXPECT_EQ(ExportRawCardFile(p, "GM8E", "01", "save", large.data(), large.size()), 24640u);
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), large.begin()));
    EXPECT_TRUE(std::all_of(large.begin() + 24640, large.end(), [](uint8_t b) { return b == 0xAB; }));
    EXPECT_EQ(ReadFileBytes(FileUtf8ToPath(path)), image.Bytes());
}

// The chain runs up and down the card and uses its last block, 63. Copying five blocks in a row
// from 40 would give the right size too, so the comparison of bytes is what proves that the links
// are followed.
TEST_F(RawCardExportTest, ExportFollowsANonContiguousChain)
{
    CardImageBuilder image(4);
    image.AddFile("GM8E", "01", "filler", {5, 6, 7});
    const int n = image.AddFile("GM8E", "01", "scattered", {40, 8, 63, 12, 9});
    const std::string path = Write(image);
    const std::vector<uint8_t> gci = Export(path, "scattered");
    EXPECT_EQ(gci.size(), 64u + 5 * 8192);
    EXPECT_EQ(gci, image.ExpectedGci(n));
}

TEST_F(RawCardExportTest, WhichFileIsExported)
{
    CardImageBuilder image;
    // Added before the GM8E file of the same name, so it is the first match once the game code no
    // longer filters. It has one block and the other two, so their sizes tell them apart.
    const int pal = image.AddFile("GM8P", "01", "save", {5});
    image.AddFile("GM8E", "01", "save", {6, 7});
    image.AddFile("GM8E", "02", "only02", {8});
    const std::string path = Write(image);
    EXPECT_TRUE(Export(path, "missing").empty());
    EXPECT_TRUE(Export(path, "only02").empty());
    EXPECT_EQ(Export(path, "save").size(), 64u + 2 * 8192);
    // A game code that is not 4 characters matches every game.
    EXPECT_EQ(Export(path, "save", "GM8"), image.ExpectedGci(pal));
    // One character more than the name field can hold.
    EXPECT_EQ(Export(path, std::string(33, 'x').c_str()).size(), 0u);

    std::vector<uint8_t> buf(64 + 8192);
    const char* p = path.c_str();
    EXPECT_EQ(ExportRawCardFile(nullptr, "GM8E", "01", "save", buf.data(), buf.size()), 0u);
    EXPECT_EQ(ExportRawCardFile(p, nullptr, "01", "save", buf.data(), buf.size()), 0u);
    EXPECT_EQ(ExportRawCardFile(p, "GM8E", nullptr, "save", buf.data(), buf.size()), 0u);
    EXPECT_EQ(ExportRawCardFile(p, "GM8E", "01", nullptr, buf.data(), buf.size()), 0u);

    image.CorruptHeader();
    EXPECT_TRUE(Export(Write(image), "save").empty());
}

// Listing needs only the directory entry, so a damaged file still shows up. Export has to walk the
// blocks and must refuse the file, both when asked for the size and when given a buffer.
TEST_F(RawCardExportTest, BrokenFilesAreListedButNotExported)
{
    // Each case damages a file with the chain 5, 6, 7. SetLink changes a block's link in the map;
    // SetEntryField16 changes the directory entry, where 0x36 is the first block and 0x38 the
    // block count. Blocks 0 to 4 belong to the system, which leaves 5 to 63 for data: block 64 is
    // the first past the card, and a count of 60 is one more than the 59 data blocks.
    const struct
    {
        const char* what;
        std::function<void(CardImageBuilder&, int)> breakIt;
    } cases[] = {
        {"link to a system block", [](CardImageBuilder& i, int) { i.SetLink(6, 3); }},
        {"link past the card", [](CardImageBuilder& i, int) { i.SetLink(6, 64); }},
        {"link past the map", [](CardImageBuilder& i, int) { i.SetLink(6, 4095); }},
        {"link to a free block", [](CardImageBuilder& i, int) { i.SetLink(6, 0); }},
        {"chain loops",
         [](CardImageBuilder& i, int) {
             // The walk becomes 5, 6, 5, which is three blocks as the entry says, so counting
             // steps without looking for the end mark would accept it.
             i.SetLink(7, 5);
             i.SetLink(6, 5);
         }},
        {"chain ends early", [](CardImageBuilder& i, int) { i.SetLink(6, 0xFFFF); }},
        {"count of zero", [](CardImageBuilder& i, int n) { i.SetEntryField16(n, 0x38, 0); }},
        {"count past the data blocks", [](CardImageBuilder& i, int n) { i.SetEntryField16(n, 0x38, 60); }},
        {"huge count", [](CardImageBuilder& i, int n) { i.SetEntryField16(n, 0x38, 0xFFFF); }},
        {"first block is the end mark",
         [](CardImageBuilder& i, int n) { i.SetEntryField16(n, 0x36, 0xFFFF); }},
        {"first block is a system block", [](CardImageBuilder& i, int n) { i.SetEntryField16(n, 0x36, 1); }},
        {"first block past the card", [](CardImageBuilder& i, int n) { i.SetEntryField16(n, 0x36, 5000); }},
    };
    for (const auto& c : cases) {
        CardImageBuilder image;
        const int n = image.AddFile("GM8E", "01", "save", {5, 6, 7});
        c.breakIt(image, n);
        const std::string path = Write(image);
        bool ok = false;
        EXPECT_EQ(List(path, ok), std::vector<std::string>{"save"}) << c.what;
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(ExportRawCardFile(path.c_str(), "GM8E", "01", "save", nullptr, 0), 0u) << c.what;
        // Large enough for the undamaged file, so the 0 below comes from the damage and not from a
        // short buffer.
        std::vector<uint8_t> buf(64 + 3 * 8192);
        EXPECT_EQ(ExportRawCardFile(path.c_str(), "GM8E", "01", "save", buf.data(), buf.size()), 0u)
            << c.what;
        EXPECT_EQ(ReadFileBytes(FileUtf8ToPath(path)), image.Bytes()) << c.what;
    }
}

// One opened image serves a listing and every export, with the plain
// functions' results.
TEST_F(RawCardExportTest, ReaderSharesOneOpenedCard)
{
    CardImageBuilder image;
    const int a = image.AddFile("GM8E", "01", "a", {9, 5, 6});
    image.AddFile("GM8P", "01", "pal", {7});
    const int b = image.AddFile("GM8E", "01", "b", {8});
    // Cut like a legacy image, so that opening has to repair it and report that once.
    image.Resize(image.Bytes().size() - 0x8000);
    const std::string path = Write(image);

    RawCardReader reader;
    ::testing::internal::CaptureStderr();
    // An ASSERT, since everything below needs an open reader.
    ASSERT_TRUE(reader.Open(path.c_str(), "GM8E", "01"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Repaired legacy raw card image: " + path + "\n");
    std::vector<std::string> names;
    EXPECT_TRUE(reader.List(&Collect, &names));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(reader.List(nullptr, nullptr));
    EXPECT_EQ(reader.Export("a", nullptr, 0), 64u + 3 * 8192);
    std::vector<uint8_t> gci(64 + 3 * 8192);
    EXPECT_EQ(reader.Export("a", gci.data(), gci.size()), gci.size());
    EXPECT_EQ(gci, image.ExpectedGci(a));
    // Exactly the size of "b", which has one block.
    gci.assign(64 + 8192, 0);
    EXPECT_EQ(reader.Export("b", gci.data(), gci.size()), gci.size());
    EXPECT_EQ(gci, image.ExpectedGci(b));
    // "pal" is on the card and would fit the buffer, but the reader was opened for GM8E/01 and
    // keeps to it.
    EXPECT_EQ(reader.Export("pal", gci.data(), gci.size()), 0u);
    EXPECT_EQ(reader.Export(nullptr, gci.data(), gci.size()), 0u);
    // The plain functions agree on the repaired image.
    EXPECT_EQ(Export(path, "a"), image.ExpectedGci(a));

    // A reader whose Open failed can still be called: it lists nothing and exports 0 bytes.
    RawCardReader missing;
    EXPECT_FALSE(missing.Open(FilePathToUtf8(dir_ / "missing.raw").c_str(), "GM8E", "01"));
    EXPECT_FALSE(missing.List(&Collect, &names));
    EXPECT_EQ(missing.Export("a", nullptr, 0), 0u);
    EXPECT_FALSE(missing.Open(nullptr, "GM8E", "01"));
}

// A header may claim any size: only the defined sizes, with all their blocks
// in the file, make a usable card.
TEST_F(RawCardExportTest, CardsOfNoDefinedSizeOrCutShortAreNotUsable)
{
    // The header gives the size in Mbit, 16 blocks each, and the builder's card has 4, or 64
    // blocks. A cut to 7 blocks loses block 7, the last of the save; a claim of 8 Mbit needs 128
    // blocks, twice what the file holds.
    const struct
    {
        const char* what;
        std::function<void(CardImageBuilder&, int)> breakIt;
    } cases[] = {
        {"image cut inside the data blocks", [](CardImageBuilder& i, int) { i.Resize(7 * 8192); }},
        {"image one byte short", [](CardImageBuilder& i, int) { i.Resize(64 * 8192 - 1); }},
        {"card size of zero", [](CardImageBuilder& i, int) { i.SetHeaderSizeMbit(0); }},
        {"card size of 5 Mbit", [](CardImageBuilder& i, int) { i.SetHeaderSizeMbit(5); }},
        {"card size of one block", [](CardImageBuilder& i, int) { i.SetHeaderSizeMbit(0x1000); }},
        {"card size larger than the file", [](CardImageBuilder& i, int) { i.SetHeaderSizeMbit(8); }},
        {"huge card size and count",
         [](CardImageBuilder& i, int n) {
             // 65535 Mbit would be 1048560 blocks, so a count of 60000 fits the claimed card; only
             // the real file size shows that both are impossible.
             i.SetHeaderSizeMbit(0xFFFF);
             i.SetEntryField16(n, 0x38, 60000);
         }},
    };
    for (const auto& c : cases) {
        CardImageBuilder image;
        const int n = image.AddFile("GM8E", "01", "save", {5, 6, 7});
        c.breakIt(image, n);
        const std::string path = Write(image);
        // Starts as true so that the check for false proves the listing set it. Unlike a single
        // broken file, an unusable card fails the listing as well.
        bool ok = true;
        EXPECT_EQ(List(path, ok), std::vector<std::string>{}) << c.what;
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(ExportRawCardFile(path.c_str(), "GM8E", "01", "save", nullptr, 0), 0u) << c.what;
        // These images are not completed the way a legacy one is; the file stays as written.
        EXPECT_EQ(ReadFileBytes(FileUtf8ToPath(path)), image.Bytes()) << c.what;
    }

    // A larger file than its card size needs is still the card.
    CardImageBuilder image;
    image.AddFile("GM8E", "01", "save", {5, 6, 7});
    // One block more than the 64 that the header's 4 Mbit call for.
    image.Resize(image.Bytes().size() + 8192);
    const std::string path = Write(image);
    bool ok = false;
    EXPECT_EQ(List(path, ok), std::vector<std::string>{"save"});
    EXPECT_TRUE(ok);
}

} // namespace
} // namespace virezu::card
