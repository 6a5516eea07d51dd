#pragma once
// This update's work folder, which holds the package and the step's own files:
// the log, the marker, the backup, the unpacked package and the files set aside.
// It is opened once without following a link, and refused when another user
// could write to it (they could plant links in it or swap the package); what the
// step makes in it is made through that opening, exclusively and without
// following a link.
#include "updater/apply_update/install_folder.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace HalvaneLauncher::update_step {

// Writes all of `size` bytes to `fd`, however many calls that takes.
bool WriteAll(int fd, const char* data, std::size_t size);

class WorkFolder
{
public:
    WorkFolder() = default;
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // Refuses a link, and a folder that is not this user's or that others can write to.
    bool Open(const std::filesystem::path& path, std::string& error);
    const std::filesystem::path& Path() const { return path_; }

    // Writes the file `name` whole: through a temporary made exclusively beside it
    // and renamed over it, so a link in either place is replaced, never followed.
    bool WriteFile(const std::string& name, const std::string& text, std::string& error) const;
    // Opens the folder `name`, making it when missing; anything else there (a link,
    // a file) is refused.
    bool OpenFolder(const std::string& name, InstallFolder& folder, std::string& error) const;
    // Makes the folder `name` anew: what an earlier attempt left there goes first.
    bool MakeFreshFolder(const std::string& name, InstallFolder& folder, std::string& error) const;

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Makes a new work folder of this user's own in the system temp folder and opens it.
bool MakeWorkFolder(WorkFolder& folder, std::string& error);

} // namespace HalvaneLauncher::update_step
