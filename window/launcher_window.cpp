#include "window/launcher_window.h"

#include "cannon/cannon_tab.h"
#include "platform/install_programs.h"
#include "platform/update_step_lock.h"
#include "settings/path_convert.h"
#include "settings/port_settings_file.h"
#include "tabs/desktop.h"
#include "tabs/folder_functions.h"
#include "tabs/picture_label.h"
#include "tabs/screen_fit.h"
#include "tabs/tab_builders.h"
#include "theme/theme.h"
#include "updater/failed_update_box.h"
#include "updater/update_dialog.h"
#include "window/disc_image.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace HalvaneLauncher {

namespace {

const char* const kGeometryKey = "geometry";
const char* const kSelectedDiscKey = "selected_disc";
const char* const kLastDirKey = "last_dir";

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::LauncherWindow", text);
}

QPushButton* SetupButton(QVBoxLayout* column, const QString& text, bool primary = false)
{
    auto* button = new QPushButton(text);
    // Styled once it has its parent: a widget with its own sheet is polished again whenever it
    // moves under another styled parent.
    column->addWidget(button);
    StyleButton(button, primary);
    return button;
}

// Enter presses the push button that has the keyboard, as Space does: outside a dialog Qt leaves
// Enter to the dialog's default button, which the main window has none of.
class EnterClicksButtons : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !(qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)))
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !button->isEnabled())
            return false;
        if (!key->isAutoRepeat())
            button->animateClick();
        return true;
    }
};

} // namespace

QString MemoryCardFolder(const LauncherEnv& env, bool pal)
{
    return QDir::cleanPath(env.gameDataDir +
                           (pal ? QStringLiteral("/EUR/Card A") : QStringLiteral("/USA/Card A")));
}

LauncherWindow::LauncherWindow(Desktop* desktopToUse, WindowTimings windowTimings,
                               std::optional<LauncherEnvInputs> paths)
    : QMainWindow(nullptr), env(paths ? LauncherEnv(*paths) : LauncherEnv()),
      launcherSettings(env.launcherIni, QSettings::IniFormat), desktop(desktopToUse), timings(windowTimings)
{
    tabContext.store = &store;
    tabContext.env = &env;
    tabContext.window = this;
    tabContext.desktop = desktop;

    setWindowTitle(QStringLiteral("Halvane v%1").arg(LauncherVersion()));
    qApp->installEventFilter(new EnterClicksButtons(this));
    setMinimumSize(FittedToScreen(*this, QSize(700, 720)));
    resize(minimumSize());

    // The tree is built from the top down: the window, the central widget with its sheet and the
    // tab widget are in place before the pages are filled. Under a style sheet every widget added
    // to a parent is restyled with its whole subtree, so adding the finished tree at the end would
    // restyle (and re-measure) every page again.
    auto* central = new QWidget;
    setCentralWidget(central);
    central->setStyleSheet(AppStyleSheet);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(14, 12, 14, 10);
    column->setSpacing(8);

    tabContext.onChanged = [this] { OnSettingsEdited(); };
    tabContext.openPortOptions = [this] { OpenPortOptions(); };
    tabContext.prepareForUpdate = [this](QWidget* asking) { return PrepareForUpdate(asking); };
    tabContext.saveSettingNow = [this](std::string_view key) { SaveSettingNow(key); };

    tabs = new QTabWidget;
    tabs->setDocumentMode(true);
    // In document mode the style draws a light base line along the top of the tabs, which shows
    // through the rounded tab corners on the dark theme.
    tabs->tabBar()->setDrawBase(false);
    column->addWidget(tabs, 1);
    // The tab bar measures its tabs as they are added; polished first, it measures them in the
    // sheet's font, instead of loading the default font for nothing.
    tabs->tabBar()->ensurePolished();
    BuildSetupTab();
    // The other pages are built when first shown; the first frame needs only Setup. The cannon
    // page copies the shipped slot files into place when it is built: until then nothing needs
    // them there, as the slot functions fall back on the shipped files.
    AddPendingTab(QObject::tr("Controller"), &BuildControllerTab);
    AddPendingTab(QObject::tr("Calibration"), &BuildCalibrationTab);
    AddPendingTab(QObject::tr("Cannon Textures"), &BuildCannonTab);
    AddPendingTab(QObject::tr("Layout"), &BuildLayoutTab);
    AddPendingTab(QObject::tr("Port Config"), &BuildPortConfigTab);
    AddPendingTab(QObject::tr("About"), &BuildAboutTab);
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) { BuildPendingTab(index); });

    BuildBottomBar(column);

    restoreGeometry(launcherSettings.value(kGeometryKey).toByteArray());

    stopTimer = new QTimer(this);
    stopTimer->setSingleShot(true);
    connect(stopTimer, &QTimer::timeout, this, [this] { OnStopTimerElapsed(); });
    autosaveTimer = new QTimer(this);
    autosaveTimer->setSingleShot(true);
    autosaveTimer->setInterval(timings.autosaveMs);
    connect(autosaveTimer, &QTimer::timeout, this, [this] { OnAutoSaveTimerElapsed(); });

    settleTimer = new QTimer(this);
    settleTimer->setSingleShot(true);
    settleTimer->setInterval(int(SettleTimings{}.pause.count()));
    connect(settleTimer, &QTimer::timeout, this, [this] { CheckSettingsFile(); });
    watcher = new QFileSystemWatcher(this);
    connect(watcher, &QFileSystemWatcher::fileChanged, this,
            [this](const QString&) { OnSettingsFileChanged(); });
    connect(watcher, &QFileSystemWatcher::directoryChanged, this,
            [this](const QString&) { OnSettingsFileChanged(); });

    PortSettingsFile settingsFile;
    LoadSettings(&settingsFile);

    if (SelectedDisc().isEmpty()) {
        const std::optional<std::string> discPath = settingsFile.Get("disc_path");
        if (discPath && !discPath->empty())
            SetSelectedDisc(QString::fromStdString(*discPath));
    }

    RewatchSettingsFile();
    UpdateDiscStatus();
    // Last, so that an icon still being decoded on a worker thread is waited for as late as can be.
    setWindowIcon(LauncherIcon());
}

LauncherWindow::~LauncherWindow() = default;

Desktop& LauncherWindow::Prompts() const
{
    return desktop ? *desktop : ActiveDesktop();
}

void LauncherWindow::BuildSetupTab()
{
    QVBoxLayout* column = tabContext.AddPage(tabs, Tr("Setup"));
    column->setContentsMargins(12, 10, 12, 0);

    column->addWidget(tabContext.SectionLabel(Tr("Setup")));
    connect(SetupButton(column, Tr("Setup Notes")), &QPushButton::clicked, this,
            [this] { ShowSetupNotes(); });
    connect(SetupButton(column, Tr("Check for updates...")), &QPushButton::clicked, this,
            [this] { ShowUpdateDialog(tabContext); });
    tabContext.AddSeparator(column);

    selectedGameLabel = new QLabel;
    // A long file name wraps at its blanks, and one without blanks is cut at the page's edge
    // (the tool tip has the whole path) rather than widening the page past the window.
    selectedGameLabel->setWordWrap(true);
    selectedGameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(selectedGameLabel);

    auto* hintRow = new QHBoxLayout;
    auto* hint = new QLabel(Tr("Select Metroid Prime USA 1.00/1.01/1.02, or PAL (experimental)."));
    hint->setObjectName(QStringLiteral("HalvaneMuted"));
    discProblemLabel = new QLabel;
    discProblemLabel->setObjectName(QStringLiteral("HalvaneBad"));
    discProblemLabel->hide();
    hintRow->addWidget(hint);
    hintRow->addStretch();
    hintRow->addWidget(discProblemLabel);
    column->addLayout(hintRow);

    selectGameButton = SetupButton(column, Tr("Select Game..."));
    playButton = SetupButton(column, Tr("Play"), true);
    stopButton = SetupButton(column, Tr("Stop"));
    connect(selectGameButton, &QPushButton::clicked, this, [this] { SelectGame(); });
    connect(playButton, &QPushButton::clicked, this, [this] { Play(false); });
    connect(stopButton, &QPushButton::clicked, this, [this] { Stop(); });

    runLabel = new QLabel;
    runLabel->setObjectName(QStringLiteral("HalvaneMuted"));
    runLabel->setWordWrap(true);
    column->addWidget(runLabel);

    gameOptionsButton = SetupButton(column, Tr("Game Options..."));
    connect(gameOptionsButton, &QPushButton::clicked, this, [this] { ShowGameOptionsMenu(); });

    column->addSpacing(10);
    column->addWidget(tabContext.SectionLabel(Tr("Memory Card")));
    transferButton = SetupButton(column, Tr("Transfer Halvane Memory Card / Settings"));
    connect(transferButton, &QPushButton::clicked, this, [this] { TransferOldMemoryCard(); });

    column->addSpacing(12);
    column->addStretch();
    auto* picture = new PictureLabel(QStringLiteral(":/samus.png"), QSize(208, 126));
    picture->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    picture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(picture, 0, Qt::AlignLeft | Qt::AlignBottom);
}

void LauncherWindow::AddPendingTab(const QString& title, void (*build)(TabContext&, QTabWidget*))
{
    auto* placeholder = new QWidget;
    tabs->addTab(placeholder, title);
    pendingTabs.push_back({placeholder, build});
}

void LauncherWindow::BuildPendingTab(int index)
{
    QWidget* placeholder = tabs->widget(index);
    const auto pending = std::find_if(pendingTabs.begin(), pendingTabs.end(),
                                      [&](const PendingTab& tab) { return tab.placeholder == placeholder; });
    if (!placeholder || pending == pendingTabs.end())
        return;
    const auto build = pending->build;
    pendingTabs.erase(pending);

    // The builder appends its page; it then takes the placeholder's place, and shows the current
    // values through its own reload hooks, as every page did after the settings were loaded.
    const QSignalBlocker quiet(tabs);
    const int current = tabs->currentIndex();
    const size_t firstHook = tabContext.reloadHooks.size();
    const int before = tabs->count();
    build(tabContext, tabs);
    if (tabs->count() != before + 1)
        return; // a builder that added no page leaves the placeholder
    const int built = before;
    QWidget* page = tabs->widget(built);
    const QString title = tabs->tabText(built);
    tabs->removeTab(built);
    tabs->removeTab(index);
    tabs->insertTab(index, page, title);
    tabs->setCurrentIndex(current);
    delete placeholder;
    for (size_t i = firstHook; i < tabContext.reloadHooks.size(); ++i)
        tabContext.reloadHooks[i]();
}

void LauncherWindow::BuildPendingTabs()
{
    while (!pendingTabs.empty())
        BuildPendingTab(tabs->indexOf(pendingTabs.front().placeholder));
}

void LauncherWindow::BuildBottomBar(QVBoxLayout* central)
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    central->addWidget(line);

    auto* row = new QHBoxLayout;
    resetAllButton = new QPushButton(Tr("Reset All"));
    saveSettingsButton = new QPushButton(Tr("Save Settings"));
    connect(resetAllButton, &QPushButton::clicked, this, [this] { OnResetAllClicked(); });
    connect(saveSettingsButton, &QPushButton::clicked, this, [this] { SaveSettings(); });
    settingsStatusLabel = new QLabel;
    settingsStatusLabel->setObjectName(QStringLiteral("HalvaneMuted"));
    settingsStatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Wrapped rather than cut where the bar is narrow.
    settingsStatusLabel->setWordWrap(true);
    auto* byline =
        new QLabel(Tr("Made by the Halvane developers") + QStringLiteral("   v%1").arg(LauncherVersion()));
    byline->setObjectName(QStringLiteral("HalvaneMuted"));
    row->addWidget(resetAllButton);
    row->addWidget(saveSettingsButton);
    row->addWidget(settingsStatusLabel, 1);
    row->addWidget(byline);
    central->addLayout(row);
}

QString LauncherWindow::SelectedDisc() const
{
    return launcherSettings.value(kSelectedDiscKey).toString();
}

void LauncherWindow::SetSelectedDisc(const QString& path)
{
    if (path.isEmpty())
        launcherSettings.remove(kSelectedDiscKey);
    else
        launcherSettings.setValue(kSelectedDiscKey, path);
    launcherSettings.sync();
    UpdateDiscStatus();
}

void LauncherWindow::SelectGame()
{
    QString startDir = launcherSettings.value(kLastDirKey).toString();
    if (startDir.isEmpty() && !SelectedDisc().isEmpty())
        startDir = QFileInfo(SelectedDisc()).absolutePath();
    const QString chosen = Prompts().GetOpenFileName(
        this, Tr("Select a File"), startDir,
        Tr("Metroid Prime disc images (*.iso *.gcm *.nkit *.rvz *.ciso *.wbfs);;All Files (*)"));
    if (chosen.isEmpty())
        return;
    launcherSettings.setValue(kLastDirKey, QFileInfo(chosen).absolutePath());
    launcherSettings.sync();
    SetSelectedDisc(chosen);
}

void LauncherWindow::UpdateDiscStatus()
{
    const QString path = SelectedDisc();
    const DiscImageInfo info = path.isEmpty() ? DiscImageInfo{} : IdentifyDiscImage(ToPath(path));
    if (!path.isEmpty()) {
        const QString name = QFileInfo(path).fileName();
        selectedGameLabel->setText(info.status == Ok && info.gameId == "GM8P01"
                                       ? Tr("Selected: %1 (PAL, experimental)").arg(name)
                                       : Tr("Selected: %1").arg(name));
    }
    selectedGameLabel->setVisible(!path.isEmpty());
    selectedGameLabel->setToolTip(QDir::toNativeSeparators(path));

    const QString problem = DiscProblemText(path, info.status);
    discProblemLabel->setText(problem);
    discProblemLabel->setVisible(!problem.isEmpty());

    UpdateRunningState(game != nullptr);
}

void LauncherWindow::ShowGameOptionsMenu()
{
    const QString disc = SelectedDisc();
    const QString discFolder = QFileInfo(disc).absolutePath();
    QMenu menu(this);
    connect(menu.addAction(Tr("Open Containing Folder")), &QAction::triggered, this,
            [this, discFolder] { OpenFolder(discFolder, Prompts()); });
    connect(menu.addAction(Tr("Open User Folder")), &QAction::triggered, this,
            [this] { OpenFolder(env.userDir, Prompts()); });
    connect(menu.addAction(Tr("Open Memory Card Folder")), &QAction::triggered, this,
            [this] { OpenFolder(MemoryCardFolder(env, IsPalDisc(SelectedDisc())), Prompts()); });
    menu.addSeparator();
    connect(menu.addAction(Tr("Forget Selected Game")), &QAction::triggered, this,
            [this] { SetSelectedDisc(QString()); });
    Prompts().RunMenu(menu, gameOptionsButton->mapToGlobal(QPoint(0, gameOptionsButton->height())));
}

void LauncherWindow::ShowSetupNotes()
{
    QDialog dialog(this);
    dialog.setWindowTitle(Tr("Setup Notes"));
    dialog.setMinimumSize(FittedToScreen(dialog, QSize(520, 360)));
    ResizeToFitScreen(dialog, QSize(680, 500));
    dialog.setStyleSheet(AppStyleSheet);

    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(12);
    auto* heading = new QLabel(Tr("Setup Notes"));
    heading->setObjectName(QStringLiteral("HalvaneSection"));
    column->addWidget(heading);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(14, 12, 14, 12);
    auto* notes = new QLabel(
        Tr("<ul style=\"margin: 0; padding-left: 22px;\">\n"
           "<li>Select your Metroid Prime USA 1.00/1.01/1.02 or PAL (experimental) disc image (ISO, NKit "
           "ISO, RVZ or "
           "CISO), then press Play.</li>\n"
           "<li>Check the Layout tab for controller bindings.</li>\n"
           "<li>To bring over your Halvane saves and settings, use Transfer Halvane Memory Card / Settings "
           "on this tab. "
           "Select your game first: a PAL disc uses the EUR card.</li>\n"
           "<li>Save states do not carry over from Halvane on Dolphin. Make sure to save normally before you "
           "transfer.</li>\n"
           "<li>Once in game, click the right stick to set your height.</li>\n"
           "<li>Settings changed here while the game runs apply in game at once (Enable VR waits for the "
           "next start). "
           "Changes made in game with F1 or the headset's menu show here too.</li>\n"
           "<li>Use Save Settings after changing Halvane options; Play saves them too.</li>\n"
           "</ul>"));
    notes->setTextFormat(Qt::RichText);
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notes->setWordWrap(true);
    notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    innerColumn->addWidget(notes);
    innerColumn->addStretch();
    scroll->setWidget(inner);
    column->addWidget(scroll, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(buttons);
    Prompts().RunDialog(dialog);
}

bool LauncherWindow::PrepareForUpdate(QWidget* asking)
{
    // The update step waits for every launcher and game of this install, the ones started outside
    // the launcher too; asked the same question here, the launcher stays open instead of quitting
    // for an update that would only wait and fail.
    // When it cannot be told, the step says so in its own words.
    bool otherRunning = false;
    std::string cannotTell;
    findInstallProgram(ToPath(env.appDir), otherRunning, cannotTell, platform::InstallProgram::LauncherOrGame,
                       nullptr);
    if ((game && game->state() != QProcess::NotRunning) || otherRunning) {
        Prompts().Inform(asking ? asking : this, Tr("Close the game"),
                         Tr("Close the game and Port Options before installing the update."));
        return false;
    }
    // A step of this install already runs, handed over by a launcher opened before this one: it
    // waits for this launcher too, and a second step would only refuse.
    if (platform::UpdateStepOfInstallRuns(ToPath(env.appDir))) {
        Prompts().Inform(asking ? asking : this, Tr("An update is running"),
                         Tr("Another update of this installation is waiting to install. Close this launcher and "
                            "the game so that it can finish; it starts the launcher again when it ends."));
        return false;
    }
    if (!SaveSettings())
        return false;
    launcherSettings.setValue(kGeometryKey, saveGeometry());
    launcherSettings.sync();
    return true;
}

bool LauncherWindow::ShowFailedUpdate(const QString& report)
{
    return ShowFailedUpdateBox(this, Prompts(), report);
}

} // namespace HalvaneLauncher
