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
#include "updater/curl_fetch.h"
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
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace HalvaneLauncher {

namespace {

constexpr qint64 kReleaseListLimit = 8388608;
constexpr qint64 kChecksumListLimit = 1048576;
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
    void OnFetchFailed(const CurlFetchFailure& failure, bool check);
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
    bool event(QEvent* event) override;
    void OpenReleasesPage();
    void ShowAddressToCopy(const QString& url);
    // Every failure ends here: shown, and logged with the exact words behind it.
    void FinishWithMessage(const QString& text, const QString& detail = QString());
    // Grows the dialog, within the screen, until the status line shows every line it has.
    void MakeRoomForStatus();

    TabContext* context;
    QLabel* statusLabel;
    QCheckBox* previewsCheck;
    QPushButton* checkButton;
    QPushButton* downloadButton;
    QPushButton* cancelButton; // shown while the update helper is awaited
    QTextBrowser* notesView;
    QProgressBar* progressBar;
    // The running download, if any: curl writes the file and the dialog only looks on.
    CurlFetch* fetch;
    ReleaseInfo release;
    QString workDir;
    QString archivePath;
    bool readyToInstall = false;

    UpdateDialogSeams seams;
    // Held open and locked for the dialog's whole life.
    DialogWorkFolder ownFolder;
    bool workDirMade = false;
    QString workDirError; // why no place held the work folder
    // Once the update step has started, the work folder and what is in it are the step's.
    bool workDirHandedOver = false;
    // The update helper being awaited; null when none.
    HelperHandover* handover = nullptr;
    bool closeAfterHandover = false;
    QSettings settings;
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

    fetch = new CurlFetch(this);
    // Owner-only and made fresh: nobody else may place files where the update step reads them.
    const QStringList parents = UpdateWorkParents();
    // Held open and locked for the dialog's life, so that no sweep takes it.
    workDirMade = ownFolder.MakeIn(
        parents,
        [this, temp = parents.value(0)](const QString& folder) {
            if (seams.tempHoldsNoPrivateFolder && QFileInfo(folder).path() == temp)
                return false;
            return platform::IsOwnerOnlyFolder(folder);
        },
        workDirError);
    workDir = ownFolder.Path();
    // The downloads are made in the folder as it was made, held open; should that fail, each
    // fetch tries again and says why.
    if (workDirMade) {
        QString heldError;
        fetch->HoldFolder(workDir, heldError);
    }
    archivePath = workDir + QStringLiteral("/update.zip");
    // Folders of dialogs that never closed (a killed or crashed launcher). A running dialog
    // holds its lock; a day old at least besides, for a dialog between making its folder and
    // locking it, and for launchers whose dialogs held no lock.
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
    // Closing mid-download ends curl; nothing of it reaches a dialog being torn down.
    fetch->Stop();
    // Nothing of the dialog's is needed once it is gone, unless the update step has taken it over.
    if (workDirMade && !workDirHandedOver)
        ownFolder.RemoveOwnFiles();
}

void UpdateDialog::SetStatus(const QString& text)
{
    statusLabel->setText(WrappableText(text));
    statusLabel->setToolTip(QString());
    MakeRoomForStatus();
}

bool UpdateDialog::event(QEvent* event)
{
    const bool handled = QDialog::event(event);
    // Whatever set the status line's text, its lines are laid out now.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        MakeRoomForStatus();
    return handled;
}

void UpdateDialog::MakeRoomForStatus()
{
    // A step's refusal runs to several lines; squeezed into the size the dialog opened with, its
    // first and last lines (what failed, and that nothing changed) would be cut off. Taller
    // first, then wider for fewer lines, as far as the screen has room.
    if (!isVisible() || !layout())
        return;
    layout()->activate();
    const QSize room = ScreenRoom(*this);
    const QSize before = size();
    for (int shortfall = statusLabel->heightForWidth(statusLabel->width()) - statusLabel->height(); shortfall > 0;
         shortfall = statusLabel->heightForWidth(statusLabel->width()) - statusLabel->height()) {
        QSize size = this->size();
        if (size.height() < room.height())
            size.setHeight(std::min(size.height() + shortfall, room.height()));
        else if (size.width() < room.width())
            size.setWidth(std::min(size.width() + 40, room.width()));
        else
            break;
        resize(size);
        layout()->activate();
    }
    if (size() == before)
        return;
    // Kept on the free area: a dialog placed for its first size may reach past it now.
    if (isVisible() && screen()) {
        const QRect free = screen()->availableGeometry();
        const QRect frame = frameGeometry();
        QPoint at = frame.topLeft();
        at.setX(std::max(free.left(), std::min(at.x(), free.right() + 1 - frame.width())));
        at.setY(std::max(free.top(), std::min(at.y(), free.bottom() + 1 - frame.height())));
        if (at != frame.topLeft())
            move(at);
    }
}

void UpdateDialog::FinishWithMessage(const QString& text, const QString& detail)
{
    SetStatus(text);
    checkButton->setEnabled(true);
    previewsCheck->setEnabled(true);
    downloadButton->setEnabled(!release.assetUrl.isEmpty());
    progressBar->hide();
    if (detail.isEmpty())
        qWarning("%s", qUtf8Printable(text));
    else
        qWarning("%s (%s)", qUtf8Printable(text), qUtf8Printable(detail));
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

    CurlFetchRequest request;
    request.url = url;
    request.outputFile = outputFile;
    request.limit = limit;
    request.connectTimeoutSeconds = seams.connectTimeoutSeconds;
    // The package takes as long as it needs while data arrives; only a stall ends it.
    request.maxTimeSeconds = continuation == &UpdateDialog::VerifyDownload ? 0 : seams.shortTransferSeconds;
    request.stallSeconds = seams.stallSeconds;
    request.userAgent = QStringLiteral("Halvane-Updater/") + LauncherVersion();
    const bool check = continuation == &UpdateDialog::OnReleasesFetched;
    request.releaseList = check;
    fetch->Start(request, [this, continuation, check](const CurlFetchFailure* failure) {
        if (failure) {
            OnFetchFailed(*failure, check);
            return;
        }
        progressBar->hide();
        (this->*continuation)();
    });
}

void UpdateDialog::OnFetchFailed(const CurlFetchFailure& failure, bool check)
{
    QString text;
    if (failure.kind == CurlFetchFailure::Kind::NotStarted)
        text = failure.cause;
    else if (check)
        text = (failure.kind == CurlFetchFailure::Kind::Unreachable
                    ? Tr("Could not reach GitHub to check for updates.")
                    : Tr("Could not check for updates.")) +
               u' ' + failure.cause;
    else
        text = Tr("Update download failed.") + u' ' + failure.cause;
    FinishWithMessage(text, failure.detail);
    // The exact words stay at hand for whoever looks closer.
    statusLabel->setToolTip(failure.detail);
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
    if (fetch->Running() || !listFetched)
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
    // The launcher quits only once the step has marked that it runs, while it runs. Until the
    // step has ended without that, the folder is the step's and Install cannot be pressed
    // again; the player sees the wait and can end it.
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
            // A step that failed takes its package away: it is downloaded again.
            if (!QFileInfo(archivePath).isFile()) {
                readyToInstall = false;
                downloadButton->setText(Tr("Download update"));
            }
            FinishWithMessage(HandoverFailureText(outcome, script));
            // Queued: a helper that ends within the Cancel of a close is told of inside that
            // close, where closing again would be ignored and the dialog would stay open.
            if (closeAfterHandover)
                QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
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
