#pragma once
// The Windows side's one answer to "is this a link?": a reparse point is one
// only when its tag says so (reparse_tag.h). A OneDrive, compressed or
// deduplicated file is read, listed and locked as the ordinary file it is.
// Only the platform's Windows sources use it.
#ifdef _WIN32
#include <windows.h>

#include <filesystem>

namespace HalvaneLauncher::platform::detail {

// The reparse tag of what `handle` holds open, `info` being that handle's
// information: 0 when it is no reparse point. False when the system cannot say.
bool ReparseTagOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, DWORD& tag);

// Whether what `handle` holds open is a link. A reparse point whose tag
// cannot be read, or that shows none, counts as one.
bool IsLinkHandle(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info);

// Whether an entry as FindFirstFileExW / FindNextFileW listed it, at `path`,
// is a link (the listing carries the tag).
bool IsLinkEntry(const std::filesystem::path& path, const WIN32_FIND_DATAW& data);

// Whether the name `path` holds a link, the name itself looked at and never
// followed. False when nothing is there.
bool IsLinkName(const std::filesystem::path& path);

} // namespace HalvaneLauncher::platform::detail
#endif
