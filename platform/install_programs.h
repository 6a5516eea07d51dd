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

// Looks for a running process other than this one whose program file is the
// launcher or game of `installFolder` ("Halvane" or "brennock", with or without
// ".exe", in any letter case, directly in the folder), run from that folder (told
// by the folder's identity, however its path is written): started through a link
// to it, through the system's program loader, under another name linking to the
// same file in the folder, or replaced since it started, it still counts. The same
// file run from elsewhere (a hard link in an update's backup) does not. Processes
// of other users are not looked at.
// True when that could be answered, with `running` set when one runs; false, with
// a message for the player in `error` naming the process, when one cannot be checked.
// `cause`, when given, gets that message without the advice for an update that
// ends it, for a caller that asks the player something else.
bool FindInstallProgram(const std::filesystem::path& installFolder, bool& running, std::string& error,
                        InstallProgram which = InstallProgram::LauncherOrGame, std::string* cause = nullptr);

#ifndef _WIN32
// A short text file of /proc (a process's name or state) without its trailing
// newlines and NULs; empty when it cannot be read, as when the process has
// ended meanwhile or the path is a folder.
std::string ReadProcText(const std::filesystem::path& path);

// FindInstallProgram over the processes listed in `procRoot` instead of /proc, so that a
// process that cannot be checked can be shown without one.
bool FindInstallProgramIn(const std::filesystem::path& procRoot, const std::filesystem::path& installFolder,
                          bool& running, std::string& error,
                          InstallProgram which = InstallProgram::LauncherOrGame, std::string* cause = nullptr);
#endif

} // namespace HalvaneLauncher::platform
