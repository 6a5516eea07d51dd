#pragma once
// Programs of the operating system that the launcher runs: curl for every
// download and PowerShell for the update script. They are taken from the
// Windows folder by full path, never looked up through PATH or the working
// folder, so a planted curl.exe beside a download cannot run.
#include <filesystem>
#include <string_view>

namespace HalvaneLauncher::platform {

// `relative` under the Windows folder `systemRoot` ("C:/Windows" when empty).
std::filesystem::path SystemProgramUnder(std::string_view systemRoot, std::string_view relative);

// Windows: %SystemRoot%/System32/curl.exe. Elsewhere: curl from PATH.
std::filesystem::path CurlProgram();
// Windows: %SystemRoot%/System32/WindowsPowerShell/v1.0/powershell.exe.
// Elsewhere: pwsh from PATH.
std::filesystem::path PowerShellProgram();

} // namespace HalvaneLauncher::platform
