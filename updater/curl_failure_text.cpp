#include "updater/curl_failure_text.h"

#include <QCoreApplication>
#include <QDir>

namespace HalvaneLauncher {

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::UpdateDialog", text);
}

} // namespace

QString CurlFailureCause(int exitCode)
{
    switch (exitCode) {
    case 1: // only https is allowed, also after a redirect
        return Tr("The server redirected the download to plain HTTP, which is refused.");
    case 23:
        return Tr("There is no room left on the disk for the download.");
    case 63:
        return Tr("The download is larger than expected.");
    case 35:
    case 51:
    case 58:
    case 60:
        return Tr("The server's certificate is not trusted.");
    default:
        return {};
    }
}

QString CurlMissingText(const QString& program)
{
    return Tr("Could not start the system download client %1. Use \"Open GitHub releases\" to download the "
              "update in your web browser.")
        .arg(QDir::toNativeSeparators(program));
}

} // namespace HalvaneLauncher
