// The Linux update step end to end, in scratch installs: packages built here are
// installed, or refused with the installation left byte for byte as it was.
#include "platform/update_step_lock.h"
#include "tests/support/crash_trials.h"
#include "tests/support/temp_dir.h"
#include "updater/apply_update/install_files.h"
#include "updater/apply_update/install_folder.h"
#include "updater/apply_update/step_markers.h"
#include "updater/failed_update.h"
#include "updater/sha256_digest.h"
#include "updater/tests/zip_builder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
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

// The same, with long contents shown by size and digest, so a failure prints briefly.
std::map<std::string, std::string> Brief(std::map<std::string, std::string> files)
{
    for (auto& [name, content] : files)
        if (content.size() > 64)
            content = std::to_string(content.size()) + " bytes, " + Sha256Hex(content).substr(0, 16);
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
        // The steps' locks go to a cache folder of the test's own (the steps started inherit it).
        if (const char* old = std::getenv("XDG_CACHE_HOME"))
            savedCache = old;
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        WriteBytes(install() / "Halvane.exe", "old launcher");
        WriteBytes(install() / "brennock.exe", "old game");
        WriteBytes(install() / "data" / "a.txt", "old a");
        WriteBytes(install() / "user" / "keep.txt", "my settings");
        MakeWork();
    }

    // The work folder as the launcher makes it: the user's own, and no one else's to write.
    void MakeWork()
    {
        fs::create_directories(work());
        fs::permissions(work(), fs::perms::owner_all);
    }

    fs::path install() const { return dir / "install"; }
    fs::path work() const { return (workBase.empty() ? dir.path() : workBase) / "Halvane-update-test"; }
    // The suffix of the temporaries the step writes with this work folder.
    std::string StepTemporarySuffix() const
    {
        return update_step::TemporarySuffix(update_step::TemporaryTag(work().filename().string()));
    }
    fs::path archive() const { return work() / "update.zip"; }
    std::string Log() const { return ReadBytes(work() / "update.log"); }
    // The log's first part: the error alone.
    std::string Error() const { return Log().substr(0, Log().find("\n\n")); }

    // Writes the package; the expected hash is its own unless given.
    void Package(const std::vector<ZipEntry>& entries, std::uint32_t flags = 0)
    {
        packageBytes = BuildZip(entries, flags);
        WriteBytes(archive(), packageBytes);
        hash = Sha256Hex(packageBytes);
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
        // A run removes the package, as a new download would bring it again.
        if (!packageBytes.empty() && !fs::exists(archive()))
            WriteBytes(archive(), packageBytes);
        std::string command = environment + "'" + std::string(HALVANE_APPLY_UPDATE_EXE) + "'";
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

    ~ApplyUpdate() override
    {
        if (savedCache)
            ::setenv("XDG_CACHE_HOME", savedCache->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }

    void FailHalfway();

    TempDir dir;
    std::optional<std::string> savedCache;
    fs::path workBase; // the work folder's parent when not `dir`
    std::string hash;
    std::string packageBytes;
    std::string environment; // put before the command, "LC_ALL=C " for instance
};

// A folder on another file system than the system temp folder (a tmpfs in
// /dev/shm), or none when there is no such file system here.
struct OtherFileSystemDir
{
    fs::path path;
    OtherFileSystemDir()
    {
        struct stat temp, shm;
        if (::stat(fs::temp_directory_path().c_str(), &temp) != 0 || ::stat("/dev/shm", &shm) != 0 ||
            temp.st_dev == shm.st_dev)
            return;
        char pattern[] = "/dev/shm/halvane-test-XXXXXX";
        if (::mkdtemp(pattern))
            path = pattern;
    }
    ~OtherFileSystemDir()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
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

// Whatever modes the package's entries carry, an installed file is 0755 when the entry has any
// execute bit and 0644 otherwise, never set-id, and a folder the update makes is 0755, under any umask.
TEST_F(ApplyUpdate, InstalledFilesAndFoldersTakePlainModes)
{
    struct Case
    {
        const char* name;
        std::uint32_t entryMode;
        unsigned expected;
    };
    const std::vector<Case> cases = {
        {"world-writable", 0100777, 0755},      {"no-type-bits", 0777, 0755},
        {"writable-by-all", 0100666, 0644},     {"set-user-id", 0104755, 0755},
        {"set-group-id-sticky", 0103775, 0755}, {"owner-only", 0100600, 0644},
        {"group-execute-only", 0100010, 0755},  {"no-permission", 0100000, 0644},
    };
    std::vector<ZipEntry> entries = GoodEntries("");
    for (const Case& c : cases)
        entries.push_back({std::string("modes/sub/") + c.name, c.name, c.entryMode, {}});
    Package(entries);
    auto mode = [](const fs::path& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
    };
    for (const char* umask : {"000", "077"}) {
        SCOPED_TRACE(std::string("umask ") + umask);
        fs::remove_all(install() / "modes");
        environment = std::string("umask ") + umask + "; ";
        ASSERT_EQ(Run({"-NoRestart"}), 0) << Log();
        for (const Case& c : cases)
            EXPECT_EQ(mode(install() / "modes" / "sub" / c.name), c.expected) << c.name;
        EXPECT_EQ(mode(install() / "modes"), 0755u);
        EXPECT_EQ(mode(install() / "modes" / "sub"), 0755u);
    }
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
        {"FIFO", with({{"data/pipe", "", 010644, {}}}), "Unsafe update archive path."},
        {"character device", with({{"data/tty", "", 020644, {}}}), "Unsafe update archive path."},
        {"name not UTF-8", with({{"data/caf\xe9.png", "x", 0100644, {}}}), "Ambiguous update archive path."},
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
        // A failed run leaves no unpacked copy nor package in the temp folder.
        EXPECT_FALSE(fs::exists(work() / "extracted"));
        EXPECT_FALSE(fs::exists(archive()));
    }
}

// Names are UTF-8 (flagged so, or plain bytes) and are installed byte for byte in any
// locale: a decomposed name beside its composed form is a second file, and a full-width
// letter makes a name of its own (not the user folder, not a second launcher).
TEST_F(ApplyUpdate, NamesOutsideAsciiAreInstalledByteForByteInAnyLocale)
{
    const std::string composed = "textures/caf\xc3\xa9.png";     // é as one code point
    const std::string decomposed = "textures/cafe\xcc\x81.png";  // e and a combining accent
    const std::string fullWidthUser = "\xef\xbd\x95ser/keep.txt"; // ｕser
    const std::string fullWidthLauncher = "data/\xef\xbc\xa8" "alvane.exe"; // Ｈalvane.exe
    std::vector<ZipEntry> entries = GoodEntries("");
    for (const std::string& name : {composed, decomposed, fullWidthUser, fullWidthLauncher})
        entries.push_back({name, "bytes of " + name, 0100644, {}});
    for (const char* locale : {"C", "C.UTF-8"}) {
        for (const std::uint32_t flags : {0u, 0x800u}) {
            SCOPED_TRACE(std::string(locale) + (flags ? ", UTF-8 flag" : ", no flag"));
            fs::remove_all(install());
            WriteBytes(install() / "Halvane.exe", "old launcher");
            WriteBytes(install() / "brennock.exe", "old game");
            WriteBytes(install() / "data" / "a.txt", "old a");
            WriteBytes(install() / "user" / "keep.txt", "my settings");
            fs::remove_all(work() / "backup");
            Package(entries, flags);
            environment = "LC_ALL=" + std::string(locale) + " ";
            ASSERT_EQ(Run({"-NoRestart"}), 0) << Log();
            const auto after = Snapshot(install());
            for (const std::string& name : {composed, decomposed, fullWidthUser, fullWidthLauncher})
                EXPECT_EQ(after.count(name) ? after.at(name) : "<missing>", "bytes of " + name) << name;
            EXPECT_EQ(after.at("user/keep.txt"), "my settings");
            EXPECT_EQ(after.at("Halvane.exe"), "new launcher");
        }
    }
    // A name flagged as UTF-8 that is not is refused like any ambiguous name.
    environment = "LC_ALL=C.UTF-8 ";
    std::vector<ZipEntry> bad = GoodEntries("");
    bad.push_back({"data/caf\xe9.png", "x", 0100644, {}});
    Package(bad, 0x800);
    const auto installed = Snapshot(install());
    EXPECT_EQ(Run({"-NoRestart"}), 1);
    EXPECT_EQ(Error(), "Ambiguous update archive path.");
    EXPECT_EQ(Snapshot(install()), installed);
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

// The work folder lies beside the installation, or on another file system (the temp folder often
// is one): either way the installation ends exactly as it was, folders made for new files included.
TEST_F(ApplyUpdate, ACopyFailingHalfwayPutsEveryReplacedFileBack)
{
    const OtherFileSystemDir other;
    if (other.path.empty())
        GTEST_SKIP() << "no second file system in /dev/shm";
    for (const fs::path& base : {fs::path(), other.path}) {
        SCOPED_TRACE(base.empty() ? "same file system" : "work folder on another file system");
        workBase = base;
        fs::remove_all(work());
        MakeWork();
        FailHalfway();
    }
}

void ApplyUpdate::FailHalfway()
{
    // "data/c" is a folder in the installation, a file in the package: sorted after the others.
    WriteBytes(install() / "data" / "c" / "inner.txt", "inner");
    const auto before = Snapshot(install());
    std::vector<ZipEntry> entries = GoodEntries("");
    entries.push_back({"data/c", "file where a folder is", 0100644, {}});
    entries.push_back({"aaa/deeper/new.txt", "in folders the update makes", 0100644, {}});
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
    EXPECT_EQ(ReadBytes(work() / "incomplete" / "aaa" / "deeper" / "new.txt"), "in folders the update makes");
    EXPECT_EQ(ReadBytes(work() / "backup" / "data" / "a.txt"), "old a");
    // The log, the backup and the files moved aside stay; the unpacked copy and the package go.
    EXPECT_FALSE(fs::exists(work() / "extracted"));
    EXPECT_FALSE(fs::exists(archive()));
}

// A small file system of its own (a tmpfs), where the test may mount one; unmounted again at the end.
struct SmallFileSystem
{
    fs::path path;
    SmallFileSystem(const fs::path& where, const char* size)
    {
        fs::create_directories(where);
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0)
            path = where;
    }
    ~SmallFileSystem()
    {
        if (!path.empty())
            ::umount2(path.c_str(), MNT_DETACH);
    }
};

// The disk fills up while the update copies: the files it created are taken out before the
// replaced ones are put back, so there is room for them, and the installation ends as it was.
TEST_F(ApplyUpdate, AFullDiskLeavesTheInstallationAsItWas)
{
    const SmallFileSystem small(dir / "small", "1m");
    if (small.path.empty())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path target = small.path / "install";
    WriteBytes(target / "Halvane.exe", "old launcher");
    WriteBytes(target / "brennock.exe", "old game");
    WriteBytes(target / "data" / "big.dat", std::string(600 * 1024, 'O'));
    const auto before = Brief(Snapshot(target));
    Package({{"Halvane.exe", "new launcher", 0100755, {}},
             {"brennock.exe", "new game", 0100755, {}},
             {"data/big.dat", std::string(8 * 1024, 'N'), 0100644, {}},
             {"data/c.dat", std::string(500 * 1024, 'C'), 0100644, {}},
             {"data/d.dat", std::string(600 * 1024, 'D'), 0100644, {}}});

    EXPECT_EQ(Run({"-NoRestart"}, target), 1);
    EXPECT_EQ(Error(), "Cannot write " + (target / "data" / "d.dat").string() + ": No space left on device");
    EXPECT_EQ(Log().find("Restore errors"), std::string::npos) << Log();
    EXPECT_EQ(Brief(Snapshot(target)), before);
    EXPECT_TRUE(ReadBytes(work() / "incomplete" / "data" / "c.dat") == std::string(500 * 1024, 'C'));
}

// The launcher and the game run after any update, whatever modes or letter case the package
// gave them; a launcher the step would not put in place is refused, not reported installed.
TEST_F(ApplyUpdate, TheProgramsAreInstalledRunnableOrThePackageRefused)
{
    Package({{"Halvane.exe", "new launcher", 0100644, {}},
             {"brennock.exe", "new game", 0100600, {}},
             {"data/a.txt", "new a", 0100755, {}}});
    ASSERT_EQ(Run({"-NoRestart"}), 0) << Log();
    for (const char* program : {"Halvane.exe", "brennock.exe"})
        EXPECT_EQ(fs::status(install() / program).permissions(), static_cast<fs::perms>(0755)) << program;
    EXPECT_EQ(ReadBytes(install() / "Halvane.exe"), "new launcher");

    WriteBytes(install() / "Halvane.exe", "old launcher");
    const auto before = Snapshot(install());
    Package({{"top/halvane.exe", "new launcher", 0100755, {}}, {"top/brennock.exe", "new game", 0100755, {}}});
    EXPECT_EQ(Run({"-NoRestart"}), 1);
    EXPECT_EQ(Error(), "The update's launcher is named halvane.exe instead of Halvane.exe; nothing was installed.");
    EXPECT_EQ(Snapshot(install()), before);
}

// After a failure the work folder keeps what the player may need (the log, the backup and the files
// set aside), not the package, the release list or the copy of the step's program.
TEST_F(ApplyUpdate, AFailedStepKeepsOnlyItsLogBackupAndSetAsideFiles)
{
    WriteBytes(install() / "data" / "c" / "inner.txt", "inner");
    std::vector<ZipEntry> entries = GoodEntries("");
    entries.push_back({"data/c", "file where a folder is", 0100644, {}});
    Package(entries);
    WriteBytes(work() / "releases.json", "[]");
    WriteBytes(work() / "apply-update", std::string(4096, 'x'));
    EXPECT_EQ(Run({"-NoRestart"}), 1);
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(work()))
        left.push_back(item.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"backup", "incomplete", "update.log"}));
}

// The usual set-up: the installation and the temp folder share one small disk. Whatever its size,
// the update either installs or leaves the installation exactly as it was: the restore needs no
// room, and the unpacked copy and the package are gone before it.
TEST_F(ApplyUpdate, OnADiskSharedWithTheTempFolderEveryFullDiskEndsOldOrNew)
{
    std::mt19937 random(7);
    auto noise = [&](std::size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        return bytes;
    };
    std::map<std::string, std::string> oldFiles = {{"Halvane.exe", noise(96 * 1024)},
                                                   {"brennock.exe", noise(256 * 1024)}};
    std::vector<ZipEntry> entries = {{"Halvane.exe", noise(96 * 1024), 0100755, {}},
                                     {"brennock.exe", noise(288 * 1024), 0100755, {}}};
    for (int i = 0; i < 8; ++i) {
        const std::string name = "data/f" + std::to_string(i);
        oldFiles[name] = noise(48 * 1024);
        entries.push_back({name, noise(64 * 1024), 0100644, {}});
    }
    entries.push_back({"data/new.dat", noise(128 * 1024), 0100644, {}});
    const std::string zip = BuildZip(entries, 0);
    std::map<std::string, std::string> oldState, newState;
    for (const auto& [name, data] : oldFiles)
        oldState[name] = data;
    for (const ZipEntry& e : entries)
        newState[e.name] = e.data;

    // From room for the old installation and the package, to room for everything at once.
    constexpr int kFrom = 1100, kTo = 4800, kSteps = 24;
    int failed = 0, installed = 0, partWay = 0;
    for (int i = 0; i < kSteps; ++i) {
        const int kib = kFrom + (kTo - kFrom) * i / (kSteps - 1);
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        const fs::path where = dir / ("disk" + std::to_string(i));
        const SmallFileSystem small(where, (std::to_string(kib) + "k").c_str());
        if (small.path.empty())
            GTEST_SKIP() << "cannot mount a tmpfs here";
        const fs::path target = small.path / "install";
        for (const auto& [name, data] : oldFiles)
            WriteBytes(target / name, data);
        workBase = small.path;
        MakeWork();
        WriteBytes(archive(), zip);
        packageBytes = zip;
        hash = Sha256Hex(zip);
        const int code = Run({"-NoRestart"}, target);
        std::map<std::string, std::string> now;
        for (const auto& [name, data] : Snapshot(target))
            if (data != "<folder>")
                now[name] = data;
        if (code == 0) {
            ++installed;
            EXPECT_TRUE(now == newState) << Log();
        } else {
            ++failed;
            partWay += Error().find("Cannot write " + target.string() + "/") == 0;
            EXPECT_TRUE(now == oldState) << Log();
            EXPECT_EQ(Log().find("Restore errors"), std::string::npos) << Log();
        }
        workBase.clear();
    }
    // The sweep crosses the sizes where the update fails part way.
    EXPECT_GT(partWay, 0);
    EXPECT_GT(installed, 0);
}

// The restore itself, with the disk modelled by the write seam.
class ApplyUpdateRestore : public ::testing::Test
{
protected:
    ~ApplyUpdateRestore() override { update_step::SetWriteFaultForTest({}); }

    // A fresh installation, and the package's files in `source`, the last of which does not fit.
    void Prepare(const fs::path& workBase)
    {
        fs::remove_all(install());
        fs::remove_all(source());
        OpenWork(workBase);
        WriteBytes(install() / "Halvane.exe", "old launcher");
        WriteBytes(install() / "data" / "a.txt", "old a");
        WriteBytes(install() / "data" / "b.txt", "old b");
        for (const char* name : {"Halvane.exe", "data/a.txt", "data/b.txt", "data/c.txt", "new/deeper/d.txt",
                                 "zz-last.txt"})
            WriteBytes(source() / name, std::string("new ") + name);
        files = {"Halvane.exe", "data/a.txt", "data/b.txt", "data/c.txt", "new/deeper/d.txt", "zz-last.txt"};
    }

    fs::path install() const { return dir / "install"; }
    fs::path source() const { return dir / "source"; }

    void OpenWork(const fs::path& workBase)
    {
        work = workBase / "work";
        fs::remove_all(work);
        fs::create_directories(work);
        fs::permissions(work, fs::perms::owner_all);
        std::string error;
        ASSERT_TRUE(workFolder.Open(work, error)) << error;
    }

    // Installs `files`, which fails at the last one for want of room.
    void InstallUntilFull()
    {
        update_step::SetWriteFaultForTest([](const fs::path& file, std::uintmax_t) {
            return file.filename() == "zz-last.txt" ? ENOSPC : 0;
        });
        std::string error;
        ASSERT_TRUE(folder.Open(install(), error)) << error;
        EXPECT_FALSE(update_step::InstallFiles(folder, source(), files, workFolder, record, error));
        EXPECT_EQ(error,
                  "Cannot write " + (install() / "zz-last.txt").string() + ": No space left on device");
        update_step::SetWriteFaultForTest({});
    }

    TempDir dir;
    fs::path work;
    update_step::WorkFolder workFolder;
    std::vector<fs::path> files;
    update_step::InstallFolder folder;
    update_step::InstallRecord record;
};

// The reported case, as sizes: a 1 MiB disk holds a 600 KiB file that the package shrinks, and the
// package's new files fill it. The old file only fits back once the new ones are gone.
TEST_F(ApplyUpdateRestore, TheFilesTheUpdateCreatedMakeRoomForTheReplacedOnes)
{
    constexpr std::uintmax_t kDisk = 1024 * 1024;
    OpenWork(dir.path());
    WriteBytes(install() / "Halvane.exe", "old launcher");
    WriteBytes(install() / "data" / "big.dat", std::string(600 * 1024, 'O'));
    WriteBytes(source() / "data" / "big.dat", std::string(8 * 1024, 'N'));
    WriteBytes(source() / "data" / "c.dat", std::string(500 * 1024, 'C'));
    WriteBytes(source() / "data" / "d.dat", std::string(600 * 1024, 'D'));
    const auto before = Brief(Snapshot(install()));
    // Only the installation's disk is small; the work folder lies elsewhere.
    const fs::path root = install();
    update_step::SetWriteFaultForTest([&](const fs::path& file, std::uintmax_t bytes) {
        if (file.lexically_relative(root).begin()->string() == "..")
            return 0;
        std::uintmax_t used = 0;
        for (const auto& item : fs::recursive_directory_iterator(root))
            if (item.is_regular_file())
                used += item.file_size();
        return used + bytes > kDisk ? ENOSPC : 0;
    });
    std::string error;
    ASSERT_TRUE(folder.Open(install(), error)) << error;
    EXPECT_FALSE(update_step::InstallFiles(folder, source(), {"data/big.dat", "data/c.dat", "data/d.dat"},
                                           workFolder, record, error));
    EXPECT_EQ(error, "Cannot write " + (install() / "data" / "d.dat").string() + ": No space left on device");

    const std::vector<std::string> errors =
        update_step::RestoreAfterFailure(folder, workFolder, record).errors;
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(Brief(Snapshot(install())), before);
    EXPECT_TRUE(ReadBytes(work / "incomplete" / "data" / "c.dat") == std::string(500 * 1024, 'C'));
}

// A write of the restore that finds no room is tried again once the others have made room,
// wherever in the restore it comes: the installation ends as it was, with no restore error.
// With the work folder on another file system, moving a created file aside is a write too.
TEST_F(ApplyUpdateRestore, ANoRoomFailureAtAnyPointIsRecovered)
{
    const OtherFileSystemDir other;
    std::vector<fs::path> bases = {dir.path()};
    if (!other.path.empty())
        bases.push_back(other.path);
    for (const fs::path& base : bases) {
        SCOPED_TRACE(base == dir.path() ? "same file system" : "work folder on another file system");
        int points = 0;
        for (int point = 0;; ++point) {
            SCOPED_TRACE("no room at write " + std::to_string(point));
            Prepare(base);
            record = {};
            const auto before = Snapshot(install());
            InstallUntilFull();
            int writes = 0;
            update_step::SetWriteFaultForTest([&](const fs::path&, std::uintmax_t) {
                return writes++ == point ? ENOSPC : 0;
            });
            const std::vector<std::string> errors =
                update_step::RestoreAfterFailure(folder, workFolder, record).errors;
            update_step::SetWriteFaultForTest({});
            if (writes <= point)
                break; // the restore is past its last write
            ++points;
            EXPECT_TRUE(errors.empty()) << errors.front();
            EXPECT_EQ(Snapshot(install()), before);
            EXPECT_EQ(ReadBytes(work / "incomplete" / "data" / "c.txt"), "new data/c.txt");
            EXPECT_EQ(ReadBytes(work / "incomplete" / "new" / "deeper" / "d.txt"), "new new/deeper/d.txt");
        }
        // Three files put back, and on another file system three moved aside.
        EXPECT_GE(points, 3);
    }
}

// A file the update cannot write keeps its old content: the update fails, but nothing needed
// putting back, so the log names no restore error and tells the player where things stand.
TEST_F(ApplyUpdate, AFileThatCouldNotBeReplacedIsNoRestoreError)
{
    const fs::path file = install() / "data" / "a.txt";
    const std::string temporary = file.string() + StepTemporarySuffix();
    struct Case
    {
        const char* name;
        std::function<bool()> block; // false when this system cannot
        std::function<void()> unblock;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a folder where its temporary goes", [&] { return fs::create_directory(temporary); },
         [&] { fs::remove(temporary); }, "File exists"},
        {"an immutable file",
         [&] { return std::system(("chattr +i '" + file.string() + "' 2>/dev/null").c_str()) == 0; },
         [&] { std::system(("chattr -i '" + file.string() + "'").c_str()); }, "Operation not permitted"},
    };
    Package(GoodEntries(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = Snapshot(install());
        if (!c.block()) {
            std::cout << "skipped: cannot make " << c.name << " here\n";
            continue;
        }
        EXPECT_EQ(Run({"-NoRestart"}), 1);
        c.unblock();
        EXPECT_EQ(Log(), "Cannot write " + file.string() + ": " + c.reason +
                             "\n\nUpdate log and backup: " + work().string() +
                             "\nYour installation was put back as it was. Check for updates again once the "
                             "problem above is solved.\n");
        EXPECT_EQ(Snapshot(install()), before);
    }
}

// A created file that cannot be moved aside stays in the installation: that is a restore error,
// and the log says which files to remove.
TEST_F(ApplyUpdate, FilesLeftUnlikeBeforeAreRestoreErrorsWithWhatToDo)
{
    WriteBytes(install() / "data" / "c" / "inner.txt", "inner"); // a folder where the package has a file
    WriteBytes(work() / "incomplete", "a file where the folder for set-aside files goes");
    std::vector<ZipEntry> entries = GoodEntries("");
    entries.push_back({"data/c", "file where a folder is", 0100644, {}});
    Package(entries);
    EXPECT_EQ(Run({"-NoRestart"}), 1);
    const std::string log = Log();
    const std::string restore = log.substr(log.find("\nRestore errors: ") + 1);
    const std::string target = install().string();
    EXPECT_EQ(std::count(restore.begin(), restore.end(), ';'), 1) << restore; // two files, no other
    EXPECT_NE(restore.find((work() / "incomplete").string()), std::string::npos) << restore;
    EXPECT_EQ(restore.substr(restore.find('\n') + 1),
              "Your installation is not as it was: to put it back, remove .hidden, data/b.txt (added by the "
              "update) from " + target + ". Then check for updates again.\n");
    EXPECT_EQ(ReadBytes(install() / "Halvane.exe"), "old launcher");
    EXPECT_EQ(ReadBytes(install() / "data" / "a.txt"), "old a");
    EXPECT_EQ(ReadBytes(install() / "data" / "b.txt"), "new b");
}

// Links planted where the step makes its own files in the work folder lead nowhere: the marker,
// the log and their temporaries replace a link instead of writing through it, and a link where a
// folder of the step's goes is refused. Nothing outside changes.
TEST_F(ApplyUpdate, TheStepsOwnFilesInTheWorkFolderFollowNoLink)
{
    WriteBytes(dir / "decoy" / "file.txt", "decoy file");
    WriteBytes(dir / "decoy" / "folder" / "keep.txt", "decoy folder");
    const auto decoys = Snapshot(dir / "decoy");
    const fs::path file = dir / "decoy" / "file.txt", folder = dir / "decoy" / "folder";
    const std::string linkedBackup = "Cannot create " + (work() / "backup").string() + ": File exists";
    struct Case
    {
        const char* name;
        fs::path target;
        bool failingPackage; // one that creates files, then fails
        std::string error;   // empty when the update goes through
    };
    const std::vector<Case> cases = {
        {"destination.txt", file, false, ""},
        {"destination.txt.tmp", file, false, ""},
        {"update.log", file, false, ""},
        {"update.log.tmp", file, false, ""},
        {"extracted", folder, false, ""},
        {"backup", folder, false, linkedBackup},
        {"incomplete", folder, true,
         "Cannot replace the folder " + (install() / "data" / "c").string() + " with a file."},
    };
    WriteBytes(install() / "data" / "c" / "inner.txt", "inner");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install() / "data" / "b.txt");
        fs::remove_all(work());
        MakeWork();
        fs::create_symlink(c.target, work() / c.name);
        std::vector<ZipEntry> entries = GoodEntries("");
        if (c.failingPackage)
            entries.push_back({"data/c", "file where a folder is", 0100644, {}});
        Package(entries);
        const auto before = Snapshot(install());
        EXPECT_EQ(Run({"-NoRestart"}), c.error.empty() ? 0 : 1) << Log();
        EXPECT_EQ(Snapshot(dir / "decoy"), decoys);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work() / "update.log")));
        if (c.error.empty()) {
            EXPECT_EQ(ReadBytes(install() / "Halvane.exe"), "new launcher");
            EXPECT_EQ(ReadBytes(work() / "destination.txt"), install().string() + "\n");
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(work() / "backup")));
            WriteBytes(install() / "Halvane.exe", "old launcher");
            continue;
        }
        EXPECT_EQ(Error(), c.error);
        if (c.failingPackage) {
            // The files it created cannot be set aside through the link, so they stay and say so.
            EXPECT_NE(Log().find("Restore errors: Cannot create " + (work() / "incomplete").string()),
                      std::string::npos)
                << Log();
            EXPECT_EQ(ReadBytes(install() / "Halvane.exe"), "old launcher");
        } else {
            EXPECT_EQ(Snapshot(install()), before);
        }
    }
}

// A work folder that another user could write to (to plant links or swap the package), or that
// is a link, is refused before anything in it is read or written; the reason goes to a new
// folder of the step's own, which the launcher is pointed to.
TEST_F(ApplyUpdate, AWorkFolderOthersCouldChangeIsRefused)
{
    Package(GoodEntries());
    fs::create_directory_symlink(work(), dir / "work-link");
    const fs::path temp = dir / "temp";
    environment = "TMPDIR='" + temp.string() + "' ";
    const std::string others = "Other users can write to the update work folder " + work().string() +
                               "; nothing was installed. Check for updates again.";
    struct Case
    {
        const char* name;
        std::function<bool()> make; // false when this system cannot
        fs::path work;              // as the step is given it
        std::string error;
    };
    const std::vector<Case> cases = {
        {"writable by all", [&] { return ::chmod(work().c_str(), 0777) == 0; }, work(), others},
        {"writable by all, sticky", [&] { return ::chmod(work().c_str(), 01777) == 0; }, work(), others},
        {"writable by the group", [&] { return ::chmod(work().c_str(), 0770) == 0; }, work(), others},
        {"another user's",
         [&] { return ::chmod(work().c_str(), 0700) == 0 && ::chown(work().c_str(), 65534, 65534) == 0; },
         work(), others},
        {"a link", [&] { return ::chmod(work().c_str(), 0700) == 0; }, dir / "work-link",
         "The update work folder " + (dir / "work-link").string() +
             " is a link; nothing was installed. Check for updates again."},
        // The system's reason ends without a full stop; the sentence after it starts anew.
        {"a file", [&] { return ::chmod(work().c_str(), 0700) == 0; }, work() / "update.zip",
         "Cannot open the update work folder " + (work() / "update.zip").string() +
             ": Not a directory. Check for updates again."},
    };
    const auto installed = Snapshot(install());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::chown(work().c_str(), ::geteuid(), ::getegid());
        fs::remove_all(temp);
        fs::create_directories(temp);
        if (!c.make()) {
            std::cout << "skipped: cannot make a work folder " << c.name << " here\n";
            continue;
        }
        const auto workBefore = Snapshot(work());
        std::vector<std::string> args = Arguments({"-NoRestart"});
        args[1] = (c.work / "update.zip").string();
        std::string command = environment + "'" + std::string(HALVANE_APPLY_UPDATE_EXE) + "'";
        for (const std::string& a : args)
            command += " '" + a + "'";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
        EXPECT_EQ(Snapshot(install()), installed);
        EXPECT_EQ(Snapshot(work()), workBefore); // nothing read from it was used, nothing written
        std::vector<fs::path> made;
        for (const auto& item : fs::directory_iterator(temp))
            made.push_back(item.path());
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].filename().string().rfind("Halvane-update-", 0), 0u);
        EXPECT_EQ(fs::status(made[0]).permissions(), fs::perms::owner_all);
        EXPECT_EQ(ReadBytes(made[0] / "update.log"), c.error + "\n\nUpdate log: " + made[0].string() + "\n");
    }
    ::chown(work().c_str(), ::geteuid(), ::getegid());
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

// The installation may change while the step waits for the launcher: a folder swapped for a link
// to somewhere else is found again, and the update is refused before anything is copied.
TEST_F(ApplyUpdate, AFolderSwappedForALinkDuringTheWaitIsNotFollowed)
{
    Package(GoodEntries(""));
    WriteBytes(dir / "outside" / "a.txt", "outside a");
    const auto outside = Snapshot(dir / "outside");
    Child launcher("/bin/sleep", {"2"});
    std::thread swap([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        fs::rename(install() / "data", dir / "data.moved");
        fs::create_directory_symlink(dir / "outside", install() / "data");
    });
    const int code = Run({"-NoRestart", "-WaitSeconds", "20"}, {}, launcher.pid);
    swap.join();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Error(), "Update destination contains a junction/symlink.");
    EXPECT_EQ(Snapshot(dir / "outside"), outside);
    EXPECT_EQ(ReadBytes(dir / "data.moved" / "a.txt"), "old a");
    EXPECT_EQ(ReadBytes(install() / "Halvane.exe"), "old launcher");
}

// After a restore only what is unlike before counts: a replaced file that was never written is
// no error, one that could not be put back is, and so is a created file that could not go.
TEST_F(ApplyUpdateRestore, OnlyFilesLeftUnlikeBeforeAreReported)
{
    Prepare(dir.path());
    files = {"Halvane.exe", "data/a.txt", "data/c.txt", "new/deeper/d.txt", "data/b.txt"};
    // data/b.txt cannot be written at all, data/a.txt not once the install has written it.
    bool restoring = false;
    update_step::SetWriteFaultForTest([&](const fs::path& file, std::uintmax_t) {
        return file == install() / "data" / "b.txt" || (restoring && file == install() / "data" / "a.txt")
                   ? EIO
                   : 0;
    });
    std::string error;
    ASSERT_TRUE(folder.Open(install(), error)) << error;
    EXPECT_FALSE(update_step::InstallFiles(folder, source(), files, workFolder, record, error));
    WriteBytes(work / "incomplete", "a file where the folder for set-aside files goes");
    restoring = true;
    const update_step::RestoreReport report =
        update_step::RestoreAfterFailure(folder, workFolder, record);

    EXPECT_EQ(report.notPutBack, (std::vector<fs::path>{"data/a.txt"}));
    EXPECT_EQ(report.notMovedOut, (std::vector<fs::path>{"data/c.txt", "new/deeper/d.txt"}));
    ASSERT_EQ(report.errors.size(), 3u);
    EXPECT_EQ(report.errors[2],
              "Cannot write " + (install() / "data" / "a.txt").string() + ": " + std::strerror(EIO));
    auto after = Snapshot(install());
    EXPECT_EQ(after["Halvane.exe"], "old launcher");
    EXPECT_EQ(after["data/b.txt"], "old b");
    EXPECT_EQ(after["data/a.txt"], "new data/a.txt");
    EXPECT_EQ(update_step::NextStepAfterRestore(report, install(), work / "backup"),
              "Your installation is not as it was: to put it back, copy data/a.txt from " +
                  (work / "backup").string() + " into " + install().string() +
                  ", and remove data/c.txt, new/deeper/d.txt (added by the update) from " +
                  install().string() + ". Then check for updates again.");
    EXPECT_EQ(update_step::NextStepAfterRestore({}, install(), work / "backup"),
              "Your installation was put back as it was. Check for updates again once the problem above is "
              "solved.");
}

// Whatever was checked before, writing into the installation never follows a link at any level:
// such a write fails (or replaces the link itself), and nothing outside changes.
TEST(ApplyUpdateInstallFolder, NoLinkBelowTheInstallationIsFollowed)
{
    using update_step::InstallFolder;
    const std::string linkMessage = "Update destination contains a junction/symlink.";
    TempDir dir;
    const fs::path root = dir / "install", outside = dir / "outside";
    WriteBytes(root / "data" / "a.txt", "old a");
    WriteBytes(outside / "a.txt", "outside a");
    WriteBytes(dir / "new.txt", "new");
    fs::create_directory_symlink(outside, root / "linked");
    fs::create_symlink(outside / "a.txt", root / "data" / "file-link");
    fs::create_directory_symlink(root, dir / "root-link");
    const auto outsideBefore = Snapshot(outside);

    std::string error;
    InstallFolder throughLink;
    EXPECT_FALSE(throughLink.Open(dir / "root-link", error));
    EXPECT_EQ(error, linkMessage);

    InstallFolder folder, aside;
    ASSERT_TRUE(folder.Open(root, error)) << error;
    ASSERT_TRUE(aside.Open(dir.path(), error)) << error;
    fs::create_directory_symlink(outside, dir / "outside-link");
    std::vector<fs::path> made;
    struct Case
    {
        const char* what;
        std::function<bool(std::string&)> act;
    };
    const std::vector<Case> refused = {
        {"write below a linked folder", [&](std::string& e) { return folder.CopyIn(dir / "new.txt", "linked/a.txt", &made, e); }},
        {"make a folder below a linked folder",
         [&](std::string& e) { return folder.CopyIn(dir / "new.txt", "linked/sub/b.txt", &made, e); }},
        {"back up a linked file",
         [&](std::string& e) { return folder.CopyOut("data/file-link", aside, "saved", e); }},
        {"back up below a linked folder",
         [&](std::string& e) { return folder.CopyOut("linked/a.txt", aside, "saved", e); }},
        {"move aside below a linked folder",
         [&](std::string& e) { return folder.MoveOut("linked/a.txt", aside, "moved", e); }},
        {"back up into a linked folder",
         [&](std::string& e) { return folder.CopyOut("data/a.txt", aside, "outside-link/a.txt", e); }},
        {"move aside into a linked folder",
         [&](std::string& e) { return folder.MoveOut("data/a.txt", aside, "outside-link/a.txt", e); }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        std::string e;
        EXPECT_FALSE(c.act(e));
        EXPECT_EQ(e, linkMessage);
    }
    EXPECT_EQ(folder.KindOf("data/file-link", error), InstallFolder::Kind::Link);
    EXPECT_EQ(folder.KindOf("linked/a.txt", error), InstallFolder::Kind::Link);
    EXPECT_TRUE(made.empty());
    EXPECT_FALSE(fs::exists(dir / "saved"));
    EXPECT_FALSE(fs::exists(dir / "moved"));
    // Writing over a link replaces the link, not what it points to.
    EXPECT_TRUE(folder.CopyIn(dir / "new.txt", "data/file-link", nullptr, error)) << error;
    EXPECT_EQ(ReadBytes(root / "data" / "file-link"), "new");
    EXPECT_EQ(Snapshot(outside), outsideBefore);

    // The ordinary way: folders are made and reported, moved out and removed again.
    ASSERT_TRUE(folder.CopyIn(dir / "new.txt", "fresh/deeper/b.txt", &made, error)) << error;
    EXPECT_EQ(made, (std::vector<fs::path>{"fresh", "fresh/deeper"}));
    EXPECT_EQ(folder.KindOf("fresh/deeper/b.txt", error), InstallFolder::Kind::File);
    ASSERT_TRUE(folder.MoveOut("fresh/deeper/b.txt", aside, "moved", error)) << error;
    EXPECT_EQ(ReadBytes(dir / "moved"), "new");
    EXPECT_TRUE(folder.RemoveEmptyFolder("fresh/deeper"));
    EXPECT_TRUE(folder.RemoveEmptyFolder("fresh"));
    EXPECT_FALSE(fs::exists(root / "fresh"));
    EXPECT_FALSE(folder.RemoveEmptyFolder("data")); // not empty
}

// Each successful update keeps a backup in its work folder; of the earlier updates of the same
// installation only the newest three keep theirs. Nothing else in the temp folder is touched.
TEST_F(ApplyUpdate, OnlyTheNewestThreeEarlierUpdatesOfThisInstallationAreKept)
{
    const std::string ours = install().string() + "\n";
    const std::string success = "Update installed successfully. Previous binaries kept in: x\n";
    auto earlier = [&](const fs::path& folder, const std::string& marker, const std::string& log, int age) {
        if (!marker.empty())
            WriteBytes(folder / "destination.txt", marker);
        WriteBytes(folder / "update.log", log);
        WriteBytes(folder / "backup" / "Halvane.exe", "older launcher");
        fs::last_write_time(folder / "update.log",
                            fs::file_time_type::clock::now() - std::chrono::minutes(age));
    };
    for (int i = 0; i < 5; ++i) // oldest first
        earlier(dir / ("Halvane-update-" + std::to_string(i)), ours, success, 50 - 10 * i);
    struct Kept
    {
        const char* name;
        std::string marker, log;
    };
    const std::vector<Kept> others = {
        {"Halvane-update-failed", ours, "Update checksum mismatch.\n\nUpdate log and backup: x\n"},
        {"Halvane-update-other-install", (dir / "other").string() + "\n", success},
        {"Halvane-update-longer-path", install().string() + "-old\n", success},
        {"Halvane-update-unmarked", "", success},
        {"Other-name", ours, success},
        {"link-target", ours, success},
    };
    for (const Kept& k : others)
        earlier(dir / k.name, k.marker, k.log, 100);
    fs::create_directory_symlink(dir / "link-target", dir / "Halvane-update-link");

    Package(GoodEntries());
    ASSERT_EQ(Run({"-NoRestart"}), 0) << Log();
    EXPECT_EQ(ReadBytes(work() / "destination.txt"), ours);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fs::exists(dir / ("Halvane-update-" + std::to_string(i))), i >= 2) << i;
    for (const Kept& k : others)
        EXPECT_EQ(ReadBytes(dir / k.name / "backup" / "Halvane.exe"), "older launcher") << k.name;
    EXPECT_TRUE(fs::is_symlink(dir / "Halvane-update-link"));
    EXPECT_TRUE(fs::exists(work() / "backup"));
}

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// Asked to end while it waits (the session ends), the step ends at once without touching the
// installation, and the launcher's next start finds it and says so, once.
TEST_F(ApplyUpdate, AStepAskedToEndIsShownAtTheNextStart)
{
    Package(GoodEntries());
    const auto before = Snapshot(install());
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove(work() / "update.log");
        WriteBytes(archive(), packageBytes); // a run that ends removes it
        std::vector<std::string> args = Arguments({"-NoRestart"}, {}, ::getpid());
        args.insert(args.begin(), HALVANE_APPLY_UPDATE_EXE);
        Child step(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(work() / "helper-started") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(work() / "helper-started")) << (fs::exists(work() / "update.log") ? Log() : "");
        EXPECT_TRUE(FindStoppedUpdates(Q(dir.path()), Q(install())).isEmpty()) << "the step still runs";
        ::kill(step.pid, signal);
        while (!fs::exists(work() / "update.log") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const char* name = signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT";
        EXPECT_EQ(Error(), std::string("The update was stopped (") + name + ") before it could finish.");
        EXPECT_EQ(Snapshot(install()), before);
        // Once the step is gone.
        QStringList found;
        while ((found = FindStoppedUpdates(Q(dir.path()), Q(install()))).isEmpty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(found, QStringList{Q(work())});
        EXPECT_TRUE(FindStoppedUpdates(Q(dir.path()), Q(dir / "another-install")).isEmpty());
        const std::string report = StoppedUpdateReport(found[0], Q(install())).toStdString();
        EXPECT_NE(report.find("stopped before it changed any file"), std::string::npos) << report;
        EXPECT_NE(report.find("Check for updates to install it again."), std::string::npos) << report;
        MarkStoppedUpdateReported(found[0]);
        EXPECT_TRUE(FindStoppedUpdates(Q(dir.path()), Q(install())).isEmpty());
    }
}

// A step started as a child of the test, watched by the test itself: it can be seen stopping
// (SIGSTOP) as well as ending.
struct StepProcess
{
    pid_t pid = -1;
    int status = 0;
    bool ended = false;

    explicit StepProcess(const std::vector<std::string>& args)
    {
        pid = ::fork();
        if (pid == 0) {
            std::vector<char*> argv{const_cast<char*>(HALVANE_APPLY_UPDATE_EXE)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(HALVANE_APPLY_UPDATE_EXE, argv.data());
            ::_exit(127);
        }
    }
    ~StepProcess()
    {
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // True once it has ended; never waits.
    bool Ended()
    {
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return ended;
    }
    // Its exit code once it ends (-1 when it ends otherwise).
    int Wait()
    {
        if (!ended && ::waitpid(pid, &status, 0) == pid)
            ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Waits until it stops itself; false when it ended instead.
    bool WaitStopped()
    {
        int s = 0;
        if (::waitpid(pid, &s, WUNTRACED) != pid)
            return false;
        if (WIFSTOPPED(s))
            return true;
        status = s;
        ended = true;
        return false;
    }
};

// Waits up to a minute for `done`, polling; its last answer.
bool Eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Refusal(const fs::path& install)
{
    return "Another update of " + install.string() +
           " is running, so this one changed nothing. Close the launcher and the game so that it can finish; it "
           "starts the launcher again when it ends.";
}

// The player opens the launcher again while a step waits for the game, and installs once more:
// two steps of one installation, each with its own work folder and package, both waiting for
// the same launcher and released together. Only one ever installs; the other refuses before
// it changes anything, and each log says what really happened.
TEST_F(ApplyUpdate, TwoStepsOfOneInstallationNeverRunTogether)
{
    auto package = [](char fill) {
        std::vector<ZipEntry> entries = {{"Halvane.exe", std::string(256 * 1024, fill), 0100755, {}},
                                         {"brennock.exe", std::string(256 * 1024, fill) + "game", 0100755, {}},
                                         {std::string("data/only-") + fill, "only in " + std::string(1, fill),
                                          0100644, {}}};
        for (int i = 0; i < 6; ++i)
            entries.push_back({"data/f" + std::to_string(i), std::string(128 * 1024, fill) + std::to_string(i),
                               0100644, {}});
        return entries;
    };
    struct Step
    {
        fs::path work;
        std::vector<ZipEntry> entries;
        std::string zip, hash;
        std::map<std::string, std::string> installed; // the installation once it is in
    };
    std::vector<Step> steps;
    for (const char fill : {'A', 'B'}) {
        Step step{dir / (std::string("Halvane-update-") + fill), package(fill), {}, {}, {}};
        step.zip = BuildZip(step.entries, 0);
        step.hash = Sha256Hex(step.zip);
        step.installed = {{"data", "<folder>"}, {"user", "<folder>"}, {"user/keep.txt", "my settings"}};
        for (const ZipEntry& e : step.entries)
            step.installed[e.name] = e.data;
        steps.push_back(step);
    }
    constexpr int kTrials = 40;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        fs::remove_all(install());
        WriteBytes(install() / "Halvane.exe", "old launcher");
        WriteBytes(install() / "brennock.exe", "old game");
        WriteBytes(install() / "user" / "keep.txt", "my settings");
        for (const Step& step : steps) {
            fs::remove_all(step.work);
            fs::create_directories(step.work);
            fs::permissions(step.work, fs::perms::owner_all);
            WriteBytes(step.work / "update.zip", step.zip);
        }
        // The launcher both steps wait for.
        pid_t launcher = ::fork();
        if (launcher == 0) {
            ::pause();
            ::_exit(0);
        }
        std::vector<std::unique_ptr<StepProcess>> running;
        for (const Step& step : steps)
            running.push_back(std::make_unique<StepProcess>(std::vector<std::string>{
                "-Archive", (step.work / "update.zip").string(), "-Destination", install().string(), "-LauncherPid",
                std::to_string(launcher), "-ExpectedHash", step.hash, "-NoRestart", "-Quiet"}));
        // Each one waits for the launcher, or has refused already.
        for (std::size_t i = 0; i < steps.size(); ++i)
            EXPECT_TRUE(Eventually([&] { return fs::exists(steps[i].work / "helper-started") || running[i]->Ended(); }));
        ::kill(launcher, SIGKILL);
        ::waitpid(launcher, nullptr, 0);
        std::vector<int> codes;
        for (auto& step : running)
            codes.push_back(step->Wait());

        const auto now = Snapshot(install());
        int installedBy = -1;
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (now == steps[i].installed)
                installedBy = static_cast<int>(i);
        EXPECT_GE(installedBy, 0) << "the installation is not one package's";
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::string log = ReadBytes(steps[i].work / "update.log");
            if (static_cast<int>(i) == installedBy) {
                EXPECT_EQ(codes[i], 0) << log;
                EXPECT_EQ(log.rfind("Update installed successfully.", 0), 0u) << log;
            } else {
                EXPECT_EQ(codes[i], 1) << log;
                EXPECT_EQ(log, Refusal(install()) + "\n\nUpdate log and backup: " + steps[i].work.string() + "\n");
                EXPECT_FALSE(fs::exists(steps[i].work / "backup"));
            }
        }
        if (HasFailure())
            break;
    }
}

// While a step of the installation runs, the launcher can tell, and a second step refuses
// before it changes anything: with its own work folder it fails there as any step does;
// given the running step's work folder, it touches nothing of it and says so in a new one.
TEST_F(ApplyUpdate, ASecondStepRefusesWhileOneRunsAndLeavesItAlone)
{
    using platform::UpdateStepOfInstallRuns;
    Package(GoodEntries());
    EXPECT_FALSE(UpdateStepOfInstallRuns(install()));
    const auto installed = Snapshot(install());
    StepProcess first(Arguments({"-NoRestart"}, {}, ::getpid()));
    ASSERT_TRUE(Eventually([&] { return fs::exists(work() / "helper-started") || first.Ended(); })) << Log();
    EXPECT_TRUE(UpdateStepOfInstallRuns(install()));
    EXPECT_FALSE(UpdateStepOfInstallRuns(dir / "another-install"));
    // What the running step has made so far, and will not change while it waits.
    auto firstsFiles = [&] {
        std::map<std::string, std::string> files;
        for (const char* name : {"helper-started", "step.lock", "update.zip", "update.log", "install-started"})
            files[name] = fs::exists(work() / name) ? ReadBytes(work() / name) : "<missing>";
        return files;
    };
    const auto firstWork = firstsFiles();
    EXPECT_EQ(firstWork.at("update.log"), "<missing>");

    const fs::path second = dir / "Halvane-update-second";
    const fs::path temp = dir / "temp";
    struct Case
    {
        const char* name;
        fs::path archive;
        std::function<std::string()> log; // the second step's log, as expected
        fs::path logAt;
    };
    const std::vector<Case> cases = {
        {"its own work folder", second / "update.zip",
         [&] { return Refusal(install()) + "\n\nUpdate log and backup: " + second.string() + "\n"; },
         second / "update.log"},
        {"the running step's work folder", archive(), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(second);
        fs::create_directories(second);
        fs::permissions(second, fs::perms::owner_all);
        WriteBytes(second / "update.zip", packageBytes);
        fs::remove_all(temp);
        fs::create_directories(temp);
        std::vector<std::string> args = Arguments({"-NoRestart"});
        args[1] = c.archive.string();
        std::string command = "TMPDIR='" + temp.string() + "' '" + std::string(HALVANE_APPLY_UPDATE_EXE) + "'";
        for (const std::string& a : args)
            command += " '" + a + "'";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
        EXPECT_EQ(Snapshot(install()), installed);
        EXPECT_EQ(firstsFiles(), firstWork);
        if (c.log) {
            EXPECT_EQ(ReadBytes(c.logAt), c.log());
            EXPECT_TRUE(fs::is_empty(temp));
            continue;
        }
        std::vector<fs::path> made;
        for (const auto& item : fs::directory_iterator(temp))
            made.push_back(item.path());
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(ReadBytes(made[0] / "update.log"), "Another update is running from " + work().string() +
                                                         "; nothing was installed. Check for updates again.\n\n"
                                                         "Update log: " +
                                                         made[0].string() + "\n");
    }
    EXPECT_FALSE(first.Ended()) << Log();
    ::kill(first.pid, SIGKILL);
    first.Wait();
    EXPECT_FALSE(UpdateStepOfInstallRuns(install()));
}

// The player moves the installation away while the step waits for the launcher and puts
// another copy at its path: the step writes into the folder that stands there then, and holds
// that folder's lock while it does, so a second step of it still refuses. The folder moved
// away is not touched.
TEST_F(ApplyUpdate, TheLockCoversTheFolderWrittenIntoWhenItWasReplacedDuringTheWait)
{
    using platform::UpdateStepOfInstallRuns;
    Package(GoodEntries(""));
    const auto before = Snapshot(install());
    pid_t launcher = ::fork();
    if (launcher == 0) {
        ::pause();
        ::_exit(0);
    }
    StepProcess step(Arguments({"-NoRestart", "-PauseWhenInstalled"}, {}, launcher));
    // Unpacked to the last entry: the step has checked the installation and waits for the launcher.
    const fs::path lastUnpacked = work() / "extracted" / "User" / "other.txt";
    ASSERT_TRUE(Eventually([&] { return ReadBytes(lastUnpacked) == "package default" || step.Ended(); })) << Log();
    ASSERT_FALSE(step.Ended()) << Log();
    fs::rename(install(), dir / "moved");
    fs::copy(dir / "moved", install(), fs::copy_options::recursive);
    EXPECT_FALSE(UpdateStepOfInstallRuns(install())) << "the new copy is not the folder the step locked";
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, nullptr, 0);
    ASSERT_TRUE(step.WaitStopped()) << Log();

    EXPECT_EQ(ReadBytes(install() / "Halvane.exe"), "new launcher");
    EXPECT_EQ(Snapshot(dir / "moved"), before);
    EXPECT_TRUE(UpdateStepOfInstallRuns(install())) << "files went into a folder whose lock nobody holds";
    const fs::path second = dir / "Halvane-update-second";
    fs::create_directories(second);
    fs::permissions(second, fs::perms::owner_all);
    WriteBytes(second / "update.zip", packageBytes);
    std::vector<std::string> args = Arguments({"-NoRestart"});
    args[1] = (second / "update.zip").string();
    StepProcess other(args);
    EXPECT_EQ(other.Wait(), 1);
    EXPECT_EQ(ReadBytes(second / "update.log"),
              Refusal(install()) + "\n\nUpdate log and backup: " + second.string() + "\n");

    ::kill(step.pid, SIGCONT);
    EXPECT_EQ(step.Wait(), 0) << Log();
    EXPECT_EQ(Log().rfind("Update installed successfully.", 0), 0u) << Log();
    EXPECT_FALSE(UpdateStepOfInstallRuns(install()));
}

// Temporaries that steps stopped part way left beside the installation's files (by the older
// name, or any step's) go with the next step; nothing else does: no file of the player's, no
// link, no folder, nothing in the user folder.
TEST_F(ApplyUpdate, TheNextStepRemovesOnlyTheTemporariesStoppedStepsLeft)
{
    WriteBytes(dir / "outside.txt", "outside");
    const std::vector<std::string> leftovers = {
        "data/a.txt.halvane-update.tmp",            // beside a file the package writes
        "data/gone.txt.halvane-update-0f3a9c1b.tmp", // another step's, beside a file no longer there
        "deep/er/y.bin" + StepTemporarySuffix(),     // a folder the package does not have
        ".halvane-update.tmp.halvane-update-Z.tmp",
    };
    const std::vector<std::string> players = {
        "notes.tmp",
        "data/a.txt.tmp",
        "data/readme.halvane-update.txt",
        "data/.halvane-update.tmp",
        "data/x.halvane-update-toolongtag9.tmp",
        "data/x.halvane-update-a_b.tmp",
        "data/x.halvane-update-.tmp",
        "data/x.HALVANE-UPDATE.TMP",
        "user/keep.halvane-update.tmp",
        "User/also.halvane-update.tmp",
        "data/dir.halvane-update.tmp/inside.txt",
    };
    for (const std::string& name : leftovers)
        WriteBytes(install() / name, "part of a file");
    for (const std::string& name : players)
        WriteBytes(install() / name, "the player's");
    fs::create_symlink(dir / "outside.txt", install() / "data" / "link.halvane-update.tmp");
    fs::create_directory_symlink(dir / "outside-folder", install() / "linked");
    WriteBytes(dir / "outside-folder" / "z.halvane-update.tmp", "outside, through a link");

    Package(GoodEntries(""));
    ASSERT_EQ(Run({"-NoRestart"}), 0) << Log();
    for (const std::string& name : leftovers)
        EXPECT_FALSE(fs::exists(fs::symlink_status(install() / name))) << name;
    for (const std::string& name : players)
        EXPECT_EQ(ReadBytes(install() / name), "the player's") << name;
    EXPECT_TRUE(fs::is_symlink(install() / "data" / "link.halvane-update.tmp"));
    EXPECT_EQ(ReadBytes(dir / "outside.txt"), "outside");
    EXPECT_EQ(ReadBytes(dir / "outside-folder" / "z.halvane-update.tmp"), "outside, through a link");
    EXPECT_EQ(ReadBytes(install() / "data" / "a.txt"), "new a");
}

// The order in which `names` were removed from `folder` while `act` ran.
std::vector<std::string> RemovalOrder(const fs::path& folder, const std::vector<std::string>& names,
                                      const std::function<void()>& act)
{
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
        ADD_FAILURE() << "cannot watch " << folder;
        return {};
    }
    act();
    std::vector<std::string> order;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len ? event->name : "";
            if (std::find(names.begin(), names.end(), name) != names.end())
                order.push_back(name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    return order;
}

// A step that ends, well or not, puts its markers away last, install-started after
// helper-started and step.lock after both, whatever order its folder lists them in (a tmpfs
// lists the newest first): stopped on the way, it still leaves the marker that tells the most.
TEST_F(ApplyUpdate, AnEndingStepRemovesInstallStartedLast)
{
    const OtherFileSystemDir other;
    std::vector<fs::path> bases = {dir.path()};
    if (!other.path.empty())
        bases.push_back(other.path);
    WriteBytes(install() / "data" / "c" / "inner.txt", "inner");
    std::vector<ZipEntry> failing = GoodEntries("");
    failing.push_back({"data/c", "file where a folder is", 0100644, {}});
    const std::vector<std::string> markers = {"helper-started", "install-started", "step.lock"};
    for (const fs::path& base : bases) {
        for (const bool succeeds : {true, false}) {
            SCOPED_TRACE((base == dir.path() ? "same file system, " : "tmpfs, ") +
                         std::string(succeeds ? "installed" : "failed after changing files"));
            workBase = base;
            fs::remove_all(work());
            MakeWork();
            Package(succeeds ? GoodEntries("") : failing);
            const auto order = RemovalOrder(work(), markers, [&] { EXPECT_EQ(Run({"-NoRestart"}), succeeds ? 0 : 1) << Log(); });
            EXPECT_EQ(order, markers);
        }
    }
    workBase.clear();
}

// A stop request that comes once every file is in place ends the step as a success (the
// update stands) and, as a stop before it would, starts no launcher.
TEST_F(ApplyUpdate, AStopOnceEveryFileIsInPlaceEndsAsSuccessWithoutTheLauncher)
{
    std::vector<ZipEntry> entries = GoodEntries("");
    entries[0].data = "#!/bin/sh\necho started >> started.txt\n";
    const fs::path started = install() / "started.txt";
    for (const int signal : {0, SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal == 0 ? "no stop" : strsignal(signal));
        fs::remove(started);
        WriteBytes(install() / "Halvane.exe", "old launcher");
        Package(entries);
        StepProcess step(Arguments({"-PauseWhenInstalled"}));
        ASSERT_TRUE(step.WaitStopped()) << Log();
        EXPECT_EQ(ReadBytes(install() / "Halvane.exe"), entries[0].data);
        if (signal != 0)
            ::kill(step.pid, signal);
        ::kill(step.pid, SIGCONT);
        EXPECT_EQ(step.Wait(), 0) << Log();
        EXPECT_EQ(Log().rfind("Update installed successfully.", 0), 0u) << Log();
        for (const char* marker : {"helper-started", "install-started", "step.lock"})
            EXPECT_FALSE(fs::exists(work() / marker)) << marker;
        if (signal == 0) {
            // The launcher does start when nothing asked the step to stop.
            EXPECT_TRUE(Eventually([&] { return fs::exists(started); }));
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_FALSE(fs::exists(started));
    }
}

// The box for a stopped step says what its log says about the installation, whichever markers
// the step left, and names the unfinished copies that step left in the installation.
TEST_F(ApplyUpdate, TheBoxOfAStoppedStepAgreesWithItsLogAndNamesItsLeftovers)
{
    const std::string putBack = "Cannot write x: Input/output error\n\nUpdate log and backup: " + work().string() +
                                "\nYour installation was put back as it was. Check for updates again once the "
                                "problem above is solved.\n";
    const std::string notAsItWas = "Cannot write x: Input/output error\n\nUpdate log and backup: " +
                                   work().string() +
                                   "\nYour installation is not as it was: to put it back, copy data/a.txt from b "
                                   "into c. Then check for updates again.\n";
    const std::string started = "Update started: installing into " + install().string() + ".\n";
    const std::string stopped = "The update was stopped (SIGTERM) before it could finish.\n\nUpdate log and backup: " +
                                work().string() + "\n";
    struct Case
    {
        const char* name;
        bool installStarted;
        std::string log;
        std::string first; // the box's first sentence
    };
    const std::vector<Case> cases = {
        {"put back, install-started gone", false, putBack,
         "The last update was stopped before it could finish, and put your installation back as it was."},
        {"put back, both markers", true, putBack,
         "The last update was stopped before it could finish, and put your installation back as it was."},
        {"not put back, install-started gone", false, notAsItWas,
         "The last update was stopped after it changed your installation, and could not put all of it back: the "
         "log below says which files to copy back into " + install().string() + " or remove."},
        {"copying", true, started,
         "The last update was stopped while it replaced the files of your installation, and could not put them "
         "back: some files in " + install().string() + " may be new and others old."},
        {"stopped while it waited", false, stopped,
         "The last update was stopped before it changed any file: your installation is as it was."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work());
        MakeWork();
        WriteBytes(work() / "helper-started", install().string() + "\n");
        if (c.installStarted)
            WriteBytes(work() / "install-started", install().string() + "\n");
        WriteBytes(work() / "update.log", c.log);
        ASSERT_EQ(FindStoppedUpdates(Q(dir.path()), Q(install())), QStringList{Q(work())});
        const std::string report = StoppedUpdateReport(Q(work()), Q(install())).toStdString();
        EXPECT_EQ(report.substr(0, report.find("\n\n")), c.first);
    }

    // Its own unfinished copies are named, nothing else.
    const std::string own = StepTemporarySuffix();
    for (const std::string& name : {"data/a.txt" + own, "brennock.exe" + own})
        WriteBytes(install() / name, "part");
    for (const std::string& name : {std::string("data/b.txt.halvane-update-other.tmp"), "user/keep.txt" + own, "notes" + own + ".bak"})
        WriteBytes(install() / name, "not this step's");
    fs::create_symlink(install() / "brennock.exe", install() / ("link" + own));
    const std::string report = StoppedUpdateReport(Q(work()), Q(install())).toStdString();
    EXPECT_NE(report.find("It left unfinished copies in " + install().string() +
                          ", which the next update removes (you can also delete them): brennock.exe" + own +
                          ", data/a.txt" + own + ".\n"),
              std::string::npos)
        << report;
}

// Named for scripts/crash.sh, which runs the crash tests with 1,000 trials.
class ApplyUpdateCrash : public ApplyUpdate
{
};

// Killed at any moment, the update leaves every file of the installation whole: its old or its
// new content, never a mix; the user folder is never touched; one more run installs the package
// and leaves no temporary file in the installation. HALVANE_CRASH_TRIALS sets the count.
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

    std::map<std::string, std::string> expected = {
        {"data", "<folder>"}, {"user", "<folder>"}, {"user/keep.txt", "my settings"}};
    for (const ZipEntry& e : entries)
        expected[e.name] = e.data;

    std::vector<std::string> argv = Arguments({"-NoRestart"});
    argv.insert(argv.begin(), HALVANE_APPLY_UPDATE_EXE);
    int killedRuns = 0, shownRuns = 0, unmarkedRuns = 0, oldUnshownRuns = 0, finishedUnshownRuns = 0,
        killedWithTemporaries = 0;
    const CrashTrialStats stats = RunCrashTrials(
        "apply-update", argv, CrashTrialCount(30),
        [&](int) {
            fs::remove_all(install());
            for (const char* name : {"backup", "extracted", "incomplete", "update.log", "helper-started",
                                     "install-started", "step.lock", "destination.txt"})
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
            if (!killed)
                return c;
            // The next start of the launcher shows a step stopped part way: an installation
            // neither old nor new is never left without a word.
            std::map<std::string, std::string> now = Snapshot(install());
            bool allNew = true, allOld = true;
            for (const ZipEntry& e : entries) {
                allNew = allNew && now[e.name] == e.data;
                allOld = allOld && now[e.name] == oldOf(e.data);
            }
            const bool started = fs::exists(work() / "helper-started");
            const bool shown = FindStoppedUpdates(Q(dir.path()), Q(install())).contains(Q(work()));
            ++killedRuns;
            shownRuns += shown;
            unmarkedRuns += !started;
            oldUnshownRuns += !shown && allOld;
            finishedUnshownRuns += !shown && allNew;
            if (!shown && allNew && Log().rfind("Update installed successfully.", 0) != 0)
                c.MarkLost("a new installation whose step logged no success, and that the next start would not show");
            if (!allNew && !allOld && !shown)
                c.MarkLost("a mixed installation that the next start would not show");
            if (started && !shown && !allNew)
                c.MarkLost("a stopped step that the next start would not show");
            // What the box says holds: nothing changed only when nothing did, and every unfinished
            // copy the step left is named.
            std::vector<std::string> temporaries;
            for (const auto& item : fs::recursive_directory_iterator(install()))
                if (update_step::IsStepTemporaryName(item.path().filename().string()))
                    temporaries.push_back(item.path().lexically_relative(install()).string());
            killedWithTemporaries += !temporaries.empty();
            if (shown) {
                const std::string report = StoppedUpdateReport(Q(work()), Q(install())).toStdString();
                if (report.find("before it changed any file") != std::string::npos && !allOld)
                    c.MarkLost("the box says no file changed, yet some did: " + report);
                for (const std::string& temporary : temporaries)
                    if (report.find(temporary) == std::string::npos)
                        c.MarkLost("the box does not name " + temporary + ": " + report);
            } else if (!temporaries.empty()) {
                c.MarkLost("unfinished copies left by a step the next start would not show");
            }
            // The step keeps no journal, so a killed run may leave the installation part old,
            // part new: running it once more repairs it, and leaves no temporary behind.
            if (Run({"-NoRestart"}) != 0)
                c.MarkLost("the run after a kill failed: " + Log());
            if (Snapshot(install()) != expected)
                c.MarkLost("the run after a kill did not leave the package installed");
            for (const auto& item : fs::recursive_directory_iterator(install()))
                c.tempLeft += update_step::IsStepTemporaryName(item.path().filename().string());
            return c;
        });
    std::printf("crash-trials apply-update shown at the next start: killed %d, shown %d, not shown and exactly "
                "old %d, not shown and exactly new with its success logged %d, killed before the step's first act "
                "%d, unfinished copies left %d (each named in the box, none after the next run)\n",
                killedRuns, shownRuns, oldUnshownRuns, finishedUnshownRuns, unmarkedRuns, killedWithTemporaries);
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
    EXPECT_EQ(stats.tempLeft, 0);
}

} // namespace
} // namespace HalvaneLauncher::testing
