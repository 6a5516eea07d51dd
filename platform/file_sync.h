#pragma once
// Durable file replacement: the one place that knows how the operating system
// gets written data onto the disk and swaps a staged file over the real one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace HalvaneLauncher::platform {

// Forces the file's written data to the disk (fsync / FlushFileBuffers).
bool FlushFileToDisk(const std::filesystem::path& file, std::string& error);

// Creates or truncates `file`, writes `data` and forces it to the disk, all
// through one handle. `error` names the file and gives the system's reason
// ("cannot write <file>: No space left on device").
bool WriteFileFlushed(const std::filesystem::path& file, std::string_view data, std::string& error);

// Moves `staged` over `target`, replacing it, so that after a crash either the
// old or the new file is there (rename + folder sync / MoveFileExW write-through).
bool ReplaceFileDurably(const std::filesystem::path& staged, const std::filesystem::path& target,
                        std::string& error);

#ifdef _WIN32
// Why a replace failed with the system's error `code`: a file another program holds open is told
// in words the player can act on, without the file's name, which the caller gives already;
// anything else as "cannot rename onto <target>: <reason>".
std::string ReplaceFailureText(unsigned long code, const std::filesystem::path& target);
#endif

// The same move for one of a batch: `staged` is over `target` at once, and
// on the disk once SyncFolder of the target's folder has returned. A batch of
// moves into one folder then costs one folder sync (POSIX: rename now, fsync
// of the folder later; Windows: the move is written through at once, which
// leaves SyncFolder nothing to do).
bool ReplaceFileInBatch(const std::filesystem::path& staged, const std::filesystem::path& target,
                        std::string& error);
// Makes the batch's moves into `folder` durable; false when the folder
// cannot be synced (some file systems refuse; the moves themselves stand).
bool SyncFolder(const std::filesystem::path& folder, std::string& error);

enum class MoveOutcome {
    Moved,
    TargetExists, // nothing was moved: something already holds the new name
    Failed,
};

// Moves a file to a new name in one step, never over anything that is already
// there (renameat2 no-replace or link + unlink / MoveFileExW without
// replace-existing), then makes the move durable. `error` gets the system's
// message on failure.
MoveOutcome MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::string& error);

// Creates a new folder with a random name inside `parent` that no one else
// can enter (mode 0700); fails rather than reuse anything already there.
bool CreatePrivateFolder(const std::filesystem::path& parent, std::filesystem::path& created,
                         std::string& error);

// Creates the file exclusively (fails when the name exists, even as a link),
// writes the bytes and flushes them to the disk. A failed write removes it; a
// failed flush is told by its error, which begins "cannot sync".
bool WriteNewFile(const std::filesystem::path& file, const uint8_t* bytes, size_t size, std::string& error);

// Creates `file` empty, failing when anything of that name exists already
// (O_EXCL / CREATE_NEW), so two writers never share one temporary file.
// `exists` is set when that was the reason.
bool CreateNewFile(const std::filesystem::path& file, bool& exists, std::string& error);

// True for a symbolic link, and on Windows for a junction or mount point (not
// for other reparse points, such as OneDrive's): a walk must not step through.
bool IsLinkOrJunction(const std::filesystem::path& path);

} // namespace HalvaneLauncher::platform
