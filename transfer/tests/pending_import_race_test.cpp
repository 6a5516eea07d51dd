// Two launchers started at once on one drop: one of them imports it, once,
// and the report names only folders that hold what was kept.
#include "transfer/gci_files.h"
#include "transfer/pending_import.h"

#include "transfer/tests/crash_saves.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>


namespace HalvaneLauncher {
namespace {

using namespace test;

const Bytes& kNote = kCrashDropNote;

// What is wrong after one trial, or empty.
std::string Check(const fs::path& base, const fs::path& card)
{
    const fs::path dir = base / "halvane";
    const std::vector<Bytes> earlier = CrashEarlierSaves();
    const std::vector<Bytes> fresh = CrashNewSaves();
    // The card must hold every dropped save under its own name, byte for byte; the checks stop at
    // the first mismatch, so a fault names one cause.
    for (size_t i = 0; i < fresh.size(); ++i) {
        if (FileBytes(card / CrashSaveFileName(i)) != fresh[i])
            return CrashSaveFileName(i) + " is not the dropped save";
    }
    // Only the earlier saves went aside, each once: no dropped save twice.
    std::vector<Bytes> aside;
    for (const std::string& name : ReplacedNames(card))
        aside.push_back(FileBytes(card / "_replaced" / name));
    // Both lists are sorted because the order in which _replaced is listed need not follow the
    // order of the earlier saves. Comparing whole vectors keeps duplicates, so a save moved aside
    // twice fails even though its bytes are expected.
    std::sort(aside.begin(), aside.end());
    std::vector<Bytes> expected = earlier;
    std::sort(expected.begin(), expected.end());
    if (aside != expected)
        return std::to_string(aside.size()) + " files in _replaced, not the " +
               std::to_string(earlier.size()) + " earlier saves";

    const Bytes reportBytes = FileBytes(dir / kImportReportName);
    const std::string report(reportBytes.begin(), reportBytes.end());
    const std::string keptLine = "\nfiles that were not imported are kept in ";
    const size_t at = report.find(keptLine);
    // The search text begins with a newline, so it matches only at the start of a line. A second
    // match from at + 1 would mean two kept folders were named for one drop.
    if (at == std::string::npos || report.find(keptLine, at + 1) != std::string::npos)
        return "the report does not name one kept folder:\n" + report;
    const size_t from = at + keptLine.size();
    // The path runs from the end of the 42-character search text to the end of its line: with at =
    // 70, from is 112, and a newline at 150 gives 38 characters. With no newline, substr takes the
    // rest of the report.
    const fs::path kept = Utf8TextToPath(report.substr(from, report.find('\n', from) - from));
    if (FileBytes(kept / "note.txt") != kNote)
        return "the kept folder the report names does not hold the note:\n" + report;
    if (report.find("stays for the next start") != std::string::npos)
        return "the report says a folder stays:\n" + report;
    for (const char* gone : {"pending_import", "pending_import.claimed", "pending_import.done"}) {
        // symlink_status looks at the entry itself, so even a dangling link at one of these names
        // counts as still there.
        if (fs::exists(fs::symlink_status(dir / gone)))
            return std::string(gone) + " is still there";
    }
    return {};
}

TEST(PendingImportRace, TwoProcessesStartedAtOnceImportADropOnce)
{
    HalvaneLauncher::testing::TempDir scratch;
    const fs::path base = scratch / "user";
    const fs::path card = scratch / "Card A";
    const fs::path go = scratch / "go";
    // One trial meets only one interleaving of the two processes, so the race is repeated.
    constexpr int kTrials = 60;
    int faults = 0;
    std::string first;
    for (int trial = 0; trial < kTrials; ++trial) {
        fs::remove_all(base);
        fs::remove_all(card);
        // The start file must go before the children start; one left from the previous trial would
        // let the first child run ahead of the second.
        fs::remove(go);
        PutCrashDropScene(base, card);

        const std::vector<std::string> args = {HALVANE_PENDING_IMPORT_WRITER, base.string(), card.string(),
                                               go.string()};
        const pid_t a = HalvaneLauncher::testing::StartChild(args);
        const pid_t b = HalvaneLauncher::testing::StartChild(args);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        // Both writers poll for this file, and only its existence counts, so it can be empty.
        PutFile(go, {});
        int statusA = 0;
        int statusB = 0;
        ::waitpid(a, &statusA, 0);
        ::waitpid(b, &statusB, 0);
        // Exactly one of them imported the drop.
        const int imported = (WEXITSTATUS(statusA) == 0) + (WEXITSTATUS(statusB) == 0);
        // A writer exits with 0 only if its call imported something, so a sum of 0 or 2 is already
        // a fault and the folders are not checked.
        std::string fault = imported == 1
                                ? Check(base, card)
                                : std::to_string(imported) + " processes say they imported the drop";
        if (!fault.empty()) {
            ++faults;
            if (first.empty())
                first = "trial " + std::to_string(trial) + ": " + fault;
        }
    }
    EXPECT_EQ(faults, 0) << first;
}

} // namespace
} // namespace HalvaneLauncher
