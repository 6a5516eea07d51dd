#pragma once
// The lock that makes one program the only one of its kind: held through an open handle, so
// the system lets go of it when the holder ends in any way (a kill, a crash), and no process
// number is ever read or trusted. The holder writes into the lock file a short text that tells
// the others how to reach it; anyone may read that text without waiting (regular_file.h).
#include <cstdint>
#include <filesystem>
#include <string>

namespace HalvaneLauncher::platform {

enum class InstanceLockState {
    Taken,
    HeldByAnother,
    // Nothing at the name can be a lock: a folder, a FIFO, a link, another user's file, or the
    // system refused. It tells nothing about another holder.
    Unusable,
};

class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries once, without waiting and without blocking on whatever stands at `file`; makes the
    // file when missing. The file stays when the lock goes: removing it would let two holders
    // lock two files.
    InstanceLockState Take(const std::filesystem::path& file, std::string& error);
    // Replaces the text of the held lock file with `text`.
    bool Publish(const std::string& text, std::string& error);
    bool Held() const { return handle_ != kNone; }
    void Release();

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

enum class SetAsideResult {
    Done,    // nothing but a regular file, or nothing, stands at the name now
    Busy,    // another program is doing the same at this moment
    Failed,
};

// Takes away whatever stands at `file` that can never be a lock (a folder, a FIFO, a link,
// another user's file), so that Take can make the lock file there again. Meant for a folder
// of names that only this user can change. The entry is moved aside under another name, a
// link itself and never what it names, then removed (a folder only when empty). A regular
// file of this user's is left alone: it may be another's lock. Callers that do this at the
// same time take turns through "<file>.replacing", so that none takes away a lock file that
// another made meanwhile; the later one finds Busy and never waits.
SetAsideResult SetAsideNonLock(const std::filesystem::path& file, std::string& error);

} // namespace HalvaneLauncher::platform
