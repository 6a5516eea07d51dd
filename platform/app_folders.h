#pragma once
// Folders that the system assigns to the program and the user.
#include <filesystem>
#include <optional>
#include <string>

namespace HalvaneLauncher::platform {

// The executable's folder as SDL reports it (UTF-8, usually ending with a
// separator); nothing when SDL cannot tell.
std::optional<std::string> ExecutableBaseFolder();

// SDL's per-user folder for `appName` with no organisation (SDL creates it);
// nothing when SDL cannot provide one.
std::optional<std::string> PerUserFolder(const char* appName);

// The user's Documents folder (on POSIX the XDG one, else $HOME/Documents);
// empty when unknown.
std::filesystem::path DocumentsFolder();
// The POSIX choice: SDL's XDG answer when it has one, else home/Documents.
std::filesystem::path DocumentsFolderFrom(const char* xdgFolder, const std::string& home);

} // namespace HalvaneLauncher::platform
