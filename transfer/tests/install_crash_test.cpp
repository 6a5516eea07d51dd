// Kills an install at random moments: no earlier save may be lost and no file
// torn, and the next install must work over whatever was left.
#include "transfer/card_install.h"

#include "tests/support/crash_trials.h"
#include "transfer/tests/crash_saves.h"

#include <gtest/gtest.h>

#ifndef _WIN32
namespace HalvaneLauncher {
namespace {

using namespace test;
using HalvaneLauncher::testing::CrashCheck;

// newAside: a later install moves this one's saves aside too.
CrashCheck CheckCard(const fs::path& card, bool newAside)
{
    CrashCheck c;
    const std::vector<Bytes> earlier = CrashEarlierSaves();
    const std::vector<Bytes> fresh = CrashNewSaves();
    const Snapshot files = TakeSnapshot(card);
    for (const auto& [name, bytes] : files) {
        // A kill can leave a half-written temporary file. It is counted but not judged, since no
        // save goes by that name.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            ++c.tempLeft;
            continue;
        }
        // Files are matched by their whole content, so a partly written save equals none of the
        // known ones and counts as torn.
        const bool isEarlier = std::find(earlier.begin(), earlier.end(), bytes) != earlier.end();
        const bool isNew = std::find(fresh.begin(), fresh.end(), bytes) != fresh.end();
        if (!isEarlier && !isNew)
            c.MarkTorn(name + " is neither an earlier nor a new save");
        if (isNew && !newAside && name.rfind("_replaced/", 0) == 0)
            c.MarkTorn(name + ": a new save was moved aside");
    }
    // An earlier save may still be under its own name or already moved below _replaced/, depending
    // on when the kill came. It is lost only if its exact bytes are in neither place.
    for (size_t i = 0; i < earlier.size(); ++i) {
        bool found = false;
        for (const auto& [name, bytes] : files)
            found = found || (bytes == earlier[i] &&
                              (name == CrashSaveFileName(i) || name.rfind("_replaced/", 0) == 0));
        if (!found)
            c.MarkLost("the earlier " + CrashSaveFileName(i) + " is gone");
    }
    for (size_t i = 0; i < fresh.size(); ++i) {
        const auto it = files.find(CrashSaveFileName(i));
        // A missing file is fine, because the install may not have got that far. The loop above
        // accepts any known save under any name; this one also catches the right bytes under the
        // wrong name. The index test comes first because there may be more new saves than earlier
        // ones.
        if (it != files.end() && it->second != fresh[i] && (i >= earlier.size() || it->second != earlier[i]))
            c.MarkTorn(CrashSaveFileName(i) + " holds a wrong save");
    }
    return c;
}

TEST(TransferCrash, AnInterruptedInstallLosesNoSave)
{
    HalvaneLauncher::testing::TempDir dir;
    const fs::path card = dir / "Card A";
    // Kept outside the trial's own result, so that a failing next install is reported apart from
    // lost or torn files.
    int followUpFailures = 0;
    std::string followUpNote;
    const auto stats = HalvaneLauncher::testing::RunCrashTrials(
        "transfer-install", {HALVANE_TRANSFER_CRASH_WRITER, card.string()},
        HalvaneLauncher::testing::CrashTrialCount(30),
        [&](int) {
            // Each trial starts from the same card; leftovers of the previous kill would otherwise
            // be judged again.
            fs::remove_all(card);
            const std::vector<Bytes> earlier = CrashEarlierSaves();
            for (size_t i = 0; i < earlier.size(); ++i)
                PutFile(card / CrashSaveFileName(i), earlier[i]);
        },
        [&](int, bool) {
            // Must run before the next install, which rewrites the folder and would hide what the
            // kill left.
            CrashCheck c = CheckCard(card, false);
            // The next install works over what the killed one left behind.
            ImportResult r;
            InstallGciList(r, card, CrashNewSaves(), "GM8E");
            const std::vector<Bytes> fresh = CrashNewSaves();
            bool ok = r.notes.empty() && r.imported == int(fresh.size());
            for (size_t i = 0; ok && i < fresh.size(); ++i)
                ok = FileBytes(card / CrashSaveFileName(i)) == fresh[i];
            if (!ok) {
                ++followUpFailures;
                if (followUpNote.empty())
                    followUpNote = r.notes.empty() ? "wrong files after the next install" : r.notes[0];
            }
            // The card is judged again with newAside set, because the killed run may have placed
            // new saves that this install then moved to _replaced/.
            const CrashCheck after = CheckCard(card, true);
            // A fault found right after the kill keeps its own text; the later one is recorded
            // only if there was none.
            if ((after.torn || after.lost) && c.detail.empty()) {
                c.lost = after.lost;
                c.torn = after.torn;
                c.detail = "after the next install: " + after.detail;
            }
            return c;
        });
    // If no run was killed midway, zero torn and zero lost files would prove nothing.
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
    EXPECT_EQ(followUpFailures, 0) << followUpNote;
}

} // namespace
} // namespace HalvaneLauncher
#else
// Keeps the test visible as skipped on Windows instead of leaving the suite empty.
TEST(TransferCrash, NeedsPosix)
{
    GTEST_SKIP() << "no SIGKILL on Windows";
}
#endif
