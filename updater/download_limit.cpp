/*
 * Writes a download chunk by chunk under one state, which leaves Writing at the first refusal and
 * returns to it only through Open, so later Append and Close calls keep reporting that outcome.
 */
#include "updater/download_limit.h"

namespace HalvaneLauncher {

bool BoundedDownloadFile::Open(const QString& path, qint64 limit_, QString& error)
{
    limit = limit_;
    written = 0;
    current = State::Writing;
    failure.clear();
    file.setFileName(path);
    // A file left by an earlier fetch must not pass for this one.
    QFile::remove(path);
    // NewOnly fails if anything still holds the name, such as a file the removal could not delete.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = file.errorString();
        current = State::WriteFailed;
        failure = error;
        return false;
    }
    return true;
}

BoundedDownloadFile::State BoundedDownloadFile::Append(const QByteArray& bytes)
{
    if (current != State::Writing || bytes.isEmpty())
        return current;
    // Subtracting avoids overflow. With limit 10 and 8 written, 2 bytes fit; 3 are refused whole.
    if (bytes.size() > limit - written) {
        current = State::OverLimit;
        return current;
    }
    if (file.write(bytes) != bytes.size()) {
        current = State::WriteFailed;
        failure = file.errorString();
        return current;
    }
    written += bytes.size();
    return current;
}

bool BoundedDownloadFile::Close()
{
    if (!file.isOpen())
        return current == State::Writing;
    // QFile buffers writes, so a full disk may show only here.
    const bool flushed = file.flush();
    if (!flushed && current == State::Writing) {
        current = State::WriteFailed;
        failure = file.errorString();
    }
    file.close();
    return current == State::Writing;
}

void BoundedDownloadFile::Discard()
{
    Close();
    QFile::remove(file.fileName());
}

} // namespace HalvaneLauncher
