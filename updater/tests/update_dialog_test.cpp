// The updates dialog in a real window, offscreen, against the system's curl and a
// local HTTPS server: checking, both checksum routes, every download failure,
// verification, closing mid-download, the work folder, the look, handing over to
// the update step and the launcher that comes back when the step fails.
#include "platform/update_step_lock.h"
#include "theme/theme.h"
#include "updater/failed_update.h"
#include "updater/tests/https_test_server.h"
#include "updater/tests/zip_builder.h"
#include "updater/apply_update/step_markers.h"
#include "updater/apply_update/work_folders.h"
#include "updater/release_notes_text.h"
#include "updater/update_dialog.h"
#include "updater/work_folder_sweep.h"
#include "window/tests/window_fixture.h"

#include "tests/support/focus_mark_check.h"
#include "tests/support/launcher_look.h"
#include "tests/support/screen_fit_check.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QKeyEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUuid>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVBoxLayout>
#include <QScopeGuard>

#include <QRegularExpression>

#include <map>
#include <optional>
#include <regex>
#include <random>
#include <thread>

#include <chrono>

#include <signal.h>
#include <unistd.h>
#include <stdlib.h>
#include <sys/stat.h>

// Failures show the texts themselves.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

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
                 {"HOME", qgetenv("HOME")},
                 {"HALVANE_TEST_PROMPTS", qgetenv("HALVANE_TEST_PROMPTS")}};
        qputenv("TMPDIR", Q(scratch.path()).toUtf8());
        qputenv("CURL_CA_BUNDLE", TestCertificates::Get({}).caFile.toUtf8());
        seams.service = {"127.0.0.1", "127.0.0.1", server.Port(), "owner", "repo", "Linux-x64"};
        seams.connectTimeoutSeconds = 5;
        seams.shortTransferSeconds = 20;
        seams.stallSeconds = 20;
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
        QJsonArray assets{QJsonObject{{"name", seams.service.AssetName("2.1.0")},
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

    // The archive published with its digest, downloaded and verified: Install comes next.
    void DownloadVerifiedArchive()
    {
        Publish("sha256:" + Sha(archive));
        OpenDialog();
        ASSERT_TRUE(Settled());
        DownloadButton()->click();
        ASSERT_TRUE(Settled());
    }

    std::vector<QByteArray> RequestedPaths() const
    {
        std::vector<QByteArray> paths;
        for (const HttpsRequest& request : server.requests)
            paths.push_back(request.target);
        return paths;
    }

    QStringList WorkDirs() const
    {
        return QDir(Q(scratch.path())).entryList({"Halvane-update-*"}, QDir::Dirs);
    }
    QString WorkDir() const
    {
        const QStringList found = WorkDirs();
        return found.size() == 1 ? Q(scratch.path()) + "/" + found[0] : QString();
    }

    void CloseDialog()
    {
        dialog->close();
        ASSERT_TRUE(WaitUntil([this] { return dialog.isNull(); }));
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
    EXPECT_TRUE(desktop.dialogTitles.empty());

    // Without a browser that opens, the address is shown where it can be copied.
    desktop.openUrlResult = false;
    QString shown, selected, copied;
    bool readOnly = false;
    desktop.onDialog = [&](QDialog& box) {
        auto* address = box.findChild<QLineEdit*>();
        if (!address)
            return static_cast<int>(QDialog::Rejected);
        shown = address->text();
        selected = address->selectedText();
        readOnly = address->isReadOnly();
        address->copy();
        copied = QGuiApplication::clipboard()->text();
        EXPECT_EQ(box.parentWidget(), dialog.data());
        return static_cast<int>(QDialog::Rejected);
    };
    Button("Open GitHub releases")->click();
    EXPECT_EQ(desktop.dialogTitles, std::vector<QString>{"Open GitHub releases"});
    EXPECT_EQ(shown, server.Origin() + "/owner/repo/releases");
    EXPECT_EQ(selected, shown);
    EXPECT_EQ(copied, shown);
    EXPECT_TRUE(readOnly);
    desktop.openUrlResult = true;
    desktop.onDialog = nullptr;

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
         "No unambiguous checksum was found for this Linux package."},
        {"sums without the archive", "", true, (Sha(archive) + "  other.zip\n").toUtf8(), -1,
         "No unambiguous checksum was found for this Linux package."},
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

    // A Windows build names its own package.
    ASSERT_NO_FATAL_FAILURE(CloseDialog());
    seams.service.packageWord = "Windows-x64";
    const QString windowsName = "Halvane-v2.1.0-Windows-x64.zip";
    Publish("", true);
    server.routes[kSumsPath].body = (Sha(archive) + "  " + windowsName + "\n" + Sha(archive) + " *" +
                                     windowsName + "\n")
                                        .toUtf8();
    OpenDialog();
    ASSERT_TRUE(Settled());
    DownloadButton()->click();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Status(), "No unambiguous checksum was found for this Windows package.");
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
        {"over the limit with a length", tooLong, "The download is larger than expected."},
        {"over the limit without a length", tooLongNoLength, "The download is larger than expected."},
        {"without a length and without end", endless, "The download is larger than expected."},
        {"http error", notFound, "The server answered that the file is not there (error 404)."},
        {"redirect to http", toHttp, "The server redirected the download to plain HTTP, which is refused."},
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
        EXPECT_TRUE(Status().startsWith("Update download failed. ")) << Status().toStdString();
        EXPECT_TRUE(Status().contains(c.detail, Qt::CaseInsensitive)) << Status().toStdString();
        EXPECT_TRUE(DownloadButton()->isEnabled());
        EXPECT_TRUE(Button("Check for updates")->isEnabled());
        EXPECT_FALSE(Busy());
        EXPECT_FALSE(QFile::exists(WorkDir() + "/update.zip")); // no part of a file is left
    }

    // Causes the player can act on, said in plain words; curl's own text in the tooltip.
    auto* status = dialog->findChild<QLabel*>("updateStatus");
    server.routes[kArchivePath] = HttpsResponse{};
    server.routes[kArchivePath].body = archive;
    ASSERT_TRUE(QDir().mkdir(WorkDir() + "/update.zip")); // the download cannot be written where a folder is
    DownloadButton()->click();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(QString(Status()).remove(QChar(0x200B)), "Update download failed. The download cannot be saved as " +
                                                           QDir::toNativeSeparators(WorkDir() + "/update.zip") +
                                                           ": a folder is in the way.")
        << Status().toStdString();
    EXPECT_FALSE(status->toolTip().isEmpty());
    ASSERT_TRUE(QDir().rmdir(WorkDir() + "/update.zip"));

    const QByteArray bundle = qgetenv("CURL_CA_BUNDLE");
    qunsetenv("CURL_CA_BUNDLE"); // the system's bundle, which does not know the test CA
    DownloadButton()->click();
    ASSERT_TRUE(Settled());
    qputenv("CURL_CA_BUNDLE", bundle);
    EXPECT_EQ(Status(), "Update download failed. The secure connection could not be verified: the server's "
                        "certificate is not trusted.");
    EXPECT_TRUE(status->toolTip().contains("certificate", Qt::CaseInsensitive)) << status->toolTip().toStdString();

    // Without a download client at all, the player learns which program is missing and where to go.
    const QByteArray path = qgetenv("PATH");
    TempDir empty;
    qputenv("PATH", Q(empty.path()).toUtf8());
    DownloadButton()->click();
    ASSERT_TRUE(Settled());
    qputenv("PATH", path);
    EXPECT_TRUE(Status().startsWith("Could not start the system download client ")) << Status().toStdString();
    EXPECT_TRUE(Status().contains("curl")) << Status().toStdString();
    EXPECT_TRUE(Status().contains("Open GitHub releases")) << Status().toStdString();
    EXPECT_FALSE(Status().contains("Process failed to start")) << Status().toStdString();
    EXPECT_TRUE(DownloadButton()->isEnabled());
}

// The launcher's log, as far as this test is concerned.
class LogCapture
{
public:
    LogCapture() : previous(qInstallMessageHandler(&Take)) { Current() = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        Current() = nullptr;
    }
    bool Has(const QString& text) const
    {
        return std::any_of(messages.begin(), messages.end(), [&](const QString& m) { return m.contains(text); });
    }
    QStringList messages;

private:
    static LogCapture*& Current()
    {
        static LogCapture* current = nullptr;
        return current;
    }
    static void Take(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (Current())
            Current()->messages << message;
    }
    QtMessageHandler previous;
};

// A port that is no HTTPS server: it resets every connection at once, or answers in plain HTTP.
class NotHttpsServer : public QTcpServer
{
public:
    enum class Mode { Reset, PlainHttp };
    explicit NotHttpsServer(Mode mode_) : mode(mode_) { listen(QHostAddress::LocalHost, 0); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        if (mode == Mode::Reset) {
            ResetConnection(descriptor);
            socket->abort();
            socket->deleteLater();
            return;
        }
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
    }

private:
    Mode mode;
};

QString Plain(const QString& text)
{
    return QString(text).remove(QChar(0x200B));
}

// What a failure is, in words that are true for it, in the status line and in the log; the
// tooltip carries curl's own words.
TEST_F(UpdateDialogTest, EveryFailureIsToldInItsTrueWordsAndLogged)
{
    LogCapture log;
    const QString connection = " Check your connection and try again.";
    NotHttpsServer resetting(NotHttpsServer::Mode::Reset);
    NotHttpsServer plainHttp(NotHttpsServer::Mode::PlainHttp);
    int closedPort = 0;
    {
        QTcpServer gone;
        gone.listen(QHostAddress::LocalHost, 0);
        closedPort = gone.serverPort();
    }
    const auto check = [&](int port, const QString& expected) {
        seams.service.port = port;
        OpenDialog();
        ASSERT_TRUE(Settled());
        EXPECT_EQ(Plain(Status()), expected);
        const QString tip = dialog->findChild<QLabel*>("updateStatus")->toolTip();
        EXPECT_FALSE(tip.isEmpty());
        EXPECT_FALSE(tip.contains("Unknown error") || Status().contains("Unknown error")) << tip.toStdString();
        EXPECT_FALSE(Status().contains("certificate")) << Status().toStdString();
        EXPECT_TRUE(log.Has(expected)) << log.messages.join("\n").toStdString();
        ASSERT_NO_FATAL_FAILURE(CloseDialog());
    };
    {
        SCOPED_TRACE("a reset during the secure handshake");
        check(resetting.serverPort(),
              "Could not reach GitHub to check for updates. A secure connection to the server could not be made." +
                  connection);
    }
    {
        SCOPED_TRACE("a plain-HTTP port");
        check(plainHttp.serverPort(),
              "Could not reach GitHub to check for updates. A secure connection to the server could not be made." +
                  connection);
    }
    {
        SCOPED_TRACE("nothing listens");
        check(closedPort, "Could not reach GitHub to check for updates. No connection to the server could be made." +
                              connection);
    }
    seams.service.port = server.Port();

    struct Case
    {
        const char* name;
        HttpsResponse response;
        QString status;
    };
    HttpsResponse missing;
    missing.status = 404;
    HttpsResponse reset;
    reset.kind = HttpsResponse::Kind::Cut;
    reset.body = archive.left(archive.size() / 2);
    reset.length = archive.size();
    HttpsResponse early;
    early.body = archive.left(archive.size() / 2);
    early.length = archive.size();
    HttpsResponse toFtp;
    toFtp.status = 302;
    toFtp.location = "ftp://127.0.0.1:1/update.zip";
    const std::vector<Case> cases = {
        {"a missing file", missing,
         "Update download failed. The server answered that the file is not there (error 404). Check for updates "
         "to see the current release."},
        {"a connection reset mid-file", reset, "Update download failed. The connection was reset." + connection},
        {"a file that ends early", early,
         "Update download failed. The transfer ended before the whole file had arrived." + connection},
        {"a redirect to another protocol", toFtp,
         "Update download failed. The server redirected the download to FTP, which is refused."},
    };
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.routes[kArchivePath] = c.response;
        DownloadButton()->click();
        ASSERT_TRUE(Settled());
        EXPECT_EQ(Plain(Status()), c.status);
        const QString tip = dialog->findChild<QLabel*>("updateStatus")->toolTip();
        EXPECT_FALSE(tip.isEmpty());
        EXPECT_FALSE(tip.contains("Unknown error")) << tip.toStdString();
        EXPECT_TRUE(log.Has(c.status)) << log.messages.join("\n").toStdString();
        EXPECT_TRUE(DownloadButton()->isEnabled());
    }
}

// Another program of the player's puts something at the download's name after the download has
// started: a link to a player's file, a FIFO, a folder. The launcher's own file was made before
// curl started and is what curl writes; nothing planted is written through, waited on or
// removed, and the player is told the download was replaced.
TEST_F(UpdateDialogTest, WhatIsPlantedAtTheDownloadsNameIsNeverWrittenThrough)
{
    LogCapture log;
    TempDir player;
    const fs::path saves = player / "saves.dat";
    WriteBytes(saves, "the player's saves");
    const struct
    {
        const char* name;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"a link to a player's file", [&](const fs::path& at) { fs::create_symlink(saves, at); }},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
    };
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = fs::path(WorkDir().toStdString()) / "update.zip";
        server.onRequest = [&](const HttpsRequest& request) {
            if (!request.target.startsWith(kArchivePath))
                return;
            std::error_code ignored;
            fs::remove(at, ignored);
            c.plant(at);
        };
        DownloadButton()->click();
        ASSERT_TRUE(Settled(20000)) << "a download waits on what was planted";
        server.onRequest = nullptr;
        const QString replaced = "Update download failed. The download " +
                                 QDir::toNativeSeparators(WorkDir() + "/update.zip") +
                                 " was replaced by another program while it was written. Try again.";
        EXPECT_EQ(Plain(Status()), replaced);
        EXPECT_TRUE(log.Has(replaced));
        EXPECT_EQ(ReadBytes(saves), "the player's saves");
        EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << "what the other program put there stays";
        std::error_code ignored;
        fs::remove(at, ignored);
    }
}

// A temp cleaner removes the work folder while the dialog is open: every fetch says so and
// what to do, instead of blaming the network or the disk.
TEST_F(UpdateDialogTest, AWorkFolderRemovedUnderTheDialogIsToldAsSuch)
{
    LogCapture log;
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    const QString work = WorkDir();
    fs::remove_all(work.toStdString());
    const QString gone =
        "The update work folder " + QDir::toNativeSeparators(work) + " is gone. Close this window and open it again.";
    DownloadButton()->click();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Plain(Status()), "Update download failed. " + gone);
    EXPECT_TRUE(log.Has("Update download failed. " + gone));
    Button("Check for updates")->click();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Plain(Status()), "Could not check for updates. " + gone);
    EXPECT_TRUE(server.requests.size() == 1) << "nothing is fetched into a folder that is not there";
    ASSERT_NO_FATAL_FAILURE(CloseDialog());
    EXPECT_FALSE(QFileInfo::exists(work));
}

// A real disk of 1 MiB, mounted for one test and unmounted after it; `why` says why none
// could be had.
struct SmallDisk
{
    fs::path at;
    bool mounted = false;
    std::string why;

    explicit SmallDisk(const fs::path& place) : at(place)
    {
        if (::geteuid() != 0) {
            why = "mounting a small disk needs root";
            return;
        }
        fs::create_directory(at);
        QProcess mount;
        mount.start("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", Q(at)});
        if (!mount.waitForFinished(10000) || mount.exitCode() != 0) {
            why = "no tmpfs can be mounted here: " + mount.readAllStandardError().toStdString();
            return;
        }
        mounted = true;
    }
    ~SmallDisk()
    {
        if (mounted)
            QProcess::execute("umount", {Q(at)});
    }
};

// The download fills the disk: that, and only that, is "no room", and it is logged.
TEST_F(UpdateDialogTest, AFullDiskIsToldAsSuchAndLogged)
{
    SmallDisk disk(scratch.path() / "small");
    if (!disk.mounted)
        GTEST_SKIP() << disk.why;
    const fs::path small = disk.at;
    qputenv("TMPDIR", Q(small).toUtf8());

    LogCapture log;
    archive = QByteArray(3 << 20, 'a'); // three times the disk
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
    const QString full = "Update download failed. There is no room left on the disk for the download. Free some "
                         "space and try again.";
    EXPECT_EQ(Plain(Status()), full);
    EXPECT_TRUE(log.Has(full + " (No space left on device)")) << log.messages.join("\n").toStdString();
    const QStringList work = QDir(Q(small)).entryList({"Halvane-update-*"}, QDir::Dirs);
    ASSERT_EQ(work.size(), 1);
    EXPECT_FALSE(QFile::exists(Q(small) + "/" + work[0] + "/update.zip")); // the part is removed, the room given back
    ASSERT_NO_FATAL_FAILURE(CloseDialog());
}


// The disk fills at other levels: full before the download starts, room for only a part of a
// package smaller than curl's largest write, and full under each list. Each is "no room", named
// as the system names it in the log, and the part is removed.
TEST_F(UpdateDialogTest, ADiskFullAtEveryLevelIsToldAsSuch)
{
    SmallDisk disk(scratch.path() / "small");
    if (!disk.mounted)
        GTEST_SKIP() << disk.why;
    const fs::path small = disk.at;
    qputenv("TMPDIR", Q(small).toUtf8());

    // Fills the disk but for `room` bytes.
    const auto leave = [&](qint64 room) {
        QFile filler(Q(small / "filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        const qint64 size = QFileInfo(filler).size();
        ASSERT_TRUE(filler.resize(std::max<qint64>(0, size - room)));
    };
    LogCapture log;
    const QString full = "There is no room left on the disk for the download. Free some space and try again.";
    const struct
    {
        const char* name;
        qint64 room;
        qint64 archiveSize;
        bool sums;     // the checksum list is what fills it
        bool checking; // the release list is what fills it
    } cases[] = {
        {"full before the download starts", 0, 300 * 1024, false, false},
        {"room for a part of a small package", 128 * 1024, 400 * 1024, false, false},
        {"full under the checksum list", 0, 300 * 1024, true, false},
        {"full under the release list", 0, 300 * 1024, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        archive = QByteArray(c.archiveSize, 'a');
        Publish(c.sums ? QString() : "sha256:" + Sha(archive), c.sums);
        server.routes[kSumsPath].body = (Sha(archive) + "  Halvane-v2.1.0-Linux-x64.zip\n").toUtf8();
        if (!c.checking) {
            ASSERT_NO_FATAL_FAILURE(leave(1 << 20));
            OpenDialog();
            ASSERT_TRUE(Settled());
            ASSERT_TRUE(DownloadButton()->isEnabled()) << Status().toStdString();
            ASSERT_NO_FATAL_FAILURE(leave(c.room));
            DownloadButton()->click();
        } else {
            ASSERT_NO_FATAL_FAILURE(leave(c.room));
            OpenDialog();
        }
        ASSERT_TRUE(Settled());
        const QString expected = (c.checking ? "Could not check for updates. " : "Update download failed. ") + full;
        EXPECT_EQ(Plain(Status()), expected);
        EXPECT_TRUE(log.Has(expected + " (No space left on device)")) << log.messages.join("\n").toStdString();
        const QStringList work = QDir(Q(small)).entryList({"Halvane-update-*"}, QDir::Dirs);
        ASSERT_EQ(work.size(), 1);
        const QString failed = c.checking ? "releases.json" : c.sums ? "checksums.txt" : "update.zip";
        EXPECT_FALSE(QFile::exists(Q(small) + "/" + work[0] + "/" + failed)) << "a part is left";
        ASSERT_NO_FATAL_FAILURE(CloseDialog());
    }
}
// A temporary folder under a user name in other letters, with brackets: curl is given the
// file's own name in the work folder, not a path it would have to read in the system's code page.
TEST_F(UpdateDialogTest, AWorkFolderUnderAnyNameDownloads)
{
    const fs::path temp = scratch.path() / "Zo\u00eb [\u6e2c\u8a66] temp";
    fs::create_directories(temp);
    qputenv("TMPDIR", Q(temp).toUtf8());
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
    EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher") << Status().toStdString();
}


// What a server answers besides the package: errors with bodies, loops, headers past curl's
// room, bodies it cannot read, a length shorter than the body, another server at the end of a
// redirect. Each is told as what it is, logged, and leaves no part of a file.
TEST_F(UpdateDialogTest, AServersOddAnswersAreToldAsWhatTheyAre)
{
    LogCapture log;
    HttpsTestServer other(TestCertificates::Get({}));
    other.routes["/elsewhere/update.zip"].body = archive;
    const auto answer = [](int status, const QByteArray& body) {
        HttpsResponse response;
        response.status = status;
        response.body = body;
        return response;
    };
    HttpsResponse loop = answer(302, {});
    loop.location = kArchivePath;
    HttpsResponse elsewhere = answer(302, {});
    elsewhere.location = other.Origin().toUtf8() + "/elsewhere/update.zip";
    HttpsResponse hugeHeader = answer(200, archive);
    for (int i = 0; i < 400; ++i)
        hugeHeader.headers += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(1000, 'f') + "\r\n";
    HttpsResponse badChunks;
    badChunks.kind = HttpsResponse::Kind::Raw;
    badChunks.body = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\nzz\r\nhello\r\n";
    // Redirected to a port that resets the secure handshake, and to one where nothing listens.
    NotHttpsServer resetting(NotHttpsServer::Mode::Reset);
    HttpsResponse toResetting = answer(302, {});
    toResetting.location = "https://127.0.0.1:" + QByteArray::number(resetting.serverPort()) + "/update.zip";
    int closedPort = 0;
    {
        QTcpServer gone;
        gone.listen(QHostAddress::LocalHost, 0);
        closedPort = gone.serverPort();
    }
    HttpsResponse toNobody = answer(302, {});
    toNobody.location = "https://127.0.0.1:" + QByteArray::number(closedPort) + "/update.zip";
    HttpsResponse longerThanAnnounced = answer(200, archive + QByteArray(4096, 'x'));
    longerThanAnnounced.length = archive.size();
    const QString connection = " Check your connection and try again.";
    const struct
    {
        const char* name;
        HttpsResponse response;
        QString status; // empty: downloaded and verified
    } cases[] = {
        {"too many requests, with a body", answer(429, "slow down"),
         "Update download failed. The server answered with error 429. Try again later."},
        {"a server error, with a body", answer(500, "<html>oops</html>"),
         "Update download failed. The server answered with error 500. Try again later."},
        {"a redirect to itself", loop,
         "Update download failed. The server redirected the download too many times. Try again later."},
        {"a header past curl's room", hugeHeader,
         "Update download failed. The server's answer could not be read: Too large response headers"},
        {"a chunked body curl cannot read", badChunks,
         "Update download failed. The server's answer could not be read: Illegal or missing hexadecimal "
         "sequence in chunked-encoding"},
        {"a redirect to a handshake that is reset", toResetting,
         "Update download failed. A secure connection to the server could not be made." + connection},
        {"a redirect to a port where nothing listens", toNobody,
         "Update download failed. No connection to the server could be made." + connection},
        {"a body longer than its announced length", longerThanAnnounced, {}},
        {"a redirect to another server", elsewhere, {}},
    };
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.routes[kArchivePath] = c.response;
        if (DownloadButton()->text() != "Download update") {
            Button("Check for updates")->click();
            ASSERT_TRUE(Settled());
        }
        DownloadButton()->click();
        ASSERT_TRUE(Settled());
        const QString tip = dialog->findChild<QLabel*>("updateStatus")->toolTip();
        if (c.status.isEmpty()) {
            EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher") << Status().toStdString();
            continue;
        }
        EXPECT_TRUE(Plain(Status()).startsWith(c.status)) << Status().toStdString();
        EXPECT_FALSE(Plain(Status()).contains("reset")) << Status().toStdString();
        EXPECT_FALSE(tip.isEmpty());
        EXPECT_FALSE(tip.contains("Unknown error") || Status().contains("Unknown error")) << tip.toStdString();
        EXPECT_TRUE(log.Has(Plain(Status()))) << log.messages.join("\n").toStdString();
        EXPECT_TRUE(DownloadButton()->isEnabled());
        EXPECT_FALSE(QFile::exists(WorkDir() + "/update.zip"));
    }
}

// A computer without a name service: the check says the computer seems offline.
TEST_F(UpdateDialogTest, ANameThatCannotBeLookedUpIsToldAsOffline)
{
    LogCapture log;
    // Long enough for a name service that answers slowly: the look-up fails, not the clock.
    seams.connectTimeoutSeconds = 120;
    seams.shortTransferSeconds = 120;
    seams.service.apiHost = "halvane-no-such-host.invalid";
    OpenDialog();
    ASSERT_TRUE(Settled(150000));
    const QString offline = "Could not reach GitHub to check for updates. The name of the server could not be "
                            "looked up: this computer seems to be offline. Check your connection and try again.";
    EXPECT_EQ(Plain(Status()), offline);
    EXPECT_TRUE(log.Has(offline));
    EXPECT_TRUE(dialog->findChild<QLabel*>("updateStatus")->toolTip().contains("resolve"));
}

// Escape or the window's close button while a download runs: curl is ended, no part of a file
// stays, and nothing of the ended download reaches the dialog or its successor.
TEST_F(UpdateDialogTest, LeavingTheDialogMidDownloadEndsItCleanly)
{
    HttpsResponse endless;
    endless.kind = HttpsResponse::Kind::Endless;
    const struct
    {
        const char* name;
        bool sums; // the checksum list, else the package
        bool escape;
    } cases[] = {
        {"Escape during the package", false, true},
        {"closed during the package", false, false},
        {"Escape during the checksum list", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Publish(c.sums ? QString() : "sha256:" + Sha(archive), c.sums, 100000000);
        server.routes[c.sums ? kSumsPath : kArchivePath] = endless;
        OpenDialog();
        ASSERT_TRUE(Settled());
        const QString work = WorkDir();
        const QString file = work + (c.sums ? "/checksums.txt" : "/update.zip");
        DownloadButton()->click();
        ASSERT_TRUE(WaitUntil([&] { return QFileInfo(file).size() > 0; }));
        QProcess* curl = dialog->findChild<QProcess*>();
        ASSERT_NE(curl, nullptr);
        const qint64 pid = curl->processId();
        if (c.escape) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(dialog, &press);
        } else {
            dialog->close();
        }
        ASSERT_TRUE(WaitUntil([this] { return dialog.isNull(); })) << "the dialog stays open";
        EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "curl runs on";
        Pump(300);
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_FALSE(QFileInfo::exists(work));
    }
}

// Two presses in a row start one download.
TEST_F(UpdateDialogTest, TwoQuickPressesStartOneDownload)
{
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    QPushButton* button = DownloadButton();
    button->click();
    button->click();
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(button, &key);
    }
    ASSERT_TRUE(Settled());
    EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher") << Status().toStdString();
    int archiveRequests = 0;
    for (const HttpsRequest& request : server.requests)
        archiveRequests += request.target == kArchivePath;
    EXPECT_EQ(archiveRequests, 1);
}

// Another program takes the work folder away while curl writes (removes it, or moves it and puts
// a link to a folder of the player's at its name), or puts another folder at its name between
// downloads: the player is told what happened, nothing of the player's is read as the download,
// written or removed, and nothing is offered for install.
TEST_F(UpdateDialogTest, AWorkFolderTakenAwayIsToldAndTakesNothingOfThePlayers)
{
    LogCapture log;
    TempDir player;
    const auto playersFiles = [&] {
        return ReadBytes(player / "update.zip") == "the player's own update.zip" &&
               ReadBytes(player / "keep.txt") == "the player's notes";
    };
    WriteBytes(player / "update.zip", "the player's own update.zip");
    WriteBytes(player / "keep.txt", "the player's notes");
    enum class Take { Remove, MoveAndLink, OtherFolderBefore };
    const struct
    {
        const char* name;
        Take take;
        const char* said;
    } cases[] = {
        {"removed while curl writes", Take::Remove, "is gone"},
        {"moved and a link put at its name while curl writes", Take::MoveAndLink, "was replaced by another program"},
        {"another folder at its name before the download", Take::OtherFolderBefore,
         "was replaced by another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Publish("sha256:" + Sha(archive));
        OpenDialog();
        ASSERT_TRUE(Settled());
        const QString work = WorkDir();
        const QString moved = Q(scratch.path()) + "/moved-away";
        const auto take = [&] {
            if (c.take == Take::Remove) {
                fs::remove_all(work.toStdString());
                return;
            }
            ASSERT_TRUE(QDir().rename(work, moved));
            if (c.take == Take::MoveAndLink)
                fs::create_directory_symlink(player.path(), work.toStdString());
            else
                fs::create_directory(work.toStdString());
        };
        server.onRequest = [&](const HttpsRequest& request) {
            if (request.target.startsWith(kArchivePath) && c.take != Take::OtherFolderBefore)
                take();
        };
        if (c.take == Take::OtherFolderBefore) {
            ASSERT_NO_FATAL_FAILURE(take());
        }
        const std::size_t asked = server.requests.size();
        DownloadButton()->click();
        ASSERT_TRUE(Settled());
        server.onRequest = nullptr;
        const QString expected = "Update download failed. The update work folder " + QDir::toNativeSeparators(work) +
                                 " " + c.said + ". Close this window and open it again.";
        EXPECT_EQ(Plain(Status()), expected);
        EXPECT_TRUE(log.Has(expected)) << log.messages.join("\n").toStdString();
        EXPECT_NE(DownloadButton()->text(), "Install and restart launcher");
        if (c.take == Take::OtherFolderBefore) {
            EXPECT_EQ(server.requests.size(), asked) << "downloaded into a folder that is no longer at its name";
        }
        EXPECT_FALSE(QFile::exists(moved + "/update.zip")) << "the part is left";
        EXPECT_TRUE(playersFiles());
        ASSERT_NO_FATAL_FAILURE(CloseDialog());
        EXPECT_TRUE(playersFiles());
        std::error_code ignored;
        fs::remove(work.toStdString(), ignored);
        fs::remove_all(moved.toStdString(), ignored);
    }
}

TEST_F(UpdateDialogTest, ListFailures)
{
    LogCapture log;
    server.routes[kReleasesPath].body = "{\"message\": \"not a list\"}";
    OpenDialog();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Status(), "GitHub returned invalid release information.");
    EXPECT_TRUE(log.Has("GitHub returned invalid release information.")); // every failure is in the log

    server.routes[kReleasesPath].body = "[{";
    Button("Check for updates")->click();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Status(), "GitHub returned invalid release information.");

    // A list over 8 MiB is refused by its announced length.
    server.routes[kReleasesPath].body = "[" + QByteArray(8388608, ' ') + "]";
    Button("Check for updates")->click();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Status(), "Could not check for updates. The download is larger than expected.");
    EXPECT_FALSE(DownloadButton()->isEnabled());

    // A list that is gone is no reason to check again at once: the advice fits the list.
    server.routes[kReleasesPath] = HttpsResponse{};
    server.routes[kReleasesPath].status = 404;
    Button("Check for updates")->click();
    ASSERT_TRUE(Settled());
    const QString gone = "Could not check for updates. The server answered that the release list is not there "
                         "(error 404): it may have moved. Try again later, or use \"Open GitHub releases\".";
    EXPECT_EQ(QString(Status()).remove(QChar(0x200B)), gone);
    EXPECT_TRUE(log.Has(gone)) << log.messages.join("\n").toStdString();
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
    EXPECT_EQ(Status(), "Could not reach GitHub to check for updates. The connection timed out. Check your "
                        "connection and try again.");
}

// The package may take as long as it needs while data arrives, whatever its size; a package
// download that stalls ends after the stall limit and says it stalled.
TEST_F(UpdateDialogTest, ASlowPackageDownloadsAndOnlyAStallEndsIt)
{
    LogCapture log;
    seams.shortTransferSeconds = 2;
    seams.stallSeconds = 3;
    HttpsResponse slow; // steady, and longer than the short limit
    slow.kind = HttpsResponse::Kind::Trickle;
    slow.body = archive;
    slow.pieces = 10;
    slow.pieceMilliseconds = 400;
    HttpsResponse stalled = slow; // half of it, then nothing
    stalled.body = archive.left(archive.size() / 2);
    stalled.pieces = 2;
    stalled.length = archive.size();
    HttpsResponse silent; // nothing at all
    silent.kind = HttpsResponse::Kind::Stall;
    const QString stall =
        "Update download failed. The download stalled: almost nothing arrived for a long time. Check your "
        "connection and try again.";
    const struct
    {
        const char* name;
        HttpsResponse response;
        qint64 size;
        QString status; // empty: verified
    } cases[] = {
        {"slow and steady, 8 MiB exactly", slow, 8388608, {}},
        {"slow and steady, over 8 MiB", slow, 8388609, {}},
        {"stalled half way", stalled, -1, stall},
        {"silent from the start", silent, -1, stall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The size a release announces decides nothing here; the file sent is the archive.
        Publish("sha256:" + Sha(archive), false, c.size);
        server.routes[kArchivePath] = c.response;
        if (dialog) {
            ASSERT_NO_FATAL_FAILURE(CloseDialog());
        }
        OpenDialog();
        ASSERT_TRUE(Settled());
        QElapsedTimer clock;
        clock.start();
        DownloadButton()->click();
        ASSERT_TRUE(Settled(60000));
        if (c.status.isEmpty()) {
            // Whole, but not of the announced size: verification says so, not a time limit.
            EXPECT_EQ(Status(), "Update verification failed. Nothing has been installed. Check for updates to retry.");
            EXPECT_GE(clock.elapsed(), 2500) << "the transfer outlasted the short limit";
        } else {
            EXPECT_EQ(Plain(Status()), c.status);
            EXPECT_TRUE(log.Has(c.status));
        }
    }
    // The same slow package with its true size downloads and is verified.
    Publish("sha256:" + Sha(archive));
    server.routes[kArchivePath] = slow;
    ASSERT_NO_FATAL_FAILURE(CloseDialog());
    OpenDialog();
    ASSERT_TRUE(Settled());
    DownloadButton()->click();
    ASSERT_TRUE(Settled(60000));
    EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher") << Status().toStdString();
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
    // The server answered: no word of being offline or of GitHub out of reach.
    EXPECT_EQ(Status(), "Could not check for updates. The secure connection could not be verified: the server's "
                        "certificate is not trusted.");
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

    // Reopening makes a new dialog with a new work folder (the first one went with its dialog).
    const QStringList first = WorkDirs();
    HttpsResponse noReleases;
    noReleases.body = "[]";
    server.routes[kReleasesPath] = noReleases;
    OpenDialog();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(WorkDirs().size(), 1);
    EXPECT_FALSE(first.contains(WorkDirs()[0]));
}

TEST_F(UpdateDialogTest, ClosingRemovesTheWorkFolderUnlessTheUpdateStepHasIt)
{
    struct Case
    {
        const char* name;
        std::function<void()> reach; // from a settled dialog that offers the release
    };
    HttpsResponse endless;
    endless.kind = HttpsResponse::Kind::Endless;
    HttpsResponse tooLong;
    tooLong.body = archive + archive;
    tooLong.announceLength = false;
    const auto download = [this] {
        DownloadButton()->click();
        ASSERT_TRUE(Settled());
    };
    const std::vector<Case> cases = {
        {"offered, nothing downloaded", [] {}},
        {"verified, not installed",
         [&] {
             download();
             EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher");
         }},
        {"verification failed",
         [&] {
             Publish("sha256:" + Sha("something else"));
             Button("Check for updates")->click();
             ASSERT_TRUE(Settled());
             download();
             EXPECT_TRUE(Status().startsWith("Update verification failed.")) << Status().toStdString();
         }},
        {"over the limit",
         [&] {
             server.routes[kArchivePath] = tooLong;
             download();
             EXPECT_TRUE(Status().startsWith("Update download failed.")) << Status().toStdString();
         }},
        {"closed mid-download",
         [&] {
             Publish("sha256:" + Sha(archive), false, 100000000);
             server.routes[kArchivePath] = endless;
             Button("Check for updates")->click();
             ASSERT_TRUE(Settled());
             DownloadButton()->click();
             ASSERT_TRUE(WaitUntil([&] { return QFileInfo(WorkDir() + "/update.zip").size() > 0; }));
             ASSERT_NE(dialog->findChild<QProcess*>(), nullptr);
         }},
        {"update step missing",
         [&] {
             download();
             DownloadButton()->click();
             EXPECT_EQ(Status(), "Could not prepare the update helper. Check for updates to retry.");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.routes[kArchivePath] = HttpsResponse{};
        Publish("sha256:" + Sha(archive));
        OpenDialog();
        ASSERT_TRUE(Settled());
        ASSERT_NO_FATAL_FAILURE(c.reach());
        const QString work = WorkDir();
        ASSERT_FALSE(work.isEmpty());
        ASSERT_NO_FATAL_FAILURE(CloseDialog());
        EXPECT_FALSE(QFileInfo::exists(work));
        Pump(300); // a download that outlived the dialog would bring it back
        EXPECT_TRUE(WorkDirs().isEmpty()) << WorkDirs().join(", ").toStdString();
    }
}

// The lightest grey in a picture.
int Brightest(const QImage& image)
{
    int brightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            brightest = std::max(brightest, qGray(image.pixel(x, y)));
    return brightest;
}

// Whether a picture holds the warm tint of the launcher's check mark, however dim.
bool HasAmber(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qRed(pixel) - qBlue(pixel) > 40)
                return true;
        }
    return false;
}

// The notes, the buttons and the channel box each show where the keyboard is.
TEST_F(UpdateDialogTest, EveryControlShowsWhereTheKeyboardIs)
{
    LauncherLook look;
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    auto* notes = dialog->findChild<QTextBrowser*>();
    ASSERT_TRUE(notes->focusPolicy() & Qt::TabFocus);
    dialog->show();
    ExpectEveryTabStopMarked(*dialog);
}

TEST_F(UpdateDialogTest, LooksLikeTheLauncherAndADisabledButtonLooksDisabled)
{
    LauncherLook look;
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    QPushButton* button = DownloadButton();
    ASSERT_TRUE(button->isEnabled());
    const QImage enabled = button->grab().toImage();
    button->setEnabled(false);
    const QImage disabled = button->grab().toImage();
    // The label is what the eye reads: light on an enabled button, dim grey on a disabled one.
    EXPECT_GT(Brightest(enabled), 200);
    EXPECT_LT(Brightest(disabled), 130);
    // And a disabled button is drawn as the main window draws one.
    window->selectGameButton->setFixedSize(button->size());
    window->selectGameButton->setText(button->text());
    window->selectGameButton->setEnabled(false);
    EXPECT_EQ(window->selectGameButton->grab().toImage(), disabled);

    // The channel check box, drawn in the main window beside its own widgets, looks the same.
    auto* previews = dialog->findChild<QCheckBox*>();
    auto* twin = new QCheckBox(previews->text());
    window->centralWidget()->layout()->addWidget(twin);
    twin->setChecked(previews->isChecked());
    twin->setFixedSize(previews->size());
    QApplication::processEvents();
    EXPECT_EQ(twin->font().toString(), previews->font().toString());
    EXPECT_EQ(twin->grab().toImage(), previews->grab().toImage());
}

TEST_F(UpdateDialogTest, TheChannelCheckBoxLooksDisabledDuringADownload)
{
    LauncherLook look;
    Publish("sha256:" + Sha(archive));
    server.routes[kArchivePath].kind = HttpsResponse::Kind::Stall;
    OpenDialog();
    ASSERT_TRUE(Settled());
    auto* previews = dialog->findChild<QCheckBox*>();
    std::map<bool, QImage> disabledLook;
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "checked" : "not checked");
        previews->setChecked(checked);
        ASSERT_TRUE(previews->isEnabled());
        const QImage enabled = previews->grab().toImage();
        DownloadButton()->click();
        ASSERT_TRUE(WaitUntil([this] { return Busy(); }));
        ASSERT_FALSE(previews->isEnabled());
        const QImage disabled = previews->grab().toImage();
        // Read as a disabled button is read: light on the enabled one, dim grey on the disabled one.
        EXPECT_GT(Brightest(enabled), 200);
        EXPECT_LT(Brightest(disabled), 130);
        disabledLook[checked] = disabled;
        // As it was once the download is over (here, cut off).
        dialog->findChild<QProcess*>()->kill();
        ASSERT_TRUE(Settled());
        ASSERT_TRUE(previews->isEnabled());
        EXPECT_EQ(previews->grab().toImage(), enabled);
    }
    // Switched off, a tick still shows as the launcher's amber mark, dimmed; no tick shows none.
    EXPECT_TRUE(HasAmber(disabledLook[true]));
    EXPECT_FALSE(HasAmber(disabledLook[false]));
}

// The longest time the GUI thread went without turning its event loop while `run` ran.
template <typename Run>
qint64 LongestStall(Run run)
{
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart());
    });
    tick.start();
    run();
    return std::max(longest, sinceTick.elapsed());
}

TEST_F(UpdateDialogTest, HugeReleaseNotesNeverHoldTheWindow)
{
    // One endless word, the worst case for laying out text, in lists of 1 MB and 7 MB.
    for (const int length : {1000000, 7000000}) {
        SCOPED_TRACE(length);
        Publish("sha256:" + Sha(archive));
        QJsonDocument list = QJsonDocument::fromJson(server.routes[kReleasesPath].body);
        QJsonArray releases = list.array();
        QJsonObject newest = releases[0].toObject();
        newest["body"] = QString(length, u'x');
        releases[0] = newest;
        server.routes[kReleasesPath].body = QJsonDocument(releases).toJson(QJsonDocument::Compact);
        ASSERT_LT(server.routes[kReleasesPath].body.size(), 8388608);
        qint64 stall = 0;
        if (!dialog)
            stall = LongestStall([&] {
                OpenDialog();
                ASSERT_TRUE(Settled(60000));
            });
        else
            stall = LongestStall([&] {
                Button("Check for updates")->click();
                ASSERT_TRUE(Settled(60000));
            });
        EXPECT_EQ(Status(), "Halvane 2.1.0 is available (0.0 MB).");
        // Reading and parsing the list takes its moment on a busy machine; laying out all of
        // the notes took minutes.
        EXPECT_LT(stall, 5000);
        const QString shown = dialog->findChild<QTextBrowser*>()->toPlainText();
        EXPECT_TRUE(shown.startsWith("xxxxxxxx"));
        // Cut where the cap is, with the way to the rest.
        EXPECT_EQ(shown.indexOf(QChar(0x2026)), kShownNotesLength);
        EXPECT_TRUE(shown.endsWith("Open GitHub releases to read them whole on the release page."))
            << shown.right(100).toStdString();
        EXPECT_LT(shown.size(), 64 * 1024);
        EXPECT_TRUE(DownloadButton()->isEnabled());
    }
}

TEST_F(UpdateDialogTest, TheChannelBoxChoosesAgainAndIsSavedAtOnce)
{
    const auto release = [this](const QString& version, bool prerelease) {
        const QString path = "/owner/repo/releases/download/v" + version + "/" + seams.service.AssetName(version);
        server.routes[path.toUtf8()].body = archive;
        return QJsonObject{
            {"tag_name", "v" + version},
            {"prerelease", prerelease},
            {"body", "Notes of " + version},
            {"assets", QJsonArray{QJsonObject{{"name", seams.service.AssetName(version)},
                                              {"state", "uploaded"},
                                              {"size", archive.size()},
                                              {"digest", "sha256:" + Sha(archive)},
                                              {"browser_download_url", server.Origin() + path}}}}};
    };
    server.routes[kReleasesPath].body =
        QJsonDocument(QJsonArray{release("2.1.0-beta.1", true), release("2.0.1", false)}).toJson();
    const auto saved = [this] {
        return QSettings(window->env.launcherIni, QSettings::IniFormat).value("updates/include_previews");
    };
    OpenDialog();
    ASSERT_TRUE(Settled());
    auto* previews = dialog->findChild<QCheckBox*>();
    ASSERT_TRUE(previews->isChecked());
    ASSERT_EQ(Status(), "Halvane 2.1.0-beta.1 is available (0.0 MB).");

    // Unticked: the stable release is offered at once, from the list already read, and kept.
    previews->click();
    EXPECT_EQ(Status(), "Halvane 2.0.1 is available (0.0 MB).");
    EXPECT_EQ(dialog->findChild<QTextBrowser*>()->toPlainText(), "Notes of 2.0.1");
    EXPECT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(saved(), QVariant(false));
    // Ticked again, the beta; and after a download, unticking drops the verified beta.
    previews->click();
    EXPECT_EQ(Status(), "Halvane 2.1.0-beta.1 is available (0.0 MB).");
    EXPECT_EQ(saved(), QVariant(true));
    DownloadButton()->click();
    EXPECT_FALSE(previews->isEnabled()); // while curl runs, as before
    ASSERT_TRUE(Settled());
    ASSERT_EQ(DownloadButton()->text(), "Install and restart launcher");
    previews->click();
    EXPECT_EQ(Status(), "Halvane 2.0.1 is available (0.0 MB).");
    EXPECT_EQ(DownloadButton()->text(), "Download update");

    // Download fetches what is offered.
    DownloadButton()->click();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher");
    EXPECT_TRUE(RequestedPaths().back().endsWith("/v2.0.1/" + seams.service.AssetName("2.0.1").toUtf8()));

    // Closed without a new check, the next dialog opens on the chosen channel.
    ASSERT_NO_FATAL_FAILURE(CloseDialog());
    OpenDialog();
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(dialog->findChild<QCheckBox*>()->isChecked());
    EXPECT_EQ(Status(), "Halvane 2.0.1 is available (0.0 MB).");
}

// A release of a version of 10,000 characters, whose archive never arrives.
QString PublishLongVersion(HttpsTestServer& server, const UpdateDialogSeams& seams, const QByteArray& archive)
{
    const QString version = "2.1.0-beta." + QString(10000 - 11, u'7');
    const QByteArray path = ("/owner/repo/releases/download/v" + version + "/" + seams.service.AssetName(version))
                                .toUtf8();
    server.routes[kReleasesPath].body =
        QJsonDocument(QJsonArray{QJsonObject{
                          {"tag_name", "v" + version},
                          {"prerelease", true},
                          {"body", "Notes."},
                          {"assets", QJsonArray{QJsonObject{{"name", seams.service.AssetName(version)},
                                                            {"state", "uploaded"},
                                                            {"size", archive.size()},
                                                            {"digest", "sha256:" + Sha(archive)},
                                                            {"browser_download_url", server.Origin() + path}}}}}})
            .toJson();
    server.routes[path].kind = HttpsResponse::Kind::Stall;
    return version;
}

// A long version neither widens the dialog nor pushes the notes and the buttons down: it is cut
// in its middle, and what follows it stays on the status line.
TEST_F(UpdateDialogTest, ALongVersionKeepsTheStatusToItsLine)
{
    LauncherLook look;
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    auto* notes = dialog->findChild<QTextBrowser*>();
    auto* status = dialog->findChild<QLabel*>("updateStatus");
    dialog->show();
    QApplication::processEvents();
    const int notesHeight = notes->height();
    const int statusHeight = status->height();

    const QString version = PublishLongVersion(server, seams, archive);
    Button("Check for updates")->click();
    ASSERT_TRUE(Settled());
    QApplication::processEvents();
    const QString shown = QString(Status()).remove(QChar(0x200B));
    EXPECT_TRUE(shown.startsWith("Halvane 2.1.0-beta.777")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("7 is available (0.0 MB).")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_LT(shown.size(), 80);
    EXPECT_EQ(status->height(), statusHeight);
    EXPECT_EQ(notes->height(), notesHeight);
    ExpectFitsTheScreen(*dialog, {Button("Check for updates"), DownloadButton(), Button("Open GitHub releases"),
                                  notes});
    EXPECT_LE(dialog->minimumSizeHint().width(), 620);

    DownloadButton()->click();
    ASSERT_TRUE(WaitUntil([this] { return Busy(); }));
    QApplication::processEvents();
    const QString downloading = QString(Status()).remove(QChar(0x200B)); // break opportunities
    EXPECT_TRUE(downloading.startsWith("Downloading Halvane-v2.1.0-beta.777")) << downloading.toStdString();
    EXPECT_TRUE(downloading.endsWith("7-Linux-x64.zip...")) << downloading.toStdString();
    EXPECT_LT(downloading.size(), 80);
    EXPECT_EQ(status->height(), statusHeight);
    ExpectFitsTheScreen(*dialog, {Button("Check for updates"), DownloadButton(), Button("Open GitHub releases"),
                                  notes});
    EXPECT_FALSE(version.isEmpty());
}

// With no browser to open, the release page's address of a long version is shown whole in a
// field that scrolls, in a box that fits the screen.
TEST_F(UpdateDialogTest, TheAddressOfALongVersionFitsTheScreen)
{
    const QString version = PublishLongVersion(server, seams, archive);
    OpenDialog();
    ASSERT_TRUE(Settled());
    desktop.openUrlResult = false;
    QString shown;
    desktop.onDialog = [&](QDialog& box) {
        auto* address = box.findChild<QLineEdit*>();
        auto* buttons = box.findChild<QDialogButtonBox*>();
        EXPECT_TRUE(address && buttons);
        if (!address || !buttons)
            return static_cast<int>(QDialog::Rejected);
        shown = address->text();
        EXPECT_EQ(address->selectedText(), shown);
        EXPECT_EQ(address->cursorPosition(), 0); // shown from its start
        ExpectFitsTheScreen(box, {address, buttons->button(QDialogButtonBox::Close)});
        box.hide();
        return static_cast<int>(QDialog::Rejected);
    };
    Button("Open GitHub releases")->click();
    EXPECT_EQ(desktop.dialogTitles, std::vector<QString>{"Open GitHub releases"});
    EXPECT_EQ(shown, server.Origin() + "/owner/repo/releases/tag/v" + version);
}

TEST_F(UpdateDialogTest, ABodyWithoutLengthStopsAtItsLimitOnDisk)
{
    // Endless bodies without announced length: the release list (8 MiB) and the checksum list
    // (1 MiB). What lies on disk, looked at all along, never passes the limit.
    HttpsResponse endless;
    endless.kind = HttpsResponse::Kind::Endless;
    struct Case
    {
        const char* name;
        QByteArray route;
        QString file;
        qint64 limit;
    };
    const std::vector<Case> cases = {
        {"release list", kReleasesPath, "releases.json", 8388608},
        {"checksum list", kSumsPath, "checksums.txt", 1048576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.routes.clear();
        Publish("", true);
        server.routes[c.route] = endless;
        qint64 largest = 0;
        QTimer look;
        look.setInterval(1);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (dialog)
                largest = std::max(largest, QFileInfo(WorkDir() + "/" + c.file).size());
        });
        look.start();
        if (!dialog)
            OpenDialog();
        else
            Button("Check for updates")->click();
        if (c.route == kSumsPath) {
            ASSERT_TRUE(Settled());
            DownloadButton()->click();
        }
        ASSERT_TRUE(Settled());
        look.stop();
        EXPECT_EQ(Status(), (c.route == kReleasesPath ? QString("Could not check for updates.")
                                                      : QString("Update download failed.")) +
                                " The download is larger than expected.");
        EXPECT_LE(largest, c.limit);
        EXPECT_FALSE(QFile::exists(WorkDir() + "/" + c.file)); // the part is removed
        // Stopped exactly at the limit, the detail still reads as a file too large.
        const QString tip = dialog->findChild<QLabel*>("updateStatus")->toolTip();
        EXPECT_TRUE(tip.contains(QString("larger than the %1 bytes expected").arg(c.limit))) << tip.toStdString();
    }
}

// A process other than this one holding the lock file `file` (flock, as FileLock takes it).
class OtherLockHolder
{
public:
    explicit OtherLockHolder(const fs::path& file)
    {
        process.start("flock", {"--exclusive", Q(file), "--command", "echo locked; exec sleep 600"});
        process.waitForStarted(10000);
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        locked = process.readLine().trimmed() == "locked";
    }
    ~OtherLockHolder()
    {
        process.kill();
        process.waitForFinished(10000);
    }
    bool locked = false;

private:
    QProcess process;
};

QString NewUuidFolderName()
{
    return "Halvane-update-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

TEST_F(UpdateDialogTest, LeftoverWorkFoldersOfAKilledLauncherAreRemoved)
{
    const fs::path temp = scratch.path();
    const auto twoDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
    struct Case
    {
        const char* name;
        QString folderName;
        std::function<void(const fs::path&)> make; // given the folder's path
        bool old;
        bool removed;
    };
    TempDir elsewhere;
    WriteBytes(elsewhere.path() / "releases.json", "someone's");
    const auto downloads = [](const fs::path& folder) {
        fs::create_directory(folder);
        WriteBytes(folder / "releases.json", "[]");
        WriteBytes(folder / "update.zip", "part");
    };
    std::vector<std::unique_ptr<OtherLockHolder>> holders;
    std::vector<Case> cases = {
        {"a day old, downloads only", NewUuidFolderName(), downloads, true, true},
        {"an empty one", NewUuidFolderName(), [](const fs::path& folder) { fs::create_directory(folder); }, true,
         true},
        {"with every file a dialog writes",
         NewUuidFolderName(),
         [&](const fs::path& folder) {
             downloads(folder);
             WriteBytes(folder / "checksums.txt", "sums");
             WriteBytes(folder / "apply-update", "a copy of the step that never ran");
             WriteBytes(folder / "dialog.lock", "");
         },
         true, true},
        {"young: a launcher may still use it", NewUuidFolderName(), downloads, false, false},
        {"with the step's log",
         NewUuidFolderName(),
         [&](const fs::path& folder) {
             downloads(folder);
             WriteBytes(folder / "update.log", "Update checksum mismatch.");
         },
         true, false},
        {"with a backup",
         NewUuidFolderName(),
         [&](const fs::path& folder) {
             downloads(folder);
             fs::create_directory(folder / "backup");
         },
         true, false},
        {"handed to the step",
         NewUuidFolderName(),
         [&](const fs::path& folder) {
             downloads(folder);
             WriteBytes(folder / "apply-update", "step");
             WriteBytes(folder / update_step::kHelperStartedMarker, "/install\n");
         },
         true, false},
        {"a dialog of another install still runs",
         NewUuidFolderName(),
         [&](const fs::path& folder) {
             downloads(folder);
             holders.push_back(std::make_unique<OtherLockHolder>(folder / "dialog.lock"));
             ASSERT_TRUE(holders.back()->locked);
         },
         true, false},
        {"an update step still runs",
         NewUuidFolderName(),
         [&](const fs::path& folder) {
             downloads(folder);
             holders.push_back(std::make_unique<OtherLockHolder>(folder / update_step::kStepLock));
             ASSERT_TRUE(holders.back()->locked);
         },
         true, false},
        {"a link to another folder", NewUuidFolderName(),
         [&](const fs::path& folder) { fs::create_directory_symlink(elsewhere.path(), folder); }, true, false},
        // Named only like ours: the player's own.
        {"lower case", "halvane-update-mine", downloads, true, false},
        {"upper case", "HALVANE-UPDATE-KEEP", downloads, true, false},
        {"not a UUID", "Halvane-update-my-own-notes", downloads, true, false},
        {"a UUID in upper case", NewUuidFolderName().toUpper().replace("HALVANE-UPDATE-", "Halvane-update-"),
         downloads, true, false},
        {"a UUID with braces",
         "Halvane-update-" + QUuid::createUuid().toString(QUuid::WithBraces), downloads, true, false},
    };
    if (::geteuid() == 0)
        cases.push_back({"another user's", NewUuidFolderName(),
                         [&](const fs::path& folder) {
                             downloads(folder);
                             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
                         },
                         true, false});
    std::vector<fs::path> folders;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = temp / c.folderName.toStdString();
        ASSERT_NO_FATAL_FAILURE(c.make(folder));
        if (c.old && !fs::is_symlink(folder))
            fs::last_write_time(folder, twoDaysAgo);
        folders.push_back(folder);
    }
    // Not ours by name.
    fs::create_directory(temp / "Other-update-1");
    fs::last_write_time(temp / "Other-update-1", twoDaysAgo);

    server.routes[kReleasesPath].body = "[]";
    OpenDialog();
    ASSERT_TRUE(Settled());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(!fs::exists(fs::symlink_status(folders[i])), cases[i].removed);
        if (!cases[i].removed && !fs::is_symlink(folders[i])) {
            EXPECT_TRUE(fs::exists(folders[i] / "releases.json")); // left whole
        }
    }
    EXPECT_TRUE(fs::exists(temp / "Other-update-1"));
    EXPECT_EQ(ReadBytes(elsewhere.path() / "releases.json"), "someone's");
    // And the dialog's own folder is untouched.
    EXPECT_TRUE(QFile::exists(Q(temp) + "/" + QDir(Q(temp)).entryList({"Halvane-update-*-*-*"}, QDir::Dirs).value(0) +
                              "/releases.json"));
}

// Another installation's dialog sweeps while this one has been open for days with a verified
// download: the folder is this dialog's as long as it lives, whatever its age.
TEST_F(UpdateDialogTest, ALiveDialogsFolderIsNeverSweptWhateverItsAge)
{
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
    ASSERT_EQ(DownloadButton()->text(), "Install and restart launcher");
    const QString work = WorkDir();
    fs::last_write_time(work.toStdString(), fs::file_time_type::clock::now() - std::chrono::hours(48));

    // The other installation's dialog, with a folder of its own, sweeps as it opens.
    const fs::path other = scratch.path() / NewUuidFolderName().toStdString();
    fs::create_directory(other);
    EXPECT_EQ(SweepLeftoverWorkFolders(Q(scratch.path()), Q(other), QDateTime::currentDateTimeUtc().addDays(-1)), 0);
    EXPECT_TRUE(QFile::exists(work + "/update.zip"));

    // This dialog still installs what it verified: the step finds the package it was given
    // whole, and goes on to the installation (which the test install is not).
    fs::copy_file(HALVANE_APPLY_UPDATE_EXE, install.AppDir() / "halvane-apply-update");
    DownloadButton()->click();
    EXPECT_NE(Status(), "Could not prepare the update helper. Check for updates to retry.");
    ASSERT_TRUE(WaitUntil([&] { return !Busy(); }, 30000));
    EXPECT_TRUE(ReadBytes(fs::path((work + "/update.log").toStdString())).starts_with("Not a Halvane installation."))
        << Status().toStdString();
}

// Between the sweep's look at a leftover folder and its removal, another program of the same
// user swaps the folder for a link to the player's folder, whose files have the names a
// dialog writes.
TEST(WorkFolderSweep, AFolderSwappedForALinkLosesNothingOfThePlayers)
{
    TempDir temp;
    TempDir playerRoot;
    const fs::path player = playerRoot.path() / "saves";
    fs::create_directory(player);
    const std::vector<std::string> names = {"releases.json", "update.zip", "notes.txt"};
    const auto fillPlayer = [&] {
        for (const std::string& name : names)
            WriteBytes(player / name, "player's " + name);
    };
    fillPlayer();
    const fs::path own = temp.path() / NewUuidFolderName().toStdString();
    fs::create_directory(own);
    const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addDays(-1);
    std::mt19937 random(7);
    int lost = 0;
    int swappedInTime = 0;
    for (int round = 0; round < 1000; ++round) {
        const fs::path leftover = temp.path() / NewUuidFolderName().toStdString();
        fs::create_directory(leftover);
        WriteBytes(leftover / "releases.json", "[]");
        WriteBytes(leftover / "update.zip", "part");
        fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(48));
        const unsigned delay = std::uniform_int_distribution<unsigned>(0, 150)(random);
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            std::error_code ec;
            fs::rename(leftover, leftover.string() + ".moved", ec);
            if (!ec)
                fs::create_directory_symlink(player, leftover, ec);
        });
        SweepLeftoverWorkFolders(Q(temp.path()), Q(own), dayAgo);
        other.join();
        if (fs::is_symlink(leftover))
            ++swappedInTime;
        for (const std::string& name : names)
            if (!fs::exists(player / name) || ReadBytes(player / name) != "player's " + name)
                ++lost;
        fillPlayer();
        std::error_code ec;
        fs::remove(leftover, ec);
        fs::remove_all(leftover.string() + ".moved", ec);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_GT(swappedInTime, 0) << "the other program never got to swap the folder";
}

// The dialog's own folder is swapped for a link to the player's folder while it is open:
// closing removes nothing through the link.
TEST_F(UpdateDialogTest, ClosingNeverEmptiesAFolderLinkedInTheWorkFoldersPlace)
{
    TempDir playerRoot;
    const fs::path player = playerRoot.path() / "saves";
    fs::create_directory(player);
    for (const char* name : {"releases.json", "update.zip", "card.raw"})
        WriteBytes(player / name, std::string("player's ") + name);
    server.routes[kReleasesPath].body = "[]";
    OpenDialog();
    ASSERT_TRUE(Settled());
    const fs::path work = WorkDir().toStdString();
    fs::rename(work, work.string() + ".moved");
    fs::create_directory_symlink(player, work);
    ASSERT_NO_FATAL_FAILURE(CloseDialog());
    for (const char* name : {"releases.json", "update.zip", "card.raw"})
        EXPECT_EQ(ReadBytes(player / name), std::string("player's ") + name);
    EXPECT_TRUE(fs::is_symlink(work));
    // What the dialog wrote went with it, from where its folder was moved to.
    EXPECT_FALSE(fs::exists(work.string() + ".moved" + "/releases.json"));
}

TEST_F(UpdateDialogTest, InstallWhileTheGameRunsIsRefusedAndStaysReady)
{
    // The update step waits for the game of this install however it was started, so the
    // launcher refuses alike and stays open.
    struct Case
    {
        const char* name;
        std::function<void()> start, end;
    };
    QProcess outside;
    const fs::path ready = install.Root() / "outside-ready";
    const std::vector<Case> cases = {
        {"started by the launcher",
         [&] {
             ASSERT_NO_FATAL_FAILURE(PlayDisc(MakeDisc()));
             ASSERT_NE(window->game, nullptr);
         },
         [&] {
             window->Stop();
             ASSERT_TRUE(WaitForIdle());
         }},
        {"started outside it, from the install folder",
         [&] {
             install.SetGame("READY", ready.string());
             outside.setProgram(Q(install.GameExe()));
             outside.setWorkingDirectory(Q(install.AppDir()));
             outside.start();
             ASSERT_TRUE(WaitUntil([&] { return fs::exists(ready); }));
             ASSERT_EQ(window->game, nullptr);
         },
         [&] {
             outside.kill();
             ASSERT_TRUE(outside.waitForFinished(5000));
         }},
    };
    Publish("sha256:" + Sha(archive));
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.prompts.clear();
        desktop.promptParents.clear();
        ASSERT_NO_FATAL_FAILURE(c.start());

        OpenDialog();
        ASSERT_TRUE(Settled());
        DownloadButton()->click();
        ASSERT_TRUE(Settled());
        ASSERT_EQ(DownloadButton()->text(), "Install and restart launcher");
        DownloadButton()->click();
        EXPECT_EQ(PromptTexts(), std::vector<std::string>{"Close the game|Close the game and Port Options "
                                                          "before installing the update."});
        // Over the dialog where the player clicked, not behind it over the main window.
        EXPECT_EQ(desktop.promptParents, std::vector<QWidget*>{dialog.data()});
        EXPECT_EQ(quits, 0);
        EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher");
        EXPECT_TRUE(DownloadButton()->isEnabled());
        EXPECT_FALSE(QFile::exists(WorkDir() + "/apply-update"));

        // Once the game has ended, Install goes on (here to the missing update step).
        ASSERT_NO_FATAL_FAILURE(c.end());
        DownloadButton()->click();
        EXPECT_EQ(PromptTexts().size(), 1u);
        EXPECT_EQ(Status(), "Could not prepare the update helper. Check for updates to retry.");
        ASSERT_NO_FATAL_FAILURE(CloseDialog());
    }
}

// The player opens the launcher again while a step of this install waits, and presses Install:
// the launcher stays, says why, and Install goes on once that step has ended.
TEST_F(UpdateDialogTest, InstallWhileAnUpdateOfThisInstallRunsIsRefusedAndStaysReady)
{
    const std::optional<std::string> savedCache =
        std::getenv("XDG_CACHE_HOME") ? std::optional<std::string>(std::getenv("XDG_CACHE_HOME")) : std::nullopt;
    testing::SetEnv("XDG_CACHE_HOME", (install.Root() / "cache").string());
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
    ASSERT_EQ(DownloadButton()->text(), "Install and restart launcher");
    {
        platform::InstallStepLock running;
        std::string error;
        ASSERT_EQ(running.Take(install.AppDir(), std::chrono::milliseconds(0), error), platform::LockResult::Locked)
            << error;
        DownloadButton()->click();
        EXPECT_EQ(PromptTexts(), std::vector<std::string>{
                                     "An update is running|Another update of this installation is waiting to "
                                     "install. Close this launcher and the game so that it can finish; it starts "
                                     "the launcher again when it ends."});
        EXPECT_EQ(desktop.promptParents, std::vector<QWidget*>{dialog.data()});
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(DownloadButton()->isEnabled());
        EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher");
        EXPECT_FALSE(QFile::exists(WorkDir() + "/apply-update"));
    }
    // That step has ended: Install goes on (here to the missing update step).
    DownloadButton()->click();
    EXPECT_EQ(PromptTexts().size(), 1u);
    EXPECT_EQ(Status(), "Could not prepare the update helper. Check for updates to retry.");
    ASSERT_NO_FATAL_FAILURE(CloseDialog());
    if (savedCache)
        testing::SetEnv("XDG_CACHE_HOME", *savedCache);
    else
        testing::UnsetEnv("XDG_CACHE_HOME");
}

TEST_F(UpdateDialogTest, AStepThatRefusesBeforeTheLauncherQuitsIsToldAndTheLauncherStays)
{
    // The update step beside the launcher; the test install has no Halvane.exe, so the step
    // stops right after checking the archive, writes why and ends, while the launcher runs.
    fs::copy_file(HALVANE_APPLY_UPDATE_EXE, install.AppDir() / "halvane-apply-update");
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
    const QString work = WorkDir();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        QFile::remove(work + "/update.log");
        ASSERT_EQ(DownloadButton()->text(), "Install and restart launcher");
        DownloadButton()->click();
        ASSERT_TRUE(WaitUntil([&] { return !Busy(); }, 30000)) << Status().toStdString();
        EXPECT_EQ(Status(), "The update could not finish: Not a Halvane installation. This attempt changed nothing "
                            "in your installation.");
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(
            ReadBytes(fs::path((work + "/update.log").toStdString()))
                .starts_with("Not a Halvane installation.\n\nUpdate log and backup: " + work.toStdString()));
        // The step ran from its copy in the folder, and a failed step keeps no copy of itself.
        EXPECT_FALSE(QFile::exists(work + "/apply-update"));
        // A failed step removes the package it was given: the next attempt downloads it again.
        EXPECT_FALSE(QFile::exists(work + "/update.zip"));
        EXPECT_TRUE(DownloadButton()->isEnabled());
        ASSERT_EQ(DownloadButton()->text(), "Download update");
        DownloadButton()->click();
        ASSERT_TRUE(Settled());
    }
    EXPECT_TRUE(PromptTexts().empty());

    // What the step wrote stays when the dialog goes.
    ASSERT_NO_FATAL_FAILURE(CloseDialog());
    EXPECT_TRUE(QFile::exists(work + "/update.log"));
}

TEST_F(UpdateDialogTest, AFailedUpdateBringsTheLauncherBackToShowItsLog)
{
    // The install as shipped: the launcher (its boxes going to a file), the update step and the game.
    fs::copy_file(HALVANE_APPLY_UPDATE_EXE, install.AppDir() / "halvane-apply-update");
    fs::copy_file(HALVANE_RECORDING_LAUNCHER_EXE, install.AppDir() / "Halvane.exe");
    const std::string oldLauncher = ReadBytes(install.AppDir() / "Halvane.exe");
    const std::string oldGame = ReadBytes(install.GameExe());
    const fs::path record = install.Root() / "prompt.txt";
    qputenv("HALVANE_TEST_PROMPTS", Q(record).toUtf8());

    // The step marks its start and waits for the launcher, which here never ends: once the
    // launcher has "quit", the step gives up, after the few seconds it is given, and fails.
    seams.stepWaitSeconds = 5;
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
    const QString work = WorkDir();
    DownloadButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return quits == 1; }, 30000)) << Status().toStdString();

    ASSERT_TRUE(WaitUntil([&] { return fs::exists(record); }, 60000));
    const QStringList lines = QString::fromStdString(ReadBytes(record)).split(u'\n');
    ASSERT_GE(lines.size(), 4);
    const std::string log = ReadBytes(fs::path(work.toStdString()) / "update.log");
    EXPECT_TRUE(log.starts_with("Close the game and launcher, then check for updates again.\n\n"
                                "Update log and backup: " +
                                work.toStdString()))
        << log;
    EXPECT_EQ(lines[0], Q(fs::canonical(install.AppDir()))); // started in the install folder
    EXPECT_EQ(lines[1], "unset");                             // and no child of it inherits the report
    EXPECT_EQ(lines[2], "Halvane update could not finish");
    EXPECT_EQ(lines.mid(3).join(u'\n'), QString::fromStdString(log).trimmed());
    // The launcher that came back is the one that was there, beside the same game.
    EXPECT_EQ(ReadBytes(install.AppDir() / "Halvane.exe"), oldLauncher);
    EXPECT_EQ(ReadBytes(install.GameExe()), oldGame);
}

TEST_F(UpdateDialogTest, AnUpdateStepThatDoesNotRunKeepsTheLauncherAndSaysSo)
{
    // A step that starts but never runs the update, as a PowerShell stub or a policy that
    // blocks scripts does: it marks nothing, so the launcher must not quit for it.
    const fs::path step = install.AppDir() / "halvane-apply-update";
    WriteBytes(step, "#!/bin/sh\nexit 0\n");
    fs::permissions(step, fs::perms::owner_all);
    seams.helperStartMilliseconds = 1500;
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
    const QString work = WorkDir();
    DownloadButton()->click();
    EXPECT_FALSE(DownloadButton()->isEnabled()); // no second hand-over while one is watched
    ASSERT_TRUE(WaitUntil(
        [&] { return Status() == "The update helper did not start. Your installation has not changed."; }, 30000))
        << Status().toStdString();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(QFile::exists(work + "/apply-update"));
    EXPECT_TRUE(DownloadButton()->isEnabled());
    EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher");
    // The folder is not the step's: closing the dialog takes it and the package along.
    ASSERT_NO_FATAL_FAILURE(CloseDialog());
    EXPECT_FALSE(QFileInfo::exists(work));
}

// A stand-in update step beside the launcher: a shell script run in the work folder.
void WriteStep(const fs::path& appDir, const std::string& script)
{
    const fs::path step = appDir / "halvane-apply-update";
    WriteBytes(step, "#!/bin/sh\n" + script);
    fs::permissions(step, fs::perms::owner_all);
}

// True when the stand-in's heartbeat in `work` has stopped: it no longer runs.
bool HeartStopped(const QString& work)
{
    const qint64 before = QFileInfo(work + "/heartbeat").size();
    Pump(600);
    return QFileInfo(work + "/heartbeat").size() == before;
}

// What a step that refused wrote is the player's to read: as plain text, whatever it holds,
// bounded, and never through a link at the log's name.
TEST_F(UpdateDialogTest, ARefusingStepsWordsShowAsBoundedPlainText)
{
    const QString finish = "The update could not finish: ";
    const QString nothing = " This attempt changed nothing in your installation.";
    struct Case
    {
        const char* name;
        std::string log; // written by the step as it ends; empty: a link to another file instead
        QString shown;   // the status line; empty: any that shows nothing of the linked file
    };
    const std::string longWord(5000, 'W');
    const std::vector<Case> cases = {
        {"markup", "<b>Cannot</b> write <img src=\"x.png\"> &amp; C:\\<Temp>.\n\nUpdate log: here\n",
         finish + "<b>Cannot</b> write <img src=\"x.png\"> &amp; C:\\<Temp>." + nothing},
        {"a byte order mark and Windows line ends", "\xEF\xBB\xBFThe package is damaged.\r\n\r\nUpdate log: here\r\n",
         finish + "The package is damaged." + nothing},
        {"one word of 5,000 letters", longWord + "\n", finish + QString(600, u'W') + "..." + nothing},
        {"a link at the log's name", "", ""},
    };
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
    const QString work = WorkDir();
    const fs::path secret = install.Root() / "secret.txt";
    WriteBytes(secret, "root:x:0:0:secret\n");
    // As small as the dialog gets on a small screen: a refusal of many lines needs more.
    dialog->show();
    QApplication::processEvents();
    dialog->resize(dialog->minimumSizeHint());
    QApplication::processEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(work + "/update.log");
        WriteBytes(install.Root() / "log-to-write", c.log);
        WriteStep(install.AppDir(), c.log.empty() ? "ln -s '" + secret.string() + "' update.log\nexit 1\n"
                                                  : "cat '" + (install.Root() / "log-to-write").string() +
                                                        "' > update.log\nexit 1\n");
        ASSERT_EQ(DownloadButton()->text(), "Install and restart launcher");
        DownloadButton()->click();
        ASSERT_TRUE(WaitUntil([&] { return !Busy(); }, 30000)) << Status().toStdString();
        EXPECT_EQ(quits, 0);
        auto* label = dialog->findChild<QLabel*>("updateStatus");
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(Plain(Status()), c.shown);
        }
        EXPECT_FALSE(Status().contains("secret")) << Status().toStdString();
        // A label that takes its text for markup lays it out in a document of its own: what the
        // player reads is that document's text.
        for (const QTextDocument* shown : label->findChildren<QTextDocument*>())
            EXPECT_EQ(Plain(shown->toPlainText()), Plain(Status()));
        EXPECT_LE(dialog->frameGeometry().width(), 1280);
        // Every line shows: the first says what failed, the last that nothing changed.
        QApplication::processEvents();
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // Within the free area with its frame, its buttons in reach.
        const QRect free = dialog->screen()->availableGeometry();
        EXPECT_TRUE(free.contains(dialog->frameGeometry()));
        for (const QWidget* button : {static_cast<QWidget*>(DownloadButton()), static_cast<QWidget*>(Button("Open GitHub releases"))})
            EXPECT_TRUE(free.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
    }
    ASSERT_NO_FATAL_FAILURE(CloseDialog());
}

TEST_F(UpdateDialogTest, AHelperThatStartsAfterTwentySecondsIsWaitedFor)
{
    // A cold PowerShell, a virus scan, a slow disk: the step marks its start 20 s after it
    // was started, past the 15 s the launcher waits before it says the step is slow. Then it
    // waits for the launcher to exit, as the step does: here until the test's folders go.
    WriteStep(install.AppDir(), "sleep 20\n: > helper-started\nwhile [ -e helper-started ]; do sleep 0.1; done\n");
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
    const QString work = WorkDir();
    DownloadButton()->click();
    // A sign of work and a way out, and nothing to press twice.
    EXPECT_TRUE(Busy());
    QPushButton* cancel = Button("Cancel");
    EXPECT_TRUE(cancel && cancel->isVisibleTo(dialog) && cancel->isEnabled());
    EXPECT_FALSE(DownloadButton()->isEnabled());
    EXPECT_FALSE(Button("Check for updates")->isEnabled());
    // Through the whole wait: never a failure, the folder always the step's.
    QStringList statuses;
    bool folderKept = true;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (dialog && !statuses.contains(Status()))
                statuses << Status();
            folderKept = folderKept && QFileInfo(work).isDir();
            return quits == 1;
        },
        90000))
        << statuses.join(" | ").toStdString();
    EXPECT_TRUE(folderKept);
    for (const QString& status : statuses)
        EXPECT_TRUE(status.endsWith("...")) << status.toStdString();
    EXPECT_EQ(statuses.value(0), "Starting the update helper...");
}

TEST_F(UpdateDialogTest, CancelOrCloseEndsAnAwaitedHelperBeforeItsFolderGoes)
{
    // A step that would start some time: it beats in its work folder as long as it runs.
    WriteStep(install.AppDir(), "i=0; while [ $i -lt 1200 ]; do echo . >> heartbeat; sleep 0.05; i=$((i+1)); done\n");
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
    const QString work = WorkDir();

    // Cancel: the step is ended, and only then is the dialog ready again.
    DownloadButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(work + "/heartbeat").size() > 0; }, 30000));
    QPushButton* cancel = Button("Cancel");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(WaitUntil([&] { return Status() == "The update was cancelled. Your installation has not changed."; },
                          30000))
        << Status().toStdString();
    EXPECT_TRUE(HeartStopped(work));
    EXPECT_FALSE(Busy());
    EXPECT_FALSE(cancel->isVisibleTo(dialog));
    EXPECT_TRUE(DownloadButton()->isEnabled());
    EXPECT_EQ(DownloadButton()->text(), "Install and restart launcher");
    EXPECT_FALSE(QFile::exists(work + "/apply-update"));
    EXPECT_TRUE(QFile::exists(work + "/update.zip"));
    EXPECT_EQ(quits, 0);

    // Closed while it runs: the step is ended first, then the dialog goes with its own files
    // (what the step wrote stays, and keeps the folder).
    QFile::remove(work + "/heartbeat");
    DownloadButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(work + "/heartbeat").size() > 0; }, 30000));
    dialog->close();
    ASSERT_TRUE(WaitUntil([&] { return dialog.isNull(); }, 30000));
    EXPECT_FALSE(QFileInfo::exists(work + "/update.zip"));
    EXPECT_TRUE(HeartStopped(work)) << "the step still runs and writes there";
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateDialogTest, ATempFolderWithoutPermissionsSendsTheWorkToLocalData)
{
    // A TEMP on FAT32, exFAT or a RAM disk: a folder made there lets everyone in, and the step
    // would refuse it. The player's local application data holds it instead.
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (Q(scratch.path()) + "/data").toUtf8());
    const auto restore = qScopeGuard([&] {
        if (savedData.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedData);
    });
    seams.tempHoldsNoPrivateFolder = true;
    fs::copy_file(HALVANE_APPLY_UPDATE_EXE, install.AppDir() / "halvane-apply-update");
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
    EXPECT_TRUE(WorkDirs().isEmpty()) << WorkDirs().join(", ").toStdString();
    const QString local = Q(scratch.path()) + "/data/Halvane/updates";
    const QStringList found = QDir(local).entryList({"Halvane-update-*"}, QDir::Dirs);
    ASSERT_EQ(found.size(), 1);
    const QString work = local + "/" + found[0];
    EXPECT_TRUE(QFile::exists(work + "/update.zip"));

    // The step takes the folder as its own: it runs there, and stops for want of a launcher
    // in the test install, saying so in its log, which the player reads.
    DownloadButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return !Busy(); }, 30000)) << Status().toStdString();
    EXPECT_TRUE(Status().startsWith("The update could not finish: Not a Halvane installation.")) << Status().toStdString();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(ReadBytes(fs::path((work + "/update.log").toStdString())).starts_with("Not a Halvane installation."));
}

TEST_F(UpdateDialogTest, NoPlaceForTheWorkFolderIsToldWithEveryReason)
{
    // A TEMP without permissions, and local application data where a file stands in the way:
    // the player reads why each place could not hold the folder.
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QString data = Q(scratch.path()) + "/data";
    qputenv("XDG_DATA_HOME", data.toUtf8());
    const auto restore = qScopeGuard([&] {
        if (savedData.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedData);
    });
    ASSERT_TRUE(QDir().mkpath(data));
    WriteBytes(fs::path((data + "/Halvane").toStdString()), "in the way");
    seams.tempHoldsNoPrivateFolder = true;
    Publish("sha256:" + Sha(archive));
    OpenDialog();
    ASSERT_TRUE(Settled());
    const QString status = QString(Status()).remove(QChar(0x200B));
    EXPECT_TRUE(status.startsWith("Could not create the update work folder")) << status.toStdString();
    EXPECT_TRUE(status.contains("Other users could write to " + Q(scratch.path()) + "/Halvane-update-"))
        << status.toStdString();
    EXPECT_TRUE(status.contains("Could not create " + data + "/Halvane/updates/Halvane-update-"))
        << status.toStdString();
    EXPECT_TRUE(WorkDirs().isEmpty());
}

TEST_F(UpdateDialogTest, AnInstallationTooDeepForTheWindowsStepIsRefusedBeforeTheLauncherQuits)
{
    // Windows PowerShell's limits; a package with a file deep in its folders would stop the
    // step after the launcher has quit.
    seams.stepPathLimit = StepPathLimit{259, 247};
    fs::copy_file(HALVANE_APPLY_UPDATE_EXE, install.AppDir() / "halvane-apply-update");
    archive = QByteArray::fromStdString(BuildZip({{"Halvane.exe", "new launcher", 0100755, {}},
                                                  {"brennock.exe", "new game", 0100755, {}},
                                                  {"data/" + std::string(250, 'x') + ".bin", "d", 0100644, {}}}));
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
    const QString work = WorkDir();
    DownloadButton()->click();
    EXPECT_TRUE(Status().startsWith("Halvane's folder is too deep for the Windows update helper: updating it needs a "
                                    "path of "))
        << Status().toStdString();
    // The path named whole (the status line breaks it only where it is shown).
    EXPECT_TRUE(QString(Status()).remove(QChar(0x200B)).contains(QString(250, 'x') + ".bin")) << Status().toStdString();
    EXPECT_TRUE(Status().contains("Move Halvane to a folder with a shorter path"));
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(PromptTexts().empty());
    EXPECT_FALSE(QFile::exists(work + "/apply-update"));
    EXPECT_TRUE(DownloadButton()->isEnabled());
    EXPECT_FALSE(Busy());
}

TEST_F(UpdateDialogTest, AMissingUpdateStepIsReported)
{
    ASSERT_NO_FATAL_FAILURE(DownloadVerifiedArchive());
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
                                 "[string]$LauncherPid",
                                 "helper-started",
                                 "install-started",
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
                                 "The update work folder ",
                                 " is a link; nothing was installed.",
                                 "Other users can write to the update work folder ",
                                 " is still in the installation",
                                 " differs from its backup",
                                 "Your installation was put back as it was. Check for updates again once the "
                                 "problem above is solved.",
                                 "Your installation is not as it was: to put it back, ",
                                 " (added by the update) from ",
                                 ". Then check for updates again.",
                                 "$MaxEntries = 20000",
                                 "$MaxUnpackedBytes = 4294967296",
                                 "FromMinutes(2)",
                                 "-Milliseconds 500"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
}

// Earlier work folders are pruned by the Linux step's rules: the same folder
// name, marker file and success log, and the same number kept.
TEST(UpdateScript, PrunesEarlierWorkFoldersByTheLinuxStepsRules)
{
    namespace step = HalvaneLauncher::update_step;
    QFile script(":/update-windows.ps1");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(script.readAll());
    for (const std::string& expected :
         {"$WorkFolderPrefix = '" + std::string(step::kWorkFolderPrefix) + "'",
          "'" + std::string(step::kDestinationMarker) + "'",
          "$SuccessLogStart = '" + std::string(step::kSuccessLogStart) + "'",
          "Write-WorkFile 'update.log' \"" + std::string(step::kSuccessLogStart),
          std::string("$KeptEarlierUpdates = 3")})
        EXPECT_TRUE(text.contains(QString::fromStdString(expected))) << expected;
}

// A launcher tells a stopped Windows update from a running or finished one by the
// same files as the Linux step's: the marker names, the lock and the started log.
TEST(UpdateScript, KeepsTheLinuxStepsRunMarkers)
{
    namespace step = HalvaneLauncher::update_step;
    QFile script(":/update-windows.ps1");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(script.readAll());
    for (const std::string& expected :
         {"$HelperStartedMarker = '" + std::string(step::kHelperStartedMarker) + "'",
          "$InstallStartedMarker = '" + std::string(step::kInstallStartedMarker) + "'",
          "$StepLockName = '" + std::string(step::kStepLock) + "'",
          "Write-WorkFile 'update.log' \"" + std::string(step::kStartedLogStart) + " "})
        EXPECT_TRUE(text.contains(QString::fromStdString(expected))) << expected;
}

// The installation's lock and the temporaries' names are the ones the launcher and the Linux
// step know: a launcher asking looks at the same file, and a name the script takes for a
// stopped run's temporary is one the Linux step takes for one, and the other way round.
TEST(UpdateScript, SharesTheInstallationLockAndTemporaryNamesWithTheLinuxStep)
{
    namespace step = HalvaneLauncher::update_step;
    QFile script(":/update-windows.ps1");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(script.readAll());
    for (const std::string& expected :
         {"$InstallLockName = '" + std::string(platform::kInstallLockName) + "'",
          "$TemporaryTagLength = " + std::to_string(step::kTemporaryTagLength),
          "$WorkFolderPrefix = '" + std::string(step::kWorkFolderPrefix) + "'"})
        EXPECT_TRUE(text.contains(QString::fromStdString(expected))) << expected;
    const QRegularExpressionMatch found =
        QRegularExpression(QStringLiteral("\\$TemporaryNamePattern = '([^']+)'")).match(text);
    ASSERT_TRUE(found.hasMatch());
    const std::regex pattern(found.captured(1).toStdString());
    for (const char* name :
         {"a.txt.halvane-update.tmp", "a.txt.halvane-update-0f3a9c1b.tmp", "a.halvane-update-Z.tmp",
          ".halvane-update.tmp", "a.halvane-update-toolong99.tmp", "a.halvane-update-a_b.tmp", "a.halvane-update-.tmp",
          "a.HALVANE-UPDATE.TMP", "a.halvane-update.tmp.bak", "a.tmp", "halvane-update.tmp", "x.halvane-update-ab.tmp.tmp",
          "a.txt.halvane-update-0f3a9c1b-old.tmp", "a.halvane-update-old.tmp", "a.halvane-update-ab-old-old.tmp",
          ".halvane-update-old.tmp", "a.halvane-update-ab-OLD.tmp"})
        EXPECT_EQ(std::regex_match(name, pattern), step::IsStepTemporaryName(name)) << name;
}

// What the launcher counts on from the script: the start of the log it writes when it
// cannot run, and the path limits and the room for temporary names the launcher checks
// before it quits (Windows PowerShell's).
TEST(UpdateScript, SharesWhatTheLauncherChecksBeforeItQuits)
{
    QFile script(":/update-windows.ps1");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(script.readAll());
    for (const std::string& expected :
         {"$HelperNoteStart = '" + std::string(update_step::kHelperNoteStart) + "'",
          "$TemporaryNameRoom = " + std::to_string(kStepTemporaryNameRoom), std::string("$MaxPathLength = 259"),
          std::string("$MaxFolderPathLength = 247")})
        EXPECT_TRUE(text.contains(QString::fromStdString(expected))) << expected;
}

} // namespace
} // namespace HalvaneLauncher::testing

namespace HalvaneLauncher::testing {
namespace {

TEST(FailedUpdateReport, ShowsTheLogOrSaysWhyItCannot)
{
    const std::string big(100 * 1024, 'x');
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> prepare; // given the work folder
        std::function<QString(const QString&)> expected;
    };
    const auto unreadable = [](const QString& work) {
        return "The update could not finish, and its log could not be read.\n\nUpdate log and backup: " + work;
    };
    const std::vector<Case> cases = {
        {"a log",
         [](const fs::path& work) {
             WriteBytes(work / "update.log", "Update checksum mismatch.\n\nUpdate log and backup: " +
                                                 work.string() + "\n");
         },
         [](const QString& work) { return "Update checksum mismatch.\n\nUpdate log and backup: " + work; }},
        {"no log", [](const fs::path&) {}, unreadable},
        {"an empty log", [](const fs::path& work) { WriteBytes(work / "update.log", ""); }, unreadable},
        {"a folder in its place", [](const fs::path& work) { fs::create_directory(work / "update.log"); },
         unreadable},
        {"a log past the bound", [&](const fs::path& work) { WriteBytes(work / "update.log", big); },
         [](const QString&) { return "...\n" + QString(64 * 1024, u'x'); }},
        {"a long log ends with its outcome",
         [&](const fs::path& work) { WriteBytes(work / "update.log", big + "\nThe outcome.\n"); },
         [](const QString&) { return "...\n" + QString(64 * 1024 - 14, u'x') + "\nThe outcome."; }},
        {"invalid UTF-8",
         [](const fs::path& work) { WriteBytes(work / "update.log", "bad \xC3\x28 byte\xFF"); },
         [](const QString&) { return QString::fromUtf8("bad \xEF\xBF\xBD( byte\xEF\xBF\xBD"); }},
        // What lies at the log's name is read only when it is a file of its own.
        {"a link to a file outside",
         [](const fs::path& work) {
             WriteBytes(work / "outside.txt", "someone else's file");
             fs::create_symlink(work / "outside.txt", work / "update.log");
         },
         unreadable},
        {"a FIFO without a writer",
         [](const fs::path& work) { ASSERT_EQ(::mkfifo((work / "update.log").c_str(), 0600), 0); },
         unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        c.prepare(work.path());
        EXPECT_EQ(FailedUpdateReport(Q(work.path())), c.expected(Q(work.path())));
    }
}

TEST(FailedUpdateReport, IsTakenFromTheEnvironmentOnce)
{
    TempDir work;
    WriteBytes(work.path() / "update.log", "Update archive is too large.\n");
    qunsetenv(kFailedUpdateVariable);
    EXPECT_EQ(TakeFailedUpdateFolder(), std::nullopt);

    qputenv(kFailedUpdateVariable, Q(work.path()).toUtf8());
    const std::optional<QString> folder = TakeFailedUpdateFolder();
    EXPECT_EQ(folder, std::optional<QString>(Q(work.path())));
    EXPECT_EQ(FailedUpdateReport(folder.value_or(QString())), "Update archive is too large.");
    // Gone for good: from this process and from every program it starts.
    EXPECT_FALSE(qEnvironmentVariableIsSet(kFailedUpdateVariable));
    EXPECT_FALSE(QProcessEnvironment::systemEnvironment().contains(kFailedUpdateVariable));
    EXPECT_EQ(TakeFailedUpdateFolder(), std::nullopt);

    qputenv(kFailedUpdateVariable, "");
    EXPECT_EQ(TakeFailedUpdateFolder(), std::nullopt);
    EXPECT_FALSE(qEnvironmentVariableIsSet(kFailedUpdateVariable));
}

} // namespace
} // namespace HalvaneLauncher::testing
