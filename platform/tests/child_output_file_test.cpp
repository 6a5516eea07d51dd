// The file a child writes as its standard output: made new in a held folder, never through
// what is at its name, written by a real child process and held to its limit on disk while
// the child writes, here and under Wine.
#include "platform/child_output_file.h"
#include "platform/no_console_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QString>

#include <algorithm>
#include <fstream>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;

constexpr qint64 kLimit = 1000000; // not a multiple of the writer's blocks

// Runs the writer with `file` as its standard output; returns its exit code and the largest
// size seen on disk while it ran.
int RunWriter(ChildOutputFile& file, qint64 bytes, qint64& largest)
{
    QProcess writer;
    writer.setProgram(QString::fromUtf8(HALVANE_OUTPUT_WRITER_EXE));
    writer.setArguments({QString::number(bytes)});
    // As curl is started: without a console of its own.
    HideConsoleWindow(writer);
    file.PassTo(writer);
    writer.start();
    largest = 0;
    if (!writer.waitForStarted(30000))
        return -1;
    while (!writer.waitForFinished(1))
        largest = std::max(largest, file.Size());
    largest = std::max(largest, file.Size());
    return writer.exitStatus() == QProcess::NormalExit ? writer.exitCode() : -2;
}

std::string Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAgainstTheLimit(qint64 bytes, int exitCode)
{
    testing::TempDir dir;
    std::string error;
    ChildOutputFile file;
    ASSERT_TRUE(file.HoldFolder(dir.path(), error)) << error;
    const qint64 limit = kLimit;
    const struct
    {
        qint64 bytes;
        int exitCode;
    } cases[] = {{bytes, exitCode}};
    for (const auto& c : cases) {
        ASSERT_EQ(file.Create("update.zip", limit, error), ChildOutputFile::CreateResult::Created) << error;
        qint64 largest = 0;
        EXPECT_EQ(RunWriter(file, c.bytes, largest), c.exitCode);
        EXPECT_LE(largest, limit) << "the file on disk passed its limit";
        // Stopped at the limit, or at most one write short of it where the write that would
        // have crossed it is refused whole.
        if (c.exitCode != 0) {
            EXPECT_GE(qint64(fs::file_size(dir / "update.zip")), limit - 16 * 1024);
        }
        if (c.exitCode == 0) {
            EXPECT_EQ(qint64(fs::file_size(dir / "update.zip")), c.bytes);
        }
        // The launcher itself may still write past the limit: that tells a full disk from it.
        bool noRoom = true;
        std::string reason;
        EXPECT_TRUE(file.ProbeWriteAtEnd(64 * 1024, noRoom, reason)) << reason;
        EXPECT_FALSE(noRoom);
        EXPECT_LE(qint64(fs::file_size(dir / "update.zip")), limit) << "the probe is taken back";
        file.Remove();
        // Wine closes a finished child's handles a moment after it reports the end; the name
        // goes with the last of them.
        for (int i = 0; i < 50 && fs::exists(dir / "update.zip"); ++i)
            QThread::msleep(100);
        EXPECT_FALSE(fs::exists(dir / "update.zip"));
    }
}

TEST(ChildOutputFile, AChildWritesItWithinItsLimit)
{
    for (const qint64 bytes : {qint64(300000), kLimit}) {
        SCOPED_TRACE(bytes);
        WriteAgainstTheLimit(bytes, 0);
    }
}

// The system stops the child's writes at the limit; the file on disk never passes it.
TEST(ChildOutputFile, AChildIsStoppedAtItsLimit)
{
    WriteAgainstTheLimit(5 * kLimit, 23);
}

TEST(ChildOutputFile, IsMadeNewAndNeverThroughWhatIsAtItsName)
{
    testing::TempDir dir, player;
    const fs::path saves = player / "saves.dat";
    std::ofstream(saves) << "the player's saves";
    std::string error;
    ChildOutputFile file;
    ASSERT_TRUE(file.HoldFolder(dir.path(), error)) << error;

    // A leftover file, or a link, at the name goes itself; what a link names stays.
    std::ofstream(dir / "update.zip") << "an earlier run";
    ASSERT_EQ(file.Create("update.zip", 100, error), ChildOutputFile::CreateResult::Created) << error;
    EXPECT_EQ(fs::file_size(dir / "update.zip"), 0u);
    file.Remove();
    std::error_code linkError;
    fs::create_symlink(saves, dir / "update.zip", linkError);
    if (!linkError) {
        ASSERT_EQ(file.Create("update.zip", 100, error), ChildOutputFile::CreateResult::Created) << error;
        EXPECT_FALSE(fs::is_symlink(dir / "update.zip"));
        EXPECT_EQ(Read(saves), "the player's saves");
        file.Remove();
    }

    // A folder is in the way and stays.
    fs::create_directory(dir / "update.zip");
    EXPECT_EQ(file.Create("update.zip", 100, error), ChildOutputFile::CreateResult::FolderInTheWay);
    EXPECT_TRUE(fs::is_directory(dir / "update.zip"));
    fs::remove(dir / "update.zip");

    // Removal takes only the file made: another at its name since is not ours.
    ASSERT_EQ(file.Create("update.zip", 100, error), ChildOutputFile::CreateResult::Created) << error;
    file.Close();
    EXPECT_EQ(file.WhatIsAtName(), ChildOutputFile::AtName::Held);
    fs::rename(dir / "update.zip", dir / "moved.zip");
    EXPECT_EQ(file.WhatIsAtName(), ChildOutputFile::AtName::Free);
    std::ofstream(dir / "update.zip") << "someone else's";
    EXPECT_EQ(file.WhatIsAtName(), ChildOutputFile::AtName::Replaced);
    file.Remove();
    EXPECT_EQ(Read(dir / "update.zip"), "someone else's");

    // A folder swapped for a link after it was held is not where files are made.
    testing::TempDir other;
    const fs::path held = other / "held";
    fs::create_directory(held);
    ChildOutputFile inHeld;
    ASSERT_TRUE(inHeld.HoldFolder(held, error)) << error;
    EXPECT_TRUE(inHeld.FolderAtItsName());
    fs::rename(held, other / "moved");
    EXPECT_FALSE(inHeld.FolderAtItsName()) << "nothing at its name";
    fs::create_directory_symlink(player.path(), held, linkError);
    ASSERT_EQ(inHeld.Create("update.zip", 100, error), ChildOutputFile::CreateResult::Created) << error;
    EXPECT_TRUE(fs::exists(other / "moved" / "update.zip"));
    EXPECT_FALSE(fs::exists(player / "update.zip"));
    // Neither a link nor another folder at its name is the folder held; the folder back at
    // its name is.
    EXPECT_FALSE(inHeld.FolderAtItsName()) << "a link at its name";
    fs::remove(held, linkError);
    fs::create_directory(held);
    EXPECT_FALSE(inHeld.FolderAtItsName()) << "another folder at its name";
    fs::remove(held);
    fs::rename(other / "moved", held);
    EXPECT_TRUE(inHeld.FolderAtItsName());
}

// A work folder under a long user or temp folder, past the 260 characters of old Windows paths.
TEST(ChildOutputFile, AFolderPastTwoHundredSixtyCharactersWorks)
{
    testing::TempDir dir;
    fs::path deep = dir.path();
    while (deep.native().size() < 300)
        deep /= std::string(40, 'd');
    fs::create_directories(deep);
    std::string error;
    ChildOutputFile file;
    ASSERT_TRUE(file.HoldFolder(deep, error)) << error;
    EXPECT_TRUE(file.FolderAtItsName());
    ASSERT_EQ(file.Create("update.zip", 1000000, error), ChildOutputFile::CreateResult::Created) << error;
    qint64 largest = 0;
    EXPECT_EQ(RunWriter(file, 100000, largest), 0);
    EXPECT_EQ(file.Size(), 100000);
    file.Remove();
}

// The same folder however its path is written: through a folder and back, with a `.` step,
// with a separator at the end, and past 260 characters with a step back in it; on Windows also
// with the dot or space at the end that the system drops from a name.
TEST(ChildOutputFile, EveryWritingOfAFolderPathHoldsThatFolder)
{
    testing::TempDir dir;
    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    fs::create_directories(dir.path() / "sub");
    fs::path deep = dir.path();
    while (deep.native().size() < 300)
        deep /= std::string(40, 'd');
    fs::create_directories(deep);
    const fs::path deepWork = deep / "work";
    fs::create_directories(deepWork);
    struct Case
    {
        fs::path written;
        fs::path real;
    };
    std::vector<Case> cases = {
        {dir.path() / "sub" / ".." / "work", work},
        {dir.path() / "." / "work", work},
        {work / "", work},
        {deep / ".." / deep.filename() / "work", deepWork},
    };
#ifdef _WIN32
    cases.push_back({dir.path() / "work.", work});
    cases.push_back({dir.path() / "work ", work});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.string());
        std::string error;
        ChildOutputFile file;
        ASSERT_TRUE(file.HoldFolder(c.written, error)) << error;
        EXPECT_TRUE(file.FolderAtItsName());
        ASSERT_EQ(file.Create("update.zip", 1000, error), ChildOutputFile::CreateResult::Created) << error;
        EXPECT_TRUE(fs::is_regular_file(c.real / "update.zip"));
        file.Remove();
        EXPECT_FALSE(fs::exists(c.real / "update.zip"));
    }
}

} // namespace
} // namespace HalvaneLauncher::platform
