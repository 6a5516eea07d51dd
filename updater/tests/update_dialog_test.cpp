// The updates dialog in a real window, offscreen, against the system's curl and a
// local HTTPS server: checking, both checksum routes, every download failure,
// verification, closing mid-download and handing over to the update step.
#include "updater/tests/https_test_server.h"
#include "updater/tests/zip_builder.h"
#include "updater/update_dialog.h"
#include "window/tests/window_fixture.h"

#include "tests/support/temp_dir.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProgressBar>
#include <QSettings>
#include <QTextBrowser>

#include <signal.h>
#include <stdlib.h>

namespace HalvaneLauncher::testing {
namespace {

namespace fs = std::filesystem;

const QByteArray kReleasesPath = "/repos/owner/repo/releases";
const QByteArray kDownloads = "/owner/repo/releases/download/v2.1.0/";
const QByteArray kArchivePath = kDownloads + "Halvane-v2.1.0-Linux-x64.zip";
const QByteArray kSumsPath = kDownloads + "SHA256SUMS.txt";

QString Sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class UpdateDialogTest : public WindowTest
{
protected:
    UpdateDialogTest()
        : server(TestCertificates::Get(QString::fromStdString((certificates() / "ca").string())))
    {
        saved = {{"TMPDIR", qgetenv("TMPDIR")},
                 {"CURL_CA_BUNDLE", qgetenv("CURL_CA_BUNDLE")},
                 {"CURL_HOME", qgetenv("CURL_HOME")},
                 {"HOME", qgetenv("HOME")}};
        qputenv("TMPDIR", Q(scratch.path()).toUtf8());
        qputenv("CURL_CA_BUNDLE", TestCertificates::Get({}).caFile.toUtf8());
        seams.service = {"127.0.0.1", "127.0.0.1", server.Port(), "owner", "repo", "Linux-x64"};
        seams.connectTimeoutSeconds = 5;
        seams.shortTransferSeconds = 20;
        seams.longTransferSeconds = 20;
        seams.quit = [this] { ++quits; };
        archive = QByteArray::fromStdString(BuildZip(
            {{"Halvane.exe", "new launcher", 0100755, {}}, {"brennock.exe", "new game", 0100755, {}}}));
    }
    ~UpdateDialogTest() override
    {
        if (dialog)
            delete dialog.data();
        SetUpdateDialogSeams(nullptr);
        for (const auto& [name, value] : saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    static const fs::path& certificates()
    {
        static TempDir folder; // lives for the test process
        return folder.path();
    }

    // One release 2.1.0 carrying the archive (with or without a digest) and, when asked, the sums file.
    void Publish(const QString& digest, bool withSums = false, qint64 size = -1)
    {
        QJsonArray assets{QJsonObject{{"name", "Halvane-v2.1.0-Linux-x64.zip"},
                                      {"state", "uploaded"},
                                      {"size", size < 0 ? archive.size() : size},
                                      {"digest", digest},
                                      {"browser_download_url", server.Origin() + kArchivePath}}};
        if (withSums)
            assets.append(QJsonObject{{"name", "SHA256SUMS.txt"},
                                      {"state", "uploaded"},
                                      {"size", 100},
                                      {"browser_download_url", server.Origin() + kSumsPath}});
        const QJsonArray list{
            QJsonObject{{"tag_name", "v2.1.0"}, {"body", "Better <b>things</b>."}, {"assets", assets}},
            QJsonObject{{"tag_name", "v2.0.0"}, {"assets", QJsonArray{}}}};
        server.routes[kReleasesPath].body = QJsonDocument(list).toJson();
        server.routes[kArchivePath].body = archive;
    }

    QDialog* OpenDialog()
    {
        SetUpdateDialogSeams(&seams);
        if (!window)
            Open();
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->text() == "Check for updates...")
                button->click();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QDialog*>(widget);
                found && found->windowTitle() == "Halvane updates")
                dialog = found;
        return dialog;
    }

    QString Status() const { return dialog->findChild<QLabel*>("updateStatus")->text(); }
    QPushButton* Button(const QString& text) const
    {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == text)
                return button;
        return nullptr;
    }
    // "Download update", later "Install and restart launcher".
    QPushButton* DownloadButton() const
    {
        QPushButton* button = Button("Download update");
        return button ? button : Button("Install and restart launcher");
    }
    bool Busy() const { return dialog->findChild<QProgressBar*>()->isVisibleTo(dialog); }

    // Waits until curl is done and the status is no longer a "doing" text.
    bool Settled(int timeoutMs = 30000)
    {
        return WaitUntil(
            [this] {
                return !dialog->findChild<QProcess*>() && !Busy() && !Status().isEmpty() &&
                       !Status().endsWith("...");
            },
            timeoutMs);
    }

    std::vector<QByteArray> RequestedPaths() const
    {
        std::vector<QByteArray> paths;
        for (const HttpsRequest& request : server.requests)
            paths.push_back(request.target);
        return paths;
    }

    QString WorkDir() const
    {
        const QStringList found = QDir(Q(scratch.path())).entryList({"Halvane-update-*"}, QDir::Dirs);
        return found.size() == 1 ? Q(scratch.path()) + "/" + found[0] : QString();
    }

    TempDir scratch;
    HttpsTestServer server;
    UpdateDialogSeams seams;
    QPointer<QDialog> dialog;
    QByteArray archive;
    int quits = 0;
    std::vector<std::pair<const char*, QByteArray>> saved;
};

TEST_F(UpdateDialogTest, ChecksAtOnceAndOffersTheNewestRelease)
{
    Publish("sha256:" + Sha(archive));
    ASSERT_NE(OpenDialog(), nullptr);
    EXPECT_EQ(dialog->size(), QSize(620, 500));
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(dialog->isModal());
    ASSERT_TRUE(Settled());

    EXPECT_EQ(Status(), "Halvane 2.1.0 is available (0.0 MB).");
    EXPECT_EQ(dialog->findChild<QTextBrowser*>()->toPlainText(), "Better <b>things</b>.");
    EXPECT_TRUE(DownloadButton()->isEnabled());
    EXPECT_EQ(DownloadButton()->text(), "Download update");
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].target, kReleasesPath + "?per_page=100");
    EXPECT_EQ(server.requests[0].headers.value("user-agent"), "Halvane-Updater/2.0.0-beta.8");
    EXPECT_EQ(server.requests[0].headers.value("accept"), "application/vnd.github+json");

    // The work folder is the dialog's own, readable by its owner only.
    const QString work = WorkDir();
    ASSERT_FALSE(work.isEmpty());
    EXPECT_EQ(QFileInfo(work).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                               QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_TRUE(QFile::exists(work + "/releases.json"));

    // The channel is remembered in the launcher's settings; a preview build defaults to previews.
    auto* previews = dialog->findChild<QCheckBox*>();
    EXPECT_TRUE(previews->isChecked());
    EXPECT_EQ(previews->text(), "Include alpha, beta and release candidate versions");
    EXPECT_TRUE(
        QSettings(window->env.launcherIni, QSettings::IniFormat).value("updates/include_previews").toBool());

    // A second open raises the same dialog.
    QDialog* first = dialog;
    OpenDialog();
    EXPECT_EQ(dialog, first);
    EXPECT_EQ(server.requests.size(), 1u);
}

TEST_F(UpdateDialogTest, UpToDateAndTheReleasesPage)
{
    server.routes[kReleasesPath].body = "[]";
    OpenDialog();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Status(), "You are up to date for the selected release channel.");
    EXPECT_FALSE(DownloadButton()->isEnabled());
    Button("Open GitHub releases")->click();
    ASSERT_EQ(desktop.openedUrls.size(), 1u);
    EXPECT_EQ(desktop.openedUrls[0].toString(), server.Origin() + "/owner/repo/releases");

    // A new check with a release on offer opens that release's page.
    Publish("sha256:" + Sha(archive));
    Button("Check for updates")->click();
    ASSERT_TRUE(Settled());
    Button("Open GitHub releases")->click();
    EXPECT_EQ(desktop.openedUrls.back().toString(), server.Origin() + "/owner/repo/releases/tag/v2.1.0");
}

TEST_F(UpdateDialogTest, TheChannelComesFromTheLauncherSettings)
{
    const QByteArray rcPath = "/owner/repo/releases/download/v2.1.0-rc.1/Halvane-v2.1.0-rc.1-Linux-x64.zip";
    const QJsonArray list{
        QJsonObject{{"tag_name", "v2.1.0-rc.1"},
                    {"prerelease", true},
                    {"assets", QJsonArray{QJsonObject{{"name", "Halvane-v2.1.0-rc.1-Linux-x64.zip"},
                                                      {"state", "uploaded"},
                                                      {"size", archive.size()},
                                                      {"digest", "sha256:" + Sha(archive)},
                                                      {"browser_download_url", server.Origin() + rcPath}}}}}};
    server.routes[kReleasesPath].body = QJsonDocument(list).toJson();
    Open();
    QSettings(window->env.launcherIni, QSettings::IniFormat).setValue("updates/include_previews", false);
    OpenDialog();
    ASSERT_TRUE(Settled());
    auto* previews = dialog->findChild<QCheckBox*>();
    EXPECT_FALSE(previews->isChecked());
    EXPECT_EQ(Status(), "You are up to date for the selected release channel.");

    previews->setChecked(true);
    Button("Check for updates")->click();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Status(), "Halvane 2.1.0-rc.1 is available (0.0 MB).");
    EXPECT_TRUE(
        QSettings(window->env.launcherIni, QSettings::IniFormat).value("updates/include_previews").toBool());
}

TEST_F(UpdateDialogTest, ADigestGoesStraightToTheArchive)
{
    Publish("sha256:" + Sha(archive).toUpper());
    OpenDialog();
    ASSERT_TRUE(Settled());
    DownloadButton()->click();
    EXPECT_FALSE(DownloadButton()->isEnabled());
    EXPECT_FALSE(Button("Check for updates")->isEnabled());
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Status(),
              "Download verified. Close the game before installing. Your user folder will be preserved.");
    EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher");
    EXPECT_TRUE(DownloadButton()->isEnabled());
    EXPECT_EQ(RequestedPaths(), (std::vector<QByteArray>{kReleasesPath + "?per_page=100", kArchivePath}));
    EXPECT_EQ(QFile(WorkDir() + "/update.zip").size(), archive.size());
}

TEST_F(UpdateDialogTest, WithoutADigestTheChecksumListIsFetchedFirst)
{
    Publish("", true);
    server.routes[kSumsPath].body =
        (Sha("other") + "  other.zip\n" + Sha(archive) + " *Halvane-v2.1.0-Linux-x64.zip\r\n").toUtf8();
    OpenDialog();
    ASSERT_TRUE(Settled());
    DownloadButton()->click();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher");
    EXPECT_EQ(RequestedPaths(),
              (std::vector<QByteArray>{kReleasesPath + "?per_page=100", kSumsPath, kArchivePath}));
}

TEST_F(UpdateDialogTest, ChecksumAndVerificationFailuresDisableTheDownload)
{
    struct Case
    {
        const char* name;
        QString digest;
        bool withSums;
        QByteArray sums;
        qint64 size; // -1: the archive's own
        QString status;
    };
    const QString name = "Halvane-v2.1.0-Linux-x64.zip";
    const std::vector<Case> cases = {
        {"ambiguous sums", "", true,
         (Sha(archive) + "  " + name + "\n" + Sha(archive) + " *" + name + "\n").toUtf8(), -1,
         "No unambiguous checksum was found for this Windows package."},
        {"sums without the archive", "", true, (Sha(archive) + "  other.zip\n").toUtf8(), -1,
         "No unambiguous checksum was found for this Windows package."},
        {"no checksum at all",
         "sha512:" + Sha(archive),
         false,
         {},
         -1,
         "This release has no SHA-256 checksum. Open its release page to update manually."},
        {"wrong hash",
         "sha256:" + Sha("something else"),
         false,
         {},
         -1,
         "Update verification failed. Nothing has been installed. Check for updates to retry."},
        {"shorter than announced",
         "sha256:" + Sha(archive),
         false,
         {},
         archive.size() + 1,
         "Update verification failed. Nothing has been installed. Check for updates to retry."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Publish(c.digest, c.withSums, c.size);
        server.routes[kSumsPath].body = c.sums;
        if (!dialog)
            OpenDialog();
        else
            Button("Check for updates")->click();
        ASSERT_TRUE(Settled());
        ASSERT_TRUE(Status().startsWith("Halvane 2.1.0 is available")) << Status().toStdString();
        DownloadButton()->click();
        ASSERT_TRUE(Settled());
        EXPECT_EQ(Status(), c.status);
        EXPECT_FALSE(DownloadButton()->isEnabled());
        EXPECT_EQ(DownloadButton()->text(), "Download update");
        EXPECT_TRUE(Button("Check for updates")->isEnabled());
    }
}

TEST_F(UpdateDialogTest, DownloadFailuresAreReportedAndLeaveTheOfferOpen)
{
    struct Case
    {
        const char* name;
        HttpsResponse archiveResponse;
        QString detail; // a part of curl's message, or our own
    };
    HttpsResponse tooLong;
    tooLong.body = archive + archive;
    HttpsResponse tooLongNoLength = tooLong;
    tooLongNoLength.announceLength = false;
    HttpsResponse notFound;
    notFound.status = 404;
    HttpsResponse toHttp;
    toHttp.status = 302;
    HttpsResponse endless;
    endless.kind = HttpsResponse::Kind::Endless;
    const std::vector<Case> cases = {
        {"over the limit with a length", tooLong, "Maximum file size exceeded"},
        {"over the limit without a length", tooLongNoLength, "The download is larger than expected."},
        {"without a length and without end", endless, "The download is larger than expected."},
        {"http error", notFound, "404"},
        {"redirect to http", toHttp, "http"},
    };
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (c.archiveResponse.status == 302)
            c.archiveResponse.location =
                "http://127.0.0.1:" + QByteArray::number(server.Port()) + kArchivePath;
        server.routes[kArchivePath] = c.archiveResponse;
        QElapsedTimer clock;
        clock.start();
        DownloadButton()->click();
        ASSERT_TRUE(Settled());
        EXPECT_LT(clock.elapsed(), 10000); // well before curl's own time limit
        EXPECT_TRUE(Status().startsWith("Update download failed. Check your connection and try again. "))
            << Status().toStdString();
        EXPECT_TRUE(Status().contains(c.detail, Qt::CaseInsensitive)) << Status().toStdString();
        EXPECT_TRUE(DownloadButton()->isEnabled());
        EXPECT_TRUE(Button("Check for updates")->isEnabled());
        EXPECT_FALSE(Busy());
    }
}

TEST_F(UpdateDialogTest, ListFailures)
{
    server.routes[kReleasesPath].body = "{\"message\": \"not a list\"}";
    OpenDialog();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Status(), "GitHub returned invalid release information.");

    server.routes[kReleasesPath].body = "[{";
    Button("Check for updates")->click();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Status(), "GitHub returned invalid release information.");

    // A list over 8 MiB is refused by its announced length.
    server.routes[kReleasesPath].body = "[" + QByteArray(8388608, ' ') + "]";
    Button("Check for updates")->click();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(Status().startsWith("Update download failed.")) << Status().toStdString();
    EXPECT_FALSE(DownloadButton()->isEnabled());
}

TEST_F(UpdateDialogTest, AStalledServerRunsIntoTheTimeLimit)
{
    seams.shortTransferSeconds = 2;
    server.routes[kReleasesPath].kind = HttpsResponse::Kind::Stall;
    QElapsedTimer clock;
    clock.start();
    OpenDialog();
    ASSERT_TRUE(Settled(15000));
    EXPECT_GE(clock.elapsed(), 1500);
    EXPECT_TRUE(Status().startsWith("Update download failed. Check your connection and try again. "));
    EXPECT_TRUE(Status().contains("timed out", Qt::CaseInsensitive)) << Status().toStdString();
}

TEST_F(UpdateDialogTest, AnArchiveOver8MiBGetsTheLongTimeLimit)
{
    seams.shortTransferSeconds = 2;
    seams.longTransferSeconds = 60;
    Publish("sha256:" + Sha(archive), false, 8388609);
    server.routes[kArchivePath].kind = HttpsResponse::Kind::Stall;
    OpenDialog();
    ASSERT_TRUE(Settled());
    DownloadButton()->click();
    Pump(4000);
    EXPECT_TRUE(Busy());
    EXPECT_EQ(Status(), "Downloading Halvane-v2.1.0-Linux-x64.zip...");

    // At 8 MiB exactly the short limit holds.
    Publish("sha256:" + Sha(archive), false, 8388608);
    server.routes[kArchivePath].kind = HttpsResponse::Kind::Stall;
    dialog->close();
    ASSERT_TRUE(WaitUntil([this] { return dialog.isNull(); }));
    OpenDialog();
    ASSERT_TRUE(Settled());
    DownloadButton()->click();
    ASSERT_TRUE(Settled(15000));
    EXPECT_TRUE(Status().contains("timed out", Qt::CaseInsensitive)) << Status().toStdString();
}

TEST_F(UpdateDialogTest, TheUsersCurlConfigurationIsNotRead)
{
    // A configuration that turns certificate checks off, with our CA no longer trusted.
    TempDir home;
    WriteBytes(home / ".curlrc", "insecure\n");
    qputenv("HOME", Q(home.path()).toUtf8());
    qputenv("CURL_HOME", Q(home.path()).toUtf8());
    qunsetenv("CURL_CA_BUNDLE"); // the system's bundle, which does not know the test CA
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(Status().startsWith("Update download failed.")) << Status().toStdString();
    EXPECT_TRUE(server.requests.empty()) << Status().toStdString();
}

TEST_F(UpdateDialogTest, ClosingTheDialogEndsTheDownload)
{
    server.routes[kReleasesPath].kind = HttpsResponse::Kind::Stall;
    OpenDialog();
    ASSERT_TRUE(WaitUntil([this] { return !server.requests.empty(); }));
    QProcess* curl = dialog->findChild<QProcess*>();
    ASSERT_NE(curl, nullptr);
    const qint64 pid = curl->processId();
    ASSERT_GT(pid, 0);
    dialog->close();
    ASSERT_TRUE(WaitUntil([this] { return dialog.isNull(); }));
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0); // ended and collected

    // Reopening makes a new dialog with a new work folder.
    server.routes[kReleasesPath] = HttpsResponse{200, "[]", true, {}, HttpsResponse::Kind::Body};
    OpenDialog();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(QDir(Q(scratch.path())).entryList({"Halvane-update-*"}, QDir::Dirs).size(), 2);
}

TEST_F(UpdateDialogTest, InstallWhileTheGameRunsIsRefusedAndStaysReady)
{
    Publish("sha256:" + Sha(archive));
    Open();
    ASSERT_NO_FATAL_FAILURE(PlayDisc(MakeDisc()));
    ASSERT_NE(window->game, nullptr);

    OpenDialog();
    ASSERT_TRUE(Settled());
    DownloadButton()->click();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(DownloadButton()->text(), "Install and restart launcher");
    DownloadButton()->click();
    EXPECT_EQ(PromptTexts(), std::vector<std::string>{"Close the game|Close the game and Port Options before "
                                                      "installing the update."});
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher");
    EXPECT_TRUE(DownloadButton()->isEnabled());
    EXPECT_FALSE(QFile::exists(WorkDir() + "/apply-update"));

    window->Stop();
    ASSERT_TRUE(WaitForIdle());
}

TEST_F(UpdateDialogTest, InstallHandsTheArchiveToTheUpdateStepAndQuits)
{
    // The update step beside the launcher; the test install has no Halvane.exe, so the step
    // stops right after checking the archive and writes why.
    fs::copy_file(HALVANE_APPLY_UPDATE_EXE, install.AppDir() / "halvane-apply-update");
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    DownloadButton()->click();
    ASSERT_TRUE(Settled());
    const QString work = WorkDir();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        QFile::remove(work + "/update.log");
        DownloadButton()->click();
        EXPECT_EQ(quits, attempt);
        EXPECT_TRUE(QFileInfo(work + "/apply-update").isExecutable());
        ASSERT_TRUE(WaitUntil([&] { return QFile::exists(work + "/update.log"); }));
        EXPECT_TRUE(
            ReadBytes(fs::path((work + "/update.log").toStdString()))
                .starts_with("Not a Halvane installation.\n\nUpdate log and backup: " + work.toStdString()));
        // A failed step removes the package it was given; the next attempt has it again.
        EXPECT_FALSE(QFile::exists(work + "/update.zip"));
        WriteBytes(fs::path((work + "/update.zip").toStdString()), archive.toStdString());
    }
    EXPECT_TRUE(PromptTexts().empty());
}

TEST_F(UpdateDialogTest, AMissingUpdateStepIsReported)
{
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    DownloadButton()->click();
    ASSERT_TRUE(Settled());
    DownloadButton()->click();
    EXPECT_EQ(Status(), "Could not prepare the update helper. Check for updates to retry.");
    EXPECT_TRUE(DownloadButton()->isEnabled());
    EXPECT_EQ(quits, 0);
}

} // namespace
} // namespace HalvaneLauncher::testing

namespace HalvaneLauncher::testing {
namespace {

// Windows runs the embedded script, which cannot run here: at least it is there, with the
// same parameters and messages as the Linux update step.
TEST(UpdateScript, IsEmbeddedWithEveryParameterAndMessage)
{
    QFile script(":/update-windows.ps1");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(script.readAll());
    for (const char* expected : {"$Archive",
                                 "$Destination",
                                 "[int]$LauncherPid",
                                 "$ExpectedHash",
                                 "[switch]$NoRestart",
                                 "[switch]$Quiet",
                                 "Update checksum mismatch.",
                                 "Not a Halvane installation.",
                                 "Updates through junctions/symlinks are not supported.",
                                 "Too many files in update.",
                                 "Ambiguous update archive path.",
                                 "Unsafe update archive path.",
                                 "Update archive is too large.",
                                 "Update must contain one Halvane launcher.",
                                 "Game executable missing from update.",
                                 "Update destination contains a junction/symlink.",
                                 "Cannot check whether a game executable is still open.",
                                 "Close the game and launcher, then check for updates again.",
                                 "Halvane update could not finish",
                                 "Update log and backup: ",
                                 "Restore errors: ",
                                 "Update installed successfully. Previous binaries kept in: ",
                                 "$MaxEntries = 20000",
                                 "$MaxUnpackedBytes = 4294967296",
                                 "FromMinutes(2)",
                                 "-Milliseconds 500"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
}

} // namespace
} // namespace HalvaneLauncher::testing
