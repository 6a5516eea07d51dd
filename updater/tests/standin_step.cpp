// A stand-in for the update step, as slow or as silent as a test needs. It runs in
// its working folder (the update's work folder) and does what its arguments say,
// in their order:
//   --beat         from now on appends a byte to "heartbeat" every 50 ms
//   --hand-off     starts itself again, detached, with the arguments after this one,
//                  and ends once that one holds step.lock
//   --child        starts itself again, in its process group, with the arguments
//                  after this one, and waits for it to end
//   --lock         takes step.lock and holds it
//   --wait-ms N    waits N milliseconds
//   --until NAME   waits until a file NAME exists (a minute at most)
//   --log TEXT     writes TEXT to update.log
//   --mark         writes helper-started
// then ends.
#include "platform/file_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

void Write(const char* name, const std::string& text)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    HalvaneLauncher::platform::FileLock lock;
    std::atomic<bool> beating{false};
    std::thread beat;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--beat")) {
            beating = true;
            beat = std::thread([&beating] {
                while (beating) {
                    std::ofstream("heartbeat", std::ios::binary | std::ios::app) << '.';
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
        } else if (argument == QLatin1String("--hand-off")) {
            QFile::remove(QStringLiteral("lock-taken"));
            QStringList rest = arguments.mid(i + 1);
            rest.prepend(QStringLiteral("--signal-lock"));
            if (!QProcess::startDetached(app.applicationFilePath(), rest, QDir::currentPath()))
                return 3;
            for (int waited = 0; !QFile::exists(QStringLiteral("lock-taken")) && waited < 60000; waited += 20)
                QThread::msleep(20);
            break;
        } else if (argument == QLatin1String("--child")) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(app.applicationFilePath(), arguments.mid(i + 1));
            if (!child.waitForStarted())
                return 3;
            child.waitForFinished(-1);
            break;
        } else if (argument == QLatin1String("--signal-lock")) {
            // Told by --hand-off: once --lock has taken the lock, say so.
        } else if (argument == QLatin1String("--lock")) {
            std::string error;
            if (lock.Acquire("step.lock", std::chrono::milliseconds(5000), error) !=
                HalvaneLauncher::platform::LockResult::Locked)
                return 4;
            if (arguments.contains(QStringLiteral("--signal-lock")))
                Write("lock-taken", "");
        } else if (argument == QLatin1String("--wait-ms") && i + 1 < arguments.size()) {
            QThread::msleep(arguments[++i].toULong());
        } else if (argument == QLatin1String("--until") && i + 1 < arguments.size()) {
            const QString name = arguments[++i];
            for (int waited = 0; !QFile::exists(name) && waited < 60000; waited += 20)
                QThread::msleep(20);
        } else if (argument == QLatin1String("--log") && i + 1 < arguments.size()) {
            Write("update.log", arguments[++i].toStdString());
        } else if (argument == QLatin1String("--mark")) {
            Write("helper-started", "installation\n");
        } else {
            return 2;
        }
    }
    beating = false;
    if (beat.joinable())
        beat.join();
    return 0;
}
