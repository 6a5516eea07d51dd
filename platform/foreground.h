#pragma once
// What a program must do so that another of its kind may take the keyboard from it.

namespace HalvaneLauncher::platform {

// Lets the program this one is about to call take the foreground: Windows grants it only to the
// program the player last used, which is this one. Nothing to do elsewhere.
void LetAnotherProgramComeForward();

// True where file names differ only in letter case name the same file (Windows).
bool FileNamesIgnoreCase();

} // namespace HalvaneLauncher::platform
