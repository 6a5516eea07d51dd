// A failed update always reaches the player: told to the launcher that already runs when the
// update step starts another, and told again at the next start until the player has dismissed it.
#include "app/tests/launcher_process.h"

#include <fstream>

namespace HalvaneLauncher::testing {
namespace {

const QString kTitle = QStringLiteral("Halvane update could not finish");

// The step started a launcher with its failure while the player's launcher ran: that launcher
// comes forward and shows each failure, and the new one ends without a window.
TEST(FailedUpdateStart, AFailureReachesThePlayersRunningLauncher)
{
    LauncherInstall install;
    fs::path log;
    const std::unique_ptr<QProcess> running = install.Start(log, true);
    ASSERT_TRUE(WaitFor([&] { return IsUp(log); }));

    // Twice: a later failure is shown as well.
    for (const char* failure : {"Update checksum mismatch.", "Update must contain one Halvane launcher."}) {
        SCOPED_TRACE(failure);
        const fs::path work = install.install.Root() / ("Halvane-update-" + std::to_string(install.started));
        fs::create_directory(work);
        const std::string text = std::string(failure) + "\n\nUpdate log and backup: " + work.string();
        std::ofstream(work / "update.log", std::ios::binary) << text << "\n";
        const size_t before = Boxes(log).size();

        fs::path stepLog;
        const std::unique_ptr<QProcess> started =
            install.Start(stepLog, false, {{"HALVANE_UPDATE_FAILED", Q(work)}});
        ASSERT_TRUE(started->waitForFinished(30000)) << "the launcher the step started stays";
        EXPECT_EQ(started->exitCode(), 0);
        EXPECT_FALSE(IsUp(stepLog)) << "a second window";
        ASSERT_TRUE(WaitFor([&] { return Boxes(log).size() > before; })) << "the failure was not shown";
        EXPECT_EQ(Boxes(log).back().first, kTitle);
        EXPECT_EQ(Boxes(log).back().second.toStdString(), text);
        // The launcher notes its window's state once the change has been handled, which can be
        // after the box: the box is shown within the same request.
        EXPECT_TRUE(WaitFor([&] { return Lines(log).contains("minimized=0 active=1"); }))
            << "the running launcher did not come forward";
    }
    End(*running);
}

// A failure taken by the player's launcher as it quits (for an update whose step then failed at
// once) can no longer be shown there; its own launcher shows it once the quitting one has ended.
TEST(FailedUpdateStart, AFailureTakenWhileTheLauncherQuitsIsStillShown)
{
    LauncherInstall install;
    const std::string files = (install.install.Root() / "quit-").string();
    fs::path log;
    const std::unique_ptr<QProcess> running =
        install.Start(log, false, {{"HALVANE_TEST_QUIT_FILES", QString::fromStdString(files)}});
    ASSERT_TRUE(WaitFor([&] { return Lines(log).contains("settled"); }));
    std::ofstream(files + "quit").close();
    // Its event loop has ended; it still answers later launchers until it stops serving.
    ASSERT_TRUE(WaitFor([&] { return Lines(log).contains("quitting"); }));

    const fs::path work = install.install.Root() / "Halvane-update-1";
    fs::create_directory(work);
    const std::string text = "Update checksum mismatch.\n\nUpdate log and backup: " + work.string();
    std::ofstream(work / "update.log", std::ios::binary) << text << "\n";
    fs::path stepLog;
    const std::unique_ptr<QProcess> started = install.Start(stepLog, false, {{"HALVANE_UPDATE_FAILED", Q(work)}});
    ASSERT_TRUE(started->waitForFinished(30000));
    EXPECT_FALSE(IsUp(stepLog));

    std::ofstream(files + "go").close();
    ASSERT_TRUE(running->waitForFinished(30000));
    ASSERT_TRUE(WaitFor([&] { return !Boxes(log).empty(); }, 20000)) << "the failure was lost with the launcher";
    EXPECT_EQ(Boxes(log).front().first, kTitle);
    EXPECT_EQ(Boxes(log).front().second.toStdString(), text);
    // The launcher that showed it quits as the first did, the quit file being there.
    EXPECT_TRUE(WaitFor([&] { return Lines(log).count("quitting") == 2; }));
}

// The work folder of an update of `install` whose step was stopped while it replaced the files,
// without a word: both markers and the log of a started copy, as a kill leaves them.
fs::path WriteStoppedUpdate(const LauncherInstall& install)
{
    const fs::path work = install.shared / "Halvane-update-1";
    fs::create_directories(work / "backup");
    fs::permissions(work, fs::perms::owner_all);
    const std::string canonical = fs::canonical(install.install.AppDir()).string();
    for (const char* marker : {"helper-started", "install-started"})
        std::ofstream(work / marker) << canonical << "\n";
    std::ofstream(work / "update.log") << "Update started: installing into " << canonical << ".\n";
    return work;
}

// A step stopped without a word is told of at the next start; a launcher ended while its box
// shows tells it again at the start after, and once the player has dismissed it, never again.
TEST(FailedUpdateStart, AStoppedUpdatesBoxIsShownUntilThePlayerDismissesIt)
{
    LauncherInstall install;
    const fs::path work = WriteStoppedUpdate(install);

    // Ended while the box shows.
    fs::path heldLog;
    const std::unique_ptr<QProcess> held = install.Start(heldLog, false, {{"HALVANE_TEST_HOLD_BOXES", "1"}});
    ASSERT_TRUE(WaitFor([&] { return !Boxes(heldLog).empty(); })) << "no box at the first start";
    const QString shown = Boxes(heldLog).front().second;
    EXPECT_EQ(Boxes(heldLog).front().first, kTitle);
    EXPECT_TRUE(shown.startsWith("The last update was stopped while it replaced the files"))
        << shown.toStdString();
    End(*held);

    // Told again, and dismissed.
    fs::path againLog;
    const std::unique_ptr<QProcess> again = install.Start(againLog);
    ASSERT_TRUE(WaitFor([&] { return Lines(againLog).contains("settled"); }));
    ASSERT_EQ(Boxes(againLog).size(), 1u) << "the box was lost with the launcher that showed it";
    EXPECT_EQ(Boxes(againLog).front().second, shown);
    End(*again);

    fs::path afterLog;
    const std::unique_ptr<QProcess> after = install.Start(afterLog);
    ASSERT_TRUE(WaitFor([&] { return Lines(afterLog).contains("settled"); }));
    EXPECT_TRUE(Boxes(afterLog).empty()) << "shown again after the player dismissed it";
    End(*after);
}

// The launcher told to quit while the box shows (the end of the session) ends the box without
// the player: the box is told again at the next start.
TEST(FailedUpdateStart, AStoppedUpdatesBoxEndedByAQuitIsToldAgain)
{
    LauncherInstall install;
    const fs::path work = WriteStoppedUpdate(install);

    fs::path quitLog;
    const std::unique_ptr<QProcess> quit =
        install.Start(quitLog, false, {{"HALVANE_TEST_QUIT_IN_BOXES", "1"}});
    ASSERT_TRUE(quit->waitForFinished(30000)) << "the launcher did not quit";
    ASSERT_EQ(Boxes(quitLog).size(), 1u);
    EXPECT_TRUE(fs::exists(work / "install-started")) << "the box counted as dismissed";

    fs::path againLog;
    const std::unique_ptr<QProcess> again = install.Start(againLog);
    ASSERT_TRUE(WaitFor([&] { return Lines(againLog).contains("settled"); }));
    ASSERT_EQ(Boxes(againLog).size(), 1u) << "the box was lost with the launcher that quit";
    EXPECT_EQ(Boxes(againLog).front().second, Boxes(quitLog).front().second);
    End(*again);
}

} // namespace
} // namespace HalvaneLauncher::testing
