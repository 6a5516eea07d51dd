// An update package as a download might deliver it, through the launcher's look at the
// paths the update step would use.
#include "updater/step_path_limit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString file =
        QDir::tempPath() + QStringLiteral("/halvane-step-paths-fuzz-%1.zip").arg(QCoreApplication::applicationPid());
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        out.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    HalvaneLauncher::StepPathCheck check;
    QString error;
    if (HalvaneLauncher::CheckStepPaths(file, QStringLiteral("C:/Users/player/AppData/Local/Temp/Halvane-update-x"),
                                        QStringLiteral("C:/Games/Halvane"), {259, 247}, check, error) &&
        !check.fits)
        (void)HalvaneLauncher::StepPathTooLongText(check);
    QFile::remove(file);
    return 0;
}
