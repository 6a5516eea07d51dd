// Two installs that share one card folder (the second reaches it through a
// link) import at once: a drop each, or a transfer each. One writes after the
// other, whatever the timing: no save is lost, and each report says what its
// own import did.
#include "transfer/card_install.h"
#include "transfer/card_lock.h"
#include "transfer/game_id.h"
#include "transfer/pending_import.h"

#include "transfer/tests/crash_saves.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include <sys/wait.h>


namespace HalvaneLauncher {
namespace {

using namespace test;

std::string Text(const fs::path& file)
{
    const Bytes b = FileBytes(file);
    return std::string(b.begin(), b.end());
}

// One install's saves: A to F, told apart from the other install's by their bytes.
std::vector<Bytes> SavesOf(int install)
{
    std::vector<Bytes> saves;
    for (size_t i = 0; i < kCrashNewSaves; ++i)
        saves.push_back(Gci("GM8E", CrashSaveName(i), uint8_t((install == 0 ? 0x80 : 0xC0) + i), kCrashBlocks));
    return saves;
}

struct Race
{
    const char* kind; // "drop" or "transfer"
    const char* verb;
};

// Two installs beside each other, one card between them.
class Scene
{
public:
    Scene(const fs::path& root, const Race& race) : root_(root), race_(race)
    {
        fs::remove_all(root);
        const std::vector<Bytes> earlier = CrashEarlierSaves();
        for (size_t i = 0; i < earlier.size(); ++i)
            PutFile(Card() / CrashSaveFileName(i), earlier[i]);
        fs::create_directories(root / "two");
        fs::create_directory_symlink(Card(), CardOf(1));
        for (int install = 0; install < 2; ++install) {
            const std::vector<Bytes> saves = SavesOf(install);
            for (size_t i = 0; i < saves.size(); ++i)
                PutFile(SourceFolder(install) / CrashSaveFileName(i), saves[i]);
        }
    }

    fs::path Card() const { return root_ / "one" / "Card A"; }
    // The card as each install names it: the second through its link.
    fs::path CardOf(int install) const { return install == 0 ? Card() : root_ / "two" / "Card A"; }
    // What its import takes: the folder a drop is made from, or the old card of a transfer.
    fs::path Source(int install) const
    {
        return root_ / (install == 0 ? "one" : "two") / (Drop() ? "user" : "old");
    }
    fs::path ReportFile(int install) const { return root_ / ("report" + std::to_string(install) + ".txt"); }
    fs::path Go() const { return root_ / "go"; }

    std::vector<std::string> WriterArgs(int install, long long delayUs, const fs::path& waiting = {}) const
    {
        std::vector<std::string> args = {HALVANE_CARD_RACE_WRITER, race_.kind,           Source(install).string(),
                                         CardOf(install).string(),  Go().string(),         std::to_string(delayUs),
                                         ReportFile(install).string()};
        if (!waiting.empty())
            args.push_back(waiting.string());
        return args;
    }

    // What is wrong with the card and the reports once both have run, or empty.
    std::string Check() const
    {
        const std::vector<Bytes> earlier = CrashEarlierSaves();
        // The card holds one install's saves, whole: that one wrote last.
        int last = -1;
        for (int install = 0; install < 2 && last < 0; ++install) {
            const std::vector<Bytes> saves = SavesOf(install);
            bool all = true;
            for (size_t i = 0; i < saves.size(); ++i)
                all = all && FileBytes(Card() / CrashSaveFileName(i)) == saves[i];
            if (all)
                last = install;
        }
        if (last < 0)
            return "the card holds neither install's saves whole";
        const int first = 1 - last;

        // _replaced holds what was on the card before each: the earlier
        // saves, then the first install's, each once.
        std::vector<Bytes> aside;
        for (const std::string& name : ReplacedNames(Card()))
            aside.push_back(FileBytes(Card() / "_replaced" / name));
        std::vector<Bytes> expected = earlier;
        for (const Bytes& save : SavesOf(first))
            expected.push_back(save);
        std::sort(aside.begin(), aside.end());
        std::sort(expected.begin(), expected.end());
        if (aside != expected)
            return std::to_string(aside.size()) + " files in _replaced, not the " +
                   std::to_string(earlier.size()) + " earlier saves and the first install's " +
                   std::to_string(kCrashNewSaves);
        for (const auto& [path, bytes] : TakeSnapshot(Card())) {
            if (path.rfind("_replaced/", 0) != 0 && path.find(".gci") + 4 != path.size())
                return path + " was left in the card";
        }

        // Each report tells its own import as it happened.
        const auto firstLine = [&](size_t replaced) {
            return std::string(race_.verb) + " " + std::to_string(kCrashNewSaves) + " save files; " +
                   std::to_string(replaced) + " earlier files kept in _replaced.";
        };
        for (const auto& [install, replaced] : {std::pair{first, earlier.size()}, {last, kCrashNewSaves}}) {
            const std::string report = Text(ReportFile(install));
            const std::string want = firstLine(replaced);
            if (report.rfind(want + (Drop() ? "\n" : ""), 0) != 0 || (!Drop() && report != want))
                return "install " + std::to_string(install) + " reports:\n" + report + "\nnot:\n" + want;
        }
        return {};
    }

private:
    bool Drop() const { return std::string(race_.kind) == "drop"; }
    fs::path SourceFolder(int install) const
    {
        return Drop() ? Source(install) / "halvane" / "pending_import" : Source(install);
    }

    fs::path root_;
    Race race_;
};

const Race kRaces[] = {{"drop", "Imported"}, {"transfer", "Transferred"}};

TEST(CardFolderRace, TwoInstallsImportingAtOnceLoseNoSaveAndReportTrue)
{
    HalvaneLauncher::testing::TempDir scratch;
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<long long> delay(0, 20000);
    constexpr int kTrials = 40;
    for (const Race& race : kRaces) {
        SCOPED_TRACE(race.kind);
        int faults = 0;
        std::string firstFault;
        for (int trial = 0; trial < kTrials; ++trial) {
            const Scene scene(scratch / "scene", race);
            const pid_t a = HalvaneLauncher::testing::StartChild(scene.WriterArgs(0, delay(rng)));
            const pid_t b = HalvaneLauncher::testing::StartChild(scene.WriterArgs(1, delay(rng)));
            ASSERT_GT(a, 0);
            ASSERT_GT(b, 0);
            PutFile(scene.Go(), {});
            const int exitA = HalvaneLauncher::testing::ExitCodeOf(a);
            const int exitB = HalvaneLauncher::testing::ExitCodeOf(b);
            std::string fault = exitA == 0 && exitB == 0
                                    ? scene.Check()
                                    : "exit codes " + std::to_string(exitA) + " and " + std::to_string(exitB);
            if (!fault.empty() && ++faults == 1)
                firstFault = "trial " + std::to_string(trial) + ": " + fault;
        }
        EXPECT_EQ(faults, 0) << firstFault;
    }
}

// The second install comes in at the worst moment: after the first has
// looked at the card and before it moves or writes anything.
TEST(CardFolderRace, AnInstallBetweenTheOthersLookAndItsWriteWaitsForIt)
{
    HalvaneLauncher::testing::TempDir scratch;
    for (const Race& race : kRaces) {
        SCOPED_TRACE(race.kind);
        const Scene scene(scratch / "scene", race);
        PutFile(scene.Go(), {});
        const fs::path waiting = scratch / "waiting";
        fs::remove(waiting);
        pid_t other = -1;
        int otherExit = -1;
        InstallFaults faults;
        faults.afterLook = [&](const fs::path&) {
            if (other > 0)
                return;
            other = HalvaneLauncher::testing::StartChild(scene.WriterArgs(1, 0, waiting));
            // Until it waits for this install, or has run to its end.
            for (int i = 0; i < 60000 && !fs::exists(waiting); ++i) {
                int status = 0;
                if (::waitpid(other, &status, WNOHANG) == other) {
                    otherExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        SetInstallFaultsForTest(faults);
        std::string report;
        if (std::string(race.kind) == "drop") {
            EXPECT_TRUE(ProcessPendingImport(scene.Source(0), scene.CardOf(0), &report));
            report = Text(scene.Source(0) / "halvane" / kImportReportName);
        } else {
            report = ImportFromFolder(scene.Source(0), scene.CardOf(0)).Summary("Transferred");
        }
        SetInstallFaultsForTest({});
        PutFile(scene.ReportFile(0), Bytes(report.begin(), report.end()));
        ASSERT_GT(other, 0);
        if (otherExit < 0)
            otherExit = HalvaneLauncher::testing::ExitCodeOf(other);
        EXPECT_EQ(otherExit, 0);
        EXPECT_TRUE(fs::exists(waiting)) << "the second install never waited";
        EXPECT_EQ(scene.Check(), "");
        // The first looked first, so the second wrote last.
        EXPECT_EQ(FileBytes(scene.Card() / CrashSaveFileName(0)), SavesOf(1)[0]);
    }
}

} // namespace
} // namespace HalvaneLauncher
