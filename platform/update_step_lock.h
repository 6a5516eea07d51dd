#pragma once
// One update step at a time per installation: the step holds this lock from its first act to
// its end, and a second step of the same installation refuses before it changes anything.
// On POSIX the lock is on the installation folder itself (flock, so it goes with the folder
// whatever path names it, and no file is left behind); on Windows, where a folder cannot be
// locked, it is byte 0 of the file kInstallLockName in the installation, which stays. The lock
// goes with the holder's handle: a step that dies, even by SIGKILL, releases it. Without Qt, so
// the update step can use it too.
#include "platform/file_lock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace HalvaneLauncher::platform {

// The lock file in a Windows installation; the Windows update script locks the same file.
inline constexpr const char* kInstallLockName = "halvane-update.lock";

class InstallStepLock
{
public:
    InstallStepLock() = default;
    ~InstallStepLock();
    InstallStepLock(const InstallStepLock&) = delete;
    InstallStepLock& operator=(const InstallStepLock&) = delete;

    // Takes the lock of `installDir`, trying for up to `patience` while launchers asking whether
    // a step runs hold it for a moment; another step's hold is Busy at once (on Windows, where
    // the two cannot be told apart, after `patience`). Busy: another step holds it. Failed: the folder cannot
    // be opened or locked; `missing` then tells whether nothing (or a link) stands at its name.
    // The handle is not passed on to programs this process starts.
    LockResult Take(const std::filesystem::path& installDir, std::chrono::milliseconds patience,
                    std::string& error, bool* missing = nullptr);
    bool Held() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

// True while an update step of the installation `installDir` holds its lock. False when no
// step runs and when it cannot be told (no lock file, a folder that cannot be opened); the
// step itself still refuses then. Asking never creates anything in the installation.
bool UpdateStepOfInstallRuns(const std::filesystem::path& installDir);

} // namespace HalvaneLauncher::platform
