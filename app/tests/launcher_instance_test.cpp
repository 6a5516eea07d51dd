// One launcher per install: a second launcher of the same install brings the first forward and
// ends; launchers of different installs stay independent; a crashed launcher's leftovers are
// taken over; of launchers started at once exactly one stays; nothing at the names a launcher
// uses, nor another user, nor a launcher that cannot answer, keeps a launcher from its window.
#include "app/tests/launcher_process.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <algorithm>
#include <fstream>

#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher::testing {
namespace {

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A launcher of `install` run and killed, so that whatever it leaves stays behind.
std::vector<fs::path> CrashedLaunchersLeftovers(LauncherInstall& install)
{
    fs::path log;
    const std::unique_ptr<QProcess> crashed = install.Start(log);
    EXPECT_TRUE(WaitFor([&] { return IsUp(log); }));
    End(*crashed);
    return install.Leftovers();
}

// Stops every thread of a running program, or lets them go on.
void Hold(QProcess& program, bool hold)
{
#ifndef _WIN32
    ASSERT_EQ(::kill(pid_t(program.processId()), hold ? SIGSTOP : SIGCONT), 0);
#else
    const DWORD pid = DWORD(program.processId());
    const HANDLE threads = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(threads, &entry); more; more = ::Thread32Next(threads, &entry))
        if (entry.th32OwnerProcessID == pid)
            if (const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
                if (hold)
                    ::SuspendThread(thread);
                else
                    ::ResumeThread(thread);
                ::CloseHandle(thread);
            }
    ::CloseHandle(threads);
#endif
}

bool IsLock(const fs::path& name)
{
    return name.extension() == ".lock";
}

TEST(LauncherInstance, ASecondLauncherOfTheInstallBringsTheFirstForwardAndEnds)
{
    LauncherInstall install;
    fs::path log;
    const std::unique_ptr<QProcess> first = install.Start(log, true);
    ASSERT_TRUE(WaitFor([&] { return IsUp(log); }));
    ASSERT_TRUE(WaitFor([&] {
        return Lines(log).contains("minimized=1 active=0") || Lines(log).contains("minimized=1 active=1");
    }));
    ExpectBroughtForward(install, *first, log);
    End(*first);
}

// A launcher that has shown its window ends when it quits, with success, and lets go of the
// install: the next launcher shows a window of its own instead of handing its start to a
// launcher that never ends.
TEST(LauncherInstance, ALauncherThatShowedItsWindowEndsWhenItQuits)
{
    LauncherInstall install;
    fs::path log;
    // Its window is noted before the quit comes, however slow the start.
    const std::unique_ptr<QProcess> first = install.Start(log, false, {{"HALVANE_TEST_LIFETIME_MS", "1000"}});
    ASSERT_TRUE(WaitFor([&] { return IsUp(log); }));
    ASSERT_TRUE(first->waitForFinished(30000)) << "the launcher stays after it quit";
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);

    fs::path nextLog;
    const std::unique_ptr<QProcess> next = install.Start(nextLog);
    EXPECT_TRUE(WaitFor([&] { return IsUp(nextLog); })) << "the install is still held";
    End(*next);
}

TEST(LauncherInstance, LaunchersOfDifferentInstallsStayIndependent)
{
    LauncherInstall one;
    LauncherInstall two;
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
    LauncherInstall install;
    CrashedLaunchersLeftovers(install); // killed: its lock and its socket stay behind

    fs::path log;
    const std::unique_ptr<QProcess> next = install.Start(log, true);
    ASSERT_TRUE(WaitFor([&] { return IsUp(log); })) << "the leftovers kept the launcher from starting";
    ExpectBroughtForward(install, *next, log);
    End(*next);
}

// What may stand at a name a launcher left behind; `place` puts it there and is false where
// this system cannot make it.
struct Stray
{
    const char* what;
    std::function<bool(const fs::path& name, const fs::path& elsewhere)> place;
    bool aFile = false; // a file of this user's, which serves as a lock as it is
};

const std::vector<Stray>& Strays()
{
    static const std::vector<Stray> strays = {
        {"a folder", [](const fs::path& name, const fs::path&) { return fs::create_directory(name); }},
        {"a folder that holds a file",
         [](const fs::path& name, const fs::path&) {
             return fs::create_directory(name) && bool(std::ofstream(name / "inside.txt") << "kept\n");
         }},
        {"an empty file", [](const fs::path& name, const fs::path&) { return bool(std::ofstream(name).flush()); },
         true},
        {"bytes of no lock",
         [](const fs::path& name, const fs::path&) {
             return bool(std::ofstream(name, std::ios::binary) << std::string(300, '\xff'));
         },
         true},
        {"a link to a file elsewhere",
         [](const fs::path& name, const fs::path& elsewhere) {
             std::ofstream(elsewhere) << "someone's file\n";
             std::error_code ec;
             fs::create_symlink(elsewhere, name, ec);
             return !ec;
         }},
        {"a link to nothing",
         [](const fs::path& name, const fs::path& elsewhere) {
             std::error_code ec;
             fs::create_symlink(elsewhere / "missing", name, ec);
             return !ec;
         }},
#ifndef _WIN32
        {"a FIFO without a writer",
         [](const fs::path& name, const fs::path&) { return ::mkfifo(name.c_str(), 0600) == 0; }},
#endif
    };
    return strays;
}

// Puts `stray` in place of the crashed launcher's lock (`atTheLock`) or its other names; false
// when it cannot be made here.
bool PlaceStray(const Stray& stray, const std::vector<fs::path>& leftovers, bool atTheLock, const fs::path& elsewhere)
{
    bool placed = false;
    for (const fs::path& name : leftovers) {
        if (IsLock(name) != atTheLock)
            continue;
        std::error_code ec;
        fs::remove(name, ec);
        fs::remove(elsewhere, ec);
        placed = stray.place(name, elsewhere);
        if (!placed)
            break;
    }
    return placed;
}

// Whatever stands at a name a launcher left behind (a folder, a FIFO, a link, a file a power cut
// left empty, bytes of no lock) is read without waiting and tells of no launcher: the next
// launcher starts. At the lock's own name it is taken away and the lock made again, so a later
// launcher still finds this one and brings it forward, as it does at any other name.
TEST(LauncherInstance, WhateverStandsAtALaunchersNamesKeepsNoLauncherFromItsWindow)
{
    for (const Stray& c : Strays()) {
        for (const bool atTheLock : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (atTheLock ? " at the lock's name" : " at another name"));
            LauncherInstall install;
            const std::vector<fs::path> leftovers = CrashedLaunchersLeftovers(install);
            ASSERT_FALSE(leftovers.empty()) << "the launcher left no name behind";
            const fs::path elsewhere = install.install.Root() / "elsewhere.txt";
            if (!PlaceStray(c, leftovers, atTheLock, elsewhere))
                continue;

            fs::path log;
            const std::unique_ptr<QProcess> next = install.Start(log, true);
            EXPECT_TRUE(WaitFor([&] { return IsUp(log); })) << "the launcher did not start";
            EXPECT_TRUE(StillRuns(*next));
            if (fs::exists(elsewhere)) {
                EXPECT_EQ(ReadAll(elsewhere), "someone's file\n") << "the file a link names was written";
            }
            if (IsUp(log))
                ExpectBroughtForward(install, *next, log);
            End(*next);
        }
    }
}

#ifndef _WIN32
// Another user of the machine who takes a name first that a launcher of this install uses (its
// lock holding a record of a live holder and kept locked, its socket listening): the launcher
// starts all the same, it is still the install's one launcher, and the stranger hears nothing.
TEST(LauncherInstance, NamesTakenFirstByAnotherUserNeverStopALauncherNorHearIt)
{
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    LauncherInstall install;
    const std::vector<fs::path> leftovers = CrashedLaunchersLeftovers(install);
    ASSERT_FALSE(leftovers.empty()) << "the launcher left no name behind";

    // The stranger's program and its notes lie where that user may read and write.
    const fs::path theirs = install.shared / "stranger";
    fs::create_directory(theirs);
    fs::permissions(theirs, fs::perms::all);
    fs::copy_file(HALVANE_TEST_STRANGER_EXE, theirs / "stranger");
    const fs::path record = theirs / "heard.txt";
    const fs::path ready = theirs / "ready.txt";
    QStringList arguments = {
        "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",    Q(theirs / "stranger"),
        "--record",       Q(record),         "--ready",        Q(ready)};
    for (const fs::path& name : leftovers) {
        const bool lock = IsLock(name);
        // A live holder's record, as a lock file holds one: this machine, a running program.
        std::string text = ReadAll(name);
        if (lock)
            text =
                std::to_string(::getpid()) + "\nHalvane\n" + QSysInfo::machineHostName().toStdString() + "\n";
        fs::remove(name);
        arguments << (lock ? "--lock" : "--socket") << Q(name);
        if (lock)
            arguments << QString::fromStdString(text);
    }
    QProcess stranger;
    stranger.start("/usr/bin/setpriv", arguments);
    ASSERT_TRUE(stranger.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(ready); })) << stranger.readAllStandardError().toStdString();
    const std::string took = ReadAll(ready);

    fs::path log;
    const std::unique_ptr<QProcess> launcher = install.Start(log, true);
    EXPECT_TRUE(WaitFor([&] { return IsUp(log); })) << "the launcher did not start; the stranger " << took;
    if (IsUp(log))
        ExpectBroughtForward(install, *launcher, log);
    EXPECT_FALSE(fs::exists(record)) << "the stranger heard: " << ReadAll(record) << "; it " << took;
    End(*launcher);
    stranger.kill();
    stranger.waitForFinished(10000);
}

// The install folder renamed while its launcher runs is the same install: a launcher started
// from its new name brings the running one forward.
TEST(LauncherInstance, ARenamedInstallStillHasOneLauncher)
{
    LauncherInstall install;
    fs::path log;
    const std::unique_ptr<QProcess> first = install.Start(log, true);
    ASSERT_TRUE(WaitFor([&] { return IsUp(log); }));
    const fs::path renamed = install.install.Root() / "renamed app";
    fs::rename(install.install.AppDir(), renamed);

    fs::path secondLog = install.NextLog();
    QProcess second;
    second.setProcessEnvironment(install.Environment(secondLog));
    second.setProgram(Q(renamed / "Halvane.exe"));
    second.setWorkingDirectory(Q(renamed));
    second.start();
    ASSERT_TRUE(second.waitForStarted(10000));
    EXPECT_TRUE(second.waitForFinished(30000)) << "a second launcher stays on the renamed install";
    EXPECT_FALSE(IsUp(secondLog)) << "a second window on the renamed install";
    EXPECT_TRUE(WaitFor([&] { return Lines(log).contains("minimized=0 active=1"); }));
    End(second);
    End(*first);
    fs::rename(renamed, install.install.AppDir());
}
#endif

// A launcher that takes no request (stopped, hung) cannot be asked: a later launcher shows its
// own window after a few seconds instead of ending without one.
TEST(LauncherInstance, ALauncherThatCannotBeAskedLeavesTheNextOneItsWindow)
{
    LauncherInstall install;
    fs::path firstLog;
    const std::unique_ptr<QProcess> first = install.Start(firstLog);
    ASSERT_TRUE(WaitFor([&] { return IsUp(firstLog); }));
    Hold(*first, true);

    fs::path log;
    const std::unique_ptr<QProcess> next = install.Start(log);
    EXPECT_TRUE(WaitFor([&] { return IsUp(log); }, 60000)) << "the launcher ended without a window";
    EXPECT_TRUE(StillRuns(*next));
    Hold(*first, false);
    End(*first);
    End(*next);
}

// Starts the install's launcher as a process whose id is known before it runs a line of its
// own, so that a lock can name it: on POSIX through a shell that becomes the launcher, on
// Windows created suspended and let go once the locks are written.
std::unique_ptr<QProcess> StartNamedInLocks(LauncherInstall& install, fs::path& log,
                                            const std::vector<fs::path>& locks)
{
#ifndef _WIN32
    QStringList arguments = {"-c",
                             "while [ $# -gt 0 ]; do { echo $$; tail -n +2 \"$1\"; } > \"$1.new\" && "
                             "mv \"$1.new\" \"$1\"; shift; done; exec \"$HALVANE_TEST_EXE\"",
                             "sh"};
    for (const fs::path& lock : locks)
        arguments << Q(lock);
    return install.Start(log, true, {{"HALVANE_TEST_EXE", Q(install.Exe())}}, "/bin/sh", arguments);
#else
    log = install.NextLog();
    auto launcher = std::make_unique<QProcess>();
    launcher->setProcessEnvironment(install.Environment(log, true));
    launcher->setProgram(Q(install.Exe()));
    launcher->setWorkingDirectory(Q(install.install.AppDir()));
    launcher->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_SUSPENDED; });
    launcher->start();
    EXPECT_TRUE(launcher->waitForStarted(10000));
    const DWORD pid = DWORD(launcher->processId());
    for (const fs::path& lock : locks) {
        std::string text = ReadAll(lock);
        text = std::to_string(pid) + text.substr(std::min(text.size(), text.find('\n')));
        std::ofstream(lock, std::ios::binary | std::ios::trunc) << text;
    }
    Hold(*launcher, false);
    return launcher;
#endif
}

// A dead launcher's lock that names a process now running tells nothing: not when the process is
// the new launcher itself (process ids are used again), nor a launcher of another install, nor
// any other program.
TEST(LauncherInstance, ALockNamingARunningProcessIsNoLauncherOfTheInstall)
{
    for (const char* named :
         {"the new launcher itself", "a launcher of another install", "another program"}) {
        SCOPED_TRACE(named);
        LauncherInstall install;
        std::vector<fs::path> locks;
        for (const fs::path& name : CrashedLaunchersLeftovers(install))
            if (IsLock(name))
                locks.push_back(name);
        ASSERT_FALSE(locks.empty()) << "the launcher left no lock behind";

        LauncherInstall other;
        fs::path otherLog;
        std::unique_ptr<QProcess> otherLauncher;
        fs::path log;
        std::unique_ptr<QProcess> launcher;
        if (std::string(named) == "the new launcher itself") {
            launcher = StartNamedInLocks(install, log, locks);
        } else {
            qint64 pid = QCoreApplication::applicationPid();
            if (std::string(named) == "a launcher of another install") {
                otherLauncher = other.Start(otherLog);
                ASSERT_TRUE(WaitFor([&] { return IsUp(otherLog); }));
                pid = otherLauncher->processId();
            }
            for (const fs::path& lock : locks) {
                std::string text = ReadAll(lock);
                text = std::to_string(pid) + text.substr(std::min(text.size(), text.find('\n')));
                std::ofstream(lock, std::ios::binary | std::ios::trunc) << text;
            }
            launcher = install.Start(log, true);
        }
        EXPECT_TRUE(WaitFor([&] { return IsUp(log); })) << "the launcher did not start";
        if (IsUp(log))
            ExpectBroughtForward(install, *launcher, log);
        End(*launcher);
        if (otherLauncher)
            End(*otherLauncher);
    }
}

TEST(LauncherInstance, OfTwoLaunchersStartedAtOnceExactlyOneStays)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        LauncherInstall install;
        fs::path logs[2];
        const std::unique_ptr<QProcess> launchers[2] = {install.Start(logs[0]), install.Start(logs[1])};
        // One of them ends with success, without a window.
        ASSERT_TRUE(
            WaitFor([&] { return launchers[0]->waitForFinished(10) || launchers[1]->waitForFinished(10); }));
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

// Of launchers started at once, all but one end with success and without a window.
void ExpectExactlyOneOfTwentyShowsAWindow(LauncherInstall& install)
{
    constexpr int kCount = 20;
    std::vector<fs::path> logs(kCount);
    std::vector<std::unique_ptr<QProcess>> launchers;
    for (int i = 0; i < kCount; ++i)
        launchers.push_back(install.Start(logs[size_t(i)]));
    // All but one end with success and without a window.
    std::vector<int> staying;
    WaitFor(
        [&] {
            staying.clear();
            for (int i = 0; i < kCount; ++i) {
                launchers[size_t(i)]->waitForFinished(1);
                if (launchers[size_t(i)]->state() != QProcess::NotRunning)
                    staying.push_back(i);
            }
            return staying.size() <= 1;
        },
        90000);
    for (int i = 0; i < kCount; ++i) {
        const QProcess& launcher = *launchers[size_t(i)];
        if (launcher.state() != QProcess::NotRunning)
            continue;
        EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit) << i;
        EXPECT_EQ(launcher.exitCode(), 0) << i;
        EXPECT_FALSE(IsUp(logs[size_t(i)])) << "launcher " << i << " showed a window and ended";
    }
    ASSERT_EQ(staying.size(), 1u) << "launchers staying: " << staying.size();
    EXPECT_TRUE(WaitFor([&] { return IsUp(logs[size_t(staying[0])]); }));
    EXPECT_TRUE(StillRuns(*launchers[size_t(staying[0])]));
    for (const auto& launcher : launchers)
        End(*launcher);
}

TEST(LauncherInstance, OfTwentyLaunchersStartedAtOnceExactlyOneShowsAWindow)
{
    LauncherInstall install;
    ExpectExactlyOneOfTwentyShowsAWindow(install);
}

// Each of them finds the same thing at the lock's name that can be no lock; one of them takes it
// away, and they take turns in making the lock again.
TEST(LauncherInstance, OfTwentyLaunchersStartedAtOnceOverWhatIsNoLockExactlyOneShowsAWindow)
{
    for (const Stray& stray : Strays()) {
        if (stray.aFile)
            continue;
        SCOPED_TRACE(stray.what);
        LauncherInstall install;
        const std::vector<fs::path> leftovers = CrashedLaunchersLeftovers(install);
        const fs::path elsewhere = install.install.Root() / "elsewhere.txt";
        if (!PlaceStray(stray, leftovers, true, elsewhere))
            continue;
        ExpectExactlyOneOfTwentyShowsAWindow(install);
        if (fs::exists(elsewhere)) {
            EXPECT_EQ(ReadAll(elsewhere), "someone's file\n") << "the file a link names was written";
        }
    }
}

// Something that can be no lock at the lock's name, and something at the name through which the
// launchers take turns in making it again: the turn's name is cleared too, and one window shows.
TEST(LauncherInstance, OfTwentyLaunchersOverStraysAtTheLockAndAtItsTurnExactlyOneShowsAWindow)
{
    for (const Stray& stray : Strays()) {
        if (stray.aFile)
            continue;
        SCOPED_TRACE(std::string(stray.what) + " at the turn's name");
        LauncherInstall install;
        const std::vector<fs::path> leftovers = CrashedLaunchersLeftovers(install);
        const auto lock = std::find_if(leftovers.begin(), leftovers.end(), IsLock);
        ASSERT_NE(lock, leftovers.end());
        fs::remove(*lock);
        ASSERT_TRUE(fs::create_directory(*lock));
        fs::path turn = *lock;
        turn += ".replacing";
        const fs::path elsewhere = install.install.Root() / "elsewhere.txt";
        std::error_code ec;
        fs::remove(turn, ec);
        if (!stray.place(turn, elsewhere))
            continue;
        ExpectExactlyOneOfTwentyShowsAWindow(install);
        if (fs::exists(elsewhere)) {
            EXPECT_EQ(ReadAll(elsewhere), "someone's file\n") << "the file a link names was written";
        }
    }
}

} // namespace
} // namespace HalvaneLauncher::testing
