// The launcher started by a failed update step, as the step starts it: whatever lies at the
// name of the update's log, the launcher comes up and shows its box at once.
#include "tests/standin_game/test_install.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

namespace HalvaneLauncher::testing {
namespace {

namespace fs = std::filesystem;

// Takes the path's bytes as UTF-8, which is how QString::fromStdString reads them.
QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// Covers three things that are not a plain file of the work folder's own. The exact comparison of
// the text at the end also proves that nothing from the linked file reaches the box.
TEST(LauncherStart, ALogThatIsNoFileOfItsOwnIsNotReadAndTheBoxComesAtOnce)
{
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> place; // puts it at the log's name in the work folder
    };
    // Opening a FIFO for reading blocks until a writer opens it, so a launcher that simply read
    // its log would hang in the first case and show nothing. An ASSERT inside one of these
    // functions leaves only that function, hence the ASSERT_NO_FATAL_FAILURE around the call
    // below.
    const std::vector<Case> cases = {
        {"a FIFO without a writer",
         [](const fs::path& work) { ASSERT_EQ(::mkfifo((work / "update.log").c_str(), 0600), 0); }},
        {"a link to a file outside",
         [](const fs::path& work) {
             std::ofstream(work.parent_path() / "outside.txt") << "someone else's file\n";
             fs::create_symlink(work.parent_path() / "outside.txt", work / "update.log");
         }},
        {"a folder", [](const fs::path& work) { fs::create_directory(work / "update.log"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new installation for each case, so that no log, link or record of an earlier case is
        // found.
        TestInstall install;
        fs::copy_file(HALVANE_RECORDING_LAUNCHER_EXE, install.AppDir() / "Halvane.exe");
        const fs::path work = install.Root() / "Halvane-update-1";
        fs::create_directory(work);
        ASSERT_NO_FATAL_FAILURE(c.place(work));
        const fs::path record = install.Root() / "prompt.txt";

        QProcess launcher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The failed step hands over its work folder through this variable; the log is looked for
        // inside it.
        environment.insert("HALVANE_UPDATE_FAILED", Q(work));
        environment.insert("HALVANE_TEST_PROMPTS", Q(record));
        launcher.setProcessEnvironment(environment);
        launcher.setProgram(Q(install.AppDir() / "Halvane.exe"));
        launcher.setWorkingDirectory(Q(install.AppDir()));
        launcher.start();
        ASSERT_TRUE(launcher.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        // The recorder writes through QSaveFile, whose commit puts the finished file in place
        // under its name, so a record that exists is complete. The limit of 15 seconds lies below
        // the 20 after which the recorder quits without a box.
        while (!fs::exists(record) && clock.elapsed() < 15000)
            QThread::msleep(20);
        const bool shown = fs::exists(record);
        // After a box the launcher quits by itself and gets 10 seconds for it. Without one the
        // wait is 0, which only asks whether it still runs, and a hanging launcher is killed at
        // once.
        if (!launcher.waitForFinished(shown ? 10000 : 0)) {
            launcher.kill();
            launcher.waitForFinished(5000);
        }
        EXPECT_TRUE(shown) << "no box after " << clock.elapsed() << " ms";
        // There is no record to read then; the remaining cases still run.
        if (!shown)
            continue;

        QFile file(Q(record));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        // Working folder, "set" or "unset", title and at least one line of text. This must hold
        // before lines[2] is read.
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines[2].toStdString(), "Halvane update could not finish");
        // The text has line breaks of its own, so everything from the fourth line on is joined
        // again.
        EXPECT_EQ(lines.mid(3).join(u'\n').toStdString(),
                  "The update could not finish, and its log could not be read.\n\nUpdate log and backup: " +
                      work.string());
    }
}

// A step stopped part way without a word (killed, a power cut) left its markers: the next start
// of the launcher of that installation shows what happened and what to do, once.
TEST(LauncherStart, AnUpdateStoppedPartWayIsShownAtTheNextStartOnce)
{
    // This test adds no HALVANE_UPDATE_FAILED: the launcher gets only a TMPDIR under which the
    // work folder lies, and has to find the stopped update from there.
    TestInstall install;
    fs::copy_file(HALVANE_RECORDING_LAUNCHER_EXE, install.AppDir() / "Halvane.exe");
    const fs::path temp = install.Root() / "temp";
    const fs::path work = temp / "Halvane-update-1";
    fs::create_directories(work / "backup");
    // Replaces whatever the umask left with access for the owner alone.
    fs::permissions(work, fs::perms::owner_all);
    const std::string canonical = fs::canonical(install.AppDir()).string();
    for (const char* marker : {"helper-started", "install-started"})
        std::ofstream(work / marker) << canonical << "\n";
    std::ofstream(work / "update.log") << "Update started: installing into " << canonical << ".\n";

    // Runs the launcher to its end and returns the lines of its record, or an empty list if no box
    // was recorded. It uses EXPECT because ASSERT needs a function that returns nothing.
    auto start = [&](const fs::path& record) {
        QProcess launcher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", Q(temp));
        environment.insert("HALVANE_TEST_PROMPTS", Q(record));
        launcher.setProcessEnvironment(environment);
        launcher.setProgram(Q(install.AppDir() / "Halvane.exe"));
        launcher.setWorkingDirectory(Q(install.AppDir()));
        launcher.start();
        EXPECT_TRUE(launcher.waitForStarted(10000));
        EXPECT_TRUE(launcher.waitForFinished(60000));
        QFile file(Q(record));
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        // Splitting even an empty text gives one element, so an empty list can only mean that
        // there was no record.
        return QString::fromUtf8(file.readAll()).split(u'\n');
    };
    // Each start has a record of its own; with a shared name the second start would find the
    // record of the first.
    const QStringList lines = start(install.Root() / "prompt1.txt");
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[2].toStdString(), "Halvane update could not finish");
    const std::string text = lines.mid(3).join(u'\n').toStdString();
    // With 0 as its last position rfind tries only the start of the text, so this checks how the
    // text begins.
    EXPECT_EQ(text.rfind("The last update was stopped while it replaced the files of your installation", 0), 0u)
        << text;
    EXPECT_NE(text.find("Update log and backup: " + work.string()), std::string::npos) << text;
    EXPECT_NE(text.find("Check for updates to install it again, or copy the files in backup back into"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Update started: installing into"), std::string::npos) << text;
    // Shown once: the next start has nothing to say (it quits after its wait without a box).
    EXPECT_TRUE(start(install.Root() / "prompt2.txt").isEmpty());
}

} // namespace
} // namespace HalvaneLauncher::testing
