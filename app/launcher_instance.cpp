#include "app/launcher_instance.h"

#include "platform/folder_identity.h"
#include "platform/foreground.h"
#include "platform/regular_file.h"
#include "platform/runtime_folder.h"
#include "settings/path_convert.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <chrono>

namespace HalvaneLauncher {

namespace {

// What the holder of the lock writes into it: the name it serves under and the secret it
// greets with. Only names of this form are ever reached or removed, whatever the file holds.
struct Meeting
{
    std::string channel;
    std::string secret;
};

std::string RandomHex(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), bytes / 4);
    return random.toHex().toStdString();
}

bool IsLowerHex(const std::string& text, size_t length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<Meeting> ReadMeeting(const std::filesystem::path& lockFile)
{
    // Never blocks and never follows a link: whatever stands at the name is read only when it
    // is a regular file, and only its start.
    std::vector<uint8_t> bytes;
    platform::RegularFileFailure failure;
    if (!platform::ReadRegularFile(lockFile, 256, bytes, failure))
        return std::nullopt;
    // "halvane-<16 hex> <32 hex>\n"
    const std::string text(bytes.begin(), bytes.end());
    const size_t blank = text.find(' ');
    if (blank == std::string::npos || text.back() != '\n')
        return std::nullopt;
    Meeting meeting{text.substr(0, blank), text.substr(blank + 1, text.size() - blank - 2)};
    if (meeting.channel.rfind("halvane-", 0) != 0 || !IsLowerHex(meeting.channel.substr(8), 16) ||
        !IsLowerHex(meeting.secret, 32))
        return std::nullopt;
    return meeting;
}

std::string Greeting(const Meeting& meeting)
{
    return "halvane " + meeting.secret;
}

} // namespace

QByteArray EncodeLauncherRequest(const LauncherRequest& request)
{
    if (request.failedUpdate.isEmpty())
        return QByteArrayLiteral("raise");
    return QByteArrayLiteral("failed ") + request.failedUpdate.toUtf8().toPercentEncoding();
}

LauncherRequest DecodeLauncherRequest(const QByteArray& line)
{
    LauncherRequest request;
    if (line.startsWith("failed "))
        request.failedUpdate = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(7)));
    return request;
}

QString LauncherInstanceName(const QString& installFolder)
{
    const QFileInfo info(installFolder);
    QString folder = info.canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(info.absoluteFilePath());
    // The folder's identity on its disk stays when the folder is renamed or moved on that disk;
    // where the disk keeps none (some network shares, FAT), the path stands for it.
    std::string identity;
    QString key;
    if (platform::FolderIdentity(ToPath(folder), identity) && !identity.ends_with(":0"))
        key = QStringLiteral("folder ") + QString::fromStdString(identity);
    else
        key = QStringLiteral("path ") + (platform::FileNamesIgnoreCase() ? folder.toLower() : folder);
    return QStringLiteral("halvane-") +
           QString::fromLatin1(
               QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

LauncherInstance::LauncherInstance() = default;

LauncherInstance::~LauncherInstance()
{
    StopServing();
}

bool LauncherInstance::Claim(const QString& installFolder, const LauncherRequest& request, int askWithinMs)
{
    std::string error;
    if (!platform::RuntimeFolder(folder, error)) {
        // Better two launchers than none.
        qWarning("Halvane runs without its one-launcher lock: %s", error.c_str());
        return true;
    }
    lockFile = folder / (LauncherInstanceName(installFolder).toStdString() + ".lock");
    const std::string line = EncodeLauncherRequest(request).toStdString();
    bool allowedForward = false;
    int setAside = 0;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        switch (lock.Take(lockFile, error)) {
        case platform::InstanceLockState::Taken:
            Serve();
            return true;
        case platform::InstanceLockState::Unusable: {
            // Nothing at the name can be a launcher's lock (a folder, a FIFO, a link): there is no
            // launcher to ask. In this player's own folder it is taken away and the lock made
            // again, else every later launcher would find no lock too and open beside this one.
            std::string why;
            const platform::SetAsideResult cleared =
                setAside < 3 ? platform::SetAsideNonLock(lockFile, why) : platform::SetAsideResult::Failed;
            if (cleared == platform::SetAsideResult::Done) {
                ++setAside;
                continue;
            }
            if (cleared == platform::SetAsideResult::Busy)
                break; // another launcher is making the lock again: asked as a holder
            qWarning("Halvane runs without its one-launcher lock: %s%s%s", error.c_str(),
                     why.empty() ? "" : "; ", why.c_str());
            return true;
        }
        case platform::InstanceLockState::HeldByAnother:
            break;
        }
        const qint64 left = askWithinMs - clock.elapsed();
        if (left <= 0)
            return true;
        // The holder publishes where it listens a moment after it took the lock.
        if (const std::optional<Meeting> meeting = ReadMeeting(lockFile)) {
            if (!allowedForward) {
                platform::LetAnotherProgramComeForward();
                allowedForward = true;
            }
            if (platform::SendLocalRequest(folder, meeting->channel, Greeting(*meeting), line,
                                           std::chrono::milliseconds(left),
                                           error) == platform::LocalRequestResult::Delivered)
                return false;
        }
        if (clock.elapsed() >= askWithinMs)
            return true;
        QThread::msleep(50);
    }
}

void LauncherInstance::Serve()
{
    // A killed launcher's socket is in nobody's way, but would pile up.
    if (const std::optional<Meeting> previous = ReadMeeting(lockFile))
        platform::RemoveLocalChannelLeftover(folder, previous->channel);
    const Meeting meeting{"halvane-" + RandomHex(8), RandomHex(16)};
    std::string error;
    const bool listening = server.Listen(
        folder, meeting.channel, Greeting(meeting),
        [this](std::string line) {
            {
                const std::lock_guard<std::mutex> hold(acceptedMutex);
                accepted.push_back(DecodeLauncherRequest(QByteArray::fromStdString(line)));
            }
            QMetaObject::invokeMethod(
                &receiver, [this] { DeliverAccepted(); }, Qt::QueuedConnection);
        },
        error);
    // Published only once it listens: a later launcher never looks for a channel not there yet.
    // Without one, later launchers wait their while and start.
    if (!listening || !lock.Publish(meeting.channel + " " + meeting.secret + "\n", error))
        qWarning("Halvane cannot be reached by its later launchers: %s", error.c_str());
}

void LauncherInstance::Deliver(const LauncherRequest& request)
{
    if (handler)
        handler(request);
    else
        waiting.push_back(request);
}

void LauncherInstance::DeliverAccepted()
{
    std::vector<LauncherRequest> taken;
    {
        const std::lock_guard<std::mutex> hold(acceptedMutex);
        taken.swap(accepted);
    }
    for (const LauncherRequest& request : taken)
        Deliver(request);
}

void LauncherInstance::OnRequest(std::function<void(const LauncherRequest&)> handle)
{
    handler = std::move(handle);
    if (!handler)
        return;
    std::vector<LauncherRequest> earlier;
    earlier.swap(waiting);
    for (const LauncherRequest& request : earlier)
        handler(request);
}

void LauncherInstance::StopServing(const std::function<void(const LauncherRequest&)>& passOn)
{
    server.Close();
    // The event loop that would hand these on may have ended already: their launchers ended
    // counting on this one, so what they asked must not go with it.
    std::vector<LauncherRequest> left;
    left.swap(waiting);
    {
        const std::lock_guard<std::mutex> hold(acceptedMutex);
        left.insert(left.end(), accepted.begin(), accepted.end());
        accepted.clear();
    }
    if (passOn)
        for (const LauncherRequest& request : left)
            passOn(request);
}

} // namespace HalvaneLauncher
