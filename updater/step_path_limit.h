#pragma once

// Windows PowerShell 5.1 runs on .NET Framework, which takes no path of 260
// characters or more, nor a folder path of 248, whatever the system allows: an
// update of an installation deep in its folders would stop after the launcher
// has quit, or part way through. The launcher finds that out first, from the
// package and the folders the step will use.

#include <QString>

namespace HalvaneLauncher {

struct StepPathLimit
{
    int file = 0;   // the longest file path the step can use; 0: no limit
    int folder = 0; // the longest folder path
};

// The room the step's temporary names add to an installed file's path.
inline constexpr int kStepTemporaryNameRoom = 40;

struct StepPathCheck
{
    bool fits = true;
    QString path; // when not: the first path that does not fit, with backslashes
    int length = 0; // the characters it needs, with room for a temporary name where one is made
    int limit = 0; // the limit that path passes
};

// Checks every path the step will use for `archive` (in `workDir`) and the installation
// `installDir`: the unpacked files below "extracted", and for each file it installs, its
// place in the installation with room for a temporary name, in "backup" and in "incomplete".
// False with the reason when the package's directory cannot be read (the step would stop
// on its own then, before any change).
bool CheckStepPaths(const QString& archive, const QString& workDir, const QString& installDir,
                    const StepPathLimit& limit, StepPathCheck& check, QString& error);

// What the player reads when the check fails.
QString StepPathTooLongText(const StepPathCheck& check);

} // namespace HalvaneLauncher
