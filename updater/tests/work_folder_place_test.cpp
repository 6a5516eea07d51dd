// An update's work folder is made where it is the user's alone: in the temp folder,
// or, where a folder made there lets others in (a TEMP on FAT32 or exFAT, some RAM
// disks), in the next place that holds one.
#include "updater/work_folder_place.h"

#include "platform/private_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace HalvaneLauncher::testing {
namespace {

TEST(UpdateWorkFolder, IsMadeInTheFirstPlaceWherePermissionsHold)
{
    struct Case
    {
        const char* name;
        QStringList lettingOthersIn; // the places whose new folders others could write to
        int madeIn;                  // index of the place; -1: none
    };
    const std::vector<Case> cases = {
        {"the temp folder holds one", {}, 0},
        {"the temp folder lets others in", {"temp"}, 1},
        {"no place holds one", {"temp", "local"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        // Neither place exists yet: each is made when it is tried.
        const QStringList parents = {root.filePath("temp"), root.filePath("local/Halvane/updates")};
        QString path, error;
        const bool made = MakeUpdateWorkFolder(
            parents,
            [&](const QString& folder) {
                for (const QString& place : c.lettingOthersIn)
                    if (QFileInfo(folder).absolutePath().startsWith(root.filePath(place)))
                        return false;
                return platform::IsOwnerOnlyFolder(folder);
            },
            path, error);
        EXPECT_EQ(made, c.madeIn >= 0) << error.toStdString();
        if (c.madeIn >= 0) {
            EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(parents[c.madeIn]).absoluteFilePath());
            EXPECT_TRUE(QFileInfo(path).fileName().startsWith("Halvane-update-"));
            EXPECT_TRUE(platform::IsOwnerOnlyFolder(path));
        } else {
            EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(parents[0]).absoluteFilePath());
            EXPECT_TRUE(error.contains("Other users could write to")) << error.toStdString();
        }
        // A folder that let others in is not left behind.
        for (int i = 0; i < parents.size(); ++i)
            EXPECT_EQ(QDir(parents[i]).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), i == c.madeIn ? 1 : 0)
                << parents[i].toStdString();
    }
}

TEST(UpdateWorkFolder, OnlyAFolderOthersCannotWriteToPasses)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QString error;
    const QString made = root.filePath("made");
    ASSERT_TRUE(platform::MakePrivateFolder(made, error)) << error.toStdString();
    EXPECT_TRUE(platform::IsOwnerOnlyFolder(made));
    EXPECT_FALSE(platform::IsOwnerOnlyFolder(root.filePath("missing")));
    QFile file(root.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(platform::IsOwnerOnlyFolder(file.fileName()));
#ifndef _WIN32
    // As a drive without permissions shows every folder.
    ASSERT_EQ(::chmod(QFile::encodeName(made).constData(), 0777), 0);
    EXPECT_FALSE(platform::IsOwnerOnlyFolder(made));
    ASSERT_TRUE(QFile::link(made, root.filePath("link")));
    ASSERT_EQ(::chmod(QFile::encodeName(made).constData(), 0700), 0);
    EXPECT_FALSE(platform::IsOwnerOnlyFolder(root.filePath("link")));
#endif
}

} // namespace
} // namespace HalvaneLauncher::testing
