#pragma once
// The work folders of earlier updates, beside this update's own in the temp
// folder: each successful update keeps a backup there, so only the newest few
// of one installation are kept. A folder is only ever removed when it is
// provably one of those: ours by name and owner, marked with this installation,
// and with a log that says it succeeded.
#include <cstddef>
#include <filesystem>
#include <string>

namespace HalvaneLauncher::update_step {

inline constexpr const char* kWorkFolderPrefix = "Halvane-update-";
// The file in a work folder that names the installation it updated.
inline constexpr const char* kDestinationMarker = "destination.txt";
inline constexpr const char* kSuccessLogStart = "Update installed successfully.";

class WorkFolder;

// Names `target` in `work`'s marker.
bool MarkWorkFolder(const WorkFolder& work, const std::filesystem::path& target, std::string& error);

// Removes the folders of earlier successful updates of `target` beside `work`,
// all but the newest `keep` (by the time of their log). `work` itself stays.
void PruneEarlierWorkFolders(const std::filesystem::path& work, const std::filesystem::path& target,
                             std::size_t keep);

} // namespace HalvaneLauncher::update_step
