#pragma once
// A folder held open once, without following a link at its name, and read and
// emptied only through that opening: a folder swapped for a link (or for
// another folder) after it was opened is never the one read or moved from.
// On Windows, where the calls go by name, every step first checks that the
// name still holds the folder that was opened, and refuses otherwise.
#include "platform/regular_file.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace HalvaneLauncher::platform {

class FolderHandle
{
public:
    struct Entry
    {
        enum class Kind { File, Folder, Link, Other };
        std::filesystem::path name; // one component
        Kind kind = Kind::Other;
    };

    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // False for a link or junction at the name, or anything but a folder.
    bool Open(const std::filesystem::path& folder, std::string& error);
    void Close();
    bool IsOpen() const;
    const std::filesystem::path& Path() const { return path_; }
    // As FolderIdentity gives it, for the folder that is open.
    const std::string& Identity() const { return identity_; }

    // The folder's entries, links told apart and never followed.
    bool List(std::vector<Entry>& entries, std::string& error) const;
    // One entry, opened without following a link and without waiting on a
    // FIFO, read only when it is a regular file: the whole of it (one larger
    // than maxBytes is refused unread), or with `headOnly` at most maxBytes of
    // its start. `size` is its size; `modified` its last write time as a
    // count the system keeps (only compared with another).
    bool Read(const std::filesystem::path& name, uint64_t maxBytes, bool headOnly, std::vector<uint8_t>& bytes,
              uint64_t& size, int64_t& modified, RegularFileFailure& failure) const;
    // Moves the entry `name` (a link itself, never what it names) into `to`
    // under the same name, never over something there.
    bool MoveInto(const std::filesystem::path& name, const FolderHandle& to, std::string& error) const;

private:
    std::filesystem::path path_;
    std::string identity_;
    std::intptr_t handle_ = -1;
};

} // namespace HalvaneLauncher::platform
