#pragma once
// Whether another program holds a file open for writing at this moment: a
// program that rewrites a file in place and is held up between its truncation
// and its last write (a busy machine, a disk that stalls its writes) keeps it
// so, however long the file then holds still.
#include <filesystem>

namespace HalvaneLauncher::platform {

enum class FileWriters {
    None,    // nobody else has it open for writing (or it is not there)
    Some,    // another process has it open for writing
    Unknown, // the system cannot tell
};

// On POSIX the open files of this user's other processes are looked at (this
// process's own are not); on Windows a read that refuses to share writing is
// tried, which any handle open for writing refuses, this process's too.
FileWriters OtherWritersOf(const std::filesystem::path& file);

} // namespace HalvaneLauncher::platform
