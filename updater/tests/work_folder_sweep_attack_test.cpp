// The sweep of dialog work folders against what a player's machine does to them: names that
// only look like a dialog's, dialogs of other launchers alive in other processes, lock files
// that are no lock, another user's folders, folders swapped for links at random moments,
// dialogs starting while a sweep runs, and many thousands of folders. Also under Wine.
#include "updater/work_folder_sweep.h"
#include "platform/path_text.h"
#include "tests/support/folder_age.h"
#include "tests/support/folder_link.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

QString Q(const fs::path& path)
{
    return QString::fromStdString(platform::PathToUtf8(path));
}

std::string Uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

QDateTime DayAgo()
{
    return QDateTime::currentDateTimeUtc().addDays(-1);
}

// The exact path, also where Windows would trim a name's trailing dots and spaces.
#ifdef _WIN32
std::wstring Exact(const fs::path& path)
{
    std::wstring text = fs::absolute(path).make_preferred().native();
    return L"\\\\?\\" + text;
}
#endif

bool MakeFolder(const fs::path& path)
{
#ifdef _WIN32
    return ::CreateDirectoryW(Exact(path).c_str(), nullptr) != 0;
#else
    return ::mkdir(path.c_str(), 0700) == 0;
#endif
}

bool Put(const fs::path& path, const std::string& bytes)
{
#ifdef _WIN32
    HANDLE h = ::CreateFileW(Exact(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool whole = ::WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    ::CloseHandle(h);
    return whole;
#else
    testing::WriteBytes(path, bytes);
    return true;
#endif
}

bool Exists(const fs::path& path)
{
#ifdef _WIN32
    return ::GetFileAttributesW(Exact(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat s;
    return ::lstat(path.c_str(), &s) == 0;
#endif
}

std::string Content(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two days ago, as a folder a dead dialog left is.
void Age(const fs::path& folder)
{
#ifdef _WIN32
    testing::AgeFolder(Exact(folder), std::chrono::hours(48)); // names the library would change
#else
    testing::AgeFolder(folder, std::chrono::hours(48));
#endif
}

// What a dead dialog leaves: its downloads and its free lock, two days old.
void LeaveDeadDialog(const fs::path& folder)
{
    ASSERT_TRUE(MakeFolder(folder)) << folder;
    ASSERT_TRUE(Put(folder / "releases.json", "[]"));
    ASSERT_TRUE(Put(folder / "update.zip", "part"));
    ASSERT_TRUE(Put(folder / "dialog.lock", ""));
    ASSERT_NO_FATAL_FAILURE(Age(folder));
}

// A player's folder holding files named as a dialog's and one of its own.
void MakePlayersFolder(const fs::path& folder)
{
    fs::create_directories(folder);
    for (const char* name : {"update.zip", "releases.json", "checksums.txt", "dialog.lock", "notes.txt"})
        testing::WriteBytes(folder / name, std::string("the player's ") + name);
}

void ExpectPlayersFolderWhole(const fs::path& folder)
{
    for (const char* name : {"update.zip", "releases.json", "checksums.txt", "dialog.lock", "notes.txt"})
        EXPECT_EQ(Content(folder / name), std::string("the player's ") + name) << name;
}

// Another launcher's dialog in a process of its own.
class OtherDialog
{
public:
    explicit OtherDialog(const fs::path& temp)
    {
        process.start(QStringLiteral(HALVANE_WORK_FOLDER_DIALOG_EXE), {QStringLiteral("hold"), Q(temp)});
        if (!process.waitForStarted(60000))
            return;
        QByteArray out;
        // Windows ends its lines with "\r\n".
        while (!out.contains("ready\n") && process.waitForReadyRead(60000))
            out += process.readAllStandardOutput().replace("\r", "");
        if (out.endsWith("ready\n"))
            path = platform::PathFromUtf8(out.left(out.indexOf('\n')).toStdString());
    }
    ~OtherDialog() { End(); }
    // Killed: its lock goes with it, its folder stays.
    void End()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(60000);
    }
    void Close()
    {
        process.write("close\n");
        process.waitForBytesWritten(60000);
        process.waitForFinished(60000);
    }

    fs::path path; // empty when it did not start
    QProcess process;
};

TEST(WorkFolderSweepAttack, NamesThatOnlyLookLikeADialogsStay)
{
    TempDir temp;
    const fs::path own = temp.path() / ("Halvane-update-" + Uuid());
    fs::create_directory(own);
    // A UUID of its own for each, so that names that differ only in case never meet on Windows.
    const auto upper = [] {
        std::string text = Uuid();
        for (char& c : text)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    std::string noHyphens;
    for (char c : Uuid())
        if (c != '-')
            noHyphens += c;
    std::vector<std::string> lookAlikes = {
        "halvane-update-" + Uuid(),
        "HALVANE-UPDATE-" + upper(),
        "Halvane-Update-" + Uuid(),
        "Halvane-update-" + upper(),
        "Halvane-update-{" + Uuid() + "}",
        "Halvane-update-" + Uuid() + "-old",
        "Halvane-update-" + Uuid() + "x",
        "Halvane-update-" + Uuid() + ".bak",
        "Halvane-update-" + noHyphens,
        "Halvane-update-" + Uuid().substr(0, 35),
        "Halvane-update-",
        "Halvane-update-mine",
        "Halvane-update-my-own-notes",
        "xHalvane-update-" + Uuid(),
        " Halvane-update-" + Uuid(),
        "Halvane update " + Uuid(),
        "Halvane-update-" + Uuid() + ".",
        "Halvane-update-" + Uuid() + " ",
        "Halvane-update-" + Uuid() + "..",
        "H\xd0\xb0lvane-update-" + Uuid(),          // Cyrillic a
        "Halvane\xe2\x80\x90update-" + Uuid(),      // a hyphen that is not one
        "Halvane-update-\xef\xbc\x90" + Uuid().substr(1), // a full-width digit
        "Halvane-update-" + Uuid() + "\xe2\x80\x8b", // a zero-width space
    };
#ifndef _WIN32
    lookAlikes.push_back("Halvane-update-" + Uuid() + "\n");
#endif
    for (const std::string& name : lookAlikes) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(LeaveDeadDialog(temp.path() / platform::PathFromUtf8(name)));
        ASSERT_TRUE(Put(temp.path() / platform::PathFromUtf8(name) / "notes.txt", "mine"));
        ASSERT_NO_FATAL_FAILURE(Age(temp.path() / platform::PathFromUtf8(name)));
    }
    const fs::path dead = temp.path() / ("Halvane-update-" + Uuid());
    ASSERT_NO_FATAL_FAILURE(LeaveDeadDialog(dead));

    EXPECT_EQ(SweepLeftoverWorkFolders(Q(temp.path()), Q(own), DayAgo()), 1);
    EXPECT_FALSE(Exists(dead));
    for (const std::string& name : lookAlikes) {
        SCOPED_TRACE(name);
        const fs::path folder = temp.path() / platform::PathFromUtf8(name);
        for (const char* file : {"releases.json", "update.zip", "dialog.lock", "notes.txt"})
            EXPECT_TRUE(Exists(folder / file)) << file;
    }
#ifdef _WIN32
    // Names the system trims are removed by their exact name, or the scratch folder keeps them.
    for (const std::string& name : lookAlikes) {
        const fs::path folder = temp.path() / platform::PathFromUtf8(name);
        for (const char* file : {"releases.json", "update.zip", "dialog.lock", "notes.txt"})
            ::DeleteFileW(Exact(folder / file).c_str());
        ::RemoveDirectoryW(Exact(folder).c_str());
    }
#endif
}

TEST(WorkFolderSweepAttack, AnotherLaunchersLiveDialogKeepsItsDownloadHoweverOld)
{
    TempDir temp;
    const fs::path own = temp.path() / ("Halvane-update-" + Uuid());
    fs::create_directory(own);
    OtherDialog other(temp.path());
    ASSERT_FALSE(other.path.empty()) << other.process.readAllStandardError().toStdString();
    ASSERT_NO_FATAL_FAILURE(Age(other.path));

    EXPECT_EQ(SweepLeftoverWorkFolders(Q(temp.path()), Q(own), DayAgo()), 0);
    EXPECT_EQ(Content(other.path / "update.zip"), "a verified download");

    // Killed: nothing holds the folder any longer, and the next sweep takes it.
    other.End();
    EXPECT_EQ(SweepLeftoverWorkFolders(Q(temp.path()), Q(own), DayAgo()), 1);
    EXPECT_FALSE(Exists(other.path));
    EXPECT_TRUE(Exists(own));
}

TEST(WorkFolderSweepAttack, ALiveDialogWhoseLockFileWasRemovedKeepsItsDownload)
{
    // A temp cleaner, or the player, removes the lock file of a dialog left open for days.
    TempDir temp;
    const fs::path own = temp.path() / ("Halvane-update-" + Uuid());
    fs::create_directory(own);
    OtherDialog other(temp.path());
    ASSERT_FALSE(other.path.empty()) << other.process.readAllStandardError().toStdString();
    std::error_code ec;
    const bool removed = fs::remove(other.path / "dialog.lock", ec);
    if (!removed) {
        // The system refuses to remove a held lock file: what holds it is safe as it is.
        EXPECT_TRUE(Exists(other.path / "dialog.lock"));
    }
    ASSERT_NO_FATAL_FAILURE(Age(other.path));

    EXPECT_EQ(SweepLeftoverWorkFolders(Q(temp.path()), Q(own), DayAgo()), 0);
    EXPECT_EQ(Content(other.path / "update.zip"), "a verified download");

    // Closed: the dialog removes its own files and folder still.
    other.Close();
    EXPECT_FALSE(Exists(other.path));
}

TEST(WorkFolderSweepAttack, ALockFileThatIsNoLockFileKeepsTheFolderAndWhatItNames)
{
    TempDir temp;
    const fs::path own = temp.path() / ("Halvane-update-" + Uuid());
    fs::create_directory(own);
    const fs::path players = temp.path() / "players";
    MakePlayersFolder(players);

    struct Case
    {
        const char* what;
        std::function<bool(const fs::path& lock)> make;
    };
    std::vector<Case> cases = {
        {"a folder with the player's file",
         [](const fs::path& lock) {
             fs::create_directory(lock);
             testing::WriteBytes(lock / "notes.txt", "the player's notes.txt");
             return true;
         }},
        {"a link to the player's folder",
         [&](const fs::path& lock) { return testing::MakeFolderLink(players, lock); }},
    };
#ifndef _WIN32
    cases.push_back({"a pipe", [](const fs::path& lock) { return ::mkfifo(lock.c_str(), 0600) == 0; }});
    cases.push_back({"a link to the player's file", [&](const fs::path& lock) {
                         std::error_code ec;
                         fs::create_symlink(players / "notes.txt", lock, ec);
                         return !ec;
                     }});
#endif
    std::vector<fs::path> folders;
    for (const Case& c : cases) {
        for (const char* lockName : {"dialog.lock", "step.lock"}) {
            SCOPED_TRACE(std::string(c.what) + " at " + lockName);
            const fs::path folder = temp.path() / ("Halvane-update-" + Uuid());
            ASSERT_TRUE(MakeFolder(folder));
            ASSERT_TRUE(Put(folder / "update.zip", "part"));
            if (!c.make(folder / lockName))
                continue; // the system cannot make one here
            ASSERT_NO_FATAL_FAILURE(Age(folder));
            folders.push_back(folder);
        }
    }
    ASSERT_FALSE(folders.empty());

    EXPECT_EQ(SweepLeftoverWorkFolders(Q(temp.path()), Q(own), DayAgo()), 0);
    for (const fs::path& folder : folders)
        EXPECT_TRUE(Exists(folder / "update.zip")) << folder;
    ExpectPlayersFolderWhole(players);
}

#ifndef _WIN32
TEST(WorkFolderSweepAttack, AnotherUsersDeadDialogStays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    TempDir temp;
    const fs::path own = temp.path() / ("Halvane-update-" + Uuid());
    fs::create_directory(own);
    const fs::path theirs = temp.path() / ("Halvane-update-" + Uuid());
    ASSERT_NO_FATAL_FAILURE(LeaveDeadDialog(theirs));
    for (const fs::path& path : {theirs / "releases.json", theirs / "update.zip", theirs / "dialog.lock", theirs})
        ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    ASSERT_NO_FATAL_FAILURE(Age(theirs));

    EXPECT_EQ(SweepLeftoverWorkFolders(Q(temp.path()), Q(own), DayAgo()), 0);
    EXPECT_EQ(Content(theirs / "update.zip"), "part");
}
#endif

TEST(WorkFolderSweepAttack, FoldersSwappedForLinksAtRandomMomentsNeverCostThePlayerAFile)
{
#ifdef _WIN32
    // Wine finds a name below an open folder by that folder's path: once the folder is moved
    // aside and a link put at its name, the name is looked for through the link. Windows
    // itself looks below the handle, as the POSIX pass does.
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "Wine looks below an open folder by its path";
#endif
    TempDir temp;
    const fs::path players = temp.path() / "players";
    MakePlayersFolder(players);
    {
        TempDir probe;
        if (!testing::MakeFolderLink(players, probe.path() / "link"))
            GTEST_SKIP() << "no folder links here";
    }
    const fs::path own = temp.path() / ("Halvane-update-" + Uuid());
    fs::create_directory(own);
    constexpr int kRounds = 12;
    constexpr int kFolders = 40;
    std::mt19937 random(20240611u);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<fs::path> folders;
        for (int i = 0; i < kFolders; ++i) {
            folders.push_back(temp.path() / ("Halvane-update-" + Uuid()));
            ASSERT_NO_FATAL_FAILURE(LeaveDeadDialog(folders.back()));
        }
        const unsigned seed = random();
        std::atomic<bool> go{false};
        // The same user's other program: each folder moved aside and a link to the
        // player's folder put at its name, at moments of its own choosing.
        std::thread swapper([&] {
            std::mt19937 moments(seed);
            std::vector<fs::path> order = folders;
            std::shuffle(order.begin(), order.end(), moments);
            while (!go)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(moments() % 3000));
            int n = 0;
            for (const fs::path& folder : order) {
                std::error_code ec;
                fs::rename(folder, temp.path() / ("moved-" + std::to_string(round) + "-" + std::to_string(n++)), ec);
                if (!ec)
                    testing::MakeFolderLink(players, folder);
                std::this_thread::sleep_for(std::chrono::microseconds(moments() % 200));
            }
        });
        go = true;
        SweepLeftoverWorkFolders(Q(temp.path()), Q(own), DayAgo());
        swapper.join();
        {
            SCOPED_TRACE("after the sweep");
            ExpectPlayersFolderWhole(players);
        }
        if (::testing::Test::HasFailure())
            return;
        // The links go between rounds, never what they name.
        for (const fs::path& folder : folders) {
            std::error_code ec;
            fs::remove(folder, ec);
        }
        ExpectPlayersFolderWhole(players);
    }
}

TEST(WorkFolderSweepAttack, TheClosingDialogLeavesAFolderLinkedInItsPlaceWhole)
{
    TempDir temp;
    const fs::path players = temp.path() / "players";
    MakePlayersFolder(players);
    DialogWorkFolder work;
    QString error;
    ASSERT_TRUE(work.Make(Q(temp.path()), error)) << error.toStdString();
    const fs::path path = platform::PathFromUtf8(work.Path().toStdString());
    ASSERT_TRUE(Put(path / "update.zip", "ours"));
    const fs::path aside = temp.path() / "aside";
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) {
        // Windows: a held folder cannot be moved while its dialog lives.
        work.RemoveOwnFiles();
        EXPECT_FALSE(Exists(path));
        ExpectPlayersFolderWhole(players);
        return;
    }
    if (!testing::MakeFolderLink(players, path))
        GTEST_SKIP() << "no folder links here";

    work.RemoveOwnFiles();
    ExpectPlayersFolderWhole(players);
    EXPECT_TRUE(Exists(path)); // the link, which is not the dialog's
}

TEST(WorkFolderSweepAttack, TheClosingDialogRemovesOnlyItsOwnFiles)
{
    TempDir temp;
    DialogWorkFolder work;
    QString error;
    ASSERT_TRUE(work.Make(Q(temp.path()), error)) << error.toStdString();
    const fs::path path = platform::PathFromUtf8(work.Path().toStdString());
    ASSERT_TRUE(Put(path / "update.zip", "ours"));
    ASSERT_TRUE(Put(path / "releases.json", "ours"));
    // The player keeps a folder named as a download of the dialog's, with a file in it.
    fs::create_directory(path / "checksums.txt");
    testing::WriteBytes(path / "checksums.txt" / "notes.txt", "mine");

    work.RemoveOwnFiles();
    EXPECT_FALSE(Exists(path / "update.zip"));
    EXPECT_FALSE(Exists(path / "releases.json"));
    EXPECT_EQ(Content(path / "checksums.txt" / "notes.txt"), "mine");
}

// A TEMP on a share whose clock is behind, or a clock set ahead: a folder looks old the
// moment it is made. The dialog that made it is starting, and its folder stays its own.
TEST(WorkFolderSweepAttack, ADialogStartingDuringASweepKeepsItsFreshFolder)
{
    TempDir temp;
    const fs::path own = temp.path() / ("Halvane-update-" + Uuid());
    fs::create_directory(own);
#ifdef _WIN32
    const QString dialogs = QStringLiteral("100"); // each starts far more slowly under Wine
#else
    const QString dialogs = QStringLiteral("400");
#endif
    QProcess opener;
    opener.start(QStringLiteral(HALVANE_WORK_FOLDER_DIALOG_EXE), {QStringLiteral("open"), Q(temp.path()), dialogs});
    ASSERT_TRUE(opener.waitForStarted(60000));
    QByteArray out;
    while (!out.contains("ready") && opener.waitForReadyRead(60000))
        out += opener.readAllStandardOutput();
    const QDateTime everythingLooksOld = QDateTime::currentDateTimeUtc().addDays(2);
    while (opener.state() != QProcess::NotRunning) {
        SweepLeftoverWorkFolders(Q(temp.path()), Q(own), everythingLooksOld);
        opener.waitForFinished(0);
    }
    out += opener.readAllStandardOutput();
    out.replace("\r", "");
    EXPECT_TRUE(out.contains("lost 0\n")) << out.toStdString();
}

TEST(WorkFolderSweepAttack, ThousandsOfFoldersAreSweptWithNothingLeftOpen)
{
    TempDir temp;
    const fs::path own = temp.path() / ("Halvane-update-" + Uuid());
    fs::create_directory(own);
    constexpr int kDead = 1500;
    std::vector<fs::path> dead, kept;
    for (int i = 0; i < kDead; ++i) {
        dead.push_back(temp.path() / ("Halvane-update-" + Uuid()));
        ASSERT_NO_FATAL_FAILURE(LeaveDeadDialog(dead.back()));
        kept.push_back(temp.path() / ("Halvane-update-" + Uuid() + "-mine"));
        ASSERT_NO_FATAL_FAILURE(LeaveDeadDialog(kept.back()));
    }
#ifndef _WIN32
    const auto openNow = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = openNow();
#endif
    EXPECT_EQ(SweepLeftoverWorkFolders(Q(temp.path()), Q(own), DayAgo()), kDead);
#ifndef _WIN32
    EXPECT_EQ(openNow(), before);
#endif
    for (const fs::path& folder : dead)
        ASSERT_FALSE(Exists(folder)) << folder;
    for (const fs::path& folder : kept)
        ASSERT_TRUE(Exists(folder / "update.zip")) << folder;
}

TEST(WorkFolderSweepAttack, AHeldFolderServesAsAProgramsWorkingFolder)
{
    // The update step is started in the dialog's folder while the dialog still holds it.
    TempDir temp;
    DialogWorkFolder work;
    QString error;
    ASSERT_TRUE(work.Make(Q(temp.path()), error)) << error.toStdString();
    QProcess program;
    program.setWorkingDirectory(work.Path());
    program.start(QStringLiteral(HALVANE_WORK_FOLDER_DIALOG_EXE), {QStringLiteral("unknown")});
    ASSERT_TRUE(program.waitForStarted(60000)) << program.errorString().toStdString();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 2);
    work.RemoveOwnFiles();
    EXPECT_FALSE(Exists(platform::PathFromUtf8(work.Path().toStdString())));
}

TEST(WorkFolderSweepAttack, AFolderThatCannotBeLockedIsNotHeld)
{
    // Holding a folder whose lock cannot be taken would leave it to every sweep.
    TempDir temp;
    const fs::path made = temp.path() / ("Halvane-update-" + Uuid());
    ASSERT_TRUE(MakeFolder(made));
    fs::create_directory(made / "dialog.lock");
    DialogWorkFolder work;
    QString error;
    EXPECT_FALSE(work.Adopt(Q(made), error));
    EXPECT_TRUE(error.contains(QStringLiteral("dialog.lock"))) << error.toStdString();
}


// A folder of the player's moved in for one of a dialog's files between the listing and the
// removal, by the closing dialog and by the sweep, for each of the dialog's file names: the
// player's folder stays whole, and so does the work folder around it, never told removed.
TEST(WorkFolderSweepAttack, AFolderMovedInForADialogsFileAfterTheListingStaysWhole)
{
    TempDir temp;
    const fs::path own = temp.path() / ("Halvane-update-" + Uuid());
    fs::create_directory(own);
    const fs::path players = temp.path() / "players";
    MakePlayersFolder(players);
    struct HookReset
    {
        ~HookReset() { SetAfterListingHookForTest({}); }
    } reset;
    for (const bool sweep : {false, true}) {
        for (const QString& file : DialogFileNames()) {
            const std::string name = file.toStdString();
            SCOPED_TRACE(std::string(sweep ? "the sweep, " : "the closing dialog, ") + name);
            DialogWorkFolder work;
            fs::path path;
            if (sweep) {
                path = temp.path() / ("Halvane-update-" + Uuid());
                ASSERT_NO_FATAL_FAILURE(LeaveDeadDialog(path));
            } else {
                QString error;
                ASSERT_TRUE(work.Make(Q(temp.path()), error)) << error.toStdString();
                path = platform::PathFromUtf8(work.Path().toStdString());
            }
            for (const QString& other : DialogFileNames())
                if (!Exists(path / other.toStdString())) {
                    ASSERT_TRUE(Put(path / other.toStdString(), "ours"));
                }
            if (sweep) {
                ASSERT_NO_FATAL_FAILURE(Age(path));
            }
            bool swapped = false;
            SetAfterListingHookForTest([&](const QString& folder) {
                if (folder != Q(path) || swapped)
                    return;
                std::error_code ec;
                fs::rename(path / name, temp.path() / "aside", ec);
                if (!ec) // Windows refuses to move a lock file that is held
                    fs::rename(players, path / name, ec);
                swapped = !ec;
            });
            const bool removed =
                sweep ? SweepLeftoverWorkFolders(Q(temp.path()), Q(own), DayAgo()) == 1 : work.RemoveOwnFiles();
            SetAfterListingHookForTest({});
            if (swapped) {
                EXPECT_FALSE(removed);
                EXPECT_TRUE(Exists(path));
                ExpectPlayersFolderWhole(path / name);
                std::error_code ec;
                fs::rename(path / name, players, ec);
                ASSERT_FALSE(ec) << ec.message();
            } else {
                EXPECT_TRUE(removed);
                EXPECT_FALSE(Exists(path));
            }
            ExpectPlayersFolderWhole(players);
            ASSERT_FALSE(::testing::Test::HasFailure());
            std::error_code ec;
            fs::remove_all(path, ec);
            fs::remove(temp.path() / "aside", ec);
        }
    }
}

// The same user's other program moves a folder of the player's in place of one of a dialog's
// files, at a moment of its own: the file is moved aside first, the folder moved to its name.
class FolderSwapper
{
public:
    FolderSwapper(const fs::path& players, const fs::path& at, const fs::path& aside, unsigned moment)
        : thread([=, this] {
              while (!go)
                  std::this_thread::yield();
              std::this_thread::sleep_for(std::chrono::microseconds(moment));
              std::error_code ec;
              fs::rename(at, aside, ec);
              fs::rename(players, at, ec);
          })
    {
    }
    void Go() { go = true; }
    ~FolderSwapper() { thread.join(); }

private:
    std::atomic<bool> go{false};
    std::thread thread;
};

#ifdef _WIN32
constexpr int kSwapRounds = 6; // each round is far slower under Wine
#else
constexpr int kSwapRounds = 60;
#endif

// Puts the player's folder back where it was made, from wherever a swap left it; false when
// it is nowhere whole.
bool TakeBackPlayersFolder(const fs::path& players, const fs::path& at)
{
    if (Exists(at / "notes.txt")) {
        std::error_code ec;
        fs::rename(at, players, ec);
    }
    return Content(players / "notes.txt") == "the player's notes.txt";
}

TEST(WorkFolderSweepAttack, TheClosingDialogKeepsAFolderSwappedInForOneOfItsFiles)
{
    TempDir temp;
    const fs::path players = temp.path() / "players";
    MakePlayersFolder(players);
    std::mt19937 random(20240612u);
    for (int round = 0; round < kSwapRounds; ++round) {
        for (const QString& own : DialogFileNames()) {
            const std::string name = own.toStdString();
            SCOPED_TRACE(std::to_string(round) + " " + name);
            DialogWorkFolder work;
            QString error;
            ASSERT_TRUE(work.Make(Q(temp.path()), error)) << error.toStdString();
            const fs::path path = platform::PathFromUtf8(work.Path().toStdString());
            for (const QString& file : DialogFileNames())
                if (file != QLatin1String(kDialogLockName)) {
                    ASSERT_TRUE(Put(path / file.toStdString(), "ours"));
                }
            bool gone = false;
            {
                FolderSwapper swapper(players, path / name, temp.path() / "aside", unsigned(random() % 400));
                swapper.Go();
                gone = work.RemoveOwnFiles();
            }
            const bool swappedIn = Exists(path / name / "notes.txt");
            ASSERT_TRUE(TakeBackPlayersFolder(players, path / name));
            ExpectPlayersFolderWhole(players);
            // Never told gone while the player's folder stood in it.
            if (swappedIn) {
                EXPECT_FALSE(gone);
            }
            EXPECT_EQ(gone, !Exists(path));
            ASSERT_FALSE(::testing::Test::HasFailure());
            std::error_code ec;
            fs::remove_all(path, ec);
            fs::remove(temp.path() / "aside", ec);
        }
    }
}

TEST(WorkFolderSweepAttack, TheSweepKeepsAFolderSwappedInForOneOfADeadDialogsFiles)
{
    TempDir temp;
    const fs::path own = temp.path() / ("Halvane-update-" + Uuid());
    fs::create_directory(own);
    const fs::path players = temp.path() / "players";
    MakePlayersFolder(players);
    std::mt19937 random(20240613u);
    for (int round = 0; round < kSwapRounds; ++round) {
        for (const char* name : {"releases.json", "update.zip", "dialog.lock"}) {
            SCOPED_TRACE(std::to_string(round) + " " + name);
            const fs::path dead = temp.path() / ("Halvane-update-" + Uuid());
            ASSERT_NO_FATAL_FAILURE(LeaveDeadDialog(dead));
            int removed = 0;
            {
                FolderSwapper swapper(players, dead / name, temp.path() / "aside", unsigned(random() % 400));
                swapper.Go();
                removed = SweepLeftoverWorkFolders(Q(temp.path()), Q(own), DayAgo());
            }
            const bool swappedIn = Exists(dead / name / "notes.txt");
            ASSERT_TRUE(TakeBackPlayersFolder(players, dead / name));
            ExpectPlayersFolderWhole(players);
            // Never counted as removed while the player's folder stood in it.
            if (swappedIn) {
                EXPECT_EQ(removed, 0);
            }
            EXPECT_EQ(removed, Exists(dead) ? 0 : 1);
            ASSERT_FALSE(::testing::Test::HasFailure());
            std::error_code ec;
            fs::remove_all(dead, ec);
            fs::remove(temp.path() / "aside", ec);
        }
    }
}

} // namespace
} // namespace HalvaneLauncher
