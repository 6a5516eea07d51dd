#pragma once
// Copying the package's files over the installation, keeping a backup of every
// file replaced, and putting the installation back when that fails.
#include "updater/apply_update/install_folder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace HalvaneLauncher::update_step {

// What one run has done to the installation, each list in the order it happened.
struct InstallRecord
{
    std::vector<std::filesystem::path> replaced, created; // relative paths
    std::vector<std::filesystem::path> madeFolders;       // folders it made, outermost first
};

// Copies each of `files` (relative paths) from `source` over `install`; a file
// that is replaced is first copied to the same relative path below `backup`.
bool InstallFiles(const InstallFolder& install, const std::filesystem::path& source,
                  const std::vector<std::filesystem::path>& files, const std::filesystem::path& backup,
                  InstallRecord& record, std::string& error);

// Undoes what `record` says: replaced files come back from `backup`, created
// ones move to the same relative path below `incomplete`, made folders go.
// Returns the errors met on the way.
std::vector<std::string> RestoreAfterFailure(const InstallFolder& install,
                                             const std::filesystem::path& backup,
                                             const std::filesystem::path& incomplete,
                                             const InstallRecord& record);

} // namespace HalvaneLauncher::update_step
