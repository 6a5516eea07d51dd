// The sweep of dialog work folders on this system's own terms (also under Wine): only
// folders named exactly as a dialog names them, whose dialog and update step hold no lock,
// holding only a dialog's files.
#include "platform/file_lock.h"
#include "updater/apply_update/step_markers.h"
#include "updater/work_folder_sweep.h"
#include "tests/support/folder_age.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>

namespace HalvaneLauncher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteBytes;

QString Q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// Two days ago.
void Age(const fs::path& folder)
{
    // At 48 hours every aged folder is past the one-day cutoff the tests pass to the sweep, so one
    // that survives was spared for its name, a lock or its contents, not for its age.
    testing::AgeFolder(folder, std::chrono::hours(48));
}

// Without braces, as the sweep expects in a folder name; a fresh value per call keeps the folders
// of one test apart.
std::string Uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

TEST(WorkFolderSweep, TakesOnlyADeadDialogsOwnFolder)
{
    TempDir temp;
    const fs::path own = temp.path() / ("Halvane-update-" + Uuid());
    fs::create_directory(own);
    // Keeps the locks held until the test ends, past the sweep. Declared after temp, so they are
    // released before temp is destroyed.
    std::vector<std::unique_ptr<platform::FileLock>> held;
    const auto hold = [&](const fs::path& file) {
        held.push_back(std::make_unique<platform::FileLock>());
        std::string error;
        // A fatal assertion leaves only this lambda, so the loop below wraps the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(held.back()->Acquire(file, std::chrono::milliseconds(0), error), platform::LockResult::Locked)
            << error;
    };
    struct Case
    {
        const char* name;
        std::string folder;
        std::function<void(const fs::path&)> add; // after the downloads
        bool removed;
    };
    // Only the first row may go. The next three have a valid name and are spared by a lock or a
    // foreign file; the last three hold nothing but downloads, so the name alone must spare them,
    // even where the file system ignores case.
    const std::vector<Case> cases = {
        {"a dead dialog's", "Halvane-update-" + Uuid(),
         [](const fs::path& f) { WriteBytes(f / "dialog.lock", ""); }, true},
        {"a live dialog's", "Halvane-update-" + Uuid(), [&](const fs::path& f) { hold(f / "dialog.lock"); }, false},
        {"a running update step's", "Halvane-update-" + Uuid(),
         [&](const fs::path& f) { hold(f / update_step::kStepLock); }, false},
        {"with a file of the player's", "Halvane-update-" + Uuid(),
         [](const fs::path& f) { WriteBytes(f / "notes.txt", "mine"); }, false},
        {"lower case", "halvane-update-mine", [](const fs::path&) {}, false},
        {"upper case", "HALVANE-UPDATE-KEEP", [](const fs::path&) {}, false},
        {"not a UUID", "Halvane-update-my-own-notes", [](const fs::path&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = temp.path() / c.folder;
        fs::create_directory(folder);
        WriteBytes(folder / "releases.json", "[]");
        WriteBytes(folder / "update.zip", "part");
        ASSERT_NO_FATAL_FAILURE(c.add(folder));
        // Aged last, because creating files in a folder renews its modification time.
        ASSERT_NO_FATAL_FAILURE(Age(folder));
    }
    // Seven old folders, one removable: the count is 1.
    EXPECT_EQ(SweepLeftoverWorkFolders(Q(temp.path()), Q(own), QDateTime::currentDateTimeUtc().addDays(-1)), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!fs::exists(temp.path() / c.folder), c.removed);
        if (!c.removed) {
            // A spared folder must be left whole, not emptied of its downloads first.
            EXPECT_TRUE(fs::exists(temp.path() / c.folder / "releases.json"));
        }
    }
}

TEST(WorkFolderSweep, TheDialogsOwnFolderGoesWithItsOwnFilesOnly)
{
    TempDir temp;
    QString error;
    fs::path path;
    {
        DialogWorkFolder work;
        ASSERT_TRUE(work.Make(Q(temp.path()), error)) << error.toStdString();
        path = work.Path().toStdString();
        // The name Make gives must pass the sweep's own check, or a crashed dialog's folder would
        // never be collected.
        EXPECT_TRUE(IsWorkFolderName(QString::fromStdString(path.filename().string())));
        // Held: another dialog's sweep passes over it, however old.
        ASSERT_NO_FATAL_FAILURE(Age(path));
        const fs::path other = temp.path() / ("Halvane-update-" + Uuid());
        fs::create_directory(other);
        EXPECT_EQ(SweepLeftoverWorkFolders(Q(temp.path()), Q(other), QDateTime::currentDateTimeUtc().addDays(-1)), 0);
        EXPECT_TRUE(fs::exists(path / "dialog.lock"));
        // Every listed name is present, so one that RemoveOwnFiles missed would keep the folder
        // alive and fail the check after the block.
        for (const QString& name : DialogFileNames())
            WriteBytes(path / name.toStdString(), "ours");
        work.RemoveOwnFiles();
    }
    EXPECT_FALSE(fs::exists(path));

    // With something else in it, only the dialog's own files go.
    {
        DialogWorkFolder work;
        ASSERT_TRUE(work.Make(Q(temp.path()), error)) << error.toStdString();
        path = work.Path().toStdString();
        WriteBytes(path / "update.zip", "ours");
        // Not one of the dialog's files, so it must survive and keep the folder with it.
        WriteBytes(path / "update.log", "the step's");
        work.RemoveOwnFiles();
    }
    EXPECT_FALSE(fs::exists(path / "update.zip"));
    EXPECT_FALSE(fs::exists(path / "dialog.lock"));
    EXPECT_TRUE(fs::exists(path / "update.log"));
}

} // namespace
} // namespace HalvaneLauncher
