/*
 * Turns a release list into at most one offer, judging versions, links and digests as text on the
 * way. ChooseRelease drives the rest: it drops drafts and tags that are not newer by the version
 * pattern, then considers only assets whose links pass IsTrustedDownloadUrl. The UpdateService
 * that builds the page link and archive name also sets which links pass. FindChecksumInSums works
 * apart from this, on the bytes of a checksum list that the caller supplies.
 */
#include "updater/release_choice.h"

#include "platform/release_platform.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>

#ifndef HALVANE_UPDATE_WEB_HOST
#error "the update service is set in updater/CMakeLists.txt"
#endif

namespace HalvaneLauncher {

namespace {

const QRegularExpression& VersionPattern()
{
    // Groups 1 to 3 are the numbers, 4 the label and 5 its number; the last two are empty for a
    // plain release. Leading zeros such as 2.01.0 are refused, which CompareDigits relies on.
    static const QRegularExpression pattern(QStringLiteral(
        "^v?(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(?:-(alpha|beta|rc)\\.(0|[1-9][0-9]*))?$"));
    return pattern;
}

// "$" also matches before a final line feed; a version must be the whole text.
QRegularExpressionMatch MatchVersion(const QString& text)
{
    QRegularExpressionMatch match = VersionPattern().match(text);
    return match.hasMatch() && match.capturedEnd(0) == text.size() ? match : QRegularExpressionMatch();
}

// No label ranks highest, so 2.0.0 comes after 2.0.0-rc.1.
int LabelRank(const QString& label)
{
    if (label == QLatin1String("alpha"))
        return 0;
    if (label == QLatin1String("beta"))
        return 1;
    if (label == QLatin1String("rc"))
        return 2;
    return 3;
}

// Digit strings without leading zeros: the longer is the larger.
int CompareDigits(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // At equal length text order is number order. Nothing is converted, so a number of any length
    // cannot overflow.
    const int order = a.compare(b, Qt::CaseSensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool IsHex64(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// One round only: %2e%2e becomes two dots, while %252e becomes %2e and no more.
QString PercentDecoded(const QString& segment)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(segment.toUtf8()));
}

} // namespace

QString UpdateService::WebOrigin() const
{
    QString origin = QStringLiteral("https://") + webHost;
    if (port > 0)
        origin += u':' + QString::number(port);
    return origin;
}

QString UpdateService::DownloadPrefix() const
{
    return WebOrigin() + u'/' + owner + u'/' + repository + QStringLiteral("/releases/download/");
}

QString UpdateService::ReleasePagePrefix() const
{
    return WebOrigin() + u'/' + owner + u'/' + repository + QStringLiteral("/releases/tag/");
}

QString UpdateService::ReleasesPage() const
{
    return WebOrigin() + u'/' + owner + u'/' + repository + QStringLiteral("/releases");
}

QString UpdateService::ReleaseListUrl() const
{
    QString origin = QStringLiteral("https://") + apiHost;
    if (port > 0)
        origin += u':' + QString::number(port);
    return origin + QStringLiteral("/repos/") + owner + u'/' + repository +
           QStringLiteral("/releases?per_page=100");
}

QString UpdateService::AssetName(const QString& version) const
{
    return QStringLiteral("Halvane-v%1-%2.zip").arg(version, packageWord);
}

const UpdateService& BuiltInUpdateService()
{
    static const UpdateService service{QStringLiteral(HALVANE_UPDATE_WEB_HOST),
                                       QStringLiteral(HALVANE_UPDATE_API_HOST),
                                       -1,
                                       QStringLiteral(HALVANE_UPDATE_OWNER),
                                       QStringLiteral(HALVANE_UPDATE_REPOSITORY),
                                       QString::fromLatin1(platform::ReleasePackageWord())};
    return service;
}

bool IsValidVersion(const QString& text)
{
    return MatchVersion(text).hasMatch();
}

int CompareVersions(const QString& a, const QString& b)
{
    const QRegularExpressionMatch ma = MatchVersion(a);
    const QRegularExpressionMatch mb = MatchVersion(b);
    if (!ma.hasMatch() || !mb.hasMatch())
        return 0;
    // The first group that differs decides. For 2.0.0-beta.8 against 2.0.0-beta.10 groups 1 to 4
    // tie, then 8 is shorter than 10, giving -1. Two plain versions tie on the empty groups 4 and
    // 5.
    for (int group = 1; group <= 5; ++group) {
        int order = 0;
        if (group == 4)
            order = LabelRank(ma.captured(4)) - LabelRank(mb.captured(4));
        else
            order = CompareDigits(ma.captured(group), mb.captured(group));
        if (order != 0)
            return order > 0 ? 1 : -1;
    }
    return 0;
}

bool IsTrustedDownloadUrl(const QString& url, const UpdateService& service)
{
    // Parsed rather than prefix-matched: "../" or its encodings, user info, another
    // port or an encoded slash could otherwise lead outside the release folder.
    for (QChar c : url)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == u'\\')
            return false;
    const QString scheme = QStringLiteral("https://");
    if (!url.startsWith(scheme, Qt::CaseSensitive))
        return false;
    const qsizetype pathStart = url.indexOf(u'/', scheme.size());
    if (pathStart < 0)
        return false;
    const QString authority = url.mid(scheme.size(), pathStart - scheme.size());
    // Host and port must match exactly, so user@host or a host that merely starts the same fails.
    const QString expected = service.WebOrigin().mid(scheme.size());
    const bool defaultPortSpelled =
        service.port <= 0 && authority == service.webHost + QStringLiteral(":443");
    if (authority != expected && !defaultPortSpelled)
        return false;

    qsizetype pathEnd = url.size();
    for (QChar stop : {u'?', u'#'}) {
        const qsizetype at = url.indexOf(stop, pathStart);
        if (at >= 0 && at < pathEnd)
            pathEnd = at;
    }
    const QString path = url.mid(pathStart, pathEnd - pathStart);
    // Without mid(1) the leading slash would yield an empty first segment and refuse every URL.
    // Doubled and trailing slashes do yield one and are refused.
    const QStringList segments = path.mid(1).split(u'/');
    for (const QString& segment : segments) {
        if (segment.isEmpty())
            return false;
        // Looked for before decoding, as an encoded slash would split this segment once decoded.
        if (segment.contains(QLatin1String("%2f"), Qt::CaseInsensitive) ||
            segment.contains(QLatin1String("%5c"), Qt::CaseInsensitive))
            return false;
        const QString decoded = PercentDecoded(segment);
        if (decoded == QLatin1String(".") || decoded == QLatin1String(".."))
            return false;
    }
    // Cut by the length of expected, not authority, so a spelled-out :443 does not shift the
    // folder.
    const QString folder = service.DownloadPrefix().mid(scheme.size() + expected.size());
    return path.startsWith(folder, Qt::CaseSensitive) && path.size() > folder.size();
}

QString StripLeadingV(const QString& tag)
{
    return tag.startsWith(u'v') ? tag.mid(1) : tag;
}

ReleaseInfo ChooseRelease(const QJsonArray& releases, const QString& current, bool includePreviews,
                          const UpdateService& service)
{
    ReleaseInfo result;
    for (const QJsonValue& value : releases) {
        const QJsonObject release = value.toObject();
        const QString tag = release.value(QLatin1String("tag_name")).toString();
        // A current version that does not parse compares as 0, so nothing is offered.
        if (release.value(QLatin1String("draft")).toBool() || !IsValidVersion(tag) ||
            CompareVersions(tag, current) < 1)
            continue;
        // Either sign makes a preview: the service's flag or a hyphen in the tag, as in
        // v2.1.0-rc.1.
        if (!includePreviews && (release.value(QLatin1String("prerelease")).toBool() || tag.contains(u'-')))
            continue;
        // List order does not matter: the highest version wins, and of equal ones the first. Only
        // an accepted release sets the bar, so a newer one without a usable archive does not hide
        // an older one that has it.
        if (!result.assetUrl.isEmpty() && CompareVersions(tag, result.version) < 1)
            continue;

        ReleaseInfo candidate;
        // AssetName adds its own v, so it gets the stripped version: tag v2.1.0 gives
        // Halvane-v2.1.0- and the package word, while the page link keeps the tag as published.
        candidate.version = StripLeadingV(tag);
        candidate.notes = release.value(QLatin1String("body")).toString();
        candidate.pageUrl = service.ReleasePagePrefix() + tag;
        candidate.assetName = service.AssetName(candidate.version);
        for (const QJsonValue& assetValue : release.value(QLatin1String("assets")).toArray()) {
            const QJsonObject asset = assetValue.toObject();
            const QString url = asset.value(QLatin1String("browser_download_url")).toString();
            if (!IsTrustedDownloadUrl(url, service) ||
                asset.value(QLatin1String("state")).toString() != QLatin1String("uploaded"))
                continue;
            const QString name = asset.value(QLatin1String("name")).toString();
            if (name == QLatin1String("SHA256SUMS.txt"))
                candidate.sumsUrl = url;
            if (name == candidate.assetName) {
                candidate.assetUrl = url;
                // A missing or non-integer size reads as 0 and fails the lower bound below.
                candidate.size = asset.value(QLatin1String("size")).toInteger();
                const QString digest = asset.value(QLatin1String("digest")).toString();
                candidate.sha256 = digest.startsWith(QLatin1String("sha256:")) ? digest.mid(7) : QString();
                // A digest of another kind or shape is dropped, but the release can still be
                // offered, so callers must expect an empty sha256. Its letter case is kept as
                // sent.
                if (!IsHex64(candidate.sha256))
                    candidate.sha256.clear();
            }
        }
        if (!candidate.assetUrl.isEmpty() && candidate.size >= 1 && candidate.size <= kMaxArchiveSize)
            result = candidate;
    }
    return result;
}

QString FindChecksumInSums(const QByteArray& bytes, const QString& assetName)
{
    const QRegularExpression line(QStringLiteral("^([0-9a-fA-F]{64})[ \\t]+\\*?(.+)$"));
    QString found;
    for (const QString& raw : QString::fromUtf8(bytes).split(u'\n')) {
        // Trimming drops the carriage return of CRLF files, which would otherwise keep the name
        // from matching.
        const QRegularExpressionMatch match = line.match(raw.trimmed());
        if (!match.hasMatch() || match.captured(2) != assetName)
            continue;
        // A second line for the name voids the answer, even when both hashes agree.
        if (!found.isEmpty())
            return {};
        found = match.captured(1).toLower();
    }
    return found;
}

} // namespace HalvaneLauncher
