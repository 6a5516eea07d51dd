// The question the update step and the launcher share before an update: does a launcher or
// game of this install run? Asked of real processes: the stand-in game started under the
// names and in the folders that count and that do not.
#include "platform/install_programs.h"
#include "tests/standin_game/test_install.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <elf.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;
using HalvaneLauncher::testing::StandinGameExe;
using HalvaneLauncher::testing::TestInstall;

// The stand-in game copied to `exe` and started there (as the player would start it, from its
// folder); waits until it is up.
class Started
{
public:
    Started(const TestInstall& install, const fs::path& exe) : Started(install, exe, exe, {}) {}
    // The stand-in copied to `exe` (unless `copy` is false: it is there already) but started
    // as `program` with `arguments`.
    Started(const TestInstall& install, const fs::path& exe, const fs::path& program, const QStringList& arguments,
            bool copy = true)
    {
        fs::create_directories(exe.parent_path());
        if (copy)
            fs::copy_file(StandinGameExe(), exe, fs::copy_options::overwrite_existing);
        const fs::path ready = install.Root() / ("ready-" + exe.filename().string());
        install.SetGame("READY", ready.string());
        install.SetGame("LIFETIME_MS", "30000");
        process.setProgram(QString::fromStdU16String(program.u16string()));
        process.setArguments(arguments);
        process.setWorkingDirectory(QString::fromStdU16String(exe.parent_path().u16string()));
        process.start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(10);
        up = fs::exists(ready);
    }
    ~Started() { End(); }
    void End()
    {
        process.kill();
        process.waitForFinished(10000);
    }

    QProcess process;
    bool up = false;
};

bool Running(const fs::path& folder)
{
    bool running = true;
    std::string error;
    EXPECT_TRUE(FindInstallProgram(folder, running, error)) << error;
    return running;
}

TEST(InstallPrograms, FindsTheLauncherOrGameRunningDirectlyInTheInstallFolder)
{
    struct Case
    {
        const char* name;
        fs::path relative; // where the program runs from, below the install's root
        bool counts;
    };
    const std::vector<Case> cases = {
        {"the game", "app/brennock.exe", true},
        {"the launcher", "app/Halvane.exe", true},
        {"another letter case", "app/BRENNOCK.EXE", true},
#ifndef _WIN32 // Windows runs no program without its suffix
        {"without the suffix", "app/brennock", true},
#endif
        {"another program of the install", "app/tool.exe", false},
        {"a game in a folder below it", "app/mods/brennock.exe", false},
        {"a game in a folder of a longer name", "app2/brennock.exe", false},
        {"a game in the folder above", "brennock.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstall install(false);
        const fs::path app = install.AppDir();
        EXPECT_FALSE(Running(app));
        Started program(install, install.Root() / c.relative);
        ASSERT_TRUE(program.up);
        EXPECT_EQ(Running(app), c.counts);
        // However the folder is written.
        EXPECT_EQ(Running(app / ""), c.counts);
        EXPECT_EQ(Running(app / ".." / "app"), c.counts);
        // Once it has ended, it no longer counts.
        program.End();
        EXPECT_FALSE(Running(app));
    }
}

// An update keeps its backup of the install as hard links of the install's files, and two
// installs may share one file so: the same file run from another folder is another install's
// program, under the game's name or any other. A link of another name in the install folder
// itself runs this install's game.
TEST(InstallPrograms, TheSameFileRunFromAnotherFolderIsNotThisInstallsProgram)
{
    struct Case
    {
        const char* name;
        fs::path link; // below the install's root
        bool counts;
    };
    const std::vector<Case> cases = {
        {"a hard link in a backup folder", "Halvane-backup/brennock.exe", false},
        {"a hard link of another name in another folder", "other/game.exe", false},
        {"a hard link of another name in the install folder", "app/game.exe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstall install(false);
        const fs::path app = install.AppDir();
        fs::create_directories(app);
        fs::copy_file(StandinGameExe(), app / "brennock.exe");
        const fs::path link = install.Root() / c.link;
        fs::create_directories(link.parent_path());
        std::error_code ec;
        fs::create_hard_link(app / "brennock.exe", link, ec);
        if (ec)
            GTEST_SKIP() << "no hard links here: " << ec.message();
        Started started(install, link, link, {}, false);
        ASSERT_TRUE(started.up);
        EXPECT_EQ(Running(app), c.counts);
        bool running = !c.counts;
        std::string error;
        EXPECT_TRUE(FindInstallProgram(app, running, error, InstallProgram::Game)) << error;
        EXPECT_EQ(running, c.counts);
        // Seen from the other folder, as an install of its own, it is that install's game.
        EXPECT_EQ(Running(link.parent_path()), link.filename() == "brennock.exe" || c.counts);
        started.End();
    }
}

#ifndef _WIN32
// The system's program loader, as the stand-in names it.
fs::path Loader()
{
    std::ifstream file(StandinGameExe(), std::ios::binary);
    const std::string elf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (elf.size() < sizeof(Elf64_Ehdr))
        return {};
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(elf.data());
    for (int i = 0; i < header->e_phnum; ++i) {
        const size_t at = header->e_phoff + size_t(i) * header->e_phentsize;
        if (at + sizeof(Elf64_Phdr) > elf.size())
            break;
        const auto* segment = reinterpret_cast<const Elf64_Phdr*>(elf.data() + at);
        if (segment->p_type == PT_INTERP && segment->p_offset + segment->p_filesz <= elf.size())
            return std::string(elf.data() + segment->p_offset).substr(0, segment->p_filesz);
    }
    return {};
}

// The game of the install however it was started counts by its file; a copy of it elsewhere
// does not, under whatever name.
TEST(InstallPrograms, KnowsTheGameByItsFileHoweverItWasStarted)
{
    enum class Way { Plain, ThroughLinkOfAnotherName, ThroughLoader, ReplacedWhileRunning, CopyElsewhere };
    struct Case
    {
        const char* name;
        Way way;
        bool counts;
    };
    const std::vector<Case> cases = {
        {"started plainly", Way::Plain, true},
        {"started through a link of another name", Way::ThroughLinkOfAnotherName, true},
        {"started through the program loader", Way::ThroughLoader, true},
        {"replaced by a new file while it runs", Way::ReplacedWhileRunning, true},
        {"a copy of the same name in another folder", Way::CopyElsewhere, false},
    };
    const fs::path loader = Loader();
    ASSERT_FALSE(loader.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstall install(false);
        const fs::path app = install.AppDir();
        const fs::path game = app / "brennock.exe";
        fs::path exe = game;
        fs::path program = game;
        QStringList arguments;
        switch (c.way) {
        case Way::ThroughLinkOfAnotherName:
            program = install.Root() / "links" / "mygame";
            fs::create_directories(program.parent_path());
            fs::create_symlink(game, program);
            break;
        case Way::ThroughLoader:
            program = loader;
            arguments << QString::fromStdString(game.string());
            break;
        case Way::CopyElsewhere:
            fs::create_directories(app);
            fs::copy_file(StandinGameExe(), game);
            exe = program = install.Root() / "elsewhere" / "brennock.exe";
            break;
        default:
            break;
        }
        Started started(install, exe, program, arguments);
        ASSERT_TRUE(started.up);
        if (c.way == Way::ReplacedWhileRunning) {
            const fs::path next = app / "brennock.exe.new";
            fs::copy_file(StandinGameExe(), next);
            fs::rename(next, game);
        }
        EXPECT_EQ(Running(app), c.counts);
        started.End();
        EXPECT_FALSE(Running(app));
    }
}

// A process of this user whose program file cannot be looked at stops the search, naming it and
// what to do, when it may be one of ours; others' processes and programs that go by other names
// are no concern. Shown over a made-up process list, where an executable link that leads in a
// circle cannot be followed even by root, and one that is a folder cannot be read as a link.
TEST(InstallPrograms, NamesAProcessThatCannotBeChecked)
{
    struct Case
    {
        const char* name;
        long long user; // offset from this user
        const char* comm;
        const char* commandLine; // arguments separated by '|'
        bool exeIsFolder; // else a link leading in a circle
        const char* error; // empty: nothing runs
    };
    const std::vector<Case> cases = {
        {"the game", 0, "brennock.exe", "brennock.exe", false,
         "Cannot check whether program 4321 (brennock.exe) runs from this installation: Too many levels of "
         "symbolic links. Close it, then check for updates again."},
        {"the game through a link", 0, "mygame", "/somewhere/else/Halvane.exe|--flag", false,
         "Cannot check whether program 4321 (mygame) runs from this installation: Too many levels of "
         "symbolic links. Close it, then check for updates again."},
        {"another program of this user", 0, "ssh-agent", "ssh-agent", false, ""},
        {"the game of another user", 1, "brennock.exe", "brennock.exe", false, ""},
        {"the game of another user, unreadable", 1, "brennock.exe", "brennock.exe", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalvaneLauncher::testing::TempDir proc;
        const fs::path process = proc / "4321";
        const long long user = (long long)::getuid() + c.user;
        HalvaneLauncher::testing::WriteBytes(process / "status", "Name:\tx\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" +
                                                                     std::to_string(user) + "\t" + std::to_string(user) +
                                                                     "\t0\t0\n");
        HalvaneLauncher::testing::WriteBytes(process / "comm", std::string(c.comm) + "\n");
        std::string commandLine = c.commandLine;
        std::replace(commandLine.begin(), commandLine.end(), '|', '\0'); // arguments end in NULs
        HalvaneLauncher::testing::WriteBytes(process / "cmdline", commandLine + std::string(1, '\0'));
        if (c.exeIsFolder)
            fs::create_directories(process / "exe");
        else
            fs::create_symlink("exe", process / "exe");
        TestInstall install;
        bool running = true;
        std::string error;
        EXPECT_EQ(FindInstallProgramIn(proc.path(), install.AppDir(), running, error), *c.error == '\0');
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(running);
    }
}

// The names are read from /proc; a process that ends while its name is read fails the read (as
// reading a folder does), and must count as gone rather than end the search.
TEST(InstallPrograms, AProcessFileThatFailsToReadReadsAsEmpty)
{
    HalvaneLauncher::testing::TempDir dir;
    HalvaneLauncher::testing::WriteBytes(dir / "comm", std::string("brennock.exe\n\0", 14));
    EXPECT_EQ(ReadProcText(dir / "comm"), "brennock.exe");
    EXPECT_EQ(ReadProcText(dir.path()), "");
    EXPECT_EQ(ReadProcText(dir / "missing"), "");
}
#endif

} // namespace
} // namespace HalvaneLauncher::platform
