/*
 * Guards a card folder in two stages. A thread first claims the folder in a table shared by the
 * process, keyed by volume and file index and guarded by g_mutex, and then takes the lock file
 * inside the folder, which keeps other programs out. Threads that find the folder claimed sleep on
 * g_released until the entry goes. Release undoes this in reverse once the last nested hold ends,
 * and one deadline covers both stages of the wait.
 */
#include "transfer/card_lock.h"

#include "platform/file_lock.h"
#include "platform/file_probe.h"
#include "transfer/gci_files.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

// The locks this process holds, by folder identity: the holding thread, how
// often it took the lock, and the lock file's handle.
struct Holder
{
    std::thread::id owner;
    int depth = 0;
    platform::FileLock file;
};

std::mutex g_mutex;
std::condition_variable g_released;
std::map<std::string, std::unique_ptr<Holder>> g_holders;
CardLockTestHooks g_hooks;

// Call with g_mutex held, since g_hooks may be replaced from another thread.
std::chrono::milliseconds WaitLimit()
{
    return g_hooks.wait.count() > 0 ? g_hooks.wait : kCardLockWait;
}

std::string BusyText(std::chrono::milliseconds waited)
{
    // The cast drops fractions: 900 ms gives 0 and so the text without a number.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    return seconds < 1 ? "another import or export is using it; try again when it has finished"
                       : "another import or export kept it busy for " + std::to_string(seconds) +
                             " seconds; try again when it has finished";
}

} // namespace

void SetCardLockHooksForTest(CardLockTestHooks hooks)
{
    std::lock_guard lock(g_mutex);
    g_hooks = std::move(hooks);
}

CardLock::~CardLock()
{
    Release();
}

bool CardLock::Acquire(const fs::path& folder, std::string& error, bool create, std::chrono::milliseconds wait)
{
    // An earlier hold is given back first; overwriting key_ would leave its depth counted for
    // good.
    Release();
    busy_ = false;
    // Links are followed: a card reached through one is the folder it names.
    platform::FileId id;
    std::error_code ec;
    if (!platform::GetFileId(folder, id) && create) {
        fs::create_directories(folder, ec);
        platform::GetFileId(folder, id);
    }
    if (!fs::is_directory(fs::status(folder, ec)) || !platform::GetFileId(folder, id))
        return true; // no folder: nothing of a card to keep from anyone yet
    const std::string key = std::to_string(id.volume) + ":" + std::to_string(id.index);

    std::unique_lock lock(g_mutex);
    const std::chrono::milliseconds limit = std::min(wait, WaitLimit());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Looked up afresh after every wake, as another waiter may have claimed the folder first.
        auto it = g_holders.find(key);
        if (it == g_holders.end())
            break;
        if (it->second->owner == std::this_thread::get_id()) {
            ++it->second->depth;
            key_ = key;
            return true;
        }
        // Another thread of this process has it: its release wakes this one.
        if (g_released.wait_until(lock, deadline) == std::cv_status::timeout &&
            g_holders.count(key) != 0) {
            // A timeout fails only if the entry is still there; one erased right at the deadline
            // lets the loop claim the folder.
            error = BusyText(limit);
            busy_ = true;
            return false;
        }
    }
    // The claim is entered before the file is locked, so other threads queue on it while g_mutex
    // is free for other cards.
    auto holder = std::make_unique<Holder>();
    holder->owner = std::this_thread::get_id();
    holder->depth = 1;
    Holder* mine = holder.get();
    g_holders.emplace(key, std::move(holder));
    const auto waiting = g_hooks.waiting;
    lock.unlock();

    // Another program's turn is waited out; the lock file stays for good.
    const fs::path lockFile = folder / kCardLockName;
    // A try without waiting shows whether the hook must run before the real wait.
    platform::LockResult got = mine->file.Acquire(lockFile, std::chrono::milliseconds(0), error);
    if (got == platform::LockResult::Busy) {
        if (waiting)
            waiting(folder);
        // What the first stage used is gone: after 50 of 120 seconds, 70 remain here.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        got = mine->file.Acquire(lockFile, std::max(left, std::chrono::milliseconds(0)), error);
    }

    lock.lock();
    if (got != platform::LockResult::Locked) {
        // The claim is withdrawn and waiters are woken, so that each can try for itself.
        g_holders.erase(key);
        g_released.notify_all();
        busy_ = got == platform::LockResult::Busy;
        if (busy_)
            error = BusyText(limit);
        return false;
    }
    key_ = key;
    return true;
}

void CardLock::Release()
{
    if (key_.empty())
        return;
    std::lock_guard lock(g_mutex);
    auto it = g_holders.find(key_);
    key_.clear();
    if (it == g_holders.end())
        return;
    if (--it->second->depth > 0)
        return;
    // The file is let go before the wake-up, so the next thread does not meet this process's own
    // lock.
    it->second->file.Release();
    g_holders.erase(it);
    g_released.notify_all();
}

std::string CardLockNote(const fs::path& folder, const std::string& error)
{
    return "nothing was done with the memory card " + PathToUtf8Text(folder) + ": " + error;
}

} // namespace HalvaneLauncher
