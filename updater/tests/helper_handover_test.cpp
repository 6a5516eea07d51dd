// The launcher's hand-over to the update step: it quits only for a step that has
// marked its start. Runs here and under Wine, whose PowerShell is a stub that
// starts and runs no script, as a policy that blocks scripts leaves it on Windows.
#include "updater/helper_handover.h"

#include "updater/apply_update/step_markers.h"

#include "platform/update_step.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
    }
    return "?";
}

// A shell command line run with the work folder as the current folder.
void Shell(QProcess& step, const QString& workDir, const QString& command)
{
#ifdef _WIN32
    step.setProgram(qEnvironmentVariable("SystemRoot", "C:/Windows") + "/System32/cmd.exe");
    step.setArguments({"/c", command});
#else
    step.setProgram("/bin/sh");
    step.setArguments({"-c", command});
#endif
    step.setWorkingDirectory(workDir);
}

std::optional<HandoverResult> HandOver(QProcess& step, const QString& workDir, int limitMs)
{
    QObject owner;
    std::optional<HandoverResult> result;
    int calls = 0;
    HandOverToUpdateStep(&owner, step, workDir, limitMs, [&](HandoverResult r) {
        result = r;
        ++calls;
    });
    QElapsedTimer clock;
    clock.start();
    while (!result && clock.elapsed() < limitMs + 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Called once, however long the events run on.
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(calls, result ? 1 : 0);
    return result;
}

TEST(HelperHandover, QuitsOnlyForAStepThatMarkedItsStart)
{
    int argc = 1;
    char name[] = "helper_handover_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    struct Case
    {
        const char* name;
        QString command; // empty: a program that does not exist
        bool staleMark;  // a mark of an earlier attempt lies in the folder
        HandoverResult expected;
    };
#ifdef _WIN32
    const QString mark = "type nul > helper-started";
#else
    const QString mark = ": > helper-started";
#endif
    const std::vector<Case> cases = {
        {"marks its start", mark, false, HandoverResult::Started},
        {"ends without a mark", "exit 0", false, HandoverResult::Silent},
        {"ends without a mark, an earlier attempt's left", "exit 0", true, HandoverResult::Silent},
        {"cannot be started", QString(), false, HandoverResult::NotStarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work;
        ASSERT_TRUE(work.isValid());
        if (c.staleMark) {
            QFile stale(work.filePath(update_step::kHelperStartedMarker));
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        }
        QProcess step;
        Shell(step, work.path(), c.command);
        if (c.command.isEmpty())
            step.setProgram(work.filePath("no-such-program.exe"));
        const std::optional<HandoverResult> result = HandOver(step, work.path(), 3000);
        ASSERT_TRUE(result.has_value());
        EXPECT_STREQ(Name(*result), Name(c.expected));
    }

#ifdef _WIN32
    // The system's PowerShell as Install starts it, with a script that marks its start when
    // it runs. Wine's PowerShell runs no script, so there the launcher must stay.
    const auto wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const platform::UpdateStepLaunch launch = platform::UpdateStepFor(work.path());
    const QString script = work.filePath("apply-update.ps1");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[IO.File]::WriteAllText([IO.Path]::Combine($PSScriptRoot, 'helper-started'), '')\r\n");
    file.close();
    QProcess step;
    step.setProgram(launch.program);
    step.setArguments(launch.leadingArguments + QStringList{script});
    step.setWorkingDirectory(work.path());
    const std::optional<HandoverResult> result = HandOver(step, work.path(), 10000);
    ASSERT_TRUE(result.has_value());
    EXPECT_STREQ(Name(*result), Name(wine ? HandoverResult::Silent : HandoverResult::Started));
#endif
}

} // namespace
} // namespace HalvaneLauncher::testing
