// Kills a pending import at random moments: every save stays in the card, in
// its _replaced folder or in a pending folder, and the next call finishes the
// import.
#include "transfer/pending_import.h"

#include "tests/support/crash_trials.h"
#include "transfer/gci_files.h"
#include "transfer/tests/crash_saves.h"

#include <gtest/gtest.h>

#ifndef _WIN32
namespace HalvaneLauncher {
namespace {

using namespace test;
using HalvaneLauncher::testing::CrashCheck;

const Bytes& kNote = kCrashDropNote;

// finished: the import has run to its end, so the new saves must be in the card.
CrashCheck CheckState(const fs::path& base, const fs::path& card, bool finished)
{
    CrashCheck c;
    const Snapshot cardFiles = TakeSnapshot(card);
    const Snapshot pending = TakeSnapshot(base / "halvane");
    const std::vector<Bytes> earlier = CrashEarlierSaves();
    const std::vector<Bytes> fresh = CrashNewSaves();
    auto inCard = [&](const Bytes& bytes, const std::string& name) {
        for (const auto& [path, held] : cardFiles) {
            if (held == bytes && (path == name || path.rfind("_replaced/", 0) == 0))
                return true;
        }
        return false;
    };
    auto inPending = [&](const Bytes& bytes, bool keptOnly) {
        for (const auto& [path, held] : pending) {
            if (held == bytes && (!keptOnly || path.rfind(kKeptFolderPrefix, 0) == 0))
                return true;
        }
        return false;
    };
    for (const auto& [path, bytes] : cardFiles) {
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0) {
            ++c.tempLeft;
            continue;
        }
        if (std::find(earlier.begin(), earlier.end(), bytes) == earlier.end() &&
            std::find(fresh.begin(), fresh.end(), bytes) == fresh.end())
            c.MarkTorn(path + " is neither an earlier nor a dropped save");
    }
    for (size_t i = 0; i < earlier.size(); ++i) {
        if (!inCard(earlier[i], CrashSaveFileName(i)))
            c.MarkLost("the earlier " + CrashSaveFileName(i) + " is gone");
    }
    for (size_t i = 0; i < fresh.size(); ++i) {
        if (finished ? FileBytes(card / CrashSaveFileName(i)) != fresh[i]
                     : !inCard(fresh[i], CrashSaveFileName(i)) && !inPending(fresh[i], false))
            c.MarkLost("the dropped " + CrashSaveFileName(i) +
                       (finished ? " is not in the card" : " is gone"));
    }
    // A dropped save moved aside was installed twice.
    for (const auto& [path, held] : cardFiles) {
        if (path.rfind("_replaced/", 0) == 0 && std::find(fresh.begin(), fresh.end(), held) != fresh.end())
            c.MarkTorn(path + ": a dropped save was imported twice");
    }
    if (!inPending(kNote, finished))
        c.MarkLost(finished ? "the dropped note was not kept" : "the dropped note is gone");
    // Once the import has run to its end, whoever ran it, the report tells
    // all of it: every save, every earlier one in _replaced, and where the
    // note is kept.
    if (finished) {
        const Bytes bytes = FileBytes(base / "halvane" / kImportReportName);
        const std::string report(bytes.begin(), bytes.end());
        const std::string first = "Imported 6 save files; 4 earlier files kept in _replaced; 1 skipped.\n";
        const std::string kept = "\nfiles that were not imported are kept in ";
        const size_t at = report.find(kept);
        const size_t from = at + kept.size();
        if (report.rfind(first, 0) != 0 || at == std::string::npos ||
            FileBytes(Utf8TextToPath(report.substr(from, report.find('\n', from) - from)) / "note.txt") != kNote)
            c.MarkLost("the report does not tell the import:\n" + report);
    }
    return c;
}

TEST(PendingImportCrash, AnInterruptedImportLosesNoSaveAndTheNextCallFinishesIt)
{
    HalvaneLauncher::testing::TempDir dir;
    const fs::path base = dir / "user";
    const fs::path card = dir / "Card A";
    int unfinished = 0;
    std::string unfinishedDetail;
    const auto stats = HalvaneLauncher::testing::RunCrashTrials(
        "pending-import", {HALVANE_PENDING_IMPORT_WRITER, base.string(), card.string()},
        HalvaneLauncher::testing::CrashTrialCount(200),
        [&](int) {
            fs::remove_all(base);
            fs::remove_all(card);
            PutCrashDropScene(base, card);
        },
        [&](int, bool killed) {
            CrashCheck c = CheckState(base, card, !killed);
            if (killed) {
                // Once the import is recorded the player may play on before
                // the next start: that progress is never rolled back.
                const fs::path first = card / CrashSaveFileName(0);
                const Bytes record = FileBytes(base / "halvane" / kImportedRecordName);
                const std::string imported = "halvane drop imported";
                const bool recorded = std::string(record.begin(), record.end()).rfind(imported, 0) == 0;
                Bytes played = CrashNewSaves()[0];
                played.back() ^= 0xFF;
                if (recorded)
                    PutFile(first, played);
                // The next call picks up whatever the killed one left.
                ProcessPendingImport(base, card);
                if (recorded) {
                    if (FileBytes(first) != played) {
                        ++unfinished;
                        if (unfinishedDetail.empty())
                            unfinishedDetail = "a recorded drop was imported again over the player's progress";
                    }
                    PutFile(first, CrashNewSaves()[0]);
                }
                const CrashCheck after = CheckState(base, card, true);
                if (after.torn || after.lost) {
                    ++unfinished;
                    if (unfinishedDetail.empty())
                        unfinishedDetail = after.detail;
                }
            }
            return c;
        });
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
    EXPECT_EQ(unfinished, 0) << unfinishedDetail;
}

} // namespace
} // namespace HalvaneLauncher
#else
TEST(PendingImportCrash, NeedsPosix)
{
    GTEST_SKIP() << "no SIGKILL on Windows";
}
#endif
