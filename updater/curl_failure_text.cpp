/*
 * Turns curl's exit code and error output into a sentence for the player, and tells whether the
 * failure looks like a lost connection. The exit code picks the case; the message is searched only
 * where one code covers several causes, or quoted where the code has no sentence of its own.
 * CurlFetch shows the text as the cause and uses the flag to choose the kind of failure. It deals
 * with success and with code 23, a failed write, itself, so neither has a case here.
 */
#include "updater/curl_failure_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace HalvaneLauncher {

namespace {

QString Tr(const char* text)
{
    // Qt finds a translation by this context together with the English text, so changing either
    // one loses the existing translations. curl_fetch.cpp uses the same context.
    return QCoreApplication::translate("HalvaneLauncher::UpdateDialog", text);
}

QString Connection()
{
    return Tr("Check your connection and try again.");
}

// The scheme curl refused, as its message names it; false when it names none.
bool RefusedProtocol(const QString& curlMessage, QString& scheme)
{
    static const QRegularExpression named(QStringLiteral("Protocol \"([^\"]*)\""));
    const QRegularExpressionMatch match = named.match(curlMessage);
    // The name can be empty even on a match, as in `Protocol ""`, so the result tells whether
    // there was a match and not whether `scheme` has text.
    scheme = match.captured(1).toLower();
    return match.hasMatch();
}

} // namespace

QString CurlMessageText(const QString& curlMessage)
{
    static const QRegularExpression lead(QStringLiteral("^curl: \\(\\d+\\) "));
    // Trimming comes first because the pattern is anchored to the start and would miss a lead with
    // space before it.
    QString text = curlMessage.trimmed();
    text.remove(lead);
    return text;
}

CurlFailureCause DescribeCurlFailure(int exitCode, const QString& curlMessage, const QString& url, bool releaseList)
{
    // A case that gives only a text leaves `unreachable` false. CurlFetch reports those with
    // `true` as Kind::Unreachable, so a new case needs it only when no full answer came.
    switch (exitCode) {
    case 1: {
        // Only https is allowed, also after a redirect. Anything else that ends curl with 1
        // (on Windows, End task does) names no protocol, and none is blamed.
        QString scheme;
        if (!RefusedProtocol(curlMessage, scheme))
            return {Tr("The download client ended before the download was complete. Try again.")};
        // This must come before the comparison with the address: an https address would match
        // there, and the player would read that HTTPS is refused because only HTTPS is used.
        if (scheme == QLatin1String("https"))
            return {Tr("The system download client cannot use HTTPS. Use \"Open GitHub releases\" to download "
                       "the update in your web browser.")};
        const QString named = scheme == QLatin1String("http") ? Tr("plain HTTP")
                              : scheme.isEmpty()               ? Tr("an address that is not HTTPS")
                                                               : scheme.toUpper();
        // If the refused scheme is that of the address given to curl, the address itself is at
        // fault; otherwise a redirect led there. With an https address and a message naming "ftp",
        // the text blames a redirect to FTP.
        if (QUrl(url).scheme().compare(scheme, Qt::CaseInsensitive) == 0)
            return {Tr("The download address uses %1, which is refused: only HTTPS is used.").arg(named)};
        return {Tr("The server redirected the download to %1, which is refused.").arg(named)};
    }
    case 5:
        return {Tr("The name of the proxy server could not be looked up. Check your connection and proxy "
                   "settings."),
                true};
    case 6:
        return {Tr("The name of the server could not be looked up: this computer seems to be offline. %1")
                    .arg(Connection()),
                true};
    case 7:
        return {Tr("No connection to the server could be made. %1").arg(Connection()), true};
    case 18:
        return {Tr("The transfer ended before the whole file had arrived. %1").arg(Connection()), true};
    case 22: {
        // With --fail, curl puts the HTTP status in its message: "The requested URL returned
        // error: 404" gives 404 here.
        static const QRegularExpression status(QStringLiteral("error: (\\d{3})"));
        const QRegularExpressionMatch match = status.match(curlMessage);
        if (!match.hasMatch())
            return {Tr("The server answered with an error. Try again later.")};
        const int code = match.captured(1).toInt();
        if ((code == 404 || code == 410) && releaseList)
            return {Tr("The server answered that the release list is not there (error %1): it may have "
                       "moved. Try again later, or use \"Open GitHub releases\".")
                        .arg(code)};
        if (code == 404 || code == 410)
            return {Tr("The server answered that the file is not there (error %1). Check for updates to "
                       "see the current release.")
                        .arg(code)};
        return {Tr("The server answered with error %1. Try again later.").arg(code)};
    }
    // curl uses 28 both for a timeout and for a transfer below its speed limit; only the message
    // tells them apart.
    case 28:
        // A download is stopped only when nearly nothing arrives for a while, never for its length.
        if (curlMessage.contains(QLatin1String("too slow"), Qt::CaseInsensitive))
            return {Tr("The download stalled: almost nothing arrived for a long time. %1").arg(Connection()),
                    true};
        return {Tr("The connection timed out. %1").arg(Connection()), true};
    case 35:
        return {Tr("A secure connection to the server could not be made. %1").arg(Connection()), true};
    case 47:
        return {Tr("The server redirected the download too many times. Try again later.")};
    case 51:
    case 60:
        // The server answered: this is no sign of being offline.
        return {Tr("The secure connection could not be verified: the server's certificate is not trusted.")};
    case 52:
        return {Tr("The server closed the connection without an answer. %1").arg(Connection()), true};
    case 55:
        return {Tr("The connection was reset. %1").arg(Connection()), true};
    case 56: {
        // curl ends with 56 for anything it could not receive, also for an answer it cannot
        // read (headers past its room, broken chunks): "reset" only when the connection was.
        QString message = CurlMessageText(curlMessage);
        if (message.isEmpty() || message.contains(QLatin1String("reset"), Qt::CaseInsensitive))
            return {Tr("The connection was reset. %1").arg(Connection()), true};
        // The message is set inside a sentence below, so its own full stops would end that
        // sentence early.
        while (message.endsWith(u'.'))
            message.chop(1);
        // The system's own reason for a connection lost otherwise (aborted, timed out, network down).
        if (message.startsWith(QLatin1String("Recv failure"), Qt::CaseInsensitive) ||
            message.startsWith(QLatin1String("Failure when receiving data"), Qt::CaseInsensitive))
            return {Tr("The connection broke off (%1). %2").arg(message, Connection()), true};
        // Something did arrive from the server, so this is not marked unreachable.
        return {Tr("The server's answer could not be read: %1. Try again later.").arg(message)};
    }
    // CurlFetch also passes 63 itself for a download stopped at the limit, whatever code curl
    // ended with.
    case 63:
        return {Tr("The download is larger than expected.")};
    default: {
        const QString message = CurlMessageText(curlMessage);
        if (message.isEmpty())
            return {Tr("The download client stopped with error %1.").arg(exitCode)};
        // The number is filled in before the message, so a "%1" within curl's own text is left as
        // it is.
        return {Tr("The download client stopped with error %1: %2").arg(exitCode).arg(message)};
    }
    }
}

QString CurlMissingText(const QString& program)
{
    return Tr("Could not start the system download client %1. Use \"Open GitHub releases\" to download the "
              "update in your web browser.")
        .arg(QDir::toNativeSeparators(program));
}

} // namespace HalvaneLauncher
