#pragma once

// The file a download is written into, held to its limit as it grows. curl gets no say in
// how much lands on disk: a body without announced length is not stopped by curl's own limit,
// so the launcher writes what curl hands over and stops at the limit.

#include <QFile>
#include <QString>

namespace HalvaneLauncher {

class BoundedDownloadFile
{
public:
    enum class State { Writing, OverLimit, WriteFailed };

    // Starts `path` afresh; false with `error` when it cannot be made.
    bool Open(const QString& path, qint64 limit, QString& error);
    // Adds `bytes`, unless they would take the file past its limit or the disk refuses them;
    // either stops all further writing.
    State Append(const QByteArray& bytes);
    // Flushes and closes; false when the last bytes could not be written.
    bool Close();
    // Closes and removes what was written.
    void Discard();
    State state() const { return current; }
    QString error() const { return failure; }

private:
    QFile file;
    qint64 limit = 0;
    qint64 written = 0;
    State current = State::Writing;
    QString failure;
};

} // namespace HalvaneLauncher
