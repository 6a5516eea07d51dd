#pragma once
// A folder for names that only this user can create, read or replace: the lock and the
// meeting point through which the launchers of one install find each other. A name in a
// shared place (/tmp, a machine-wide pipe name) can be taken first by anyone.
#include <filesystem>
#include <string>

namespace HalvaneLauncher::platform {

// On POSIX: $XDG_RUNTIME_DIR when it is a folder (not a link) of this user with mode 0700,
// else "halvane-runtime" in the user's cache folder, made with mode 0700 (a link or anything
// else at that name is set aside first, never used). On Windows: "Halvane" in the user's
// local application data. False, with the reason, when there is none to be had.
bool RuntimeFolder(std::filesystem::path& folder, std::string& error);

#ifndef _WIN32
// The same choice from given places: `runtimeDir` as $XDG_RUNTIME_DIR (null or empty when
// unset), and the cache folder under which the fallback is made.
bool RuntimeFolderFrom(const char* runtimeDir, const std::filesystem::path& cacheFolder,
                       std::filesystem::path& folder, std::string& error);
#endif

} // namespace HalvaneLauncher::platform
