// Version order, trusted download locations, release choice and checksum lookup.
#include "updater/release_choice.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

namespace HalvaneLauncher {
namespace {

// The service the tests below share: web host, API host, port, owner, repository and package word.
// With port -1 the built addresses carry no port, and an explicit ":443" in a download address is
// still accepted as the same origin.
const UpdateService kService{"github.com", "api.github.com", -1, "owner", "repo", "Windows-x64"};
// Written out by hand, not taken from DownloadPrefix(), so ServiceLocations can check that
// function against an independent text.
const QString kPrefix = "https://github.com/owner/repo/releases/download/";
// 64 hex digits, the length of a SHA-256 in hex. The digest and checksum tests step one digit off
// this length to be refused.
const QString kHash = QString(64, u'a');

// A valid version is three numbers without leading zeros, at most one lower-case "v" before them,
// and optionally "-alpha.N", "-beta.N" or "-rc.N", where N has no leading zero either.
TEST(Versions, ValidityFollowsThePattern)
{
    // "2.0.0\n" is here because "$" in a regular expression also matches just before a final line
    // feed, so a pattern anchored that way would let it through.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"2.0.0", true},          {"v2.0.0", true},     {"0.0.0", true},       {"2.0.0-alpha.0", true},
        {"2.0.0-beta.10", true},  {"2.0.0-rc.1", true}, {"02.0.0", false},     {"2.0.0-RC.1", false},
        {"V2.0.0", false},        {"2.1", false},       {"2.0.0-beta", false}, {"2.0.0-beta.01", false},
        {"2.0.0-gamma.1", false}, {" 2.0.0", false},    {"2.0.0\n", false},    {"", false},
        {"vv2.0.0", false},       {"2.0.0.0", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsValidVersion(text), valid) << text;
}

// The three numbers decide first, then the label: alpha, beta, rc, and last the plain release. So
// 2.0.1-alpha.0 is above 2.0.0, while 2.0.0-beta.8 is below it.
TEST(Versions, CompareOrdersNumbersLabelsAndInvalidTexts)
{
    // When either text is invalid the result is 0, as for "2.1" against "2.0.0", so 0 alone does
    // not prove two versions equal. Numbers compare by value, not as text (beta.10 is above
    // beta.9), and the 30-digit pair fits no 64-bit integer, so a conversion to one would lose the
    // difference.
    const std::vector<std::tuple<const char*, const char*, int>> cases = {
        {"2.0.0", "2.0.0-rc.1", 1},
        {"2.0.0-beta.10", "2.0.0-beta.9", 1},
        {"v2.1.0", "2.1.0", 0},
        {"2.1", "2.0.0", 0},
        {"2.0.0", "2.1", 0},
        {"2.0.0-rc.1", "2.0.0-beta.9", 1},
        {"2.0.0-alpha.5", "2.0.0-beta.1", -1},
        {"10.0.0", "9.9.9", 1},
        {"1.10.0", "1.9.0", 1},
        {"1.0.10", "1.0.9", 1},
        {"2.0.0-beta.8", "2.0.0-beta.8", 0},
        {"2.0.1-alpha.0", "2.0.0", 1},
        {"123456789012345678901234567890.0.0", "123456789012345678901234567889.0.0", 1},
        {"2.0.0-beta.8", "2.0.0", -1},
    };
    for (const auto& [a, b, expected] : cases) {
        // The result must be exactly -1, 0 or 1; another positive or negative number fails here.
        EXPECT_EQ(CompareVersions(a, b), expected) << a << " vs " << b;
        // Swapping the sides must flip the sign, so each row also checks the opposite order.
        EXPECT_EQ(CompareVersions(b, a), -expected) << b << " vs " << a;
    }
}

// Only one letter goes, and no check of validity is made: "vv2.0.0" becomes "v2.0.0", and a
// capital V stays.
TEST(Versions, StripLeadingVRemovesOneLowerCaseV)
{
    EXPECT_EQ(StripLeadingV("v2.0.0"), "2.0.0");
    EXPECT_EQ(StripLeadingV("vv2.0.0"), "v2.0.0");
    EXPECT_EQ(StripLeadingV("V2.0.0"), "V2.0.0");
    EXPECT_EQ(StripLeadingV("2.0.0"), "2.0.0");
}

// An address must match scheme, host, port, owner and repository exactly, and then name a file
// below the download folder.
TEST(TrustedUrls, OnlyTheReleaseFolderOfTheServiceIsTrusted)
{
    const std::vector<std::pair<QString, bool>> cases = {
        {kPrefix + "v2.1.0/Halvane-v2.1.0-Windows-x64.zip", true},
        {"https://github.com:443/owner/repo/releases/download/v2/a.zip", true},
        {kPrefix + "v2/a.zip?x=1", true},
        {"http://github.com/owner/repo/releases/download/v2/a.zip", false},
        {"HTTPS://github.com/owner/repo/releases/download/v2/a.zip", false},
        {"https://github.com.evil.example/owner/repo/releases/download/v2/a.zip", false},
        {"https://evil.example/owner/repo/releases/download/v2/a.zip", false},
        {"https://user@github.com/owner/repo/releases/download/v2/a.zip", false},
        {"https://github.com@evil.example/owner/repo/releases/download/v2/a.zip", false},
        {"https://github.com:8443/owner/repo/releases/download/v2/a.zip", false},
        {"https://github.com/Owner/repo/releases/download/v2/a.zip", false},
        {"https://github.com/owner/repo/releases/tag/v2", false},
        {kPrefix, false},
        {kPrefix + "../../../other/repo/releases/download/v2/a.zip", false},
        {kPrefix + "v2/../../x/a.zip", false},
        {kPrefix + "v2/./a.zip", false},
        {kPrefix + "%2e%2e/%2E%2E/x/a.zip", false},
        {kPrefix + "v2/.%2e/a.zip", false},
        {kPrefix + "v2%2f..%2fa.zip", false},
        {kPrefix + "v2%5Ca.zip", false},
        {kPrefix + "v2\\..\\a.zip", false},
        {kPrefix + "v2//a.zip", false},
        {kPrefix + "v2/a b.zip", false},
        {"https://github.com", false},
        {"", false},
    };
    for (const auto& [url, trusted] : cases)
        EXPECT_EQ(IsTrustedDownloadUrl(url, kService), trusted) << url.toStdString();
}

TEST(TrustedUrls, ATestPortIsPartOfTheOrigin)
{
    // A copy, so the other tests keep the shared service as it is.
    UpdateService local = kService;
    local.webHost = "127.0.0.1";
    local.port = 4433;
    EXPECT_TRUE(IsTrustedDownloadUrl("https://127.0.0.1:4433/owner/repo/releases/download/v2/a.zip", local));
    // An https address without a port means 443, so it is another origin than 4433, just like the
    // explicit 443 on the next line.
    EXPECT_FALSE(IsTrustedDownloadUrl("https://127.0.0.1/owner/repo/releases/download/v2/a.zip", local));
    EXPECT_FALSE(IsTrustedDownloadUrl("https://127.0.0.1:443/owner/repo/releases/download/v2/a.zip", local));
}

TEST(ServiceLocations, AreBuiltFromOneOrigin)
{
    EXPECT_EQ(kService.DownloadPrefix(), kPrefix);
    EXPECT_EQ(kService.ReleasePagePrefix(), "https://github.com/owner/repo/releases/tag/");
    EXPECT_EQ(kService.ReleasesPage(), "https://github.com/owner/repo/releases");
    // The list comes from the API host, the pages and downloads from the web host. 100 is the most
    // releases GitHub puts on one page.
    EXPECT_EQ(kService.ReleaseListUrl(), "https://api.github.com/repos/owner/repo/releases?per_page=100");
    EXPECT_EQ(kService.AssetName("2.1.0"), "Halvane-v2.1.0-Windows-x64.zip");
#ifdef _WIN32
    // The package word picks the archive by name, so each build must carry the word of its own
    // platform.
    EXPECT_EQ(BuiltInUpdateService().packageWord, "Windows-x64");
#else
    EXPECT_EQ(BuiltInUpdateService().packageWord, "Linux-x64");
#endif
}

// Release list builders.
QJsonObject Asset(const QString& name, const QString& tag, qint64 size = 1000, const QString& digest = {},
                  const QString& state = "uploaded")
{
    QJsonObject asset{{"name", name},
                      {"state", state},
                      {"size", size},
                      {"browser_download_url", kPrefix + tag + "/" + name}};
    // With no digest given the key is left out altogether, instead of being present with an empty
    // value.
    if (!digest.isEmpty())
        asset.insert("digest", digest);
    return asset;
}

QJsonObject Release(const QString& tag, QJsonArray assets, bool prerelease = false, bool draft = false)
{
    return QJsonObject{{"tag_name", tag},
                       {"draft", draft},
                       {"prerelease", prerelease},
                       {"body", "notes of " + tag},
                       {"assets", assets}};
}

// The archive name has exactly one "v" whether or not the tag has one: "2.1.0" and "v2.1.0" both
// give Halvane-v2.1.0-Windows-x64.zip. The download address keeps the tag as written.
QJsonObject Usable(const QString& tag, bool prerelease = false)
{
    const QString version = StripLeadingV(tag);
    return Release(tag, {Asset("Halvane-v" + version + "-Windows-x64.zip", tag, 1000, "sha256:" + kHash)},
                   prerelease);
}

// Every row is judged as if 2.0.0-beta.8 were running, so only a higher version can be chosen.
TEST(ChooseRelease, PicksTheNewestUsableReleaseOfTheChannel)
{
    struct Case
    {
        const char* name;
        QJsonArray releases;
        bool previews;
        QString expected; // version, or "" for none
    };
    // Previews are held back by either sign, a label in the tag or the prerelease flag. A release
    // that lacks a fitting archive is passed over, not taken as the end of the search: 2.2.0 with
    // only a Linux archive leaves 2.1.0 as the answer. The size must be above zero and may equal
    // kMaxArchiveSize, but one byte more is refused.
    const std::vector<Case> cases = {
        {"label skipped without previews", {Usable("2.0.0-beta.9"), Usable("2.0.0")}, false, "2.0.0"},
        {"label taken with previews", {Usable("2.0.0"), Usable("2.0.0-beta.9")}, true, "2.0.0"},
        {"newest preview taken", {Usable("2.0.0-beta.9"), Usable("2.0.0-beta.10")}, true, "2.0.0-beta.10"},
        {"prerelease flag without previews", {Usable("2.1.0", true)}, false, ""},
        {"prerelease flag with previews", {Usable("2.1.0", true)}, true, "2.1.0"},
        {"not newer than running", {Usable("2.0.0-beta.8"), Usable("2.0.0-beta.7")}, true, ""},
        {"draft never",
         {Release("2.1.0", {Asset("Halvane-v2.1.0-Windows-x64.zip", "2.1.0")}, false, true)},
         true,
         ""},
        {"invalid tag", {Usable("2.1"), Usable("02.1.0")}, true, ""},
        {"newest wherever it stands", {Usable("2.0.1"), Usable("2.2.0"), Usable("2.1.0")}, false, "2.2.0"},
        {"newer without archive does not hide older",
         {Usable("2.1.0"), Release("2.2.0", {Asset("Halvane-v2.2.0-Linux-x64.zip", "2.2.0")})},
         false,
         "2.1.0"},
        {"first of equal versions stays", {Usable("v2.1.0"), Usable("2.1.0")}, false, "2.1.0"},
        {"size zero", {Release("2.1.0", {Asset("Halvane-v2.1.0-Windows-x64.zip", "2.1.0", 0)})}, false, ""},
        {"size over 2 GiB",
         {Release("2.1.0", {Asset("Halvane-v2.1.0-Windows-x64.zip", "2.1.0", kMaxArchiveSize + 1)})},
         false,
         ""},
        {"size exactly 2 GiB",
         {Release("2.1.0", {Asset("Halvane-v2.1.0-Windows-x64.zip", "2.1.0", kMaxArchiveSize)})},
         false,
         "2.1.0"},
        {"not uploaded",
         {Release("2.1.0", {Asset("Halvane-v2.1.0-Windows-x64.zip", "2.1.0", 10, {}, "starter")})},
         false,
         ""},
        {"not an array of objects", {QJsonValue(3), QJsonValue("x"), Usable("2.1.0")}, false, "2.1.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseRelease(c.releases, "2.0.0-beta.8", c.previews, kService).version, c.expected)
            << c.name;
}

TEST(ChooseRelease, FillsEveryFieldOfTheChosenRelease)
{
    // Same archive name, but on another host and with size 5. It stands last in the list, so code
    // that let a later match replace an earlier one would report 5 instead of 42 below.
    QJsonObject untrusted = Asset("Halvane-v2.1.0-Windows-x64.zip", "v2.1.0", 5);
    untrusted["browser_download_url"] = "https://evil.example/owner/repo/releases/download/v2.1.0/x.zip";
    const QJsonArray list{Release(
        "v2.1.0",
        {Asset("SHA256SUMS.txt", "v2.1.0", 300),
         Asset("Halvane-v2.1.0-Windows-x64.zip", "v2.1.0", 42, "sha256:" + QString(64, u'B')), untrusted})};
    const ReleaseInfo info = ChooseRelease(list, "2.0.0-beta.8", false, kService);
    EXPECT_EQ(info.version, "2.1.0");
    EXPECT_EQ(info.notes, "notes of v2.1.0");
    // The page address and the notes keep the tag's "v"; only the version drops it.
    EXPECT_EQ(info.pageUrl, "https://github.com/owner/repo/releases/tag/v2.1.0");
    EXPECT_EQ(info.assetName, "Halvane-v2.1.0-Windows-x64.zip");
    EXPECT_EQ(info.assetUrl, kPrefix + "v2.1.0/Halvane-v2.1.0-Windows-x64.zip");
    EXPECT_EQ(info.sha256, QString(64, u'B')); // kept as given; compared lower-cased later
    EXPECT_EQ(info.sumsUrl, kPrefix + "v2.1.0/SHA256SUMS.txt");
    EXPECT_EQ(info.size, 42);
}

// A digest counts only as "sha256:" followed by 64 hex digits. Otherwise the release is still
// offered, with an empty checksum, so an empty sha256 must be read as "not known", not as "no
// release".
TEST(ChooseRelease, AnUnusableDigestLeavesTheChecksumEmptyButKeepsTheArchive)
{
    // The fourth value has the right length but ends in "g", which is no hex digit; the last is a
    // good hash without its "sha256:" prefix.
    for (const QString& digest :
         {"sha512:" + kHash, "sha256:" + QString(63, u'a'), "sha256:" + QString(65, u'a'),
          "sha256:" + QString(63, u'a') + "g", kHash}) {
        const QJsonArray list{
            Release("2.1.0", {Asset("Halvane-v2.1.0-Windows-x64.zip", "2.1.0", 7, digest)})};
        const ReleaseInfo info = ChooseRelease(list, "2.0.0-beta.8", false, kService);
        EXPECT_EQ(info.version, "2.1.0") << digest.toStdString();
        EXPECT_TRUE(info.sha256.isEmpty()) << digest.toStdString();
    }
}

// The release is newer and complete, yet its only archive is named for Windows, so a Linux service
// finds nothing in it.
TEST(ChooseRelease, AnotherPlatformsPackageIsNeverOffered)
{
    UpdateService linux = kService;
    linux.packageWord = "Linux-x64";
    const QJsonArray list{Usable("2.1.0")};
    EXPECT_TRUE(ChooseRelease(list, "2.0.0-beta.8", true, linux).assetUrl.isEmpty());
}

TEST(Checksums, FindsExactlyOneLineForTheArchive)
{
    const QString a(64, u'a');
    // Ends in a capital F, so the "binary mark" row shows that the hash found is returned in lower
    // case.
    const QString b = QString(63, u'b') + "F";
    const QString name = "Halvane-v2.1.0-Windows-x64.zip";
    // Two lines for the archive give no checksum even when their hashes agree. The name must match
    // whole, so "….zip.sig" does not count. Either line end is accepted, and the last line needs
    // none.
    const std::vector<std::tuple<const char*, QString, QString>> cases = {
        {"two blanks", a + "  " + name + "\n", a},
        {"binary mark", b + " *" + name + "\r\n", b.toLower()},
        {"tab and padding", "  " + a + "\t" + name + "  \n", a},
        {"among others", b + "  other.zip\n\n" + a + "  " + name + "\n", a},
        {"same name twice, same hash", a + "  " + name + "\n" + a + " *" + name + "\n", ""},
        {"name with suffix", a + "  " + name + ".sig\n", ""},
        {"short hash", QString(63, u'a') + "  " + name + "\n", ""},
        {"no separator", a + name + "\n", ""},
        {"no line", "", ""},
        {"no final line feed", a + "  " + name, a},
    };
    for (const auto& [label, text, expected] : cases)
        EXPECT_EQ(FindChecksumInSums(text.toUtf8(), name), expected) << label;
}

} // namespace
} // namespace HalvaneLauncher
