// Keeping the settings store and port_settings.ini in step. The game and the
// launcher both rewrite the file, so every write re-reads it and sets only the
// keys the player changed, and the text last seen (the snapshot) tells the
// launcher's own writes, and writes that change nothing, from others' changes.
#include "window/launcher_window.h"

#include "settings/path_convert.h"
#include "settings/port_settings_file.h"
#include "tabs/desktop.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QTimer>

#include <functional>
#include <string>

namespace HalvaneLauncher {
namespace {

constexpr char kCannonSlotKey[] = "vr_cannon_texture_slot";
constexpr char kCannonAppliedKey[] = "cannon_textures_applied";

// Re-reads the file while holding the save lock, applies `edit` and replaces
// the file, so another writer's keys saved since the last read survive, keys
// it removed stay removed, and a file the game is still rewriting is not
// written over. `before` receives the text as read, so the caller can tell
// whether someone changed it meanwhile.
bool RewriteSettingsFile(LauncherWindow& window, const std::function<void(PortSettingsFile&)>& edit,
                         PortSettingsFile& file, std::string& before, std::string& error)
{
    SettingsSaveOps ops = SettingsSaveOps::Real();
    ops.createFolder = !window.userFolderSeen;
    return file.Update(ToPath(window.env.portSettingsIni), window.snapshot, edit, before, error, ops);
}

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::LauncherWindow", text);
}

void ShowSaveError(LauncherWindow& window, const std::string& error)
{
    window.Prompts().Critical(
        &window, Tr("Save Settings"),
        Tr("Could not write %1:\n%2")
            .arg(QDir::toNativeSeparators(window.env.portSettingsIni), QString::fromStdString(error)));
}

// What every successful write does next. When the file had changed since the
// launcher last read it, the keys the player did not touch now hold someone
// else's values: the store takes those rather than count its stale ones as saved.
void AfterSettingsWrite(LauncherWindow& window, const PortSettingsFile& written, const std::string& before)
{
    const bool foreignChange = before != window.snapshot;
    window.snapshot = written.Text();
    window.changedOnDisk = false;
    if (foreignChange) {
        window.store.ReloadKeepingEdits(written);
        window.tabContext.Reload();
    }
    window.RewatchSettingsFile();
}

} // namespace

void LauncherWindow::LoadSettings(PortSettingsFile* read)
{
    PortSettingsFile file;
    std::string reason;
    if (!file.Load(ToPath(env.portSettingsIni), reason)) {
        Prompts().Warn(
            this, QStringLiteral("Halvane"),
            Tr("Could not read the settings file:\n%1\n%2")
                .arg(QDir::toNativeSeparators(env.portSettingsIni), QString::fromStdString(reason)));
        file = PortSettingsFile{};
    }
    ApplyLoadedSettings(file);
    if (read)
        *read = std::move(file);
}

void LauncherWindow::ApplyLoadedSettings(const PortSettingsFile& file)
{
    store.Load(file);
    snapshot = file.Text();
    changedOnDisk = false;
    tabContext.Reload();
    UpdateSettingsStatus();
}

bool LauncherWindow::SaveSettings()
{
    if (!store.IsDirty())
        return true;
    PortSettingsFile file;
    std::string before;
    std::string error;
    if (!RewriteSettingsFile(
            *this, [this](PortSettingsFile& f) { store.WriteChanges(f); }, file, before, error)) {
        ShowSaveError(*this, error);
        return false;
    }
    AfterSettingsWrite(*this, file, before);
    store.MarkSaved();
    UpdateSettingsStatus();
    return true;
}

void LauncherWindow::SaveSettingNow(std::string_view key)
{
    const std::string name(key);
    const bool tellGame = name == kCannonSlotKey && game != nullptr;
    PortSettingsFile file;
    std::string before;
    std::string error;
    const auto edit = [&](PortSettingsFile& f) {
        f.Set(name, store.GetString(name));
        // A new value tells the running game to load the cannon textures again.
        if (tellGame)
            f.Set(kCannonAppliedKey, std::to_string(QDateTime::currentMSecsSinceEpoch()));
    };
    if (!RewriteSettingsFile(*this, edit, file, before, error)) {
        ShowSaveError(*this, error);
        return;
    }
    AfterSettingsWrite(*this, file, before);
    store.MarkKeySaved(name);
    UpdateSettingsStatus();
}

void LauncherWindow::OnSettingsEdited()
{
    UpdateSettingsStatus();
    // Only the first edit of a burst starts the timer, so a stream of edits is
    // written no later than one period after it began.
    if (game && !autosaveTimer->isActive())
        autosaveTimer->start(timings.autosaveMs);
}

void LauncherWindow::OnAutoSaveTimerElapsed()
{
    if (game)
        SaveSettings();
}

void LauncherWindow::OnSettingsFileChanged()
{
    // Replacing the file ends the watch on it.
    RewatchSettingsFile();
    // A file being written is read again at the next tick anyway.
    if (settleTimer->isActive())
        return;
    settleEarlier.reset();
    CheckSettingsFile();
}

void LauncherWindow::CheckSettingsFile()
{
    PortSettingsFile file;
    RereadKind kind;
    std::string ignored;
    // The window never waits for another program's write to end: a file
    // that looks unfinished is read again after a pause, by the timer, for
    // as long as it keeps changing.
    SettleTimings now;
    now.patience = std::chrono::milliseconds(0);
    now.inUsePatience = std::chrono::milliseconds(0);
    if (!file.Reread(ToPath(env.portSettingsIni), snapshot, kind, ignored, now, settleEarlier))
        return; // Unreadable for now (perhaps mid-replace): the next event tries again.
    if (kind == RereadKind::Unfinished) {
        settleTimer->start();
        return;
    }
    // What settled is the file: a key another program removed, or the whole
    // file deleted, shows as such here, as the next save will find it.
    if (file.Text() == snapshot)
        return;
    // The file as just read is used from here on: reading it again costs time
    // and may see yet another version.
    if (game) {
        AdoptSettings(file);
    } else if (store.IsDirty()) {
        changedOnDisk = true;
        UpdateSettingsStatus();
    } else {
        ApplyLoadedSettings(file);
    }
}

void LauncherWindow::AdoptSettingsFromDisk()
{
    PortSettingsFile file;
    RereadKind kind;
    std::string ignored;
    if (!file.Reread(ToPath(env.portSettingsIni), snapshot, kind, ignored) || kind == RereadKind::Unfinished)
        return;
    AdoptSettings(file);
}

void LauncherWindow::AdoptSettings(const PortSettingsFile& file)
{
    store.ReloadKeepingEdits(file);
    snapshot = file.Text();
    changedOnDisk = false;
    tabContext.Reload();
    UpdateSettingsStatus();
}

void LauncherWindow::RewatchSettingsFile()
{
    if (QFileInfo(env.userDir).isDir())
        userFolderSeen = true;
    const QStringList files = watcher->files();
    if (!files.isEmpty())
        watcher->removePaths(files);
    if (QFileInfo::exists(env.portSettingsIni))
        watcher->addPath(env.portSettingsIni);
    // The folder stays watched, so a settings file created later is noticed.
    if (watcher->directories().isEmpty() && QFileInfo(env.userDir).isDir())
        watcher->addPath(env.userDir);
}

void LauncherWindow::UpdateSettingsStatus()
{
    QString text;
    QString tip;
    // While the game runs, edits are written automatically.
    if (!game && store.IsDirty()) {
        if (changedOnDisk) {
            text = Tr("Unsaved; changed on disk");
            tip = Tr(
                "port_settings.ini changed on disk since it was read. Save Settings writes only the settings "
                "you changed and keeps the rest.");
        } else {
            text = Tr("Unsaved changes");
        }
    }
    settingsStatusLabel->setText(text);
    settingsStatusLabel->setToolTip(tip);
}

void LauncherWindow::OnResetAllClicked()
{
    const auto answer = Prompts().Question(
        this, Tr("Reset All"),
        Tr("Reset every Halvane setting to its default? Use Save Settings afterwards to keep the reset."),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    store.ResetAll();
    tabContext.Reload();
    OnSettingsEdited();
}

void LauncherWindow::closeEvent(QCloseEvent* event)
{
    if (game) {
        Prompt prompt;
        prompt.icon = QMessageBox::Question;
        prompt.title = QStringLiteral("Halvane");
        prompt.text = Tr("The game is running. Stop it and close?");
        prompt.standardButtons = QMessageBox::Cancel;
        prompt.customButtons = {{Tr("Stop and Close"), QMessageBox::AcceptRole}};
        const PromptAnswer answer = Prompts().Ask(this, prompt);
        // Cancel also withdraws an earlier "Stop and Close" for this run.
        closeAfterStop = answer.custom == 0;
        if (closeAfterStop)
            Stop();
        event->ignore();
        return;
    }
    if (store.IsDirty()) {
        const auto answer = Prompts().Question(
            this, QStringLiteral("Halvane"), Tr("Save your changed settings before closing?"),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        // A box closed without an answer counts as Cancel.
        if (answer != QMessageBox::Save && answer != QMessageBox::Discard) {
            event->ignore();
            return;
        }
        if (answer == QMessageBox::Save && !SaveSettings()) {
            event->ignore();
            return;
        }
    }
    launcherSettings.setValue(QStringLiteral("geometry"), saveGeometry());
    launcherSettings.sync();
    event->accept();
}

} // namespace HalvaneLauncher
