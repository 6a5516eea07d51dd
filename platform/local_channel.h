#pragma once
// A channel for one short request at a time between programs of this user on this machine:
// on POSIX a Unix domain socket in a folder only this user can use, on Windows a named pipe
// that only this user may open. The server first sends its greeting, a line the client knows
// from elsewhere (the lock file), so a client never tells its request to anyone else; then it
// reads the request, one line, and answers "ok". It serves on a thread of its own, so a
// request is answered at once even while the program's window is busy.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace HalvaneLauncher::platform {

// The longest request a server takes, line end included.
inline constexpr std::size_t kLocalRequestLimit = 64 * 1024;

class LocalChannelServer
{
public:
    LocalChannelServer();
    ~LocalChannelServer(); // Close()
    LocalChannelServer(const LocalChannelServer&) = delete;
    LocalChannelServer& operator=(const LocalChannelServer&) = delete;

    // Serves under `name` (a socket file in `folder`; on Windows a pipe, and `folder` is not
    // used). `onRequest` runs on the server's thread with each request, its line end removed.
    bool Listen(const std::filesystem::path& folder, const std::string& name, const std::string& greeting,
                std::function<void(std::string)> onRequest, std::string& error);
    // Stops serving; once it returns, no request is answered or handed on any more.
    void Close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

enum class LocalRequestResult {
    Delivered,
    NoServer,    // nothing serves under the name (yet, or any more)
    WrongServer, // someone serves there who did not greet as expected
    NoAnswer,    // the server took no request or gave no answer in time
};

// Sends `request` (one line, without its end) to the server under `name`, which must greet
// with `greeting`; gives up after `timeout`.
LocalRequestResult SendLocalRequest(const std::filesystem::path& folder, const std::string& name,
                                    const std::string& greeting, const std::string& request,
                                    std::chrono::milliseconds timeout, std::string& error);

// Removes what a server of `name` left in `folder` when its program was killed (a socket file
// of this user's; nothing else is touched). Nothing to do on Windows.
void RemoveLocalChannelLeftover(const std::filesystem::path& folder, const std::string& name);

} // namespace HalvaneLauncher::platform
