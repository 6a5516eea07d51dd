#include "updater/failed_update.h"

#include "platform/regular_file.h"
#include "settings/path_convert.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdint>
#include <vector>

namespace HalvaneLauncher {

namespace {

// The step writes a few lines; anything larger is not a log of ours and is cut to its end,
// where the outcome and the next step stand. Past the read bound, the end of what was read.
constexpr qsizetype kShownLogLength = 64 * 1024;
constexpr uint64_t kLogReadLimit = 16 * 1024 * 1024;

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
    // The folder comes from the environment: whatever lies at the log's name there is read
    // only when it is a regular file of its own, never a link, a FIFO or a device.
    std::vector<uint8_t> bytes;
    bool cut = false;
    platform::RegularFileFailure failure;
    if (!platform::ReadRegularFileStart(ToPath(workDir + QStringLiteral("/update.log")), kLogReadLimit, bytes,
                                        cut, failure))
        bytes.clear();
    // Invalid UTF-8 shows as U+FFFD.
    if (bytes.size() > size_t(kShownLogLength)) {
        bytes.erase(bytes.begin(), bytes.end() - kShownLogLength);
        cut = true;
        // Start at a whole UTF-8 character.
        while (!bytes.empty() && (bytes.front() & 0xC0) == 0x80)
            bytes.erase(bytes.begin());
    }
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).trimmed();
    if (text.isEmpty())
        return Tr("The update could not finish, and its log could not be read.\n\nUpdate log and backup: %1")
            .arg(QDir::toNativeSeparators(workDir));
    return cut ? QStringLiteral("...\n") + text : text;
}

std::optional<QString> TakeFailedUpdateFolder()
{
    if (!qEnvironmentVariableIsSet(kFailedUpdateVariable))
        return std::nullopt;
    const QString workDir = qEnvironmentVariable(kFailedUpdateVariable);
    qunsetenv(kFailedUpdateVariable);
    if (workDir.isEmpty())
        return std::nullopt;
    return workDir;
}

} // namespace HalvaneLauncher
