// The launcher started as a player starts it, with a saved disc whose name holds no image to
// read: the window must come up all the same, and say the file cannot be read.
#include "tests/standin_game/test_install.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HalvaneLauncher::testing {
namespace {

namespace fs = std::filesystem;

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

TEST(DiscStart, TheWindowComesUpWhateverTheSavedDiscNames)
{
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> place; // puts it at the disc's name
    };
    const std::vector<Case> cases = {
        {"a FIFO without a writer", [](const fs::path& disc) { ASSERT_EQ(::mkfifo(disc.c_str(), 0600), 0); }},
        {"a FIFO whose writer never writes",
         [](const fs::path& disc) { ASSERT_EQ(::mkfifo(disc.c_str(), 0600), 0); }},
        // The player's link is followed, to the FIFO at its end.
        {"a link to a FIFO whose writer never writes",
         [](const fs::path& disc) {
             const fs::path fifo = disc.parent_path() / "elsewhere.iso";
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             fs::create_symlink(fifo, disc);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstall install;
        fs::copy_file(HALVANE_RECORDING_LAUNCHER_EXE, install.AppDir() / "Halvane.exe");
        const fs::path disc = install.Root() / "Metroid Prime.iso";
        ASSERT_NO_FATAL_FAILURE(c.place(disc));
        // A writer that holds the FIFO open and never writes: an open for reading would
        // succeed at once, and the first read would wait.
        int writer = -1;
        if (std::string(c.name).find("writer never") != std::string::npos) {
            writer = ::open(disc.c_str(), O_RDWR | O_NONBLOCK);
            ASSERT_GE(writer, 0);
        }
        ASSERT_TRUE(install.WriteFile("halvane_launcher.ini", "[General]\nselected_disc=" + disc.string() + "\n"));

        // A failed update's box is shown once the window is up and its event loop runs; the
        // recording launcher writes it down and quits.
        const fs::path work = install.Root() / "Halvane-update-1";
        fs::create_directory(work);
        std::ofstream(work / "update.log") << "the update stopped\n";
        const fs::path record = install.Root() / "prompt.txt";

        QProcess launcher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HALVANE_UPDATE_FAILED", Q(work));
        environment.insert("HALVANE_TEST_PROMPTS", Q(record));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        launcher.setProcessEnvironment(environment);
        launcher.setProgram(Q(install.AppDir() / "Halvane.exe"));
        launcher.setWorkingDirectory(Q(install.AppDir()));
        launcher.start();
        ASSERT_TRUE(launcher.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        while (!fs::exists(record) && clock.elapsed() < 15000)
            QThread::msleep(20);
        const bool shown = fs::exists(record);
        if (!launcher.waitForFinished(shown ? 10000 : 0)) {
            launcher.kill();
            launcher.waitForFinished(5000);
        }
        if (writer >= 0)
            ::close(writer);
        EXPECT_TRUE(shown) << "no window after " << clock.elapsed() << " ms";
        EXPECT_NE(install.ReadFile("halvane_launcher.ini").find("selected_disc=" + disc.string()),
                  std::string::npos)
            << "the saved disc was dropped";
    }
}

} // namespace
} // namespace HalvaneLauncher::testing
