#include "updater/update_dialog.h"

#include "platform/no_console_process.h"
#include "platform/path_text.h"
#include "platform/private_folder.h"
#include "platform/system_programs.h"
#include "platform/update_step.h"
#include "settings/launcher_env.h"
#include "tabs/desktop.h"
#include "tabs/disabled_look.h"
#include "tabs/screen_fit.h"
#include "tabs/tab_context.h"
#include "theme/theme.h"
#include "updater/curl_failure_text.h"
#include "updater/download_limit.h"
#include "updater/file_sha256.h"
#include "updater/helper_handover.h"
#include "updater/release_notes_text.h"
#include "updater/step_path_limit.h"
#include "updater/status_line.h"
#include "updater/work_folder_sweep.h"
#include "updater/work_folder_place.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace HalvaneLauncher {

namespace {

constexpr qint64 kReleaseListLimit = 8388608;
constexpr qint64 kChecksumListLimit = 1048576;
constexpr int kErrorTextLength = 600;
// Long enough for any version or package name of a real release; longer ones are cut in their
// middle, so that the status keeps to a line and the notes below keep their room.
constexpr qsizetype kShownVersionLength = 32;
constexpr qsizetype kShownPackageLength = 48;
const char kPreviewsKey[] = "updates/include_previews";

const UpdateDialogSeams* g_seams = nullptr;

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::UpdateDialog", text);
}

const UpdateDialogSeams& Seams()
{
    static const UpdateDialogSeams defaults;
    return g_seams ? *g_seams : defaults;
}

class UpdateDialog : public QDialog
{
public:
    UpdateDialog(TabContext& context, const UpdateDialogSeams& seams);
    ~UpdateDialog() override;

    void Check();

private:
    using Continuation = void (UpdateDialog::*)();

    void Fetch(const QString& url, const QString& outputFile, qint64 limit, Continuation continuation);
    void OnCurlError(QProcess* process, QProcess::ProcessError error);
    void OnCurlFinished(QProcess* process, int exitCode, QProcess::ExitStatus status,
                        const QString& outputFile, qint64 limit, Continuation continuation);
    void TakeOutput(QProcess* process);
    void OnReleasesFetched();
    void ShowChoice();
    void OnChannelToggled();
    void SetStatus(const QString& text);
    void OnDownloadClicked();
    void StartDownload();
    void OnChecksumsFetched();
    void Download();
    void VerifyDownload();
    void Install();
    void CancelHandover();
    void reject() override;
    void OpenReleasesPage();
    void ShowAddressToCopy(const QString& url);
    void FinishWithMessage(const QString& text);

    TabContext* context;
    QLabel* statusLabel;
    QCheckBox* previewsCheck;
    QPushButton* checkButton;
    QPushButton* downloadButton;
    QPushButton* cancelButton; // shown while the update helper is awaited
    QTextBrowser* notesView;
    QProgressBar* progressBar;
    QProcess* curl = nullptr;
    ReleaseInfo release;
    QString workDir;
    QString archivePath;
    bool readyToInstall = false;

    UpdateDialogSeams seams;
    bool workDirMade = false;
    QString workDirError; // why no place held the work folder
    // Once the update step has started, the work folder and what is in it are the step's.
    bool workDirHandedOver = false;
    // The update helper being awaited; null when none.
    HelperHandover* handover = nullptr;
    bool closeAfterHandover = false;
    QSettings settings;
    // curl hands the body over a pipe and the dialog writes it: curl does not stop a body of
    // unannounced length at its limit, and a file it wrote itself could grow far past it.
    BoundedDownloadFile output;
    // The last release list read, so that a change of channel chooses again without a new check.
    QJsonArray fetchedList;
    bool listFetched = false;
};

QPointer<UpdateDialog> g_dialog;

UpdateDialog::UpdateDialog(TabContext& context_, const UpdateDialogSeams& seams_)
    : QDialog(context_.window), context(&context_), seams(seams_),
      settings(context_.env ? context_.env->launcherIni : QString(), QSettings::IniFormat)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Tr("Halvane updates"));
    // Smaller where the screen is, with its buttons above the taskbar.
    ResizeToFitScreen(*this, QSize(620, 500));
    // A window of its own: the main window's sheet sits on its central widget and does not reach here.
    setStyleSheet(AppStyleSheet);

    // Owner-only and made fresh: nobody else may place files where the update step reads them.
    const QStringList parents = UpdateWorkParents();
    workDirMade = MakeUpdateWorkFolder(
        parents,
        [this, temp = parents.value(0)](const QString& folder) {
            if (seams.tempHoldsNoPrivateFolder && QFileInfo(folder).path() == temp)
                return false;
            return platform::IsOwnerOnlyFolder(folder);
        },
        workDir, workDirError);
    archivePath = workDir + QStringLiteral("/update.zip");
    // Folders of dialogs that never closed (a killed or crashed launcher); a day old at least,
    // so that no launcher still running has one of them open.
    if (workDirMade)
        SweepLeftoverWorkFolders(QFileInfo(workDir).path(), workDir,
                                 QDateTime::currentDateTimeUtc().addDays(-1));

    const QString running = LauncherVersion();
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel(Tr("Installed: %1").arg(running)));
    previewsCheck = new QCheckBox(Tr("Include alpha, beta and release candidate versions"));
    previewsCheck->setChecked(settings.value(kPreviewsKey, running.contains(u'-')).toBool());
    column->addWidget(previewsCheck);
    // The dialog's sheet gives it one text colour in every state; a download switches it off.
    DimCheckBoxWhenDisabled(previewsCheck);
    checkButton = new QPushButton(Tr("Check for updates"));
    column->addWidget(checkButton);
    StyleButton(checkButton, false);
    statusLabel = new QLabel;
    statusLabel->setObjectName(QStringLiteral("updateStatus"));
    MakeStatusLine(statusLabel);
    column->addWidget(statusLabel);
    progressBar = new QProgressBar;
    progressBar->setRange(0, 0);
    progressBar->hide();
    column->addWidget(progressBar);
    notesView = new QTextBrowser;
    notesView->setObjectName(QStringLiteral("updateNotes"));
    notesView->setOpenLinks(false);
    notesView->setOpenExternalLinks(false);
    column->addWidget(notesView, 1);
    downloadButton = new QPushButton(Tr("Download update"));
    downloadButton->setEnabled(false);
    column->addWidget(downloadButton);
    StyleButton(downloadButton, false);
    cancelButton = new QPushButton(Tr("Cancel"));
    cancelButton->hide();
    column->addWidget(cancelButton);
    StyleButton(cancelButton, false);
    auto* pageButton = new QPushButton(Tr("Open GitHub releases"));
    column->addWidget(pageButton);
    StyleButton(pageButton, false);


    connect(checkButton, &QPushButton::clicked, this, [this] { Check(); });
    connect(downloadButton, &QPushButton::clicked, this, [this] { OnDownloadClicked(); });
    connect(pageButton, &QPushButton::clicked, this, [this] { OpenReleasesPage(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { CancelHandover(); });
    connect(previewsCheck, &QCheckBox::toggled, this, [this] { OnChannelToggled(); });
}

UpdateDialog::~UpdateDialog()
{
    if (curl) {
        // Closing mid-download ends curl; its signals must not reach a dialog being torn down.
        curl->disconnect(this);
        curl->kill();
        curl->waitForFinished(1000);
    }
    output.Close();
    // Nothing here is needed once the dialog is gone, unless the update step has taken it over.
    if (workDirMade && !workDirHandedOver)
        QDir(workDir).removeRecursively();
}

void UpdateDialog::SetStatus(const QString& text)
{
    statusLabel->setText(WrappableText(text));
    statusLabel->setToolTip(QString());
}

void UpdateDialog::FinishWithMessage(const QString& text)
{
    SetStatus(text);
    checkButton->setEnabled(true);
    previewsCheck->setEnabled(true);
    downloadButton->setEnabled(!release.assetUrl.isEmpty());
    progressBar->hide();
}

void UpdateDialog::Check()
{
    release = ReleaseInfo();
    readyToInstall = false;
    listFetched = false;
    fetchedList = QJsonArray();
    downloadButton->setEnabled(false);
    downloadButton->setText(Tr("Download update"));
    notesView->clear();
    SetStatus(Tr("Checking GitHub releases..."));
    settings.setValue(kPreviewsKey, previewsCheck->isChecked());
    settings.sync();
    if (!workDirMade) {
        FinishWithMessage(
            Tr("Could not create the update work folder %1.").arg(QDir::toNativeSeparators(workDir)) + u' ' +
            workDirError);
        return;
    }
    Fetch(seams.service.ReleaseListUrl(), workDir + QStringLiteral("/releases.json"), kReleaseListLimit,
          &UpdateDialog::OnReleasesFetched);
}

void UpdateDialog::Fetch(const QString& url, const QString& outputFile, qint64 limit,
                         Continuation continuation)
{
    checkButton->setEnabled(false);
    previewsCheck->setEnabled(false);
    downloadButton->setEnabled(false);
    progressBar->setRange(0, 0);
    progressBar->show();

    QString openError;
    if (!output.Open(outputFile, limit, openError)) {
        FinishWithMessage(Tr("Update download failed. Check your connection and try again. %1")
                              .arg(CurlFailureCause(23)));
        statusLabel->setToolTip(openError);
        return;
    }
    curl = new QProcess(this);
    curl->setProgram(QString::fromStdString(platform::PathToUtf8(platform::CurlProgram())));
    const int maxTime = limit > kReleaseListLimit ? seams.longTransferSeconds : seams.shortTransferSeconds;
    // "--disable" must come first: it keeps the user's curl configuration (which can turn off
    // certificate checks) out of the launcher's downloads.
    curl->setArguments({QStringLiteral("--disable"),
                        QStringLiteral("--fail"),
                        QStringLiteral("--location"),
                        QStringLiteral("--proto"),
                        QStringLiteral("=https"),
                        QStringLiteral("--proto-redir"),
                        QStringLiteral("=https"),
                        QStringLiteral("--connect-timeout"),
                        QString::number(seams.connectTimeoutSeconds),
                        QStringLiteral("--max-time"),
                        QString::number(maxTime),
                        QStringLiteral("--max-filesize"),
                        QString::number(limit),
                        QStringLiteral("--silent"),
                        QStringLiteral("--show-error"),
                        QStringLiteral("--user-agent"),
                        QStringLiteral("Halvane-Updater/") + LauncherVersion(),
                        QStringLiteral("--header"),
                        QStringLiteral("Accept: application/vnd.github+json"),
                        QStringLiteral("--output"),
                        QStringLiteral("-"),
                        QStringLiteral("--url"),
                        url});
    platform::HideConsoleWindow(*curl);
    QProcess* process = curl;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { TakeOutput(process); });
    connect(process, &QProcess::errorOccurred, this,
            [this, process](QProcess::ProcessError error) { OnCurlError(process, error); });
    connect(process, &QProcess::finished, this,
            [this, process, outputFile, limit, continuation](int exitCode, QProcess::ExitStatus status) {
                OnCurlFinished(process, exitCode, status, outputFile, limit, continuation);
            });
    process->start();
}

void UpdateDialog::TakeOutput(QProcess* process)
{
    if (process != curl)
        return;
    // Past the limit or on a full disk, nothing more is written and curl is stopped.
    if (output.Append(process->readAllStandardOutput()) != BoundedDownloadFile::State::Writing)
        process->kill();
}

void UpdateDialog::OnCurlError(QProcess* process, QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || process != curl)
        return;
    curl = nullptr;
    output.Discard();
    process->deleteLater();
    FinishWithMessage(CurlMissingText(process->program()));
    statusLabel->setToolTip(process->errorString());
}

void UpdateDialog::OnCurlFinished(QProcess* process, int exitCode, QProcess::ExitStatus status,
                                  const QString& outputFile, qint64 limit, Continuation continuation)
{
    if (process != curl)
        return;
    output.Append(process->readAllStandardOutput());
    output.Close();
    curl = nullptr;
    QString errorText = QString::fromUtf8(process->readAllStandardError()).left(kErrorTextLength);
    process->deleteLater();
    const QFileInfo written(outputFile);
    const bool withinLimit = !written.isFile() || written.size() <= limit;
    const BoundedDownloadFile::State state = output.state();
    if (exitCode == 0 && status == QProcess::NormalExit && withinLimit &&
        state == BoundedDownloadFile::State::Writing) {
        progressBar->hide();
        (this->*continuation)();
        return;
    }
    errorText = errorText.trimmed();
    if (!errorText.isEmpty())
        qWarning("Update download failed: %s", qUtf8Printable(errorText));
    QString cause = status == QProcess::NormalExit ? CurlFailureCause(exitCode) : QString();
    if (state == BoundedDownloadFile::State::OverLimit || !withinLimit)
        cause = CurlFailureCause(63);
    if (state == BoundedDownloadFile::State::WriteFailed) {
        cause = CurlFailureCause(23);
        errorText = output.error();
    }
    // A part of a file is of no use and, on a full disk, takes the room others need.
    QFile::remove(outputFile);
    FinishWithMessage(Tr("Update download failed. Check your connection and try again. %1")
                          .arg(cause.isEmpty() ? errorText : cause));
    // curl's own words stay at hand for whoever looks closer.
    statusLabel->setToolTip(errorText);
}

void UpdateDialog::OnReleasesFetched()
{
    QFile file(workDir + QStringLiteral("/releases.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        FinishWithMessage(Tr("Could not read release information."));
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        FinishWithMessage(Tr("GitHub returned invalid release information."));
        return;
    }
    fetchedList = document.array();
    listFetched = true;
    release = ChooseRelease(fetchedList, LauncherVersion(), previewsCheck->isChecked(), seams.service);
    checkButton->setEnabled(true);
    previewsCheck->setEnabled(true);
    progressBar->hide();
    ShowChoice();
}

void UpdateDialog::ShowChoice()
{
    readyToInstall = false;
    downloadButton->setText(Tr("Download update"));
    if (!release.assetUrl.isEmpty()) {
        SetStatus(Tr("Halvane %1 is available (%2 MB).")
                      .arg(ElidedInTheMiddle(release.version, kShownVersionLength),
                           QString::number(release.size / 1048576.0, 'f', 1)));
        notesView->setPlainText(ShownReleaseNotes(release.notes));
        downloadButton->setEnabled(true);
    } else {
        notesView->clear();
        SetStatus(Tr("You are up to date for the selected release channel."));
        downloadButton->setEnabled(false);
    }
}

void UpdateDialog::OnChannelToggled()
{
    // The player's choice holds from now on, also for the next dialog.
    settings.setValue(kPreviewsKey, previewsCheck->isChecked());
    settings.sync();
    // The box is off while curl runs; a list not yet read is chosen from when it arrives.
    if (curl || !listFetched)
        return;
    const ReleaseInfo chosen =
        ChooseRelease(fetchedList, LauncherVersion(), previewsCheck->isChecked(), seams.service);
    // The same release stays as it is, with its checksum and a verified download.
    if (chosen.version == release.version && chosen.assetUrl == release.assetUrl)
        return;
    release = chosen;
    ShowChoice();
}

void UpdateDialog::OnDownloadClicked()
{
    if (readyToInstall) {
        Install();
    } else if (!release.sha256.isEmpty()) {
        Download();
    } else if (!release.sumsUrl.isEmpty()) {
        StartDownload();
    } else {
        FinishWithMessage(
            Tr("This release has no SHA-256 checksum. Open its release page to update manually."));
        downloadButton->setEnabled(false);
    }
}

void UpdateDialog::StartDownload()
{
    SetStatus(Tr("Downloading checksums..."));
    Fetch(release.sumsUrl, workDir + QStringLiteral("/checksums.txt"), kChecksumListLimit,
          &UpdateDialog::OnChecksumsFetched);
}

void UpdateDialog::OnChecksumsFetched()
{
    QFile file(workDir + QStringLiteral("/checksums.txt"));
    if (file.open(QIODevice::ReadOnly))
        release.sha256 = FindChecksumInSums(file.readAll(), release.assetName);
    if (!release.sha256.isEmpty()) {
        Download();
        return;
    }
    // "Windows" or "Linux": the system the package is for.
    const QString system = seams.service.packageWord.section(u'-', 0, 0);
    FinishWithMessage(Tr("No unambiguous checksum was found for this %1 package.").arg(system));
    downloadButton->setEnabled(false);
}

void UpdateDialog::Download()
{
    SetStatus(Tr("Downloading %1...").arg(ElidedInTheMiddle(release.assetName, kShownPackageLength)));
    archivePath = workDir + QStringLiteral("/update.zip");
    Fetch(release.assetUrl, archivePath, release.size, &UpdateDialog::VerifyDownload);
}

void UpdateDialog::VerifyDownload()
{
    SetStatus(Tr("Verifying SHA-256 checksum..."));
    statusLabel->repaint();
    const QFileInfo info(archivePath);
    const bool passed =
        info.isFile() && info.size() == release.size && FileSha256(archivePath) == release.sha256.toLower();
    if (!passed) {
        FinishWithMessage(
            Tr("Update verification failed. Nothing has been installed. Check for updates to retry."));
        downloadButton->setEnabled(false);
        return;
    }
    readyToInstall = true;
    checkButton->setEnabled(true);
    previewsCheck->setEnabled(true);
    SetStatus(
        Tr("Download verified. Close the game before installing. Your user folder will be preserved."));
    downloadButton->setText(Tr("Install and restart launcher"));
    downloadButton->setEnabled(true);
}

void UpdateDialog::Install()
{
    const QString appDir = context->env ? context->env->appDir : QCoreApplication::applicationDirPath();
    const platform::UpdateStepLaunch launch = platform::UpdateStepFor(appDir);
    // The step cannot tell the player once the launcher has quit: a path it cannot use is found now.
    StepPathCheck pathCheck;
    QString pathError;
    if (CheckStepPaths(archivePath, workDir, appDir,
                       seams.stepPathLimit.value_or(StepPathLimit{launch.maxPathLength, launch.maxFolderPathLength}),
                       pathCheck, pathError) &&
        !pathCheck.fits) {
        FinishWithMessage(StepPathTooLongText(pathCheck));
        return;
    }

    if (!context->prepareForUpdate || !context->prepareForUpdate(this))
        return;

    const QString copied = workDir + u'/' + launch.copiedName;
    // A copy left by an earlier Install in this dialog is replaced, so Install can be tried again.
    QFile::remove(copied);
    if (!QFile::copy(launch.source, copied) ||
        !QFile::setPermissions(copied,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        FinishWithMessage(Tr("Could not prepare the update helper. Check for updates to retry."));
        return;
    }

    QProcess step;
    step.setProgram(launch.program.isEmpty() ? copied : launch.program);
    QStringList arguments = launch.leadingArguments;
    if (launch.passCopiedFile)
        arguments << copied;
    arguments << QStringLiteral("-Archive") << archivePath << QStringLiteral("-Destination") << appDir
              << QStringLiteral("-LauncherPid") << QString::number(QCoreApplication::applicationPid())
              << QStringLiteral("-ExpectedHash") << release.sha256;
    if (seams.stepWaitSeconds > 0)
        arguments << QStringLiteral("-WaitSeconds") << QString::number(seams.stepWaitSeconds);
    step.setArguments(arguments);
    step.setWorkingDirectory(workDir);
    platform::HideConsoleWindow(step);
    // The launcher quits only once the step has marked that it runs. Until the step has ended
    // without a mark the folder is the step's, and Install cannot be pressed again; the player
    // sees the wait and can end it.
    workDirHandedOver = true;
    checkButton->setEnabled(false);
    previewsCheck->setEnabled(false);
    downloadButton->setEnabled(false);
    progressBar->setRange(0, 0);
    progressBar->show();
    cancelButton->setEnabled(true);
    cancelButton->show();
    SetStatus(Tr("Starting the update helper..."));
    const bool script = launch.script;
    handover = HelperHandover::Start(
        this, step, workDir, seams.helperStartMilliseconds,
        [this] {
            SetStatus(Tr("The update helper is slow to start (a virus scan or a busy disk can hold it up). "
                         "Waiting for it..."));
        },
        [this, copied, script](const HandoverOutcome& outcome) {
            handover = nullptr;
            cancelButton->hide();
            checkButton->setEnabled(true);
            previewsCheck->setEnabled(true);
            downloadButton->setEnabled(true);
            if (outcome.result == HandoverResult::Started) {
                progressBar->hide();
                if (seams.quit)
                    seams.quit();
                else
                    QCoreApplication::quit();
                return;
            }
            // The step has ended without a start: the folder is the dialog's again.
            workDirHandedOver = false;
            QFile::remove(copied);
            FinishWithMessage(HandoverFailureText(outcome, script));
            if (closeAfterHandover)
                close();
        });
}

void UpdateDialog::CancelHandover()
{
    if (!handover)
        return;
    cancelButton->setEnabled(false);
    SetStatus(Tr("Stopping the update helper..."));
    handover->Cancel();
}

void UpdateDialog::reject()
{
    // Closed while the helper may still start: it is stopped first, and the dialog closes once
    // it has ended, so that its folder is never taken from a running step.
    if (handover) {
        closeAfterHandover = true;
        CancelHandover();
        return;
    }
    QDialog::reject();
}

void UpdateDialog::OpenReleasesPage()
{
    const QString url = release.assetUrl.isEmpty() ? seams.service.ReleasesPage() : release.pageUrl;
    if (!context->Prompts().OpenUrl(QUrl(url)))
        ShowAddressToCopy(url);
}

void UpdateDialog::ShowAddressToCopy(const QString& url)
{
    QDialog box(this);
    box.setWindowTitle(Tr("Open GitHub releases"));
    auto* column = new QVBoxLayout(&box);
    auto* label = new QLabel(Tr("No web browser could be opened. Copy this address into one:"));
    label->setWordWrap(true);
    column->addWidget(label);
    auto* address = new QLineEdit(url);
    address->setReadOnly(true);
    column->addWidget(address);
    // Wide enough for the whole address in the sheet's font where the screen allows; a longer
    // one scrolls inside its field.
    address->ensurePolished();
    const QMargins margins = column->contentsMargins();
    const int wanted = address->fontMetrics().horizontalAdvance(url) + 24;
    address->setMinimumWidth(std::min(wanted, ScreenRoom(box).width() - margins.left() - margins.right()));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    column->addWidget(buttons);
    // All of it selected, shown from its start: a long one scrolls to its end only on request.
    address->setSelection(int(url.size()), -int(url.size()));
    address->setFocus();
    context->Prompts().RunDialog(box);
}

} // namespace

void SetUpdateDialogSeams(const UpdateDialogSeams* seams)
{
    g_seams = seams;
}

QDialog* ShowUpdateDialog(TabContext& context)
{
    if (g_dialog) {
        g_dialog->raise();
        g_dialog->activateWindow();
        return g_dialog;
    }
    auto* dialog = new UpdateDialog(context, Seams());
    QTimer::singleShot(0, dialog, [dialog] { dialog->Check(); });
    g_dialog = dialog;
    dialog->show();
    return dialog;
}

} // namespace HalvaneLauncher
