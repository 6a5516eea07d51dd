/*
 * Carries one-line requests over a Unix stream socket, with each step of an exchange bounded by
 * one deadline. The server side runs one thread that accepts a client, sends the greeting, reads
 * the request, hands it on and answers, then turns to the next client. The client side mirrors
 * that order and checks the greeting before it sends anything. Both sides share the same line
 * reader and writer, which try the socket first and wait only when it would block. A pipe wakes
 * the server's thread out of either kind of wait when the server is closed.
 */
#ifndef _WIN32
#include "platform/local_channel.h"

#include "platform/path_text.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace HalvaneLauncher::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the server gives one client for the whole exchange.
constexpr std::chrono::milliseconds kServeTime(2000);

// Whether `fd` became ready for `events` before `deadline`; false as well once `stopFd` (when
// given) becomes readable.
bool WaitFor(int fd, short events, Clock::time_point deadline, int stopFd)
{
    for (;;) {
        // Rounded up, so that 0.3 ms left gives poll a timeout of 1 and not 0, which would spin
        // until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        // The cap keeps the value within int; a longer wait goes on in the next round, since a
        // poll that merely times out leads back to the deadline check.
        const int n = ::poll(fds, stopFd >= 0 ? 2 : 1, int(std::min<long long>(left, 60000)));
        if (n < 0 && errno != EINTR)
            return false;
        if (n <= 0)
            continue;
        // Looked at before `fd`, so a stop wins when both are ready.
        if (stopFd >= 0 && fds[1].revents)
            return false;
        if (fds[0].revents)
            return true; // an error or a hang-up shows in the read or write that follows
    }
}

bool WriteAll(int fd, const std::string& text, Clock::time_point deadline, int stopFd)
{
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL makes a peer that hung up show as an error here; without it SIGPIPE would
        // by default end the whole program.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, deadline, stopFd))
            continue;
        return false;
    }
    return true;
}

// One line, its end included, of at most `limit` bytes; false at the end of the stream, past
// the limit or the deadline.
bool ReadLine(int fd, std::string& line, size_t limit, Clock::time_point deadline, int stopFd)
{
    line.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            line.append(buffer, size_t(n));
            const size_t end = line.find('\n');
            if (end != std::string::npos) {
                // Bytes after the line end are dropped. That fits an exchange in which each side
                // sends one line and then waits for the other, but a second line sent early would
                // be lost.
                line.resize(end + 1);
                return line.size() <= limit;
            }
            // No line end within `limit` bytes means the line can't fit any more, so a peer that
            // never ends its line can't make the buffer grow without bound.
            if (line.size() >= limit)
                return false;
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLIN, deadline, stopFd))
            continue;
        return false;
    }
}

bool SocketAddress(const std::filesystem::path& folder, const std::string& name, sockaddr_un& address,
                   std::string& error)
{
    const std::string path = (folder / name).string();
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating null must fit too: where sun_path has 108 bytes, a path of 107 passes and
    // one of 108 is refused.
    if (path.size() >= sizeof address.sun_path) {
        error = "the path " + path + " is too long for a local socket";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Only this user's own programs are talked to.
bool PeerIsThisUser(int fd)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

} // namespace

// Lives on the heap and is reached by the thread through a plain pointer, so it must outlive the
// thread; Close joins before it frees this.
struct LocalChannelServer::State
{
    int listenFd = -1;
    int stopRead = -1;
    int stopWrite = -1;
    std::filesystem::path socketPath;
    std::string greeting;
    std::function<void(std::string)> onRequest;
    std::thread thread;

    void Serve(int client) const
    {
        const auto deadline = Clock::now() + kServeTime;
        std::string request;
        if (PeerIsThisUser(client) && WriteAll(client, greeting + "\n", deadline, stopRead) &&
            ReadLine(client, request, kLocalRequestLimit, deadline, stopRead)) {
            // ReadLine succeeded, so the last character is the line end and the string is not
            // empty; a bare line end hands on an empty request.
            request.pop_back();
            // Runs before the answer is sent, so a client that gives up waiting may still have had
            // its request carried out. Time spent here counts against the deadline, though
            // WriteAll tries to send once before it looks at the clock.
            onRequest(std::move(request));
            WriteAll(client, "ok\n", deadline, stopRead);
        }
        ::close(client);
    }

    void Run() const
    {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopRead, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            // The stop byte is never read, so the pipe stays readable: a stop that cuts an
            // exchange short in Serve is seen again here, and no waiting client is accepted after
            // it.
            if (fds[1].revents)
                return;
            if (!fds[0].revents)
                continue;
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0)
                Serve(client);
        }
    }
};

LocalChannelServer::LocalChannelServer() = default;

LocalChannelServer::~LocalChannelServer()
{
    Close();
}

bool LocalChannelServer::Listen(const std::filesystem::path& folder, const std::string& name,
                                const std::string& greeting, std::function<void(std::string)> onRequest,
                                std::string& error)
{
    Close();
    sockaddr_un address;
    if (!SocketAddress(folder, name, address, error))
        return false;
    auto state = std::make_unique<State>();
    state->socketPath = folder / name;
    state->greeting = greeting;
    state->onRequest = std::move(onRequest);
    state->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int stop[2] = {-1, -1};
    // The pipe comes last in the chain, so a failure at any step leaves only the socket to close.
    if (state->listenFd < 0 ||
        ::bind(state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state->listenFd, 64) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
        error = "cannot serve at " + PathToUtf8(state->socketPath) + ": " + std::strerror(errno);
        if (state->listenFd >= 0) {
            ::close(state->listenFd);
            RemoveLocalChannelLeftover(folder, name);
        }
        return false;
    }
    state->stopRead = stop[0];
    state->stopWrite = stop[1];
    // Started only after the fields that Run reads are set. Moving the unique_ptr afterwards
    // leaves the State at the same address, so the captured pointer stays good.
    state->thread = std::thread([s = state.get()] { s->Run(); });
    state_ = std::move(state);
    return true;
}

// Must not be called from within `onRequest`, as the thread would then join itself. A second call
// finds no state and does nothing.
void LocalChannelServer::Close()
{
    if (!state_)
        return;
    const char stop = 's';
    while (::write(state_->stopWrite, &stop, 1) < 0 && errno == EINTR) {
    }
    // The descriptors are closed only after the join, because the thread may still be polling
    // them.
    state_->thread.join();
    ::close(state_->listenFd);
    ::close(state_->stopRead);
    ::close(state_->stopWrite);
    // Closing a bound Unix socket leaves its name in the folder, and a later bind to that name
    // would fail.
    RemoveLocalChannelLeftover(state_->socketPath.parent_path(), state_->socketPath.filename().string());
    state_.reset();
}

LocalRequestResult SendLocalRequest(const std::filesystem::path& folder, const std::string& name,
                                    const std::string& greeting, const std::string& request,
                                    std::chrono::milliseconds timeout, std::string& error)
{
    // The line end counts towards the limit: 65535 bytes plus the end make exactly the 65536 that
    // the server accepts.
    if (request.find('\n') != std::string::npos || request.size() >= kLocalRequestLimit) {
        error = "a request is one short line";
        return LocalRequestResult::NoAnswer;
    }
    sockaddr_un address;
    if (!SocketAddress(folder, name, address, error))
        return LocalRequestResult::NoServer;
    const auto deadline = Clock::now() + timeout;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("cannot make a local socket: ") + std::strerror(errno);
        return LocalRequestResult::NoServer;
    }
    LocalRequestResult result = LocalRequestResult::NoAnswer;
    std::string line;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A full queue (EAGAIN) counts as no server yet: the caller tries again.
        error = "cannot reach " + PathToUtf8(folder / name) + ": " + std::strerror(errno);
        result = LocalRequestResult::NoServer;
    } else if (!PeerIsThisUser(fd)) {
        error = PathToUtf8(folder / name) + " is served by another user";
        result = LocalRequestResult::WrongServer;
    } else if (!ReadLine(fd, line, greeting.size() + 1, deadline, -1)) {
        error = "no greeting from " + PathToUtf8(folder / name);
    } else if (line != greeting + "\n") {
        error = PathToUtf8(folder / name) + " is served by someone else";
        result = LocalRequestResult::WrongServer;
    } else if (!WriteAll(fd, request + "\n", deadline, -1) || !ReadLine(fd, line, 16, deadline, -1) ||
               line != "ok\n") {
        error = "no answer from " + PathToUtf8(folder / name);
    } else {
        result = LocalRequestResult::Delivered;
    }
    ::close(fd);
    return result;
}

void RemoveLocalChannelLeftover(const std::filesystem::path& folder, const std::string& name)
{
    const std::filesystem::path path = folder / name;
    struct stat info = {};
    // lstat looks at the entry itself, so a symbolic link that leads to a socket is left in place.
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid())
        ::unlink(path.c_str());
}

} // namespace HalvaneLauncher::platform
#endif
