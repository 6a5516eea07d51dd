#pragma once
// Copying the package's files over the installation, keeping a backup of every
// file replaced, and putting the installation back when that fails.
#include "updater/apply_update/install_folder.h"
#include "updater/apply_update/work_folder.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace HalvaneLauncher::update_step {

// The work folder's folders for the files replaced and for those set aside after a failure.
inline constexpr const char* kBackupFolder = "backup";
inline constexpr const char* kIncompleteFolder = "incomplete";

// What one run has done to the installation, each list in the order it happened.
struct InstallRecord
{
    std::vector<std::filesystem::path> replaced, created; // relative paths
    std::vector<std::filesystem::path> madeFolders;       // folders it made, outermost first
};

// Copies each of `files` (relative paths) from `source` over `install`; a file
// that is replaced is first copied to the same relative path in the work folder's backup.
// `stopped`, when given, is asked before each file; a non-empty answer ends the copy
// with it as the error.
bool InstallFiles(const InstallFolder& install, const std::filesystem::path& source,
                  const std::vector<std::filesystem::path>& files, const WorkFolder& work,
                  InstallRecord& record, std::string& error,
                  const std::function<std::string()>& stopped = {});

// What a restore could not put back as it was.
struct RestoreReport
{
    std::vector<std::string> errors;                // one per such file, why
    std::vector<std::filesystem::path> notPutBack;  // replaced files that differ from their backup
    std::vector<std::filesystem::path> notMovedOut; // created files still in the installation
};

// Undoes what `record` says: replaced files come back from the backup (unless they
// still match it; the backup keeps its copy), created ones move to the same relative path in the work folder's
// incomplete folder, made folders go. Only a file left unlike it was before is reported.
RestoreReport RestoreAfterFailure(const InstallFolder& install, const WorkFolder& work,
                                  const InstallRecord& record);

// What the player can do after a restore: the installation is as it was, or which
// files to copy back from `backup` and which to remove.
std::string NextStepAfterRestore(const RestoreReport& report, const std::filesystem::path& target,
                                 const std::filesystem::path& backup);

} // namespace HalvaneLauncher::update_step
