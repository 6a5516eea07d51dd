#pragma once

// One file fetched by the system's curl. The launcher makes the file itself, new and never
// through a link, in the work folder it holds open, and curl writes it as its standard output:
// a download goes as fast as curl alone and the launcher's thread only looks on. The size limit
// holds on disk all the same: curl refuses an announced size over it, the system stops the
// child's writes at it, and the launcher looks at the file's size while curl runs and stops
// curl past it.

#include "platform/child_output_file.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <functional>

namespace HalvaneLauncher {

struct CurlFetchRequest
{
    QString url;
    QString outputFile;
    qint64 limit = 0;
    int connectTimeoutSeconds = 15;
    // The longest the whole transfer may take; 0: no such limit (a large package on a slow line).
    int maxTimeSeconds = 45;
    // A transfer that stays under one byte a second for this long has stalled and is stopped.
    int stallSeconds = 60;
    bool releaseList = false; // the list of releases, whose failures read differently
    QString userAgent;
};

struct CurlFetchFailure
{
    enum class Kind {
        NotStarted,  // curl could not be started at all
        Unreachable, // no full answer came from the server
        Other,
    };
    Kind kind = Kind::Other;
    QString cause;  // whole sentences, in the launcher's words
    QString detail; // curl's own words or the system's reason, for whoever looks closer; never empty
};

class CurlFetch : public QObject
{
public:
    // Called once per Start: with null when the file is there within its limit, else with why not.
    using Done = std::function<void(const CurlFetchFailure* failure)>;

    // How often the file's size is looked at while curl runs: a second guard only, as the
    // system holds the child's writes to the limit.
    static constexpr int kSizeLookMilliseconds = 100;

    explicit CurlFetch(QObject* parent = nullptr);
    ~CurlFetch() override;

    // Holds the folder the files are made in, from now on (a link at its name is refused).
    // Start holds the output's folder itself when another one, or none, is held.
    bool HoldFolder(const QString& folder, QString& error);

    // Starts afresh: a file left at the output's name by an earlier fetch is removed first.
    // On failure the part that was written is removed.
    void Start(const CurlFetchRequest& request, Done done);
    bool Running() const { return process != nullptr; }
    // Ends a running curl (waiting up to a second) and removes its part, without a call back.
    void Stop();

private:
    void OnError(QProcess::ProcessError error);
    void OnFinished(int exitCode, QProcess::ExitStatus status);
    void LookAtSize();
    void Fail(CurlFetchFailure failure);
    bool OutputFolderGone(CurlFetchFailure& failure) const;
    // Another folder, or a link, at the held folder's name: what is read there by name later
    // is not what curl wrote.
    bool OutputFolderReplaced(CurlFetchFailure& failure) const;

    QProcess* process = nullptr;
    platform::ChildOutputFile output;
    QString heldFolder;
    QTimer sizeLook;
    CurlFetchRequest request;
    Done done;
    qint64 stoppedAt = -1; // the size at which the launcher stopped curl
};

} // namespace HalvaneLauncher
