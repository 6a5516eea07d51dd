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

// The user's Documents folder; empty when unknown.
std::filesystem::path DocumentsFolder();

} // namespace HalvaneLauncher::platform
