#pragma once

// What a failed download means to the player. curl's own message is exact but technical;
// its exit code tells the cause, said here in plain words with what to do about it.

#include <QString>

namespace HalvaneLauncher {

struct CurlFailureCause
{
    QString text;             // one or two whole sentences
    bool unreachable = false; // no full answer came from the server (offline, refused, timed out, cut off)
};

// The cause behind curl's exit code. `curlMessage` is what curl wrote to its error output
// ("curl: (1) Protocol \"ftp\" not supported..."), `url` the address it was given,
// `releaseList` whether it was the list of releases (whose advice differs from a release's
// files). Codes without words of their own are told with curl's message, and never as "unknown".
CurlFailureCause DescribeCurlFailure(int exitCode, const QString& curlMessage, const QString& url,
                                     bool releaseList = false);

// curl's message without its "curl: (N) " lead and surrounding space.
QString CurlMessageText(const QString& curlMessage);

// The sentence for a download client that could not be started at all.
QString CurlMissingText(const QString& program);

} // namespace HalvaneLauncher
