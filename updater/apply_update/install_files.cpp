#include "updater/apply_update/install_files.h"

#include <system_error>

namespace HalvaneLauncher::update_step {

namespace fs = std::filesystem;

bool InstallFiles(const InstallFolder& install, const fs::path& source, const std::vector<fs::path>& files,
                  const fs::path& backup, InstallRecord& record, std::string& error)
{
    for (const fs::path& relative : files) {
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
            const fs::path saved = backup / relative;
            std::error_code ec;
            fs::create_directories(saved.parent_path(), ec);
            if (ec) {
                error = "Cannot create " + saved.parent_path().string() + ": " + ec.message();
                return false;
            }
            if (!install.CopyOut(relative, saved, error))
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

std::vector<std::string> RestoreAfterFailure(const InstallFolder& install, const fs::path& backup,
                                             const fs::path& incomplete, const InstallRecord& record)
{
    std::vector<std::string> errors;
    std::error_code ec;
    for (const fs::path& relative : record.replaced) {
        std::string error;
        if (!install.CopyIn(backup / relative, relative, nullptr, error))
            errors.push_back(error);
    }
    for (const fs::path& relative : record.created) {
        std::string error;
        if (install.KindOf(relative, error) == InstallFolder::Kind::Missing)
            continue;
        const fs::path aside = incomplete / relative;
        fs::create_directories(aside.parent_path(), ec);
        if (ec)
            errors.push_back("Cannot create " + aside.parent_path().string() + ": " + ec.message());
        else if (!install.MoveOut(relative, aside, error))
            errors.push_back(error);
    }
    // The folders made for the new files go too, innermost first, so the installation
    // is as it was; one that still holds something stays.
    for (auto it = record.madeFolders.rbegin(); it != record.madeFolders.rend(); ++it)
        install.RemoveEmptyFolder(*it);
    return errors;
}

} // namespace HalvaneLauncher::update_step
