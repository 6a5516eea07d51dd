#pragma once
// The word that names this build's operating system in release package names,
// so a build is only ever offered packages it can run.

namespace HalvaneLauncher::platform {

// "Windows-x64" on Windows, "Linux-x64" elsewhere.
const char* ReleasePackageWord();

} // namespace HalvaneLauncher::platform
