#pragma once
// A file that a child process writes as its standard output (curl's download), made by the
// launcher itself: created new inside a folder held open, never through a link and never over
// anything already at its name (a link, a FIFO, a folder), then handed to the child as an
// open handle. The child cannot take the file past its limit: on POSIX the child's file size
// limit (RLIMIT_FSIZE) stops its writes there; on Windows everything past the limit is locked
// by the launcher's handle, which a child's inherited handle is not granted.
#include <QtGlobal>

#include <cstdint>
#include <filesystem>
#include <string>

class QProcess;

namespace HalvaneLauncher::platform {

class ChildOutputFile
{
public:
    enum class CreateResult { Created, FolderGone, FolderInTheWay, Failed };

    ChildOutputFile() = default;
    ~ChildOutputFile();
    ChildOutputFile(const ChildOutputFile&) = delete;
    ChildOutputFile& operator=(const ChildOutputFile&) = delete;

    // Holds `folder` open (a link at its name is refused) for the files made from now on.
    bool HoldFolder(const std::filesystem::path& folder, std::string& error);
    bool HoldsFolder() const;
    const std::filesystem::path& Folder() const { return folder_; }
    // Whether the folder's name still holds the folder held (false when it holds another
    // folder, a link, or nothing): files read there by name are then not the ones made.
    bool FolderAtItsName() const;

    // Makes `name` (one component) in the held folder, afresh: an own file left there by an
    // earlier run is removed first, and anything at the name (a link itself, never what it
    // names) is refused. `limit` is the most the child may write.
    CreateResult Create(const std::filesystem::path& name, std::uint64_t limit, std::string& error);
    bool IsOpen() const;

    // Before start(): the child's standard output is the file, held to its limit. Kept beside
    // whatever modifier the process already has.
    void PassTo(QProcess& process);

    // The file's size now, through the handle (-1 when it cannot be told).
    qint64 Size() const;
    // Whether a write of `bytes` at the file's end goes through for the launcher (past the limit
    // too), and the system's words when not; the file is cut back at once. Tells a full disk from
    // the limit when the child could not write.
    bool ProbeWriteAtEnd(std::uint64_t bytes, bool& noRoom, std::string& reason);
    // Whether the file made is still at its name (false when the name is free or holds
    // anything else: another program removed or replaced it).
    enum class AtName { Held, Free, Replaced };
    AtName WhatIsAtName() const;
    // Lets go of the file (and of the lock past its limit); it stays on disk.
    void Close();
    // Removes the file that was made, through the held folder, and only while that name still
    // holds it: something put at the name since is not the launcher's to remove.
    void Remove();

private:
    std::filesystem::path folder_;
    std::filesystem::path name_;
    std::uint64_t limit_ = 0;
    std::intptr_t folderHandle_ = -1;
    std::intptr_t fileHandle_ = -1;
    std::string identity_; // of the file made, to remove only that
};

} // namespace HalvaneLauncher::platform
