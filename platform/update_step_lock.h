#pragma once
// One update step at a time per installation: the step holds this lock from its first act to
// its end, and a second step of the same installation refuses before it changes anything.
// On POSIX the lock is a file in the player's own cache folder named after the installation's
// identity (device and file number), so every path to the installation names the same lock and
// no other user can hold it; it is removed when the step ends. On Windows, where the update
// script cannot read a folder's identity, it is byte 0 of the file kInstallLockName in the
// installation, which stays. The lock goes with the holder's handle: a step that dies, even by
// SIGKILL, releases it. Without Qt, so the update step can use it too.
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
    // a step runs hold it for a moment. Busy: another step holds it (told at once; on Windows,
    // where the two cannot be told apart, after `patience`). Failed: it cannot be locked;
    // `missing` then tells whether no folder stands at `installDir` (on Windows a junction or
    // link counts as none, as the script refuses one). The handle is not passed
    // on to programs this process starts.
    LockResult Take(const std::filesystem::path& installDir, std::chrono::milliseconds patience,
                    std::string& error, bool* missing = nullptr);
    bool Held() const { return handle_ != kNone; }
    // Lets go of the lock held, if any; Take does so first too.
    void Release();
#ifndef _WIN32
    // True when the lock held is that of the folder with this device and file number: a folder
    // put at the installation's path after Take is another one, with a lock of its own.
    bool Covers(std::uint64_t device, std::uint64_t file) const;
#endif

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
    std::filesystem::path file_; // the lock file, where it is the step's to remove
    std::uint64_t device_ = 0, fileNumber_ = 0; // the identity of the folder locked
};

// True while an update step of the installation `installDir` holds its lock. False when no
// step runs and when it cannot be told (no lock file, no such folder); the step itself still
// refuses then. Asking never creates anything.
bool UpdateStepOfInstallRuns(const std::filesystem::path& installDir);

} // namespace HalvaneLauncher::platform
