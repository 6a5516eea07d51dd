#include "app/launcher_instance.h"

#include "platform/foreground.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace HalvaneLauncher {

QString LauncherInstanceName(const QString& installFolder)
{
    const QFileInfo info(installFolder);
    QString folder = info.canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(info.absoluteFilePath());
    if (platform::FileNamesIgnoreCase())
        folder = folder.toLower();
    // The home folder keeps two players of one machine apart: local server names are shared
    // between them.
    const QByteArray key = (QDir::homePath() + u'\n' + folder).toUtf8();
    return QStringLiteral("halvane-") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
}

bool LauncherInstance::Claim(const QString& installFolder, int waitMs)
{
    const QString name = LauncherInstanceName(installFolder);
    lock = std::make_unique<QLockFile>(QDir(QDir::tempPath()).filePath(name + QStringLiteral(".lock")));
    // Held for the launcher's whole run: only a lock whose launcher has ended is stale, never an
    // old one.
    lock->setStaleLockTime(0);
    const auto serve = [this, &name] {
        // A crashed launcher's socket is in the way of listening: the lock says it is ours.
        QLocalServer::removeServer(name);
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this] {
            while (QLocalSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                if (comeForward)
                    comeForward();
            }
        });
        // When it cannot listen, this launcher still runs alone; later ones only wait and end.
        server.listen(name);
    };
    QElapsedTimer clock;
    clock.start();
    // Since when the lock's place has held no lock naming a launcher.
    QElapsedTimer noOwner;
    for (;;) {
        // Creating the lock file is the one step that exactly one of two launchers started at
        // the same moment wins; a crashed launcher's lock is taken over.
        if (lock->tryLock(0)) {
            serve();
            return true;
        }
        // The winner listens only a moment after it took the lock.
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(500)) {
            platform::LetAnotherProgramComeForward();
            socket.write("raise\n");
            socket.waitForBytesWritten(2000);
            socket.disconnectFromServer();
            return false;
        }
        // A lock is written the moment it is made; a place that names no launcher for longer (a
        // file a power cut left empty, a folder, a temporary folder that takes no file) tells
        // nothing. A file there is cleared for a fresh lock; else this launcher runs without
        // one: better two launchers than none.
        qint64 pid = 0;
        QString host;
        QString application;
        if (lock->getLockInfo(&pid, &host, &application)) {
            noOwner.invalidate();
        } else if (!noOwner.isValid()) {
            noOwner.start();
        } else if (noOwner.elapsed() > 1000) {
            lock->removeStaleLockFile();
            if (lock->tryLock(0))
                serve();
            return true;
        }
        if (clock.elapsed() > waitMs)
            return false;
        QThread::msleep(50);
    }
}

void LauncherInstance::OnComeForward(std::function<void()> raise)
{
    comeForward = std::move(raise);
}

} // namespace HalvaneLauncher
