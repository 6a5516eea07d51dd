#include "updater/failed_update.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace HalvaneLauncher {

namespace {

// The step writes a few lines; anything larger is not a log of ours and is cut.
constexpr qint64 kLogLimit = 64 * 1024;

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::FailedUpdate", text);
}

} // namespace

QString FailedUpdateTitle()
{
    return Tr("Halvane update could not finish");
}

QString FailedUpdateReport(const QString& workDir)
{
    QFile log(workDir + QStringLiteral("/update.log"));
    QByteArray bytes;
    bool cut = false;
    if (log.open(QIODevice::ReadOnly)) {
        bytes = log.read(kLogLimit + 1);
        cut = bytes.size() > kLogLimit;
        bytes.truncate(kLogLimit);
    }
    const QString text = QString::fromUtf8(bytes).trimmed();
    if (text.isEmpty())
        return Tr("The update could not finish, and its log could not be read.\n\nUpdate log and backup: %1")
            .arg(QDir::toNativeSeparators(workDir));
    return cut ? text + QStringLiteral("\n...") : text;
}

std::optional<QString> TakeFailedUpdateReport()
{
    if (!qEnvironmentVariableIsSet(kFailedUpdateVariable))
        return std::nullopt;
    const QString workDir = qEnvironmentVariable(kFailedUpdateVariable);
    qunsetenv(kFailedUpdateVariable);
    if (workDir.isEmpty())
        return std::nullopt;
    return FailedUpdateReport(workDir);
}

} // namespace HalvaneLauncher
