#include "updater/curl_failure_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace HalvaneLauncher {

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::UpdateDialog", text);
}

QString Connection()
{
    return Tr("Check your connection and try again.");
}

// The scheme curl refused, as its message names it, else as the address has it.
QString RefusedProtocol(const QString& curlMessage, const QString& url)
{
    static const QRegularExpression named(QStringLiteral("Protocol \"([^\"]*)\""));
    const QRegularExpressionMatch match = named.match(curlMessage);
    const QString scheme = match.hasMatch() ? match.captured(1) : QUrl(url).scheme();
    return scheme.toLower();
}

} // namespace

QString CurlMessageText(const QString& curlMessage)
{
    static const QRegularExpression lead(QStringLiteral("^curl: \\(\\d+\\) "));
    QString text = curlMessage.trimmed();
    text.remove(lead);
    return text;
}

CurlFailureCause DescribeCurlFailure(int exitCode, const QString& curlMessage, const QString& url)
{
    switch (exitCode) {
    case 1: {
        // Only https is allowed, also after a redirect.
        const QString scheme = RefusedProtocol(curlMessage, url);
        const QString named = scheme == QLatin1String("http") ? Tr("plain HTTP")
                              : scheme.isEmpty()               ? Tr("an address that is not HTTPS")
                                                               : scheme.toUpper();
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
        static const QRegularExpression status(QStringLiteral("error: (\\d{3})"));
        const QRegularExpressionMatch match = status.match(curlMessage);
        if (!match.hasMatch())
            return {Tr("The server answered with an error. Try again later.")};
        const int code = match.captured(1).toInt();
        if (code == 404 || code == 410)
            return {Tr("The server answered that the file is not there (error %1). Check for updates to "
                       "see the current release.")
                        .arg(code)};
        return {Tr("The server answered with error %1. Try again later.").arg(code)};
    }
    case 28:
        return {Tr("The connection timed out. %1").arg(Connection()), true};
    case 35:
        return {Tr("A secure connection to the server could not be made. %1").arg(Connection()), true};
    case 47:
        return {Tr("The server redirected the download too many times. Try again later.")};
    case 51:
    case 60:
        return {Tr("The server's certificate is not trusted."), true};
    case 52:
        return {Tr("The server closed the connection without an answer. %1").arg(Connection()), true};
    case 55:
    case 56:
        return {Tr("The connection was reset. %1").arg(Connection()), true};
    case 63:
        return {Tr("The download is larger than expected.")};
    default: {
        const QString message = CurlMessageText(curlMessage);
        if (message.isEmpty())
            return {Tr("The download client stopped with error %1.").arg(exitCode)};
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
