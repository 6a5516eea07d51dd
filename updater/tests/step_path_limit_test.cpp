// Windows PowerShell's path limits, found by the launcher before it quits: every path
// the step will use for a package, counted for an installation and a work folder
// that need not exist (only the package is read).
#include "updater/step_path_limit.h"

#include "updater/tests/zip_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace HalvaneLauncher::testing {
namespace {

constexpr StepPathLimit kWindows{259, 247};

// A folder path of exactly `length` characters.
QString Folder(char letter, int length)
{
    return QStringLiteral("C:\\") + QString(length - 3, QLatin1Char(letter));
}

QString Backslashed(QString path)
{
    return path.replace(u'/', u'\\');
}

TEST(StepPathLimit, FindsTheFirstPathTheStepCouldNotUse)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::vector<ZipEntry> nested = {{"Halvane/Halvane.exe", "l", 0100755, {}},
                                          {"Halvane/brennock.exe", "g", 0100755, {}},
                                          {"Halvane/data/", "", 040755, {}},
                                          {"Halvane/data/levels.bin", "d", 0100644, {}},
                                          {"Halvane/user/" + std::string(200, 'u') + ".ini", "s", 0100644, {}}};
    // Windows finds its launcher whatever the letters' case, and the step installs such a package.
    const std::vector<ZipEntry> otherCase = {{"halvane/HALVANE.EXE", "l", 0100755, {}},
                                             {"halvane/brennock.exe", "g", 0100755, {}},
                                             {"halvane/data/levels.bin", "d", 0100644, {}}};
    const std::vector<ZipEntry> flat = {
        {"Halvane.exe", "l", 0100755, {}}, {"brennock.exe", "g", 0100755, {}}, {"readme.txt", "r", 0100644, {}}};
    const QString shortWork = Folder('w', 20);
    const QString shortInstall = Folder('i', 20);
    // "\data\levels.bin" is the longest, 16 characters, and the room for a temporary name is
    // added to an installed file.
    const int deepestFit = 259 - 16 - kStepTemporaryNameRoom;
    struct Case
    {
        const char* name;
        std::vector<ZipEntry> package;
        QString work, install;
        StepPathLimit limit;
        QString tooLong; // empty: everything fits
        int length;
    };
    const std::vector<Case> cases = {
        {"a short installation", nested, shortWork, shortInstall, kWindows, {}, 0},
        {"an installation as deep as fits", nested, shortWork, Folder('i', deepestFit), kWindows, {}, 0},
        {"an installed file without room for its temporary name", nested, shortWork, Folder('i', deepestFit + 1),
         kWindows, Folder('i', deepestFit + 1) + "\\data\\levels.bin", 260},
        {"a launcher named in other letters", otherCase, shortWork, Folder('i', deepestFit + 1), kWindows,
         Folder('i', deepestFit + 1) + "\\data\\levels.bin", 260},
        // The user folder's files are never installed, however long their names.
        {"a long name in the user folder", nested, shortWork, Folder('i', 100), kWindows, {}, 0},
        {"unpacked too deep", nested, Folder('w', 230), shortInstall, kWindows,
         Folder('w', 230) + "\\extracted\\Halvane\\Halvane.exe", 260},
        // A folder of 248 characters is refused even where its files would fit.
        {"an unpacked folder too deep", nested, Folder('w', 225), shortInstall, kWindows,
         Folder('w', 225) + "\\extracted\\Halvane\\data", 248},
        // Moved aside after a failure: "incomplete" is one longer than "extracted".
        {"a new file moved aside too deep", flat, Folder('w', 236), shortInstall, kWindows,
         Folder('w', 236) + "\\incomplete\\brennock.exe", 260},
        {"a step without limits", nested, Folder('w', 600), Folder('i', 600), StepPathLimit{}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString archive = folder.filePath("update.zip");
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const std::string bytes = BuildZip(c.package);
        file.write(bytes.data(), qint64(bytes.size()));
        file.close();
        StepPathCheck check;
        QString error;
        ASSERT_TRUE(CheckStepPaths(archive, c.work, c.install, c.limit, check, error)) << error.toStdString();
        EXPECT_EQ(check.fits, c.tooLong.isEmpty());
        EXPECT_EQ(check.path.toStdString(), Backslashed(c.tooLong).toStdString());
        EXPECT_EQ(check.length, c.length);
        if (!check.fits) {
            // The player reads why, and what to do.
            const QString text = StepPathTooLongText(check);
            EXPECT_TRUE(text.contains(check.path)) << text.toStdString();
            EXPECT_TRUE(text.contains(QString::number(c.length)));
            // A folder's own limit is lower.
            EXPECT_EQ(check.limit, c.tooLong.endsWith("data") ? 247 : 259);
            EXPECT_TRUE(text.contains(QStringLiteral("at most %1").arg(check.limit))) << text.toStdString();
            EXPECT_TRUE(text.contains("Move Halvane to a folder with a shorter path"));
        }
    }

    // A package whose directory cannot be read is the step's to refuse.
    QFile broken(folder.filePath("broken.zip"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a zip archive");
    broken.close();
    StepPathCheck check;
    QString error;
    EXPECT_FALSE(CheckStepPaths(broken.fileName(), shortWork, shortInstall, kWindows, check, error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace HalvaneLauncher::testing
