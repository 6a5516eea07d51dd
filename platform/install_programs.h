#pragma once
// Whether the launcher or the game of an installation is running. The update
// step waits on this before it replaces files, and the launcher asks the same
// question before it hands an update over, so the two never disagree.
// No Qt here: the update step is a program of its own without it.
#include <filesystem>
#include <string>

namespace HalvaneLauncher::platform {

enum class InstallProgram {
    LauncherOrGame,
    Game, // a launcher of the install is no game: the game alone counts
};

// Looks for a running process other than this one, named "Halvane" or "brennock"
// (with or without ".exe", in any letter case; "brennock" alone for
// InstallProgram::Game), whose executable lies directly in `installFolder`.
// True when that could be answered, with `running` set when one runs; false,
// with the reason in `error`, when a process of those names runs whose
// executable cannot be read.
bool FindInstallProgram(const std::filesystem::path& installFolder, bool& running, std::string& error,
                        InstallProgram which = InstallProgram::LauncherOrGame);

#ifndef _WIN32
// A short text file of /proc (a process's name or state) without its trailing
// newlines and NULs; empty when it cannot be read, as when the process has
// ended meanwhile or the path is a folder.
std::string ReadProcText(const std::filesystem::path& path);
#endif

} // namespace HalvaneLauncher::platform
