#pragma once
// What a save that replaces a file by a rename must keep of the file it
// replaces: a link the player made stays a link, and the file keeps its
// permission.
#include <filesystem>
#include <string>

namespace HalvaneLauncher::platform {

// The file a save to `path` must replace: `path` itself, or, when `path` is a
// symbolic link (or a chain of them), the file at the end, so that the link
// stays and keeps naming the updated file. A link to a missing file gives the
// path it names. False when the links cannot be followed (a loop, a link that
// cannot be read).
bool ResolveLinkTarget(const std::filesystem::path& path, std::filesystem::path& target, std::string& error);

// Moves `staged` over `target` in one step (as ReplaceFileDurably), giving the
// new file the permission of the file it replaces: its permission bits on
// POSIX, its read-only attribute on Windows (which otherwise refuses to
// replace a read-only file). Without a file at `target`, `staged` keeps its own.
bool ReplaceKeepingPermission(const std::filesystem::path& staged, const std::filesystem::path& target,
                              std::string& error);

// Whether the file at `file` is marked read-only: its read-only attribute on
// Windows; on POSIX no write permission bit at all, told by the bits rather
// than by whether this user may write (root may write anything). False when
// nothing, or no regular file, is there.
bool IsReadOnlyFile(const std::filesystem::path& file);

} // namespace HalvaneLauncher::platform
