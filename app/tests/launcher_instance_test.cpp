// One launcher per install: a second launcher of the same install brings the first forward and
// ends; launchers of different installs stay independent; a crashed launcher's leftovers are
// taken over; of two launchers started at once exactly one stays; a lock that cannot be taken
// never keeps the only launcher from starting.
#include "tests/standin_game/test_install.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace HalvaneLauncher::testing {
namespace {

namespace fs = std::filesystem;

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// An install with the test launcher as its Halvane.exe.
struct Install
{
    Install() { fs::copy_file(HALVANE_INSTANCE_LAUNCHER_EXE, install.AppDir() / "Halvane.exe"); }
    TestInstall install;
    int started = 0;

    // Starts the install's launcher; its window's log is returned through `log`.
    std::unique_ptr<QProcess> Start(fs::path& log, bool minimize = false)
    {
        log = install.Root() / ("window-" + std::to_string(++started) + ".log");
        auto launcher = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HALVANE_TEST_WINDOW_LOG", Q(log));
        // The launcher's meeting place lies in the temporary folder: this test's own.
        environment.insert("TMPDIR", Q(install.Root()));
        environment.insert("TEMP", Q(install.Root()));
        environment.insert("TMP", Q(install.Root()));
        if (minimize)
            environment.insert("HALVANE_TEST_MINIMIZE", "1");
        launcher->setProcessEnvironment(environment);
        launcher->setProgram(Q(install.AppDir() / "Halvane.exe"));
        launcher->setWorkingDirectory(Q(install.AppDir()));
        launcher->start();
        EXPECT_TRUE(launcher->waitForStarted(10000));
        return launcher;
    }
};

QStringList Lines(const fs::path& log)
{
    QFile file(Q(log));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

bool IsUp(const fs::path& log)
{
    return Lines(log).contains("up");
}

// QProcess learns of the end only while it waits.
bool StillRuns(QProcess& launcher)
{
    return !launcher.waitForFinished(200) && launcher.state() == QProcess::Running;
}

void End(QProcess& launcher)
{
    if (launcher.state() != QProcess::NotRunning) {
        launcher.kill();
        launcher.waitForFinished(10000);
    }
}

// The second launcher ends at once with success, and the first one's window, minimised by the
// player, is shown again and active.
void ExpectBroughtForward(Install& install, QProcess& first, const fs::path& firstLog)
{
    const int before = int(Lines(firstLog).size());
    fs::path secondLog;
    const std::unique_ptr<QProcess> second = install.Start(secondLog);
    ASSERT_TRUE(second->waitForFinished(20000)) << "the second launcher stays";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_FALSE(IsUp(secondLog)) << "the second launcher showed a window";
    EXPECT_TRUE(WaitFor([&] {
        const QStringList lines = Lines(firstLog);
        return lines.size() > before && lines.last() == "minimized=0 active=1";
    })) << Lines(firstLog).join(" | ").toStdString();
    EXPECT_TRUE(StillRuns(first));
}

TEST(LauncherInstance, ASecondLauncherOfTheInstallBringsTheFirstForwardAndEnds)
{
    Install install;
    fs::path log;
    const std::unique_ptr<QProcess> first = install.Start(log, true);
    ASSERT_TRUE(WaitFor([&] { return IsUp(log); }));
    ASSERT_TRUE(WaitFor([&] { return Lines(log).contains("minimized=1 active=0") ||
                                     Lines(log).contains("minimized=1 active=1"); }));
    ExpectBroughtForward(install, *first, log);
    End(*first);
}

TEST(LauncherInstance, LaunchersOfDifferentInstallsStayIndependent)
{
    Install one;
    Install two;
    fs::path oneLog;
    fs::path twoLog;
    const std::unique_ptr<QProcess> first = one.Start(oneLog);
    const std::unique_ptr<QProcess> second = two.Start(twoLog);
    EXPECT_TRUE(WaitFor([&] { return IsUp(oneLog) && IsUp(twoLog); }));
    EXPECT_TRUE(StillRuns(*first));
    EXPECT_TRUE(StillRuns(*second));
    End(*first);
    End(*second);
}

TEST(LauncherInstance, ACrashedLaunchersLeftoversAreTakenOver)
{
    Install install;
    fs::path crashedLog;
    const std::unique_ptr<QProcess> crashed = install.Start(crashedLog);
    ASSERT_TRUE(WaitFor([&] { return IsUp(crashedLog); }));
    End(*crashed); // killed: its lock and its socket stay behind

    fs::path log;
    const std::unique_ptr<QProcess> next = install.Start(log, true);
    ASSERT_TRUE(WaitFor([&] { return IsUp(log); })) << "the leftovers kept the launcher from starting";
    ExpectBroughtForward(install, *next, log);
    End(*next);
}

// The lock's place holding no lock (a folder, a file a power cut left empty) tells nothing about
// another launcher: the launcher starts anyway, and while it holds a lock again, it is the
// install's one launcher.
TEST(LauncherInstance, ALockPlaceHoldingNoLockKeepsNoLauncherFromStarting)
{
    struct Case
    {
        const char* what;
        bool folder;
        bool singleAfterwards; // a later launcher still brings this one forward
    };
    for (const Case& c : {Case{"a folder", true, false}, Case{"an empty file", false, true}}) {
        SCOPED_TRACE(c.what);
        Install install;
        fs::path firstLog;
        const std::unique_ptr<QProcess> first = install.Start(firstLog);
        ASSERT_TRUE(WaitFor([&] { return IsUp(firstLog); }));
        End(*first);
        fs::path lockFile;
        for (const auto& entry : fs::directory_iterator(install.install.Root())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("halvane-", 0) == 0 && entry.path().extension() == ".lock")
                lockFile = entry.path();
        }
        ASSERT_FALSE(lockFile.empty()) << "no lock file in the temporary folder";
        fs::remove(lockFile);
        if (c.folder)
            fs::create_directory(lockFile);
        else
            std::ofstream(lockFile).flush();

        fs::path log;
        const std::unique_ptr<QProcess> next = install.Start(log, true);
        EXPECT_TRUE(WaitFor([&] { return IsUp(log); })) << "the launcher did not start";
        EXPECT_TRUE(StillRuns(*next));
        if (c.singleAfterwards && IsUp(log))
            ExpectBroughtForward(install, *next, log);
        End(*next);
    }
}

TEST(LauncherInstance, OfTwoLaunchersStartedAtOnceExactlyOneStays)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Install install;
        fs::path logs[2];
        const std::unique_ptr<QProcess> launchers[2] = {install.Start(logs[0]), install.Start(logs[1])};
        // One of them ends with success, without a window.
        ASSERT_TRUE(WaitFor([&] {
            return launchers[0]->waitForFinished(10) || launchers[1]->waitForFinished(10);
        }));
        const int ended = launchers[0]->state() == QProcess::NotRunning ? 0 : 1;
        EXPECT_EQ(launchers[ended]->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(launchers[ended]->exitCode(), 0);
        EXPECT_FALSE(IsUp(logs[ended]));
        EXPECT_TRUE(WaitFor([&] { return IsUp(logs[1 - ended]); }));
        EXPECT_TRUE(StillRuns(*launchers[1 - ended]));
        End(*launchers[0]);
        End(*launchers[1]);
    }
}

} // namespace
} // namespace HalvaneLauncher::testing
