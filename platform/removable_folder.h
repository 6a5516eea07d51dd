#pragma once
// Removal that never follows a link. A folder is opened once, without following
// a link at its name, and everything below it is listed, opened and removed
// relative to that opening (openat/unlinkat on POSIX, handles opened relative
// to the folder's handle on Windows). A folder swapped for a link while it is
// being emptied is never entered: the link itself goes, never what it names.
// On Windows only symbolic links, junctions and mount points count as links;
// other reparse points (cloud files, deduplicated files) are ordinary entries.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace HalvaneLauncher::platform {

// Removes the folder and everything below it. A link or junction met on the
// way, or given as `folder`, is removed itself, never what it points to.
// True when nothing is left (also when nothing was there); false when
// anything stays.
bool RemoveFolderTree(const std::filesystem::path& folder);

// Removes the file at `file`, or the link itself, or whatever else is there but a
// folder: a folder that has taken the name stays whole, whatever it holds. True when
// nothing is left at the name (also when nothing was there).
bool RemoveFileOnly(const std::filesystem::path& file, std::string& error);

class RemovableFolder
{
public:
    enum class OpenResult { Opened, Missing, Link, NotFolder, Failed };
    enum class Kind { File, Folder, Link, Other };
    struct Entry
    {
        std::filesystem::path name; // one component
        Kind kind = Kind::Other;
    };
    enum class LockState {
        Absent,   // no entry of that name
        Taken,    // it was free and is now held by this object until Close
        Held,     // someone else holds it
        Unusable, // a link, a folder or anything else that is no lock file
    };

    RemovableFolder() = default;
    ~RemovableFolder();
    RemovableFolder(const RemovableFolder&) = delete;
    RemovableFolder& operator=(const RemovableFolder&) = delete;

    // Opens `folder` itself: a link or junction at its name is not followed (Link).
    // `hold` keeps it for this object until Close, whatever becomes of a lock file inside:
    // another opening's HeldElsewhere sees it, and on Windows no one else may remove or
    // rename the folder meanwhile. A folder held elsewhere fails to open so (Failed).
    OpenResult Open(const std::filesystem::path& folder, std::string& error, bool hold = false);
    void Close();
    bool IsOpen() const;
    const std::filesystem::path& Path() const { return path_; }

    // Whether the open folder belongs to the user this program runs as (the
    // owner of its security descriptor on Windows).
    bool OwnedByCurrentUser(std::string& error) const;
    // The open folder's last change.
    std::chrono::system_clock::time_point LastWriteTime() const;
    // Its entries, links told apart and never followed.
    bool List(std::vector<Entry>& entries, std::string& error) const;
    // Whether another opening holds the open folder (see Open). On POSIX the hold is then
    // taken by this object until Close; on Windows a held folder never opens here at all.
    bool HeldElsewhere(std::string& error);
    // Tries the exclusive lock that FileLock takes on the lock file `name`
    // inside, without creating it and without waiting.
    LockState TryLock(const std::filesystem::path& name, std::string& error);
    // Removes the entry `name`: a file or a link itself, a folder with
    // everything below it. Nothing there counts as removed.
    bool RemoveEntry(const std::filesystem::path& name, std::string& error);
    // Removes the entry `name` only when it is no folder (a file, or a link itself): a
    // folder that has taken the name since it was listed stays whole. Nothing there
    // counts as removed; a folder there does not.
    bool RemoveFile(const std::filesystem::path& name, std::string& error);
    // Removes the open folder itself once it is empty; never another folder
    // or a link that has taken its name.
    bool RemoveItself(std::string& error);

private:
    std::filesystem::path path_;
    std::intptr_t handle_ = -1;
    std::intptr_t parent_ = -1; // POSIX: the folder it was opened in
    std::vector<std::intptr_t> locks_;
};

} // namespace HalvaneLauncher::platform
