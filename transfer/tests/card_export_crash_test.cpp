// Kills an export of the game's card at random moments: the target is always
// whole, and its earlier state is in it or in a backup beside it.
#include "transfer/card_export.h"
#include "transfer/card_sharing.h"

#include "card/raw_card_export.h"
#include "card/tests/card_image_builder.h"
#include "saves/save_kind.h"
#include "saves/tests/save_builders.h"
#include "tests/support/crash_trials.h"
#include "transfer/import_save.h"
#include "transfer/tests/card_folder_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#ifndef _WIN32
namespace HalvaneLauncher {
namespace {

using namespace test;
using HalvaneLauncher::testing::CrashCheck;

// The old bytes must be in the target itself or in one of its backups.
bool KeptSomewhere(const fs::path& folder, const std::string& name, const Bytes& old)
{
    // A backup is any name that starts with the target's name and ends in ".bak", so
    // "save.bin.bak" counts and so does one with more text in between. The contents must equal the
    // old bytes exactly, so a half-written backup is no proof that the state was kept.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        const bool backup =
            file.rfind(name, 0) == 0 && file.size() > 4 && file.compare(file.size() - 4, 4, ".bak") == 0;
        if ((file == name || backup) && FileBytes(entry.path()) == old)
            return true;
    }
    return false;
}

// Looks at the folder's own entries only; each comparison adds 0 or 1. The checks report this
// number as leftovers, and no test here fails because of it.
int TempFiles(const fs::path& folder)
{
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        n += entry.path().extension() == ".tmp";
    return n;
}

// The first callback puts both sides back to a known state and the second judges what the writer
// left behind. Torn means that the target is unusable, lost means that its earlier bytes are
// nowhere beside it; a trial can be both.
TEST(CardExportCrash, AnInterruptedTrilogyExportKeepsTheSaveWhole)
{
    HalvaneLauncher::testing::TempDir dir;
    const fs::path card = dir / "Card A";
    const fs::path data = dir / "data";
    const fs::path save = data / "save.bin";
    const Bytes old = SaveBin({1, 0, 0});
    Bytes cardSave = TwoCopyFile({{7, 0, 0}}, {{7, 0, 0}}, "R3ME");
    // Bytes 4 and 5 get the "01" that the file name also starts with, and offset 0x38 gets 3 in
    // big-endian order, the bytes 00 03.
    std::memcpy(cardSave.data() + 4, "01", 2);
    virezu::card::WriteBe16(cardSave.data() + 0x38, 3);
    const auto stats = HalvaneLauncher::testing::RunCrashTrials(
        "trilogy-export", {HALVANE_EXPORT_CRASH_WRITER, "trilogy", card.string(), save.string()},
        HalvaneLauncher::testing::CrashTrialCount(30),
        [&](int) {
            fs::remove_all(dir / "data");
            fs::remove_all(card);
            PutFile(card / "01-R3ME-MetroidPrime.gci", cardSave);
            PutFile(save, old);
        },
        [&](int, bool) {
            CrashCheck c;
            const Bytes now = FileBytes(save);
            // A kill may land before or after the replacement, so both the old bytes and any
            // complete save.bin of the Trilogy kind pass.
            if (now != old && DetectSaveKind(now.data(), now.size()) != SaveKind::TrilogySaveBin)
                c.MarkTorn("save.bin is neither the old nor a whole new save");
            // Before the replacement save.bin itself matches; afterwards a backup has to.
            if (!KeptSomewhere(data, "save.bin", old))
                c.MarkLost("the old save.bin is gone");
            c.tempLeft = TempFiles(data);
            return c;
        });
    // With no writer killed, zero torn and zero lost would say nothing about interruption.
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
}

TEST(CardExportCrash, AnInterruptedImageExportKeepsTheImageReadable)
{
    HalvaneLauncher::testing::TempDir dir;
    const fs::path card = dir / "Card A";
    const fs::path images = dir / "images";
    const fs::path image = images / "card.raw";
    // The image starts with two files of the game, so the export works on a card that already has
    // contents.
    virezu::card::testing::CardImageBuilder builder;
    builder.AddFile("GM8E", "01", "MetroidPrime A", {5});
    builder.AddFile("GM8E", "01", "MetroidPrime Old", {6});
    const Bytes old = builder.Bytes();
    const auto stats = HalvaneLauncher::testing::RunCrashTrials(
        "image-export", {HALVANE_EXPORT_CRASH_WRITER, "raw", card.string(), image.string()},
        HalvaneLauncher::testing::CrashTrialCount(30),
        [&](int) {
            fs::remove_all(images);
            fs::remove_all(card);
            PutFile(card / "01-GM8E-MetroidPrime A.gci", UsaSave(4));
            PutFile(image, old);
        },
        [&](int, bool) {
            CrashCheck c;
            std::vector<std::string> names;
            const std::string path = image.string();
            // Only the walk through the card has to succeed. The collected names are not compared,
            // since the image may hold the old or the new set of files.
            if (!virezu::card::ListRawCardFiles(path.c_str(), "GM8E", "01", CollectCardFileName, &names))
                c.MarkTorn("the image is no longer a readable card");
            if (!KeptSomewhere(images, "card.raw", old))
                c.MarkLost("the old image is gone");
            c.tempLeft = TempFiles(images);
            return c;
        });
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
}

// A sync killed at any moment: each side is whole, and what either side held
// before is on it or kept beside it (save.bin.bak, _replaced).
TEST(CardExportCrash, AnInterruptedTrilogySyncLosesNeitherSide)
{
    HalvaneLauncher::testing::TempDir dir;
    const fs::path card = dir / "Card A";
    const fs::path data = dir / "data";
    const fs::path save = data / "save.bin";
    const fs::path file = card / "01-R3ME-MetroidPrime.gci";
    const Bytes oldSave = SaveBin({1, 0, 0});
    Bytes cardSave = TwoCopyFile({{7, 0, 0}}, {{7, 0, 0}}, "R3ME");
    std::memcpy(cardSave.data() + 4, "01", 2);
    virezu::card::WriteBe16(cardSave.data() + 0x38, 3);
    const auto stats = HalvaneLauncher::testing::RunCrashTrials(
        "trilogy-sync", {HALVANE_EXPORT_CRASH_WRITER, "sync", card.string(), save.string()},
        HalvaneLauncher::testing::CrashTrialCount(30),
        [&](int trial) {
            fs::remove_all(data);
            fs::remove_all(card);
            PutFile(file, cardSave);
            PutFile(save, oldSave);
            // Odd trials: save.bin is the newer side and goes into the card.
            const auto t = fs::last_write_time(file);
            // Both times derive from the card file's own, so the direction does not depend on how
            // fast the files were written. In trial 3 save.bin is an hour newer; in trial 4 it is
            // an hour older, which makes the card the newer side.
            fs::last_write_time(save, trial % 2 ? t + std::chrono::hours(1) : t - std::chrono::hours(1));
        },
        [&](int, bool) {
            CrashCheck c;
            const Bytes now = FileBytes(save);
            if (now != oldSave && DetectSaveKind(now.data(), now.size()) != SaveKind::TrilogySaveBin)
                c.MarkTorn("save.bin is neither the old nor a whole new save");
            if (!KeptSomewhere(data, "save.bin", oldSave))
                c.MarkLost("the old save.bin is gone");
            bool cardKept = false;
            std::error_code ec;
            // Walks subfolders too, because a replaced card save may be kept in one (_replaced).
            // An error ends the walk without throwing; if the old save was not seen by then, the
            // trial counts as lost.
            for (fs::recursive_directory_iterator it(card, ec), end; !ec && it != end; it.increment(ec)) {
                if (!it->is_regular_file() || it->path().extension() != ".gci")
                    continue;
                const Bytes b = FileBytes(it->path());
                cardKept = cardKept || b == cardSave;
                // Each .gci file must be either the untouched original or a save of some
                // recognised kind, kept copies included.
                if (b != cardSave && DetectSaveKind(b.data(), b.size()) == SaveKind::None)
                    c.MarkTorn(it->path().filename().string() + " is not a whole save");
            }
            if (!cardKept)
                c.MarkLost("the card's old save is gone");
            // Leftovers are counted on both sides, but only at the top level of each folder.
            c.tempLeft = TempFiles(data) + TempFiles(card);
            return c;
        });
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
}

// Backups made one after another and killed at any moment: the file is never
// touched, and the newest earlier states are all still there, whole.
TEST(CardExportCrash, AnInterruptedBackupKeepsEveryRecentState)
{
    // Unlike the other tests, the folder is not emptied between trials, so backups pile up and
    // later trials can check earlier states.
    HalvaneLauncher::testing::TempDir dir;
    const fs::path file = dir / "card.raw";
    std::vector<Bytes> states; // every state that reached "<file>.bak"
    const auto stats = HalvaneLauncher::testing::RunCrashTrials(
        "backups", {HALVANE_EXPORT_CRASH_WRITER, "backup", file.string(), "-"},
        HalvaneLauncher::testing::CrashTrialCount(30),
        [&](int trial) {
            // Picks up what the previous trial left, before the file gets new contents. If that
            // trial was killed before it replaced the backup, the same state is added twice, which
            // does no harm to the search below.
            if (fs::exists(dir / "card.raw.bak"))
                states.push_back(FileBytes(dir / "card.raw.bak"));
            // One byte value fills all 64 KiB, so trial 7 is 65536 bytes of 7. Any mixture of two
            // states or a short copy then shows.
            PutFile(file, Bytes(64 * 1024, uint8_t(trial)));
        },
        [&](int trial, bool) {
            CrashCheck c;
            if (FileBytes(file) != Bytes(64 * 1024, uint8_t(trial)))
                c.MarkTorn("the file itself changed");
            // Gathers the contents of every backup, whatever its name, since a state may have
            // moved on from "card.raw.bak". The loop below looks for the last five: with 8 states
            // it starts at index 3, with 4 it starts at 0, and the size test keeps the unsigned
            // subtraction from wrapping.
            std::vector<Bytes> kept;
            for (const auto& entry : fs::directory_iterator(dir.path())) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("card.raw", 0) != 0 || entry.path().extension() != ".bak")
                    continue;
                const Bytes b = FileBytes(entry.path());
                // The size is tested first, so b[0] is not read from an empty file.
                if (b.size() != 64 * 1024 || std::count(b.begin(), b.end(), b[0]) != long(b.size()))
                    c.MarkTorn(name + " is not a whole backup");
                kept.push_back(b);
            }
            // The last few states (fewer than the dated ones kept) are all there.
            for (size_t i = states.size() > 5 ? states.size() - 5 : 0; i < states.size(); ++i)
                if (std::find(kept.begin(), kept.end(), states[i]) == kept.end())
                    c.MarkLost("a recent backup is gone");
            c.tempLeft = TempFiles(dir.path());
            return c;
        });
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
}

} // namespace
} // namespace HalvaneLauncher
#else
// Keeps one test registered where the trials are compiled out, so the run shows a skip with its
// reason.
TEST(CardExportCrash, NeedsPosix)
{
    GTEST_SKIP() << "no SIGKILL on Windows";
}
#endif
