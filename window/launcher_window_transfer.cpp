// The memory card transfer of the Setup tab: finds an old card (near this install, in a chosen
// folder, or the emulator's), imports its saves into this install's card and brings the old
// install's settings over as unsaved edits.

#include "window/launcher_window.h"

#include "cannon/cannon_slot_store.h"
#include "platform/file_target.h"
#include "platform/install_programs.h"
#include "settings/legacy_settings.h"
#include "settings/path_convert.h"
#include "tabs/desktop.h"
#include "transfer/card_install.h"
#include "transfer/card_lock.h"
#include "transfer/card_search.h"
#include "transfer/emulator_folders.h"
#include "transfer/game_id.h"
#include "transfer/import_result.h"
#include "window/disc_image.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace HalvaneLauncher {

namespace {

constexpr char kCannonSlotKey[] = "vr_cannon_texture_slot";

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::LauncherWindow", text);
}

QString Native(const std::filesystem::path& path)
{
    return QDir::toNativeSeparators(ToQString(path));
}

// How long the window waits for another writer of the card (a second launcher's import or
// export) before it refuses: the import runs on the window's own thread, which must not freeze.
constexpr std::chrono::seconds kBusyCardWait{2};

// The most notes on single saves that a report box lists among its own lines.
constexpr qsizetype kNotesInTheBox = 8;

// An import's summary as a box shows it: the counts, then the notes on single saves, which go
// to the box's details when there are more than the box can list.
struct BoxReport
{
    QString summary;
    QString details;
};

BoxReport ForTheBox(const QString& summary)
{
    const QStringList lines = summary.split(u'\n');
    if (lines.size() - 1 <= kNotesInTheBox)
        return {summary, QString()};
    return {lines.first() + u'\n' +
                Tr("There are %1 notes on single saves; Show Details lists them.").arg(lines.size() - 1),
            lines.mid(1).join(u'\n')};
}

} // namespace

void LauncherWindow::TransferOldMemoryCard()
{
    const QString title = Tr("Transfer Old Memory Card");
    // The game holds the card it writes, whether the launcher started it or the player did
    // from the install folder: saves moved aside or written under it would be lost to it.
    // Looked at again once the player has answered, just before the card is written: the game
    // may have been started meanwhile. A player who chose to go ahead unsure is not asked twice.
    bool wentAheadUnsure = false;
    const auto gameHoldsCard = [&] {
        OutsideGame outside = OutsideGame::Running;
        if (!game) {
            bool running = false;
            std::string error;
            if (findInstallProgram(ToPath(env.appDir), running, error, platform::InstallProgram::Game, nullptr))
                outside = running ? OutsideGame::Running : OutsideGame::NotRunning;
            else if (wentAheadUnsure)
                outside = OutsideGame::NotRunning;
            else {
                outside = CheckOutsideGame(title, Tr("the transfer would move aside and write saves of the memory "
                                                     "card it holds, and they could be lost."));
                wentAheadUnsure = outside == OutsideGame::NotRunning;
            }
        }
        if (outside == OutsideGame::Running)
            Prompts().Warn(this, title, Tr("Stop the game before transferring a memory card save."));
        return outside != OutsideGame::NotRunning;
    };
    if (gameHoldsCard())
        return;

    const bool pal = IsPalDisc(SelectedDisc());
    const QString discLabel = pal ? QStringLiteral("PAL") : QStringLiteral("USA");
    const char* region = pal ? "EUR" : "USA";
    SetGameId(pal ? "GM8P" : "GM8E");

    Prompt ask;
    ask.icon = QMessageBox::Question;
    ask.title = title;
    ask.text = Tr("Transfer old save game.");
    ask.informativeText =
        Tr("Halvane will search nearby old Halvane folders and transfer your save and Halvane settings to "
           "this install's %1 memory card (for a %2 disc). Saves already in this install's %1 memory card "
           "are moved to its _replaced folder. Choose Folder picks the old Halvane folder yourself. Save "
           "states are not transferred.")
            .arg(QString::fromLatin1(region), discLabel);
    ask.standardButtons = QMessageBox::Cancel;
    ask.customButtons = {{Tr("Transfer"), QMessageBox::AcceptRole},
                         {Tr("Choose Folder..."), QMessageBox::ActionRole}};
    const PromptAnswer answer = Prompts().Ask(this, ask);

    CardCandidate candidate;
    std::filesystem::path oldInstall;
    // The emulator's raw card is the player's, as its save.bin is: a link of theirs there is
    // followed, as the export into that card follows it. Cards found by listing folders are not.
    bool followLink = false;
    if (answer.custom == 1) {
        const QString chosen =
            Prompts().GetExistingDirectory(this, Tr("Select your old Halvane folder"), env.appDir);
        if (chosen.isEmpty())
            return;
        candidate = FindOldCardIn(ToPath(chosen), region);
        if (candidate.path.empty()) {
            Prompts().Critical(this, title,
                               Tr("No memory card for a %1 disc was found in that folder.").arg(discLabel));
            return;
        }
        oldInstall = ChosenCardUserFolder(candidate, ToPath(chosen));
    } else if (answer.custom == 0) {
        candidate = FindOldCardNear(ToPath(env.appDir), ToPath(env.gameDataDir), region);
        if (candidate.path.empty()) {
            const EmulatorCard emulator = FindEmulatorCard();
            if (emulator.gciFolder.empty() && emulator.rawImage.empty()) {
                Prompts().Critical(
                    this, title,
                    Tr("Could not find an old memory card for a %1 disc near this Halvane "
                       "install.\n\nPlace the new version near your old Halvane folder, or use "
                       "Choose Folder to pick it.")
                        .arg(discLabel));
                return;
            }
            const bool raw = !emulator.rawImage.empty();
            const std::filesystem::path found = raw ? emulator.rawImage : emulator.gciFolder;
            if (Prompts().Question(
                    this, title,
                    Tr("No old Halvane folder was found near this install. Dolphin's own memory "
                       "card was found at:\n%1\n\nTransfer that one?")
                        .arg(Native(found)),
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
                return;
            candidate.path = found;
            candidate.isGciFolder = !raw;
            followLink = raw;
        }
        oldInstall = candidate.UserFolder();
    } else {
        return;
    }

    if (gameHoldsCard())
        return;
    const std::filesystem::path cardFolder = ToPath(MemoryCardFolder(env, pal));
    // Held across the import, which takes it again on this thread without waiting. A lock file
    // that cannot be used at all is left to the import, which says why in its report.
    CardLock cardLock;
    std::string lockError;
    if (!cardLock.Acquire(cardFolder, lockError, false, kBusyCardWait) && cardLock.WasBusy()) {
        Prompts().Warn(this, title,
                       Tr("Another program is using this install's memory card at:\n%1\n\nNothing was "
                          "transferred. Try again when it has finished.")
                           .arg(Native(cardFolder)));
        return;
    }
    ImportResult result;
    if (candidate.isGciFolder) {
        result = ImportFromFolder(candidate.path, cardFolder);
    } else {
        const std::filesystem::path scratch =
            ToPath(QDir::tempPath() + QStringLiteral("/halvane_card_import"));
        std::error_code ec;
        std::filesystem::create_directories(scratch, ec); // a failure shows in the import's notes
        std::filesystem::path source = candidate.path;
        std::string linkError;
        if (followLink && !platform::ResolveLinkTarget(candidate.path, source, linkError))
            source = candidate.path; // the import then says why it cannot read it
        result = ImportSaveFile(source, cardFolder, scratch);
    }
    cardLock.Release(); // not kept while a box waits for the player
    const BoxReport summary = ForTheBox(QString::fromStdString(result.Summary("Transferred")));
    if (result.imported == 0) {
        Prompt failed;
        failed.icon = QMessageBox::Critical;
        failed.title = title;
        failed.text = Tr("No Metroid Prime save was transferred from:\n%1\n\n%2")
                          .arg(Native(candidate.path), summary.summary);
        failed.defaultButton = QMessageBox::Ok;
        failed.detailedText = summary.details;
        Prompts().Ask(this, failed);
        return;
    }

    const LegacySettings legacy = LoadLegacySettings(oldInstall);
    for (const auto& [key, value] : legacy.pairs)
        if (key != kCannonSlotKey)
            store.SetString(key, value);
    for (const auto& [key, value] : legacy.pairs) {
        if (key != kCannonSlotKey)
            continue;
        std::string error;
        // The slot's textures go into the game's pack now, so the value is saved now too.
        if (ApplyCannonSlot(env.cannon, std::atoi(value.c_str()), error)) {
            store.SetString(key, value);
            SaveSettingNow(key);
        }
    }
    tabContext.Reload();
    UpdateSettingsStatus();

    if (SelectedDisc().isEmpty() && !legacy.discPath.empty()) {
        const QString oldDisc = QString::fromStdString(legacy.discPath);
        if (QFileInfo(oldDisc).isFile() && IsPalDisc(oldDisc) == pal)
            SetSelectedDisc(oldDisc);
    }

    Prompt report;
    report.title = title;
    report.text = Tr("Old memory card transferred from:\n%1\nto:\n%2\n\n%3")
                      .arg(Native(candidate.path), Native(cardFolder), summary.summary);
    report.text += legacy.sourceIni.empty()
                       ? Tr("\n\nNo old Halvane settings were found next to that memory card.")
                       : Tr("\n\nHalvane settings transferred from:\n%1\nUse Save Settings to keep them.")
                             .arg(Native(legacy.sourceIni));
    report.defaultButton = QMessageBox::Ok;
    report.detailedText = summary.details;
    Prompts().Ask(this, report);
}

} // namespace HalvaneLauncher
