#pragma once

// The launcher's main window: owns the paths, the settings store, the tab context and the
// launcher's own settings file; builds every tab; holds the Setup tab, the bottom bar, the game
// process, the two timers and the settings file watcher.

#include "platform/install_programs.h"
#include "settings/launcher_env.h"
#include "settings/port_settings_file.h"
#include "settings/settings_store.h"
#include "tabs/tab_context.h"

#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCloseEvent;
class QFileSystemWatcher;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace HalvaneLauncher {

class Desktop;

// Timer intervals, injectable so tests need not wait for real seconds.
struct WindowTimings
{
    int stopMs = 10000;
    int autosaveMs = 150;
};

class LauncherWindow : public QMainWindow
{
public:
    // desktop: where boxes, dialogs, menus and opened URLs go (null: the active desktop).
    // paths: the facts the paths are built from (none: this process's own, as at a real start).
    explicit LauncherWindow(Desktop* desktop = nullptr, WindowTimings timings = {},
                            std::optional<LauncherEnvInputs> paths = std::nullopt);
    ~LauncherWindow() override;

    // Launcher settings file and the selected disc.
    QString SelectedDisc() const;
    void SetSelectedDisc(const QString& path);
    void SelectGame();
    void UpdateDiscStatus();
    void ShowGameOptionsMenu();
    void ShowSetupNotes();
    // `asking`: the widget the install was asked from, where a refusal is shown (null: the window).
    bool PrepareForUpdate(QWidget* asking = nullptr);
    // Tells the player why the last update could not finish (the report of a failed update step).
    // True once the player has dismissed the box.
    bool ShowFailedUpdate(const QString& report);

    // Settings synchronisation.
    // `read`, when given, receives the file as it was read (empty if unreadable).
    void LoadSettings(PortSettingsFile* read = nullptr);
    void ApplyLoadedSettings(const PortSettingsFile& file);
    bool SaveSettings();
    void SaveSettingNow(std::string_view key);
    void OnSettingsEdited();
    void OnAutoSaveTimerElapsed();
    void OnSettingsFileChanged();
    void CheckSettingsFile();
    void AdoptSettingsFromDisk();
    void AdoptSettings(const PortSettingsFile& file);
    void RewatchSettingsFile();
    void UpdateSettingsStatus();
    void OnResetAllClicked();

    // Game process control.
    void Play(bool optionsOnly);
    void OpenPortOptions();
    void Stop();
    void OnStopTimerElapsed();
    void OnGameFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void OnGameProcessError(QProcess::ProcessError error);
    void UpdateRunningState(bool running);
    // No console window for the game (the creation flag on Windows).
    static void HideGameConsoleWindow(QProcess& process);
    // Whether the game of this install runs outside the launcher, before an action that writes
    // what it holds. When that cannot be told, the player is asked (in a box titled `title`,
    // `risk` saying what the action would do to a running game); one who does not go ahead
    // has the action refused as for a running game.
    enum class OutsideGame { NotRunning, Running, Refused };
    OutsideGame CheckOutsideGame(const QString& title, const QString& risk);

    // Memory card transfer.
    void TransferOldMemoryCard();

    Desktop& Prompts() const;

    LauncherEnv env;
    SettingsStore store;
    TabContext tabContext;
    QSettings launcherSettings;
    QTabWidget* tabs = nullptr;
    QLabel* selectedGameLabel = nullptr;
    QLabel* discProblemLabel = nullptr;
    QLabel* runLabel = nullptr;
    QPushButton* selectGameButton = nullptr;
    QPushButton* playButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* gameOptionsButton = nullptr;
    QPushButton* transferButton = nullptr;
    QPushButton* resetAllButton = nullptr;
    QPushButton* saveSettingsButton = nullptr;
    QLabel* settingsStatusLabel = nullptr;
    QProcess* game = nullptr;
    QTimer* stopTimer = nullptr;
    QTimer* autosaveTimer = nullptr;
    bool stopRequested = false;
    bool forceStopArmed = false;
    bool closeAfterStop = false;
    QFileSystemWatcher* watcher = nullptr;
    // Reads the settings file again while another program seems to be writing it.
    QTimer* settleTimer = nullptr;
    std::optional<SteadyRead> settleEarlier; // the last read of that file that held still
    std::string snapshot;
    bool changedOnDisk = false;
    // The user folder has been seen: one gone since (renamed with the install, or removed) is
    // not made again by a save.
    bool userFolderSeen = false;

    Desktop* desktop = nullptr;
    WindowTimings timings;
    // The check for the install's programs running outside the launcher; tests give it
    // processes that cannot be checked.
    std::function<bool(const std::filesystem::path& installFolder, bool& running, std::string& error,
                       platform::InstallProgram which, std::string* cause)>
        findInstallProgram = [](const std::filesystem::path& installFolder, bool& running, std::string& error,
                                platform::InstallProgram which, std::string* cause) {
            return platform::FindInstallProgram(installFolder, running, error, which, cause);
        };

    // Builds every settings page that has not been shown yet.
    void BuildPendingTabs();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // A settings page that is built when its tab is first shown: until then an empty page
    // with the tab's title holds its place.
    struct PendingTab
    {
        QWidget* placeholder = nullptr;
        void (*build)(TabContext&, QTabWidget*) = nullptr;
    };

    void BuildSetupTab();
    void BuildBottomBar(QVBoxLayout* central);
    void AddPendingTab(const QString& title, void (*build)(TabContext&, QTabWidget*));
    void BuildPendingTab(int index);

    std::vector<PendingTab> pendingTabs;
};

// The memory card folder of the game data folder for a USA or a PAL disc.
QString MemoryCardFolder(const LauncherEnv& env, bool pal);

} // namespace HalvaneLauncher
