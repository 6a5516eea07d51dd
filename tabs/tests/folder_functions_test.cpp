/*
 * Checks the helpers that pick which log to show and that open files and folders. The log test
 * works on real files in a temporary folder and sets their modification times, so the choice does
 * not hang on the speed of the run. The opening test installs a scripted desktop first, which
 * records the URLs instead of handing them to the system.
 */
#include "tabs/folder_functions.h"
#include "tabs/scripted_desktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace HalvaneLauncher {
namespace {

void Touch(const QString& path, const QDateTime& modified)
{
    // The ASSERT macros return from the enclosing function, so they need one that returns void,
    // and a failure here does not end the calling test.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // The time is set after the write was closed, so that flushing the data cannot replace it.
    // ReadWrite does not truncate the file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

TEST(FolderFunctions, ChooseRunLogPicksTheNewerLog)
{
    QTemporaryDir dir;
    const QString game = dir.filePath("brennock.log");
    const QString lastRun = dir.filePath("halvane_last_run.log");
    // Starting 100 seconds back keeps even the latest time used here, t0 plus 10, in the past.
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addSecs(-100);

    EXPECT_EQ(ChooseRunLog(game, lastRun), lastRun); // neither exists
    Touch(lastRun, t0);
    EXPECT_EQ(ChooseRunLog(game, lastRun), lastRun); // only the last-run log
    QFile::remove(lastRun);
    Touch(game, t0);
    EXPECT_EQ(ChooseRunLog(game, lastRun), game); // only the game log
    Touch(lastRun, t0);
    EXPECT_EQ(ChooseRunLog(game, lastRun), lastRun); // equal times
    Touch(game, t0.addSecs(5));
    EXPECT_EQ(ChooseRunLog(game, lastRun), game); // game log newer
    Touch(lastRun, t0.addSecs(10));
    EXPECT_EQ(ChooseRunLog(game, lastRun), lastRun); // last-run log newer
}

TEST(FolderFunctions, OpeningCreatesMissingFoldersAndGoesThroughTheDesktop)
{
    QTemporaryDir dir;
    ScriptedDesktop desktop;
    ScopedDesktop scoped(desktop);

    const QString cards = dir.filePath("user/USA/Card A");
    OpenFolder(cards);
    EXPECT_TRUE(QFileInfo(cards).isDir());

    // A missing file opens (and creates) its folder instead.
    const QString settings = dir.filePath("fresh/port_settings.ini");
    OpenFileOrFolder(settings);
    EXPECT_TRUE(QFileInfo(dir.filePath("fresh")).isDir());

    Touch(dir.filePath("fresh/log.txt"), QDateTime::currentDateTimeUtc());
    OpenFileOrFolder(dir.filePath("fresh/log.txt"));

    // One entry per call, in call order; the second is the folder, as its file did not exist.
    ASSERT_EQ(desktop.openedUrls.size(), 3u);
    EXPECT_EQ(desktop.openedUrls[0], QUrl::fromLocalFile(cards));
    EXPECT_EQ(desktop.openedUrls[1], QUrl::fromLocalFile(dir.filePath("fresh")));
    EXPECT_EQ(desktop.openedUrls[2], QUrl::fromLocalFile(dir.filePath("fresh/log.txt")));
}

} // namespace
} // namespace HalvaneLauncher
