/*
 * Picks the place for an update's work folder by trying each parent in turn: create the folder,
 * put it to the caller's ownership test, and move on if either step fails. Failures are gathered
 * as text and reach the caller only when no parent is left.
 */
#include "updater/work_folder_place.h"

#include "platform/private_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QUuid>

namespace HalvaneLauncher {

QStringList UpdateWorkParents()
{
    return {QStandardPaths::writableLocation(QStandardPaths::TempLocation),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Halvane/updates")};
}

bool MakeUpdateWorkFolder(const QStringList& parents, const std::function<bool(const QString&)>& ownerOnly,
                          QString& path, QString& error)
{
    // The sweep recognises leftovers by this exact form, lowercase uuid without braces, so a
    // change here must also be made in IsWorkFolderName.
    const QString name = QStringLiteral("Halvane-update-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString firstTried;
    // Each place's reason, so that the player reads why none held one.
    QStringList reasons;
    for (const QString& parent : parents) {
        const QString folder = parent + u'/' + name;
        if (firstTried.isEmpty())
            firstTried = folder;
        // The application data parent may not exist yet; mkpath also succeeds when it does.
        QDir().mkpath(parent);
        QString madeError;
        if (!platform::MakePrivateFolder(folder, madeError)) {
            reasons << madeError;
            continue;
        }
        if (ownerOnly(folder)) {
            path = folder;
            return true;
        }
        // Made, but others may write to it: the step would refuse it.
        QDir().rmdir(folder);
        reasons << QCoreApplication::translate("HalvaneLauncher::UpdateDialog",
                                               "Other users could write to %1: its drive keeps no permissions.")
                       .arg(QDir::toNativeSeparators(folder));
    }
    // With no parents at all, both path and error end up empty.
    path = firstTried;
    error = reasons.join(u' ');
    return false;
}

} // namespace HalvaneLauncher
