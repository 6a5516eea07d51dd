#pragma once

// Picking the release to offer: the version order, the trusted download
// locations, the release and archive choice over the release list, and the
// archive's SHA-256 in a checksum list. Pure functions; no state, no files.

#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <cstdint>

namespace HalvaneLauncher {

// Where releases live. The built-in one comes from the build (CMake values);
// tests point another at a local server.
struct UpdateService
{
    QString webHost; // "github.com"
    QString apiHost; // "api.github.com"
    int port = -1;   // -1: the https default
    QString owner;
    QString repository;
    QString packageWord; // "Windows-x64" or "Linux-x64": the package this build can run

    // "https://" host [":" port]
    QString WebOrigin() const;
    // https://host/owner/repo/releases/download/
    QString DownloadPrefix() const;
    // https://host/owner/repo/releases/tag/
    QString ReleasePagePrefix() const;
    // https://host/owner/repo/releases
    QString ReleasesPage() const;
    // https://api-host/repos/owner/repo/releases?per_page=100
    QString ReleaseListUrl() const;
    // "Halvane-v<version>-<packageWord>.zip"
    QString AssetName(const QString& version) const;
};

// The build's own service, with this platform's package word.
const UpdateService& BuiltInUpdateService();

struct ReleaseInfo
{
    QString version;
    QString notes;
    QString pageUrl;
    QString assetName;
    QString assetUrl;
    QString sha256;
    QString sumsUrl;
    qint64 size = 0;
};

// The largest archive a release may offer (2 GiB).
inline constexpr qint64 kMaxArchiveSize = 2147483648LL;

bool IsValidVersion(const QString& text);
// +1 when a is newer, -1 when older, 0 when equal or when either is not a version.
int CompareVersions(const QString& a, const QString& b);
// An https URL on the service's web host below its release download folder,
// with nothing in it that could lead out of that folder.
bool IsTrustedDownloadUrl(const QString& url, const UpdateService& service = BuiltInUpdateService());
// Without one leading lower-case "v".
QString StripLeadingV(const QString& tag);
// The newest release newer than `current` in the channel that carries this
// platform's package from a trusted location; all empty when there is none.
ReleaseInfo ChooseRelease(const QJsonArray& releases, const QString& current, bool includePreviews,
                          const UpdateService& service = BuiltInUpdateService());
// The asset's SHA-256 in lower case; empty when no line or more than one names it.
QString FindChecksumInSums(const QByteArray& bytes, const QString& assetName);

} // namespace HalvaneLauncher
