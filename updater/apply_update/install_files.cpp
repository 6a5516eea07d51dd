#include "updater/apply_update/install_files.h"

#include <system_error>

namespace HalvaneLauncher::update_step {

namespace fs = std::filesystem;

bool InstallFiles(const InstallFolder& install, const fs::path& source, const std::vector<fs::path>& files,
                  const WorkFolder& work, InstallRecord& record, std::string& error,
                  const std::function<std::string()>& stopped)
{
    InstallFolder backup; // made with the first file replaced
    for (const fs::path& relative : files) {
        if (stopped) {
            error = stopped();
            if (!error.empty())
                return false;
        }
        const fs::path destination = install.Root() / relative;
        error.clear();
        switch (install.KindOf(relative, error)) {
        case InstallFolder::Kind::Link:
            error = "Update destination contains a junction/symlink.";
            return false;
        case InstallFolder::Kind::Folder:
            error = "Cannot replace the folder " + destination.string() + " with a file.";
            return false;
        case InstallFolder::Kind::Missing:
            record.created.push_back(relative);
            break;
        case InstallFolder::Kind::Other:
            if (!error.empty())
                return false;
            [[fallthrough]];
        case InstallFolder::Kind::File: {
            if (!backup.IsOpen() && !work.OpenFolder(kBackupFolder, backup, error))
                return false;
            if (!install.CopyOut(relative, backup, relative, error))
                return false;
            record.replaced.push_back(relative);
            break;
        }
        }
        if (!install.CopyIn(source / relative, relative, &record.madeFolders, error))
            return false;
    }
    return true;
}

RestoreReport RestoreAfterFailure(const InstallFolder& install, const WorkFolder& work,
                                  const InstallRecord& record)
{
    const fs::path backup = work.Path() / kBackupFolder;
    InstallFolder incomplete; // made with the first file set aside
    InstallFolder backupFolder;
    std::string backupError;
    if (!record.replaced.empty())
        work.OpenFolder(kBackupFolder, backupFolder, backupError);
    // One step of the restore: a created file moved aside, or a replaced one put back.
    struct Step
    {
        fs::path relative;
        bool created;
        std::string error; // of its last attempt; empty once done
    };
    std::vector<Step> steps;
    // The created files go first: on a full disk they hold the room the replaced ones need.
    for (const fs::path& relative : record.created)
        steps.push_back({relative, true, {}});
    for (const fs::path& relative : record.replaced)
        steps.push_back({relative, false, {}});

    auto attempt = [&](Step& step) {
        step.error.clear();
        if (!step.created) {
            // A file the install could not replace is still the old one: nothing to put back.
            if (install.Matches(step.relative, backup / step.relative))
                return;
            if (!backupFolder.IsOpen())
                step.error = backupError;
            else
                install.PutBack(backupFolder, step.relative, step.error);
            return;
        }
        if (install.KindOf(step.relative, step.error) == InstallFolder::Kind::Missing) {
            step.error.clear();
            return;
        }
        step.error.clear();
        if (incomplete.IsOpen() || work.OpenFolder(kIncompleteFolder, incomplete, step.error))
            install.MoveOut(step.relative, incomplete, step.relative, step.error);
    };
    for (Step& step : steps)
        attempt(step);
    // What failed is tried again while the others make room (a put-back that found the disk
    // full may fit once the files before it are back), at least once and while that helps.
    for (bool progress = true; progress;) {
        progress = false;
        for (Step& step : steps) {
            if (step.error.empty())
                continue;
            attempt(step);
            progress = progress || step.error.empty();
        }
    }

    // The folders made for the new files go too, innermost first, so the installation
    // is as it was; one that still holds something stays.
    for (auto it = record.madeFolders.rbegin(); it != record.madeFolders.rend(); ++it)
        install.RemoveEmptyFolder(*it);

    // Judged by what is on disk now, not by what failed on the way.
    RestoreReport report;
    for (const Step& step : steps) {
        const fs::path shown = install.Root() / step.relative;
        std::string ignored;
        if (step.created) {
            if (install.KindOf(step.relative, ignored) == InstallFolder::Kind::Missing)
                continue;
            report.notMovedOut.push_back(step.relative);
            report.errors.push_back(step.error.empty() ? shown.string() + " is still in the installation"
                                                       : step.error);
        } else {
            if (install.Matches(step.relative, backup / step.relative))
                continue;
            report.notPutBack.push_back(step.relative);
            report.errors.push_back(step.error.empty() ? shown.string() + " differs from its backup"
                                                       : step.error);
        }
    }
    return report;
}

std::string NextStepAfterRestore(const RestoreReport& report, const fs::path& target, const fs::path& backup)
{
    if (report.errors.empty())
        return "Your installation was put back as it was. Check for updates again once the problem above "
               "is solved.";
    auto list = [](const std::vector<fs::path>& files) {
        std::string text;
        for (std::size_t i = 0; i < files.size(); ++i)
            text += (i ? ", " : "") + files[i].string();
        return text;
    };
    std::string text = "Your installation is not as it was: to put it back, ";
    if (!report.notPutBack.empty())
        text += "copy " + list(report.notPutBack) + " from " + backup.string() + " into " + target.string();
    if (!report.notPutBack.empty() && !report.notMovedOut.empty())
        text += ", and ";
    if (!report.notMovedOut.empty())
        text += "remove " + list(report.notMovedOut) + " (added by the update) from " + target.string();
    return text + ". Then check for updates again.";
}

} // namespace HalvaneLauncher::update_step
