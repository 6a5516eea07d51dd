// The Linux update step end to end, in scratch installs: packages built here are
// installed, or refused with the installation left byte for byte as it was.
#include "tests/support/crash_trials.h"
#include "tests/support/temp_dir.h"
#include "updater/apply_update/read_small_file.h"
#include "updater/sha256_digest.h"
#include "updater/tests/zip_builder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace HalvaneLauncher::testing {
namespace {

namespace fs = std::filesystem;

std::string Sha256Hex(const std::string& bytes)
{
    return update::Sha256Hex(bytes.data(), bytes.size());
}

// Every file below `root` with its content; folders as "<folder>".
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        if (entry.is_symlink())
            files[relative] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            files[relative] = "<folder>";
        else
            files[relative] = ReadBytes(entry.path());
    }
    return files;
}

// A pid that no process has: a child that has ended and been reaped.
long long DeadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Starts `program` with `args`; a thread reaps it, so its pid is gone once it ends.
struct Child
{
    pid_t pid = -1;
    std::thread reaper;
    Child(const fs::path& program, const std::vector<std::string>& args)
    {
        pid = ::fork();
        if (pid == 0) {
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        reaper = std::thread([p = pid] { ::waitpid(p, nullptr, 0); });
    }
    ~Child()
    {
        ::kill(pid, SIGKILL);
        reaper.join();
    }
};

class ApplyUpdate : public ::testing::Test
{
protected:
    ApplyUpdate()
    {
        WriteBytes(install() / "Halvane.exe", "old launcher");
        WriteBytes(install() / "brennock.exe", "old game");
        WriteBytes(install() / "data" / "a.txt", "old a");
        WriteBytes(install() / "user" / "keep.txt", "my settings");
        fs::create_directories(work());
    }

    fs::path install() const { return dir / "install"; }
    fs::path work() const { return dir / "Halvane-update-test"; }
    fs::path archive() const { return work() / "update.zip"; }
    std::string Log() const { return ReadBytes(work() / "update.log"); }
    // The log's first part: the error alone.
    std::string Error() const { return Log().substr(0, Log().find("\n\n")); }

    // Writes the package; the expected hash is its own unless given.
    void Package(const std::vector<ZipEntry>& entries)
    {
        const std::string bytes = BuildZip(entries);
        WriteBytes(archive(), bytes);
        hash = Sha256Hex(bytes);
    }

    std::vector<std::string> Arguments(std::vector<std::string> extra = {}, fs::path destination = {},
                                       long long pid = 0)
    {
        std::vector<std::string> args = {
            "-Archive",      archive().string(),
            "-Destination",  (destination.empty() ? install() : destination).string(),
            "-LauncherPid",  std::to_string(pid ? pid : DeadPid()),
            "-ExpectedHash", hash,
            "-Quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    int Run(std::vector<std::string> extra = {}, fs::path destination = {}, long long pid = 0)
    {
        const std::vector<std::string> args = Arguments(extra, destination, pid);
        std::string command = "'" + std::string(HALVANE_APPLY_UPDATE_EXE) + "'";
        for (const std::string& a : args)
            command += " '" + a + "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::vector<ZipEntry> GoodEntries(const std::string& top = "Halvane-v2.1.0/")
    {
        std::vector<ZipEntry> entries = {{top + "Halvane.exe", "new launcher", 0100755, {}},
                                         {top + "brennock.exe", "new game", 0100755, {}},
                                         {top + "data/a.txt", "new a", 0100644, {}},
                                         {top + "data/b.txt", "new b", 0100644, {}},
                                         {top + ".hidden", "hidden file", 0100644, {}},
                                         {top + "user/keep.txt", "package default settings", 0100644, {}},
                                         {top + "User/other.txt", "package default", 0100644, {}}};
        if (!top.empty())
            entries.insert(entries.begin(), {top, "", 040755, {}});
        return entries;
    }

    TempDir dir;
    std::string hash;
};

TEST_F(ApplyUpdate, AGoodPackageIsInstalledAndTheUserFolderKept)
{
    Package(GoodEntries());
    ASSERT_EQ(Run({"-NoRestart"}), 0) << Log();

    const std::map<std::string, std::string> expected = {
        {".hidden", "hidden file"}, {"Halvane.exe", "new launcher"}, {"brennock.exe", "new game"},
        {"data", "<folder>"},       {"data/a.txt", "new a"},         {"data/b.txt", "new b"},
        {"user", "<folder>"},       {"user/keep.txt", "my settings"}};
    EXPECT_EQ(Snapshot(install()), expected);
    // The new launcher can be started.
    EXPECT_NE(fs::status(install() / "Halvane.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    // What was replaced is in the backup; the log stays; the unpacked copy and the package go.
    EXPECT_EQ(ReadBytes(work() / "backup" / "Halvane.exe"), "old launcher");
    EXPECT_EQ(ReadBytes(work() / "backup" / "data" / "a.txt"), "old a");
    EXPECT_FALSE(fs::exists(work() / "backup" / "data" / "b.txt"));
    EXPECT_EQ(Log(), "Update installed successfully. Previous binaries kept in: " +
                         (work() / "backup").string() + "\n");
    EXPECT_FALSE(fs::exists(work() / "extracted"));
    EXPECT_FALSE(fs::exists(archive()));
}

TEST_F(ApplyUpdate, APackageWithoutTopFolderInstallsAndTheNewLauncherIsStarted)
{
    std::vector<ZipEntry> entries = GoodEntries("");
    entries[0].data = "#!/bin/sh\npwd > started.txt\n";
    Package(entries);
    ASSERT_EQ(Run(), 0) << Log();
    const fs::path started = install() / "started.txt";
    for (int i = 0; i < 200 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(ReadBytes(started), install().string() + "\n"); // in the installation's folder
}

TEST_F(ApplyUpdate, HostilePackagesAreRefusedWithTheInstallUntouched)
{
    auto with = [](std::vector<ZipEntry> extra) {
        std::vector<ZipEntry> entries = GoodEntries("");
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    std::vector<ZipEntry> many = with({});
    for (int i = 0; i < 20000; ++i)
        many.push_back({"f/" + std::to_string(i), "", 0100644, {}});
    const ZipEntry bigPart{"big1", "x", 0100644, 0xF0000000u};
    struct Case
    {
        const char* name;
        std::vector<ZipEntry> entries;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"parent part", with({{"../escaped.txt", "x", 0100644, {}}}), "Ambiguous update archive path."},
        {"parent part after a folder", with({{"data/../../escaped.txt", "x", 0100644, {}}}),
         "Ambiguous update archive path."},
        {"backslash parent", with({{"data\\..\\..\\escaped.txt", "x", 0100644, {}}}),
         "Ambiguous update archive path."},
        {"dot part", with({{"./data/x.txt", "x", 0100644, {}}}), "Ambiguous update archive path."},
        {"part ending in a dot", with({{"user./keep.txt", "x", 0100644, {}}}),
         "Ambiguous update archive path."},
        {"part ending in a blank", with({{"data /x.txt", "x", 0100644, {}}}),
         "Ambiguous update archive path."},
        {"absolute", with({{"/tmp/halvane-escaped.txt", "x", 0100644, {}}}), "Unsafe update archive path."},
        {"drive letter", with({{"C:/escaped.txt", "x", 0100644, {}}}), "Unsafe update archive path."},
        {"colon", with({{"data/a.txt:stream", "x", 0100644, {}}}), "Unsafe update archive path."},
        {"symbolic link", with({{"data/link", "/etc/passwd", 0120777, {}}}), "Unsafe update archive path."},
        {"two launchers", with({{"sub/Halvane.exe", "x", 0100644, {}}}),
         "Update must contain one Halvane launcher."},
        {"no launcher", {{"brennock.exe", "x", 0100644, {}}}, "Update must contain one Halvane launcher."},
        {"no game", {{"Halvane.exe", "x", 0100644, {}}}, "Game executable missing from update."},
        {"too many entries", many, "Too many files in update."},
        {"over 4 GiB declared", with({bigPart, {"big2", "x", 0100644, 0xF0000000u}}),
         "Update archive is too large."},
    };
    const auto before = Snapshot(install());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Package(c.entries);
        EXPECT_EQ(Run({"-NoRestart"}), 1);
        EXPECT_EQ(Log(), c.message + "\n\nUpdate log and backup: " + work().string() + "\n");
        EXPECT_EQ(Snapshot(install()), before);
        EXPECT_FALSE(fs::exists("/tmp/halvane-escaped.txt"));
        EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
        EXPECT_FALSE(fs::exists(work() / "backup"));
    }
}

TEST_F(ApplyUpdate, ChecksAreMadeBeforeAnythingIsUnpacked)
{
    Package(GoodEntries());
    const auto before = Snapshot(install());
    const std::string goodHash = hash;

    hash = std::string(64, '0');
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Error(), "Update checksum mismatch.");

    hash = goodHash;
    fs::remove(install() / "Halvane.exe");
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Error(), "Not a Halvane installation.");
    WriteBytes(install() / "Halvane.exe", "old launcher");

    fs::create_directory_symlink(install(), dir / "linked");
    EXPECT_EQ(Run({}, dir / "linked"), 1);
    EXPECT_EQ(Error(), "Updates through junctions/symlinks are not supported.");

    fs::create_directory_symlink(dir / "elsewhere", install() / "data2");
    std::vector<ZipEntry> entries = GoodEntries("");
    entries.push_back({"data2/x.txt", "x", 0100644, {}});
    Package(entries);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Error(), "Update destination contains a junction/symlink.");
    fs::remove(install() / "data2");

    EXPECT_EQ(Snapshot(install()), before);
    EXPECT_FALSE(fs::exists(work() / "backup"));
}

TEST_F(ApplyUpdate, ACopyFailingHalfwayPutsEveryReplacedFileBack)
{
    // "data/c" is a folder in the installation, a file in the package: sorted after the others.
    WriteBytes(install() / "data" / "c" / "inner.txt", "inner");
    const auto before = Snapshot(install());
    std::vector<ZipEntry> entries = GoodEntries("");
    entries.push_back({"data/c", "file where a folder is", 0100644, {}});
    Package(entries);

    EXPECT_EQ(Run({"-NoRestart"}), 1);
    EXPECT_EQ(Snapshot(install()), before);
    const std::string log = Log();
    EXPECT_EQ(
        log.rfind("Cannot replace the folder " + (install() / "data" / "c").string() + " with a file.", 0),
        0u)
        << log;
    EXPECT_NE(log.find("\n\nUpdate log and backup: " + work().string()), std::string::npos);
    EXPECT_EQ(log.find("Restore errors"), std::string::npos);
    // Files the failed run created are moved aside, not left in the installation.
    EXPECT_EQ(ReadBytes(work() / "incomplete" / "data" / "b.txt"), "new b");
    EXPECT_EQ(ReadBytes(work() / "incomplete" / ".hidden"), "hidden file");
    EXPECT_EQ(ReadBytes(work() / "backup" / "Halvane.exe"), "old launcher");
}

TEST_F(ApplyUpdate, WaitsForTheLauncherAndForAGameRunningFromTheInstall)
{
    Package(GoodEntries());
    const auto before = Snapshot(install());

    // The launcher that started the update is still there.
    EXPECT_EQ(Run({"-NoRestart", "-WaitSeconds", "1"}, {}, ::getpid()), 1);
    EXPECT_EQ(Error(), "Close the game and launcher, then check for updates again.");
    EXPECT_EQ(Snapshot(install()), before);

    // A game runs from the installation.
    fs::copy_file("/bin/sleep", install() / "brennock.exe", fs::copy_options::overwrite_existing);
    const auto withGame = Snapshot(install());
    {
        Child game(install() / "brennock.exe", {"30"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(Run({"-NoRestart", "-WaitSeconds", "1"}), 1);
        EXPECT_EQ(Error(), "Close the game and launcher, then check for updates again.");
        EXPECT_EQ(Snapshot(install()), withGame);
    }

    // A launcher that exits within the wait lets the update through.
    Child launcher("/bin/sleep", {"1"});
    EXPECT_EQ(Run({"-NoRestart", "-WaitSeconds", "20"}, {}, launcher.pid), 0) << Log();
    EXPECT_EQ(ReadBytes(install() / "brennock.exe"), "new game");
}

// The update looks through the processes' names for a running game; a process that ends while
// its name is read fails the read (as reading a folder does), and must count as gone rather than
// end the update step.
TEST(ApplyUpdateProcessFiles, AFileThatFailsToReadReadsAsEmpty)
{
    TempDir dir;
    WriteBytes(dir / "comm", std::string("brennock.exe\n\0", 14));
    EXPECT_EQ(update_step::ReadSmallFile(dir / "comm"), "brennock.exe");
    EXPECT_EQ(update_step::ReadSmallFile(dir.path()), "");
    EXPECT_EQ(update_step::ReadSmallFile(dir / "missing"), "");
}

// Named for scripts/crash.sh, which runs the crash tests with 1,000 trials.
class ApplyUpdateCrash : public ApplyUpdate
{
};

// Killed at any moment, the update leaves every file of the installation whole: its old or its
// new content, never a mix; the user folder is never touched. HALVANE_CRASH_TRIALS sets the count.
TEST_F(ApplyUpdateCrash, AKilledUpdateLeavesEveryFileWhole)
{
    constexpr int kFiles = 8;
    auto content = [](char fill, int i) { return std::string(1 << 20, fill) + std::to_string(i); };
    std::vector<ZipEntry> entries = {{"Halvane.exe", content('N', -1), 0100755, {}},
                                     {"brennock.exe", content('N', -2), 0100755, {}}};
    for (int i = 0; i < kFiles; ++i)
        entries.push_back({"data/f" + std::to_string(i), content('N', i), 0100644, {}});
    Package(entries);
    const std::string archiveBytes = ReadBytes(archive());
    auto oldOf = [](std::string data) {
        std::replace(data.begin(), data.end(), 'N', 'O');
        return data;
    };

    std::vector<std::string> argv = Arguments({"-NoRestart"});
    argv.insert(argv.begin(), HALVANE_APPLY_UPDATE_EXE);
    const CrashTrialStats stats = RunCrashTrials(
        "apply-update", argv, CrashTrialCount(30),
        [&](int) {
            fs::remove_all(install());
            for (const char* name : {"backup", "extracted", "incomplete", "update.log"})
                fs::remove_all(work() / name);
            WriteBytes(install() / "Halvane.exe", content('O', -1));
            WriteBytes(install() / "brennock.exe", content('O', -2));
            for (int i = 0; i < kFiles; ++i)
                WriteBytes(install() / "data" / ("f" + std::to_string(i)), content('O', i));
            WriteBytes(install() / "user" / "keep.txt", "my settings");
            WriteBytes(archive(), archiveBytes); // a finished run removes it
        },
        [&](int, bool killed) {
            CrashCheck c;
            if (!killed && Log().rfind("Update installed successfully.", 0) != 0)
                c.MarkLost("a run that was not killed failed: " + Log());
            if (ReadBytes(install() / "user" / "keep.txt") != "my settings")
                c.MarkLost("user/keep.txt changed");
            for (const ZipEntry& e : entries) {
                const std::string now = ReadBytes(install() / e.name);
                if (now != e.data && now != oldOf(e.data))
                    c.MarkTorn(e.name + " is torn");
                // A copy that has begun always has its old file in the backup.
                if (now != e.data && fs::exists(work() / "backup" / e.name) &&
                    ReadBytes(work() / "backup" / e.name) != oldOf(e.data))
                    c.MarkLost("the backup of " + e.name + " is not its old file");
            }
            return c;
        });
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
}

} // namespace
} // namespace HalvaneLauncher::testing
