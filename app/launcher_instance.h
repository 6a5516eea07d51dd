#pragma once

// One launcher per install and player: a second launcher of the same install hands its request
// to the first (come forward; show a failed update) and ends, so that two games never share one
// memory card and one settings file. The lock and the meeting point lie where only this player
// can make or read names, so nothing of another user's can stop a launcher or hear it.

#include "platform/instance_lock.h"
#include "platform/local_channel.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace HalvaneLauncher {

// What a later launcher asks of the running one. Every request brings it forward.
struct LauncherRequest
{
    // The work folder of an update step that could not finish and started this launcher:
    // its report is shown. Empty for none.
    QString failedUpdate;
};

// One line, as it goes through the channel.
QByteArray EncodeLauncherRequest(const LauncherRequest& request);
// Anything not understood still brings the launcher forward.
LauncherRequest DecodeLauncherRequest(const QByteArray& line);

class LauncherInstance
{
public:
    LauncherInstance();
    ~LauncherInstance();
    LauncherInstance(const LauncherInstance&) = delete;
    LauncherInstance& operator=(const LauncherInstance&) = delete;

    // Claims `installFolder` for this launcher. True: this launcher goes on and shows its
    // window, as the install's launcher from now on, or because the running one could not be
    // asked within `askWithinMs` (never an end without a window), or because no lock can be had.
    // False: the install's running launcher took `request`; this one should end.
    bool Claim(const QString& installFolder, const LauncherRequest& request = {}, int askWithinMs = 5000);

    // Runs `handle` on this thread, from its event loop, with every request of a later
    // launcher; those that came before are handed over now.
    void OnRequest(std::function<void(const LauncherRequest&)> handle);

    // Stops answering: later launchers then wait until this one has ended, or start after
    // their wait. The lock stays until this object goes. Requests already answered but not yet
    // handled (their launchers have ended, counting on this one) go to `passOn`, on this thread.
    void StopServing(const std::function<void(const LauncherRequest&)>& passOn = {});

private:
    void Serve();
    void Deliver(const LauncherRequest& request);
    void DeliverAccepted();

    std::filesystem::path folder;
    std::filesystem::path lockFile;
    platform::InstanceLock lock;
    // Requests go from the channel's thread to this object's thread through its event queue.
    QObject receiver;
    std::function<void(const LauncherRequest&)> handler;
    std::vector<LauncherRequest> waiting;
    // Answered by the channel's thread, not yet handed to this object's thread.
    std::mutex acceptedMutex;
    std::vector<LauncherRequest> accepted;
    platform::LocalChannelServer server;
};

// The name under which the launchers of one install meet: the same for every path of the
// folder (links, letter case where the system ignores it, a new name of the folder),
// different per install.
QString LauncherInstanceName(const QString& installFolder);

} // namespace HalvaneLauncher
