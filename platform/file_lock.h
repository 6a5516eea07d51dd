#pragma once
// An advisory lock on a small lock file, so that two programs saving the same
// file take turns (flock on POSIX, LockFileEx on Windows). The lock goes with
// the handle: a process that dies, even by SIGKILL, releases it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace HalvaneLauncher::platform {

enum class LockResult {
    Locked,
    Busy,   // someone else held it for the whole timeout
    Failed, // the lock file cannot be opened or locked at all
};

class FileLock
{
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates `lockFile` if missing and waits up to `timeout` for the lock.
    // The file itself stays: removing it would let two holders lock two files.
    LockResult Acquire(const std::filesystem::path& lockFile, std::chrono::milliseconds timeout,
                       std::string& error);
    void Release();
    bool Held() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

} // namespace HalvaneLauncher::platform
