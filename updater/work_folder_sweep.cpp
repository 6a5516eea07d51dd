#include "updater/work_folder_sweep.h"

#include <QDir>
#include <QFileInfo>

namespace HalvaneLauncher {

namespace {

// What a dialog writes before anything is handed to the update step.
bool OnlyDownloads(const QString& folder)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (entry.isSymLink() || !entry.isFile() ||
            (name != QLatin1String("releases.json") && name != QLatin1String("checksums.txt") &&
             name != QLatin1String("update.zip")))
            return false;
    }
    return true;
}

} // namespace

int SweepLeftoverWorkFolders(const QString& tempDir, const QString& ownFolder, const QDateTime& olderThan)
{
    const QFileInfo own(ownFolder);
    if (!own.isDir())
        return 0;
    int removed = 0;
    const QFileInfoList found = QDir(tempDir).entryInfoList({QStringLiteral("Halvane-update-*")},
                                                            QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : found) {
        if (folder.isSymLink() || folder.isJunction() || !folder.isDir() ||
            folder.absoluteFilePath() == own.absoluteFilePath() || folder.ownerId() != own.ownerId() ||
            folder.lastModified() >= olderThan || !OnlyDownloads(folder.absoluteFilePath()))
            continue;
        QDir dir(folder.absoluteFilePath());
        bool whole = true;
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            whole = dir.remove(name) && whole;
        if (whole && QDir(tempDir).rmdir(folder.fileName()))
            ++removed;
    }
    return removed;
}

} // namespace HalvaneLauncher
