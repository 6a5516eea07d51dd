// Keeping the settings store and port_settings.ini in step: load, save, single-key writes,
// autosave while the game runs, changes on disk, Reset All and the questions at close.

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

namespace HalvaneLauncher {

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::LauncherWindow", text);
}

} // namespace

void LauncherWindow::LoadSettings()
{
    PortSettingsFile file;
    if (!file.Load(ToPath(env.portSettingsIni))) {
        Prompts().Warn(
            this, QStringLiteral("Halvane"),
            Tr("Could not read the settings file:\n%1").arg(QDir::toNativeSeparators(env.portSettingsIni)));
        file = PortSettingsFile();
    }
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
    std::string error;
    bool ok = file.Load(ToPath(env.portSettingsIni));
    if (!ok) {
        error = "cannot read the settings file";
    } else {
        store.WriteChanges(file);
        ok = file.Save(ToPath(env.portSettingsIni), error);
    }
    if (!ok) {
        Prompts().Critical(
            this, Tr("Save Settings"),
            Tr("Could not write %1:\n%2")
                .arg(QDir::toNativeSeparators(env.portSettingsIni), QString::fromStdString(error)));
        return false;
    }
    snapshot = file.Text();
    store.MarkSaved();
    changedOnDisk = false;
    RewatchSettingsFile();
    UpdateSettingsStatus();
    return true;
}

void LauncherWindow::SaveSettingNow(std::string_view key)
{
    PortSettingsFile file;
    std::string error;
    bool ok = file.Load(ToPath(env.portSettingsIni));
    if (!ok) {
        error = "cannot read the settings file";
    } else {
        const std::string name(key);
        file.Set(name, store.GetString(name));
        if (name == "vr_cannon_texture_slot" && game)
            file.Set("cannon_textures_applied", std::to_string(QDateTime::currentMSecsSinceEpoch()));
        ok = file.Save(ToPath(env.portSettingsIni), error);
    }
    if (!ok) {
        Prompts().Critical(
            this, Tr("Save Settings"),
            Tr("Could not write %1:\n%2")
                .arg(QDir::toNativeSeparators(env.portSettingsIni), QString::fromStdString(error)));
        return;
    }
    snapshot = file.Text();
    store.MarkKeySaved(key);
    RewatchSettingsFile();
    UpdateSettingsStatus();
}

void LauncherWindow::OnSettingsEdited()
{
    UpdateSettingsStatus();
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
    RewatchSettingsFile();
    PortSettingsFile file;
    if (!file.Load(ToPath(env.portSettingsIni)))
        return;
    if (file.Text() == snapshot)
        return;
    if (game) {
        AdoptSettingsFromDisk();
    } else if (store.IsDirty()) {
        changedOnDisk = true;
        UpdateSettingsStatus();
    } else {
        LoadSettings();
    }
}

void LauncherWindow::AdoptSettingsFromDisk()
{
    PortSettingsFile file;
    if (!file.Load(ToPath(env.portSettingsIni)))
        return;
    store.ReloadKeepingEdits(file);
    snapshot = file.Text();
    changedOnDisk = false;
    tabContext.Reload();
    UpdateSettingsStatus();
}

void LauncherWindow::RewatchSettingsFile()
{
    if (!watcher->files().isEmpty())
        watcher->removePaths(watcher->files());
    if (QFileInfo::exists(env.portSettingsIni))
        watcher->addPath(env.portSettingsIni);
    if (watcher->directories().isEmpty() && QFileInfo(env.userDir).isDir())
        watcher->addPath(env.userDir);
}

void LauncherWindow::UpdateSettingsStatus()
{
    QString text;
    QString tip;
    if (!game && store.IsDirty()) {
        text = changedOnDisk ? Tr("Unsaved; changed on disk") : Tr("Unsaved changes");
        if (changedOnDisk)
            tip = Tr("port_settings.ini changed on disk since it was read. Save Settings writes only the "
                     "settings you "
                     "changed and keeps the rest.");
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
        if (Prompts().Ask(this, prompt).custom == 0) {
            closeAfterStop = true;
            Stop();
        }
        event->ignore();
        return;
    }
    if (store.IsDirty()) {
        const auto answer = Prompts().Question(
            this, QStringLiteral("Halvane"), Tr("Save your changed settings before closing?"),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        if (answer == QMessageBox::Save) {
            if (!SaveSettings()) {
                event->ignore();
                return;
            }
        } else if (answer != QMessageBox::Discard) {
            event->ignore();
            return;
        }
    }
    launcherSettings.setValue("geometry", saveGeometry());
    launcherSettings.sync();
    event->accept();
}

} // namespace HalvaneLauncher
