#pragma once
// Durable file replacement: the one place that knows how the operating system
// gets written data onto the disk and swaps a staged file over the real one.
#include <filesystem>
#include <string>

namespace HalvaneLauncher::platform {

// Forces the file's written data to the disk (fsync / FlushFileBuffers).
bool FlushFileToDisk(const std::filesystem::path& file, std::string& error);

// Moves `staged` over `target`, replacing it, so that after a crash either the
// old or the new file is there (rename + folder sync / MoveFileExW write-through).
bool ReplaceFileDurably(const std::filesystem::path& staged, const std::filesystem::path& target,
                        std::string& error);

// Creates `file` empty, failing when anything of that name exists already
// (O_EXCL / CREATE_NEW), so two writers never share one temporary file.
// `exists` is set when that was the reason.
bool CreateNewFile(const std::filesystem::path& file, bool& exists, std::string& error);

} // namespace HalvaneLauncher::platform
