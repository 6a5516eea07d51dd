// A drop on a real full disk, at every fill level, and a drop folder that is
// a mount point of its own. Each test mounts a small tmpfs (as root) and
// skips where that is not possible.
#include "transfer/pending_import.h"

#include "card/tests/card_image_builder.h"
#include "transfer/game_id.h"
#include "transfer/gci_files.h"
#include "transfer/tests/card_folder_fixture.h"
#include "transfer/tests/save_mixes.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace HalvaneLauncher {
namespace {

using namespace test;

constexpr uint64_t kPage = 4096;

// A tmpfs of its own at a folder, unmounted at the end.
class Tmpfs
{
public:
    Tmpfs(const fs::path& at, uint64_t bytes) : at_(at)
    {
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_)
            why_ = std::strerror(errno);
    }
    ~Tmpfs()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

    // Everything on it goes.
    void Clear() const
    {
        for (const auto& entry : fs::directory_iterator(at_))
            fs::remove_all(entry.path());
    }
    // Fills it up to `free` bytes (in whole pages) with a file of its own.
    void Fill(uint64_t free) const
    {
        const fs::path filler = at_ / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> chunk(64 * 1024, 'f');
        uint64_t size = 0;
        for (;;) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0)
                break;
            size += uint64_t(n);
        }
        const uint64_t keep = size > free ? size - free : 0;
        ASSERT_EQ(::ftruncate(fd, off_t(keep / kPage * kPage)), 0);
        ::close(fd);
    }
    void Empty() const { fs::remove(at_ / "filler"); }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

std::string Text(const fs::path& file)
{
    const Bytes b = FileBytes(file);
    return std::string(b.begin(), b.end());
}

class PendingImportDisk : public ::testing::Test
{
protected:
    void TearDown() override { SetGameId("GM8E"); }
    testing::TempDir scratch;
};

TEST_F(PendingImportDisk, AFullDiskNeverHidesADropAndItGoesInOnceThereIsRoom)
{
    const fs::path disk = scratch / "disk";
    const Tmpfs tmpfs(disk, 4 * 1024 * 1024);
    if (!tmpfs.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here: " << tmpfs.Why();
    const fs::path base = disk / "user";
    const fs::path dir = base / "halvane";
    const fs::path card = disk / "Card A";
    virezu::card::testing::CardImageBuilder image;
    const int entry = image.AddFile("GM8E", "01", "MetroidPrime C", {5});
    const std::string earlierReport = "Imported 1 save file; 1 earlier file kept in _replaced.";

    // A drop of two saves, and one that also holds a card image (whose copy
    // for reading needs room of its own).
    struct Drop
    {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> files;
        std::vector<std::pair<std::string, Bytes>> onCard;
    };
    const std::string a = "01-GM8E-MetroidPrime A.gci";
    const std::string b = "01-GM8E-MetroidPrime B.gci";
    const std::string c = "01-GM8E-MetroidPrime C.gci";
    const Bytes saveB = UsaSave(8, "MetroidPrime B");
    const Drop drops[] = {
        {"two saves", {{a, UsaSave(9)}, {b, saveB}}, {{a, UsaSave(9)}, {b, saveB}}},
        {"a save and a card image",
         {{a, UsaSave(9)}, {"card.raw", image.Bytes()}},
         {{a, UsaSave(9)}, {c, image.ExpectedGci(entry)}}},
    };
    for (const Drop& drop : drops) {
        SCOPED_TRACE(drop.name);
        const std::string goneIn = "Imported 2 save files; 1 earlier file kept in _replaced.\n";
        int failed = 0;
        int went = 0;
        for (const uint64_t pages :
             {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 24, 32, 64, 128, 130, 132, 136, 140, 150, 200, 512}) {
            SCOPED_TRACE("free pages: " + std::to_string(pages));
            tmpfs.Clear();
            // An earlier drop went in and left its report.
            PutFile(card / a, UsaSave(1));
            PutFile(dir / "pending_import" / a, UsaSave(2));
            ASSERT_TRUE(ProcessPendingImport(base, card));
            ASSERT_EQ(Text(dir / kImportReportName).rfind(earlierReport + "\n", 0), 0u);
            const Snapshot cardBefore = TakeSnapshot(card);

            // The next one comes while the disk is full to this level.
            for (const auto& [name, bytes] : drop.files)
                PutFile(dir / "pending_import" / name, bytes);
            tmpfs.Fill(pages * kPage);
            std::string unwritten;
            const bool imported = ProcessPendingImport(base, card, &unwritten);
            const std::string told = unwritten.empty() ? Text(dir / kImportReportName) : unwritten;
            if (imported) {
                ++went;
                for (const auto& [name, bytes] : drop.onCard)
                    EXPECT_EQ(FileBytes(card / name), bytes) << name;
                EXPECT_EQ(told.rfind(goneIn, 0), 0u) << told;
            } else {
                ++failed;
                // Nothing of the drop went on the card, and the player is told
                // why and that it waits: never the earlier report. A note
                // names the player's file, not the import's copy of it.
                EXPECT_EQ(TakeSnapshot(card), cardBefore);
                EXPECT_EQ(told.find(earlierReport), std::string::npos) << told;
                EXPECT_NE(told.find("No space left on device"), std::string::npos) << told;
                EXPECT_NE(told.find("is tried again at the next start"), std::string::npos) << told;
                EXPECT_EQ(told.find("gci-import.raw"), std::string::npos) << told;
                for (const auto& [name, bytes] : drop.files)
                    EXPECT_EQ(FileBytes(dir / "pending_import" / name), bytes) << name;
            }

            // A report that could not be written is not left as it was.
            if (!unwritten.empty()) {
                EXPECT_FALSE(fs::exists(dir / kImportReportName));
            }

            // Once there is room, a later start imports what waited.
            tmpfs.Empty();
            EXPECT_EQ(ProcessPendingImport(base, card, &unwritten), !imported);
            EXPECT_TRUE(unwritten.empty()) << unwritten;
            for (const auto& [name, bytes] : drop.onCard)
                EXPECT_EQ(FileBytes(card / name), bytes) << name;
            if (!imported) {
                EXPECT_EQ(Text(dir / kImportReportName).rfind(goneIn, 0), 0u) << Text(dir / kImportReportName);
            }
            EXPECT_FALSE(fs::exists(dir / "pending_import"));
            // The saves the card held before are in its _replaced.
            std::vector<Bytes> aside;
            for (const std::string& name : ReplacedNames(card))
                aside.push_back(FileBytes(card / "_replaced" / name));
            std::sort(aside.begin(), aside.end());
            EXPECT_EQ(aside, (std::vector<Bytes>{UsaSave(1), UsaSave(2)}));
        }
        // The sweep crossed from a disk too full for the drop to one with room.
        EXPECT_GT(failed, 0);
        EXPECT_GT(went, 0);
    }
}

TEST_F(PendingImportDisk, ADropFolderOnADiskOfItsOwnIsNamed)
{
    const fs::path base = scratch / "user";
    const fs::path drop = base / "halvane" / "pending_import";
    const Tmpfs tmpfs(drop, 1024 * 1024);
    if (!tmpfs.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here: " << tmpfs.Why();
    PutFile(drop / "01-GM8E-MetroidPrime A.gci", UsaSave(7));
    CardFolder card;
    EXPECT_FALSE(ProcessPendingImport(base, card.path()));
    const std::string report = Text(base / "halvane" / kImportReportName);
    EXPECT_NE(report.find(PathToUtf8Text(drop) + " is a mount point or lies on another drive than " +
                          PathToUtf8Text(base / "halvane")),
              std::string::npos)
        << report;
    EXPECT_EQ(FileBytes(drop / "01-GM8E-MetroidPrime A.gci"), UsaSave(7));
    EXPECT_TRUE(card.Files().empty());
}

} // namespace
} // namespace HalvaneLauncher
#endif
