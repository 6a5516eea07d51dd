#pragma once
// One writer at a time for a GCI-folder card, whoever reaches it and by
// whatever path: two installs that share one card (through a link, or the
// emulator's card both use), another user's launcher, a drop, a transfer, a
// restore, an export or a sync. The lock file lies in the card folder itself,
// the one place every one of them sees; the card's listing passes over it
// (it is no ".gci" file). Within one process the lock is keyed by the
// folder's identity on the disk, and a thread that holds it may take it again
// (an import calls an install, which locks too).
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace HalvaneLauncher {

inline constexpr const char* kCardLockName = ".halvane-card.lock";
// How long a writer waits for another to finish with the card: longer than
// the largest import takes on a slow disk.
inline constexpr std::chrono::milliseconds kCardLockWait{120000};

class CardLock
{
public:
    CardLock() = default;
    ~CardLock();
    CardLock(const CardLock&) = delete;
    CardLock& operator=(const CardLock&) = delete;

    // Waits for the folder's lock and holds it until Release or the end of
    // the scope. A folder that does not exist is made first when `create` is
    // set; otherwise (or when it cannot be made) there is nothing to lock and
    // the call succeeds holding nothing: whatever later makes the folder locks
    // it then. False, with `error` saying why, when another writer kept the
    // card for the whole wait or the lock file cannot be used.
    // `wait` shortens the wait (a tick that comes again soon need not wait).
    bool Acquire(const std::filesystem::path& folder, std::string& error, bool create = false,
                 std::chrono::milliseconds wait = kCardLockWait);
    void Release();
    bool Held() const { return !key_.empty(); }
    // The last Acquire failed because another writer kept the card, not
    // because the lock file could not be used (a card on read-only media).
    bool WasBusy() const { return busy_; }

private:
    std::string key_;
    bool busy_ = false;
};

// The note for an operation refused because the card could not be locked.
std::string CardLockNote(const std::filesystem::path& folder, const std::string& error);

// Test seams: `waiting` is called (with the folder) when a lock is found held
// by another writer, before the wait begins; `wait` replaces kCardLockWait
// (zero: the default). Reset with {}.
struct CardLockTestHooks
{
    std::function<void(const std::filesystem::path&)> waiting;
    std::chrono::milliseconds wait{0};
};
void SetCardLockHooksForTest(CardLockTestHooks hooks);

} // namespace HalvaneLauncher
