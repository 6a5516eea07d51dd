// The release list as the service might send it, through the release choice.
#include "updater/release_choice.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!document.isArray())
        return 0;
    for (bool previews : {false, true}) {
        const HalvaneLauncher::ReleaseInfo release =
            HalvaneLauncher::ChooseRelease(document.array(), QStringLiteral("2.0.0-beta.8"), previews);
        // Whatever the list holds, an offered archive is trusted, sized and newer.
        if (!release.assetUrl.isEmpty() &&
            (!HalvaneLauncher::IsTrustedDownloadUrl(release.assetUrl) || release.size < 1 ||
             release.size > HalvaneLauncher::kMaxArchiveSize ||
             HalvaneLauncher::CompareVersions(release.version, QStringLiteral("2.0.0-beta.8")) != 1))
            std::abort();
    }
    return 0;
}
