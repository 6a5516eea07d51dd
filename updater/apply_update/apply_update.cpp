// The last step of an update on Linux, run by the launcher just before it quits:
// checks the downloaded package and the installation, waits until the launcher
// and the game have exited, copies the new files over the installation with a
// backup of every file it replaces (put back when anything fails), writes the
// log and starts the new launcher. The same steps, limits and messages as the
// Windows update script; this program is not built for Windows.
//
//   apply-update -Archive <zip> -Destination <install> -LauncherPid <pid>
//                -ExpectedHash <sha256> [-NoRestart] [-Quiet] [-WaitSeconds <n>]
//                [-PauseWhenInstalled]
//
// -WaitSeconds shortens the two-minute wait for tests; -PauseWhenInstalled makes the step
// stop itself (SIGSTOP) once every file is in place, so a test can choose what comes then.

#include "updater/apply_update/install_files.h"
#include "updater/apply_update/install_folder.h"
#include "updater/apply_update/package_check.h"
#include "updater/apply_update/step_markers.h"
#include "updater/apply_update/work_folder.h"
#include "updater/apply_update/work_folders.h"
#include "updater/sha256_digest.h"

#include "platform/install_programs.h"
#include "platform/update_step_lock.h"
#include "platform/removable_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using HalvaneLauncher::update_step::InstallFolder;
using HalvaneLauncher::update_step::InstallRecord;
using HalvaneLauncher::update_step::WorkFolder;
using HalvaneLauncher::update_step::WriteAll;

using HalvaneLauncher::update::ArchiveErrorText;
using HalvaneLauncher::update::kMaxUnpackedBytes;
using HalvaneLauncher::update::NextEntry;
constexpr const char* kLauncherName = "Halvane.exe";
constexpr const char* kGameName = "brennock.exe";
constexpr const char* kExtractFolder = "extracted";
// Successful updates of one installation whose work folders (and backups) are kept.
constexpr std::size_t kKeptEarlierUpdates = 3;

// The signal that asked the step to end (the end of a session, Ctrl+C), or 0. The step
// ends as after any failure, putting the installation back, instead of stopping part way.
volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signal)
{
    g_stopSignal = signal;
}

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

// Stop requests wait while the step decides how it ends: once every file is in place, a stop
// only keeps the launcher from starting, and one that comes after that start is not the step's.
void HoldStopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&signals, signal);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
}

// Programs the step starts begin with no signal held, whatever the step holds then.
void StartUnheld(posix_spawnattr_t& attributes)
{
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
}

// Empty while no stop was asked for; else the error the step ends with.
std::string StopRequested()
{
    const int signal = g_stopSignal;
    if (signal == 0)
        return {};
    const char* name = signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT";
    return std::string("The update was stopped (") + name + ") before it could finish.";
}

struct Options
{
    fs::path archive;
    fs::path destination;
    long long launcherPid = -1;
    std::string expectedHash;
    bool noRestart = false;
    bool quiet = false;
    int waitSeconds = 120;
    bool pauseWhenInstalled = false;
};

std::string Lower(std::string text)
{
    // ASCII only: the names compared are ASCII, and other bytes stay as they are in any locale.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    bool haveArchive = false, haveDestination = false, havePid = false, haveHash = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = Lower(argv[i]);
        if (name == "-norestart") {
            options.noRestart = true;
            continue;
        }
        if (name == "-quiet") {
            options.quiet = true;
            continue;
        }
        if (name == "-pausewheninstalled") {
            options.pauseWhenInstalled = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = std::string("missing value for ") + argv[i];
            return false;
        }
        const std::string value = argv[++i];
        try {
            if (name == "-archive") {
                options.archive = value;
                haveArchive = true;
            } else if (name == "-destination") {
                options.destination = value;
                haveDestination = true;
            } else if (name == "-launcherpid") {
                std::size_t used = 0;
                options.launcherPid = std::stoll(value, &used);
                havePid = used == value.size();
            } else if (name == "-expectedhash") {
                options.expectedHash = value;
                haveHash = true;
            } else if (name == "-waitseconds") {
                options.waitSeconds = std::stoi(value);
            } else {
                error = "unknown parameter " + std::string(argv[i - 1]);
                return false;
            }
        } catch (const std::exception&) {
            error = "bad value for " + std::string(argv[i - 1]);
            return false;
        }
    }
    if (!haveArchive || !haveDestination || !havePid || !haveHash) {
        error = "usage: apply-update -Archive <zip> -Destination <folder> -LauncherPid <pid> -ExpectedHash "
                "<sha256>";
        return false;
    }
    return true;
}

std::string FileSha256(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    HalvaneLauncher::update::Sha256Digest digest;
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (in.gcount() > 0 && !digest.Add(block.data(), static_cast<size_t>(in.gcount())))
            return {};
    }
    if (!in.eof())
        return {};
    return digest.Hex();
}

// The run's state, for the failure handling.
struct Run
{
    Options options;
    fs::path backup, extract, target;
    WorkFolder work;
    InstallRecord record;
    InstallFolder folder;
    // Held from the step's first act to its end: one step at a time per installation.
    HalvaneLauncher::platform::InstallStepLock installLock;
};

struct OpenFile
{
    int fd;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool Unpack(const Run& run, std::string& error)
{
    // A folder left by an earlier attempt from the same download is ours to clear.
    InstallFolder extract;
    if (!run.work.MakeFreshFolder(kExtractFolder, extract, error))
        return false;
    HalvaneLauncher::update::PackageReader reader;
    if (!reader.Open(run.options.archive, error))
        return false;
    archive* a = reader.get();
    std::uint64_t written = 0;
    std::vector<char> block(1 << 20);
    archive_entry* entry = nullptr;
    const HalvaneLauncher::update::DirectoryRecord* record = nullptr;
    for (;;) {
        const NextEntry next = reader.Next(entry, record, error);
        if (next == NextEntry::Failed)
            return false;
        if (next == NextEntry::End)
            break;
        error = StopRequested();
        if (!error.empty())
            return false;
        std::string slashed = record->name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        const fs::path relative = fs::path(slashed).lexically_normal();
        const fs::path path = run.extract / relative;
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            if (!extract.MakeFolder(relative, error))
                return false;
            continue;
        }
        // Made exclusively: two entries of one name must not overwrite each other silently.
        const OpenFile out{extract.CreateFile(relative, error)};
        const int fd = out.fd;
        if (fd < 0)
            return false;
        for (;;) {
            const la_ssize_t got = archive_read_data(a, block.data(), block.size());
            if (got < 0) {
                error = std::string("Cannot unpack the update archive: ") + ArchiveErrorText(a);
                return false;
            }
            if (got == 0)
                break;
            written += static_cast<std::uint64_t>(got);
            // Sizes in the directory can lie; the unpacked data is what counts.
            if (written > kMaxUnpackedBytes) {
                error = "Update archive is too large.";
                return false;
            }
            if (!WriteAll(fd, block.data(), static_cast<std::size_t>(got))) {
                error = "Cannot write " + path.string() + ": " + std::strerror(errno);
                return false;
            }
        }
        // The package's own modes are not trusted: a file is runnable when any execute bit
        // is set, and never writable by others nor set-id; the install copies this mode.
        const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
        if (::fchmod(fd, mode) != 0) {
            error = "Cannot set the mode of " + path.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool IsLink(const fs::path& path)
{
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// 1: something blocks the update, 0: nothing, -1: a process that cannot be checked, named in `reason`.
int Blocked(const Run& run, std::string& reason)
{
    const long long pid = run.options.launcherPid;
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
        return 1;
    // The launcher asks the same before it hands over, so it never quits for an update that must wait.
    bool running = false;
    if (!HalvaneLauncher::platform::FindInstallProgram(run.target, running, reason))
        return -1;
    return running ? 1 : 0;
}

bool WaitUntilUnblocked(const Run& run, std::string& error)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.options.waitSeconds);
    for (;;) {
        error = StopRequested();
        if (!error.empty())
            return false;
        std::string reason;
        const int state = Blocked(run, reason);
        if (state < 0) {
            error = reason.empty() ? "Cannot check whether a game executable is still open." : reason;
            return false;
        }
        if (state == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "Close the game and launcher, then check for updates again.";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

bool WriteLog(const WorkFolder& work, const std::string& text)
{
    std::string error;
    if (work.WriteFile("update.log", text + '\n', error))
        return true;
    std::cerr << error << '\n';
    return false;
}

bool StartLauncher(const fs::path& target)
{
    const fs::path program = target / kLauncherName;
    std::error_code ec;
    fs::current_path(target, ec);
    if (ec)
        return false;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, so it outlives this program and the terminal it may have.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    StartUnheld(attributes);
    std::string path = program.string();
    char* arguments[] = {path.data(), nullptr};
    pid_t child = 0;
    const int result = posix_spawn(&child, path.c_str(), nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    return result == 0;
}

// 3: no link on the way to the installation.
bool NoLinkToTarget(const Run& run, std::string& error)
{
    for (fs::path p = run.target; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (IsLink(p)) {
            error = "Updates through junctions/symlinks are not supported.";
            return false;
        }
    }
    return true;
}

// 8: no link where a file lands.
bool NoLinkAtDestinations(const Run& run, const std::vector<fs::path>& files, std::string& error)
{
    for (const fs::path& relative : files) {
        fs::path p = run.target;
        for (const fs::path& part : relative) {
            p /= part;
            if (IsLink(p)) {
                error = "Update destination contains a junction/symlink.";
                return false;
            }
        }
    }
    return true;
}

std::string Refusal(const fs::path& target)
{
    return "Another update of " + target.string() +
           " is running, so this one changed nothing. Close the launcher and the game so that it can finish; it "
           "starts the launcher again when it ends.";
}

// The lock must be that of the folder the files go into. A folder put at the installation's
// path while the step waited (the installation moved away, a copy put back), or one that was
// missing when the step started, has a lock of its own: it is taken now, before any write.
bool LockFolderWrittenInto(Run& run, std::string& error)
{
    const auto opened = [&](std::uint64_t& device, std::uint64_t& file) {
        if (run.folder.Identity(device, file))
            return true;
        error = "Cannot read the identity of the installation " + run.target.string() + ": " + std::strerror(errno);
        return false;
    };
    std::uint64_t device = 0, file = 0;
    if (!opened(device, file))
        return false;
    if (run.installLock.Covers(device, file))
        return true;
    switch (run.installLock.Take(run.target, std::chrono::seconds(3), error)) {
    case HalvaneLauncher::platform::LockResult::Locked:
        break;
    case HalvaneLauncher::platform::LockResult::Busy:
        error = Refusal(run.target);
        return false;
    case HalvaneLauncher::platform::LockResult::Failed:
        return false;
    }
    // The folder the lock now names is the one written into; swapped once more, it is left alone.
    if (!run.folder.Open(run.target, error) || !opened(device, file))
        return false;
    if (!run.installLock.Covers(device, file)) {
        error = "The installation " + run.target.string() +
                " was moved or replaced while the update waited; nothing was installed.";
        return false;
    }
    return true;
}

bool Apply(Run& run, std::string& error)
{
    std::error_code ec;
    // 1: the package is the one the launcher verified.
    if (Lower(FileSha256(run.options.archive)) != Lower(run.options.expectedHash)) {
        error = "Update checksum mismatch.";
        return false;
    }
    // 2: the destination is an installation.
    if (!fs::is_regular_file(run.target / kLauncherName, ec)) {
        error = "Not a Halvane installation.";
        return false;
    }
    if (!NoLinkToTarget(run, error))
        return false;
    // 4, 5: examine, then unpack.
    if (!HalvaneLauncher::update::ExamineUpdateArchive(run.options.archive, run.extract, error) ||
        !Unpack(run, error))
        return false;
    // 6: exactly one launcher, with the game beside it.
    std::vector<fs::path> launchers;
    for (auto it = fs::recursive_directory_iterator(run.extract, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && Lower(it->path().filename().string()) == Lower(kLauncherName))
            launchers.push_back(it->path());
    }
    if (ec) {
        error = "Cannot list " + run.extract.string() + ": " + ec.message();
        return false;
    }
    if (launchers.size() != 1) {
        error = "Update must contain one Halvane launcher.";
        return false;
    }
    // Found in any letter case, as Windows would; here another case is another file, and the
    // old launcher would stay and be started again.
    if (launchers.front().filename() != kLauncherName) {
        error = "The update's launcher is named " + launchers.front().filename().string() + " instead of " +
                kLauncherName + "; nothing was installed.";
        return false;
    }
    const fs::path source = launchers.front().parent_path();
    if (!fs::is_regular_file(source / kGameName, ec)) {
        error = "Game executable missing from update.";
        return false;
    }
    // The two programs run, whatever modes the package gave them.
    for (const char* program : {kLauncherName, kGameName}) {
        if (::chmod((source / program).c_str(), 0755) != 0) {
            error = "Cannot set the mode of " + (source / program).string() + ": " + std::strerror(errno);
            return false;
        }
    }
    // 7: every file below the source, hidden ones too, except the user folder.
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(source, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        const fs::path relative = it->path().lexically_relative(source);
        if (Lower(relative.begin()->string()) == "user")
            continue;
        files.push_back(relative);
    }
    if (ec) {
        error = "Cannot list " + source.string() + ": " + ec.message();
        return false;
    }
    std::sort(files.begin(), files.end());
    // The launcher goes last: one stopped part way still reports the old version, so the
    // update is offered again.
    std::stable_partition(files.begin(), files.end(), [](const fs::path& f) { return f != kLauncherName; });
    if (!NoLinkAtDestinations(run, files, error))
        return false;
    // 9: the launcher and the game have let go of the installation.
    if (!WaitUntilUnblocked(run, error))
        return false;
    // The wait may have been long: links are looked for again, and from here on every
    // level below the installation is opened without following one.
    if (!NoLinkToTarget(run, error) || !NoLinkAtDestinations(run, files, error) ||
        !run.folder.Open(run.target, error) || !LockFolderWrittenInto(run, error))
        return false;
    error = StopRequested();
    if (!error.empty())
        return false;
    // Before the first write into the installation: a step stopped from here on without a
    // word (a kill, a power cut) leaves these for the launcher's next start to find.
    if (!run.work.WriteFile(HalvaneLauncher::update_step::kInstallStartedMarker, run.target.string() + "\n",
                            error) ||
        !run.work.WriteFile("update.log",
                            std::string(HalvaneLauncher::update_step::kStartedLogStart) + " installing into " +
                                run.target.string() + "; the files it replaces are kept in " +
                                run.backup.string() + ".\n",
                            error))
        return false;
    // What steps stopped part way left beside the installation's files goes: no step but this
    // one holds the installation now.
    std::vector<fs::path> leftovers;
    run.folder.RemoveLeftoverTemporaries(leftovers);
    // 10: copy, keeping what is replaced.
    return HalvaneLauncher::update_step::InstallFiles(run.folder, source, files, run.work, run.record, error,
                                                      StopRequested);
}

// Removes everything in the work folder but `keep`: the package, its unpacked copy, the
// copy of this program and the launcher's files would only pile up in the temp folder.
// The markers go after everything else, install-started last of them and step.lock after
// that: a step stopped on the way still leaves the marker that tells the most.
void KeepOnly(const WorkFolder& work, std::initializer_list<const char*> keep)
{
    namespace step = HalvaneLauncher::update_step;
    const auto kept = [&](const std::string& name) {
        return std::any_of(keep.begin(), keep.end(), [&](const char* k) { return name == k; });
    };
    const std::vector<std::string> lastOnes = {step::kHelperStartedMarker, step::kInstallStartedMarker,
                                               step::kStepLock};
    std::error_code ec;
    std::vector<fs::path> others;
    for (auto it = fs::directory_iterator(work.Path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!kept(name) && std::find(lastOnes.begin(), lastOnes.end(), name) == lastOnes.end())
            others.push_back(it->path());
    }
    for (const fs::path& path : others)
        HalvaneLauncher::platform::RemoveFolderTree(path); // a link is removed, not followed
    // One that cannot go keeps those after it.
    for (const std::string& name : lastOnes) {
        if (kept(name))
            continue;
        fs::remove(work.Path() / name, ec);
        if (ec)
            break;
    }
}

// Held for as long as this program runs; a launcher that can take it knows the step has ended.
// False only when another run holds it: the work folder is that run's.
bool LockStep(const WorkFolder& work)
{
    const int fd = ::open((work.Path() / HalvaneLauncher::update_step::kStepLock).c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A launcher looking for stopped steps holds it for a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd < 0)
        std::cerr << "Cannot lock " << (work.Path() / HalvaneLauncher::update_step::kStepLock).string() << '\n';
    // The descriptor stays open until the process ends.
    return true;
}

// This program has no window, so after a failure the unchanged launcher comes back
// and shows the log; HALVANE_UPDATE_FAILED tells it which update's log to show.
void ReopenLauncherAfterFailure(const Run& run)
{
    if (run.options.noRestart || run.options.quiet)
        return;
    static const char kVariable[] = "HALVANE_UPDATE_FAILED=";
    std::string program = (run.target / kLauncherName).string();
    std::string marker = kVariable + run.work.Path().string();
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, kVariable, sizeof kVariable - 1) != 0)
            environment.push_back(*entry);
    environment.push_back(marker.data());
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, run.target.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, so it outlives this program and the terminal it may have.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    StartUnheld(attributes);
    char* arguments[] = {program.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), &actions, &attributes, arguments, environment.data()) != 0)
        std::cerr << "Could not start " << program << '\n';
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

// Ends a run refused before its work folder could be used (one others could change, or
// another run's): the reason goes to a new work folder of the step's own.
int RefuseInNewWorkFolder(Run& run, std::string error)
{
    std::string madeError;
    if (!HalvaneLauncher::update_step::MakeWorkFolder(run.work, madeError)) {
        std::cerr << error << '\n' << madeError << '\n';
        return 1;
    }
    if (!error.empty() && error.back() != '.')
        error += '.';
    const std::string message = error + " Check for updates again.\n\nUpdate log: " + run.work.Path().string();
    WriteLog(run.work, message);
    if (!run.options.quiet)
        std::cerr << "Halvane update could not finish\n" << message << '\n';
    ReopenLauncherAfterFailure(run);
    return 1;
}

// True when a stop was asked for, also one that waits while stop requests are held.
bool StopAsked()
{
    if (g_stopSignal != 0)
        return true;
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        if (sigismember(&pending, signal) == 1)
            return true;
    return false;
}

// Ends a run that failed: the installation put back, the log written, and the launcher
// started again to show it (unless a stop was asked for).
int EndAfterFailure(Run& run, const std::string& error)
{
    std::error_code ec;
    const fs::path work = run.work.Path();
    // Gone first: on a disk shared with the installation they hold the room the restore may need.
    HalvaneLauncher::platform::RemoveFolderTree(run.extract);
    fs::remove(run.options.archive, ec);
    const HalvaneLauncher::update_step::RestoreReport restore =
        HalvaneLauncher::update_step::RestoreAfterFailure(run.folder, run.work, run.record);
    std::string message = error + "\n\nUpdate log and backup: " + work.string();
    if (!restore.errors.empty()) {
        message += "\nRestore errors: ";
        for (std::size_t i = 0; i < restore.errors.size(); ++i)
            message += (i ? "; " : "") + restore.errors[i];
    }
    // Once the installation has been written to, the player is told where it stands and what to do.
    if (!run.record.replaced.empty() || !run.record.created.empty())
        message += "\n" + HalvaneLauncher::update_step::NextStepAfterRestore(restore, run.target, run.backup);
    WriteLog(run.work, message);
    if (!run.options.quiet)
        std::cerr << "Halvane update could not finish\n" << message << '\n';
    // Asked to end (the session ends): no launcher now; the markers stay, so its next start shows this.
    if (g_stopSignal != 0) {
        KeepOnly(run.work, {"update.log", HalvaneLauncher::update_step::kBackupFolder,
                            HalvaneLauncher::update_step::kIncompleteFolder,
                            HalvaneLauncher::update_step::kHelperStartedMarker,
                            HalvaneLauncher::update_step::kInstallStartedMarker,
                            HalvaneLauncher::update_step::kStepLock});
        return 1;
    }
    // The log, the backup and the files moved aside stay for the player.
    KeepOnly(run.work, {"update.log", HalvaneLauncher::update_step::kBackupFolder,
                        HalvaneLauncher::update_step::kIncompleteFolder});
    ReopenLauncherAfterFailure(run);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    Run run;
    std::string error;
    if (!ParseOptions(argc, argv, run.options, error)) {
        std::cerr << error << '\n';
        return 2;
    }
    std::error_code ec;
    run.options.archive = fs::absolute(run.options.archive, ec);
    const fs::path work = run.options.archive.parent_path();
    run.backup = work / HalvaneLauncher::update_step::kBackupFolder;
    run.extract = work / kExtractFolder;
    std::string target = fs::absolute(run.options.destination, ec).lexically_normal().string();
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    run.target = target;

    // Nothing is read from or written to a work folder that others could change
    // under the step; the reason goes to a new one of the step's own.
    if (!run.work.Open(work, error))
        return RefuseInNewWorkFolder(run, error);
    // Held for as long as the step runs; a work folder whose step.lock another run holds is
    // that run's, and nothing of it is touched.
    if (!LockStep(run.work)) {
        error = "Another update is running from " + work.string() + "; nothing was installed.";
        return RefuseInNewWorkFolder(run, error);
    }
    HalvaneLauncher::update_step::SetStepTemporarySuffix(HalvaneLauncher::update_step::TemporarySuffix(
        HalvaneLauncher::update_step::TemporaryTag(work.filename().string())));
    CatchStopSignals();
    // The first act on the installation: a second step of it refuses here, before it changes
    // anything, and ends as any failure does, in its own work folder.
    bool missing = false;
    switch (run.installLock.Take(run.target, std::chrono::seconds(3), error, &missing)) {
    case HalvaneLauncher::platform::LockResult::Locked:
        break;
    case HalvaneLauncher::platform::LockResult::Busy:
        return EndAfterFailure(run, Refusal(run.target));
    case HalvaneLauncher::platform::LockResult::Failed:
        // No folder there, or a link: the checks below say so in their own words.
        if (!missing)
            return EndAfterFailure(run, error);
        error.clear();
        break;
    }
    // The launcher waits for this before it quits, and a later start finds it if the step is
    // stopped without a word.
    if (!run.work.WriteFile(HalvaneLauncher::update_step::kHelperStartedMarker, run.target.string() + "\n", error))
        std::cerr << error << '\n';

    if (Apply(run, error)) {
        // Every file is in place: from here a stop request does not undo the update, it only
        // keeps the launcher from starting, as a stop before would.
        if (run.options.pauseWhenInstalled)
            ::raise(SIGSTOP);
        HoldStopSignals();
        // The marker names the installation, so a later update of it can tell this folder is one of its own.
        std::string markError;
        if (!HalvaneLauncher::update_step::MarkWorkFolder(run.work, run.target, markError))
            std::cerr << markError << '\n';
        WriteLog(run.work, std::string(HalvaneLauncher::update_step::kSuccessLogStart) +
                               " Previous binaries kept in: " + run.backup.string());
        // The backup, the log and the marker naming the installation stay.
        KeepOnly(run.work, {"update.log", HalvaneLauncher::update_step::kBackupFolder,
                            HalvaneLauncher::update_step::kDestinationMarker});
        HalvaneLauncher::update_step::PruneEarlierWorkFolders(work, run.target, kKeptEarlierUpdates);
        if (!run.options.noRestart && !StopAsked() && !StartLauncher(run.target))
            std::cerr << "Could not start " << (run.target / kLauncherName).string() << '\n';
        return 0;
    }
    return EndAfterFailure(run, error);
}

