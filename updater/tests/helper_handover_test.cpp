// The launcher's hand-over to the update step: it quits only for a step that has
// marked its start, waits for one that is slow to start for as long as it runs
// (or its lock is held), and says the step did not start only once it has ended.
// Runs here and under Wine, whose PowerShell is a stub that starts and runs no
// script, as a policy that blocks scripts leaves it on Windows.
#include "updater/helper_handover.h"

#include "updater/apply_update/step_markers.h"

#include "platform/update_step.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace HalvaneLauncher::testing {
namespace {

const char* Name(HandoverResult result)
{
    switch (result) {
    case HandoverResult::Started: return "started";
    case HandoverResult::NotStarted: return "not started";
    case HandoverResult::Silent: return "silent";
    case HandoverResult::Cancelled: return "cancelled";
    case HandoverResult::Refused: return "refused";
    }
    return "?";
}

class HelperHandoverTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "helper_handover_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    void SetUp() override { ASSERT_TRUE(work.isValid()); }

    // The stand-in step, run in the work folder. A step that has marked its start runs on (it
    // waits for the launcher to exit): stand-ins that mark wait with "--until go".
    void StandIn(const QStringList& arguments)
    {
        step.setProgram(QString::fromUtf8(HALVANE_STANDIN_STEP_EXE));
        step.setArguments(arguments);
        step.setWorkingDirectory(work.path());
    }

    // Hands over and runs the events until the outcome; `during` runs once the step has been
    // started, `slowSeen` counts the calls of the slow report.
    std::optional<HandoverOutcome> HandOver(int slowMs, const std::function<void(HelperHandover*)>& during = {})
    {
        QFile::remove(work.filePath("go"));
        QObject owner;
        std::optional<HandoverOutcome> outcome;
        int calls = 0;
        HelperHandover* watch = HelperHandover::Start(
            &owner, step, work.path(), slowMs, [this] { ++slowSeen; },
            [&](const HandoverOutcome& o) {
                outcome = o;
                ++calls;
            });
        if (watch && during)
            during(watch);
        QElapsedTimer clock;
        clock.start();
        while (!outcome && clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        // A step waiting with "--until go" (as a started step waits for the launcher) ends now.
        QFile go(work.filePath("go"));
        EXPECT_TRUE(go.open(QIODevice::WriteOnly));
        go.close();
        // Called once, however long the events run on.
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(calls, outcome ? 1 : 0);
        return outcome;
    }

    // Waits for a file of the work folder.
    bool WaitFor(const QString& name, int ms = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(work.filePath(name)) && clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return QFile::exists(work.filePath(name));
    }

    // True when the stand-in's heartbeat has stopped: it no longer runs.
    bool HeartStopped()
    {
        const qint64 before = QFileInfo(work.filePath("heartbeat")).size();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 600)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return QFileInfo(work.filePath("heartbeat")).size() == before;
    }

    QTemporaryDir work;
    QProcess step;
    int slowSeen = 0;
};

TEST_F(HelperHandoverTest, QuitsOnlyForAStepThatMarkedItsStart)
{
    struct Case
    {
        const char* name;
        QStringList arguments; // empty: a program that does not exist
        bool staleMark;        // a mark of an earlier attempt lies in the folder
        HandoverResult expected;
        QString note;
    };
    const QString noteStart = QString::fromLatin1(update_step::kHelperNoteStart);
    const std::vector<Case> cases = {
        // It runs on until the test lets it end, once the outcome is known.
        {"marks its start", {"--mark", "--until", "go"}, false, HandoverResult::Started, {}},
        {"ends without a mark", {"--wait-ms", "100"}, false, HandoverResult::Silent, {}},
        {"ends without a mark, an earlier attempt's left", {}, true, HandoverResult::Silent, {}},
        {"cannot be started", {"no such program"}, false, HandoverResult::NotStarted, {}},
        // One that could not run at all says why, and the player reads it.
        {"ends saying why it cannot run",
         {"--log", noteStart + "Windows runs it in ConstrainedLanguage mode.\r\n"},
         false,
         HandoverResult::Silent,
         "Windows runs it in ConstrainedLanguage mode."},
        // It ran, and ended before this launcher quit: it refused or failed before it could
        // wait for the launcher, and the player reads why while the launcher stays.
        {"another step of the installation runs",
         {"--log", "Another update of /opt/halvane is running, so this one changed nothing.\n\n"
                   "Update log and backup: /tmp/Halvane-update-1\n"},
         false,
         HandoverResult::Refused,
         "Another update of /opt/halvane is running, so this one changed nothing."},
        {"refuses its arguments, in Windows line ends",
         {"--log", "The update helper was given arguments it does not know: -X Check for updates again.\r\n\r\n"
                   "Update log: C:\\Temp\\Halvane-update-1"},
         false,
         HandoverResult::Refused,
         "The update helper was given arguments it does not know: -X Check for updates again."},
        // Its log says it began, or even ended well: the update is under way.
        {"ended, its log saying it started",
         {"--log", QString::fromLatin1(update_step::kStartedLogStart) + " installing into /opt/halvane."},
         false,
         HandoverResult::Started,
         {}},
        {"ended, its log saying it succeeded",
         {"--log", "Update installed successfully. Previous binaries kept in: /tmp/backup"},
         false,
         HandoverResult::Started,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(work.filePath("update.log"));
        if (c.staleMark) {
            QFile stale(work.filePath(update_step::kHelperStartedMarker));
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        }
        StandIn(c.arguments);
        if (c.expected == HandoverResult::NotStarted)
            step.setProgram(work.filePath("no-such-program.exe"));
        const std::optional<HandoverOutcome> outcome = HandOver(30000);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_STREQ(Name(outcome->result), Name(c.expected));
        EXPECT_EQ(outcome->note, c.note);
        // Nothing tells of a start that did not happen.
        if (c.expected != HandoverResult::Started) {
            EXPECT_FALSE(QFile::exists(work.filePath(update_step::kHelperStartedMarker)));
        }
    }
}

TEST_F(HelperHandoverTest, WaitsForAStepThatIsSlowToStartForAsLongAsItRuns)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
    };
    const std::vector<Case> cases = {
        // A cold PowerShell, a virus scan: it marks its start long after the wait was meant to end.
        {"starts late", {"--wait-ms", "3000", "--mark", "--until", "go"}},
        // The program started ends at once; what it handed its run to holds the step's lock.
        {"hands its run on", {"--hand-off", "--lock", "--wait-ms", "3000", "--mark", "--until", "go"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slowSeen = 0;
        QFile::remove(work.filePath(update_step::kHelperStartedMarker));
        StandIn(c.arguments);
        const std::optional<HandoverOutcome> outcome = HandOver(500);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_STREQ(Name(outcome->result), Name(HandoverResult::Started));
        EXPECT_EQ(slowSeen, 1); // told once that it is slow, and waited on
    }
}

TEST_F(HelperHandoverTest, CancelEndsTheStepAndReportsOnlyOnceItHasEnded)
{
    // It would mark its start in a minute; the player does not wait.
    StandIn({"--beat", "--wait-ms", "60000", "--mark"});
    const std::optional<HandoverOutcome> outcome = HandOver(30000, [this](HelperHandover* watch) {
        ASSERT_TRUE(WaitFor("heartbeat"));
        watch->Cancel();
        watch->Cancel(); // a second press changes nothing
    });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_STREQ(Name(outcome->result), Name(HandoverResult::Cancelled));
    EXPECT_TRUE(HeartStopped());
}

#ifndef _WIN32
TEST_F(HelperHandoverTest, CancelEndsWhatTheStepStartedToo)
{
    // The step runs its work in a program of its own, which would mark the start in a minute.
    StandIn({"--child", "--beat", "--wait-ms", "60000", "--mark"});
    const std::optional<HandoverOutcome> outcome = HandOver(30000, [this](HelperHandover* watch) {
        ASSERT_TRUE(WaitFor("heartbeat"));
        watch->Cancel();
    });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_STREQ(Name(outcome->result), Name(HandoverResult::Cancelled));
    EXPECT_TRUE(HeartStopped()) << "a program the step started still runs";
}
#endif

TEST_F(HelperHandoverTest, AStepThatCannotRunIsToldAsTheSystemBlockingScripts)
{
    const platform::UpdateStepLaunch launch = platform::UpdateStepFor(work.path());
    // Only a script can be blocked by the system's policies; the player is pointed to a manual update.
    const QString silent = HandoverFailureText({HandoverResult::Silent, QString()}, true);
    EXPECT_TRUE(silent.contains("Windows may be blocking scripts on this computer")) << silent.toStdString();
    EXPECT_TRUE(silent.contains("\"Open GitHub releases\"")) << silent.toStdString();
    EXPECT_EQ(HandoverFailureText({HandoverResult::Silent, QString()}, false),
              "The update helper did not start. Your installation has not changed.");
    const QString told = HandoverFailureText({HandoverResult::Silent, "Windows runs it in ConstrainedLanguage mode."}, true);
    EXPECT_TRUE(told.startsWith("The update helper did not start: Windows runs it in ConstrainedLanguage mode. Your "
                                "installation has not changed."))
        << told.toStdString();
    EXPECT_TRUE(told.contains("\"Open GitHub releases\""));

#ifdef _WIN32
    EXPECT_TRUE(launch.script);
    // The system's PowerShell as Install starts it, with a script that marks its start when
    // it runs, and runs on as a started step does. Wine's PowerShell runs no script, as a Group Policy execution policy or
    // Constrained Language Mode leaves it on Windows: there the launcher must stay and say so.
    const auto wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    const QString script = work.filePath("apply-update.ps1");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Set-Content -LiteralPath (Join-Path $PSScriptRoot 'helper-started') -Value ''\r\n"
               "while (-not (Test-Path -LiteralPath (Join-Path $PSScriptRoot 'go'))) { Start-Sleep -Milliseconds 50 }\r\n");
    file.close();
    step.setProgram(launch.program);
    step.setArguments(launch.leadingArguments + QStringList{script});
    step.setWorkingDirectory(work.path());
    const std::optional<HandoverOutcome> outcome = HandOver(10000);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_STREQ(Name(outcome->result), Name(wine ? HandoverResult::Silent : HandoverResult::Started));
    if (wine) {
        EXPECT_EQ(HandoverFailureText(*outcome, launch.script), silent);
    }
#else
    EXPECT_FALSE(launch.script);
#endif
}

} // namespace
} // namespace HalvaneLauncher::testing
