/*
 * Passes one-line requests over a named pipe. The server thread takes one client at a time: it
 * sends a greeting, reads a request line, hands it to the callback, answers ok and waits for the
 * client to leave. SendLocalRequest plays the other side and sends its request only once the
 * greeting matches. Reads and writes are overlapped and end in Finish, which holds them to one
 * deadline for the exchange and, on the server, to the stop event that Close sets before it joins
 * the thread.
 */
#ifdef _WIN32
#include "platform/local_channel.h"

#include "platform/win32_error_text.h"

#include <thread>
#include <vector>

#include <windows.h>

#include <sddl.h>

namespace HalvaneLauncher::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the server gives one client for the whole exchange.
constexpr std::chrono::milliseconds kServeTime(2000);

std::wstring PipeName(const std::string& name)
{
    return L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
}

DWORD MillisecondsLeft(Clock::time_point deadline)
{
    // Rounded up, so that 0.3 ms left gives 1 and not 0, which means the time is over. The cap
    // turns 90 s into 60000, which keeps the value in a DWORD and away from INFINITE.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : DWORD(std::min<long long>(left, 60000));
}

class Event
{
public:
    Event() : handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event()
    {
        if (handle)
            ::CloseHandle(handle);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE handle;
};

// Ends an overlapped operation that `started` began: true when it completed before the
// deadline and before `stop` (when given) was set; otherwise it is cancelled.
bool Finish(HANDLE h, OVERLAPPED& at, BOOL started, DWORD& done, Clock::time_point deadline, HANDLE stop)
{
    done = 0;
    // Has to follow the read or write directly, since it looks at that call's last error. With any
    // error but pending nothing is running, so there is nothing to cancel.
    if (!started && ::GetLastError() != ERROR_IO_PENDING)
        return false;
    const HANDLE waits[2] = {at.hEvent, stop};
    // A call that completed at once needs no wait. Otherwise a completion wins over a stop set at
    // the same moment, since the lowest signalled index is returned.
    const DWORD woken =
        started ? WAIT_OBJECT_0
                : ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, MillisecondsLeft(deadline));
    // Anything else is a timeout, a stop or a failed wait. Cancelling only asks: the waiting
    // GetOverlappedResult below holds on until the system has let go of `at` and the buffer, which
    // the caller is about to destroy.
    if (woken == WAIT_OBJECT_0)
        return ::GetOverlappedResult(h, &at, &done, FALSE) != 0;
    ::CancelIoEx(h, &at);
    ::GetOverlappedResult(h, &at, &done, TRUE);
    return false;
}

bool WriteAll(HANDLE h, const std::string& text, Clock::time_point deadline, HANDLE stop)
{
    Event event;
    size_t sent = 0;
    while (sent < text.size()) {
        OVERLAPPED at = {};
        at.hEvent = event.handle;
        DWORD done = 0;
        const BOOL started = ::WriteFile(h, text.data() + sent, DWORD(text.size() - sent), nullptr, &at);
        if (!Finish(h, at, started, done, deadline, stop) || done == 0)
            return false;
        sent += done;
    }
    return true;
}

// One line, its end included, of at most `limit` bytes; false when the client or server
// goes, past the limit or the deadline.
bool ReadLine(HANDLE h, std::string& line, size_t limit, Clock::time_point deadline, HANDLE stop)
{
    Event event;
    line.clear();
    char buffer[4096];
    for (;;) {
        OVERLAPPED at = {};
        at.hEvent = event.handle;
        DWORD done = 0;
        const BOOL started = ::ReadFile(h, buffer, sizeof buffer, nullptr, &at);
        if (!Finish(h, at, started, done, deadline, stop) || done == 0)
            return false;
        line.append(buffer, done);
        const size_t end = line.find('\n');
        // Bytes after the line end in the same read are dropped, which fits an exchange where each
        // side sends one line and then waits. With a limit of 6, "hello" and its line end pass,
        // while six bytes without an end fail.
        if (end != std::string::npos) {
            line.resize(end + 1);
            return line.size() <= limit;
        }
        if (line.size() >= limit)
            return false;
    }
}

// Only this user may open the pipe, for reading as for writing: nobody else can see the
// greeting or send a request. A pipe's default access list lets everyone read.
bool OwnerOnlyDescriptor(PSECURITY_DESCRIPTOR& descriptor, std::string& error)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = "the user is unknown: " + Win32ErrorText(::GetLastError());
        return false;
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size ? size : 1);
    const bool known = ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    // Saved before CloseHandle can change it; the message below uses this code or the
    // conversion's, whichever call failed.
    const DWORD code = ::GetLastError();
    ::CloseHandle(token);
    LPWSTR sid = nullptr;
    if (!known || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
        error = "the user is unknown: " + Win32ErrorText(known ? ::GetLastError() : code);
        return false;
    }
    const std::wstring text = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        error = "no access list for the pipe: " + Win32ErrorText(::GetLastError());
        return false;
    }
    return true;
}

} // namespace

// The server thread holds a plain pointer to this, so every field but the thread itself is set
// before it starts, and the object goes only after the join. The handles are closed by Close, not
// by a destructor here.
struct LocalChannelServer::State
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Manual reset: once set, it ends the current wait and all later ones.
    HANDLE stop = nullptr;
    std::string greeting;
    std::function<void(std::string)> onRequest;
    std::thread thread;

    void Serve() const
    {
        const auto deadline = Clock::now() + kServeTime;
        std::string request;
        if (WriteAll(pipe, greeting + "\n", deadline, stop) &&
            ReadLine(pipe, request, kLocalRequestLimit, deadline, stop)) {
            request.pop_back();
            // Runs on the server thread and before the answer, so "ok" tells the client that the
            // callback has returned. The callback must not call Close, which would make the thread
            // join itself.
            onRequest(std::move(request));
            if (WriteAll(pipe, "ok\n", deadline, stop)) {
                // Until the client has read the answer and gone: disconnecting drops what it
                // has not read yet.
                std::string rest;
                // With a limit of 1 this ends at the first byte the client sends, when it closes
                // its end, at the deadline or at stop.
                ReadLine(pipe, rest, 1, deadline, stop);
            }
        }
    }

    void Run() const
    {
        Event event;
        for (;;) {
            OVERLAPPED at = {};
            at.hEvent = event.handle;
            const BOOL started = ::ConnectNamedPipe(pipe, &at);
            const DWORD code = ::GetLastError();
            // A client may connect just before this call; that is reported as an error although
            // the connection stands.
            bool connected = started || code == ERROR_PIPE_CONNECTED;
            if (!connected && code == ERROR_IO_PENDING) {
                const HANDLE waits[2] = {event.handle, stop};
                if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    ::CancelIoEx(pipe, &at);
                    DWORD done = 0;
                    ::GetOverlappedResult(pipe, &at, &done, TRUE);
                    return;
                }
                DWORD done = 0;
                connected = ::GetOverlappedResult(pipe, &at, &done, FALSE) != 0;
            }
            if (connected)
                Serve();
            ::DisconnectNamedPipe(pipe);
            // Nothing to wait for after a failure but a little time, so as not to spin.
            if (::WaitForSingleObject(stop, connected ? 0 : 50) == WAIT_OBJECT_0)
                return;
        }
    }
};

LocalChannelServer::LocalChannelServer() = default;

LocalChannelServer::~LocalChannelServer()
{
    Close();
}

bool LocalChannelServer::Listen(const std::filesystem::path&, const std::string& name,
                                const std::string& greeting, std::function<void(std::string)> onRequest,
                                std::string& error)
{
    Close();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!OwnerOnlyDescriptor(descriptor, error))
        return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    // The first instance of the name, or none: never another instance of a pipe someone else made.
    const HANDLE pipe = ::CreateNamedPipeW(
        PipeName(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0,
        &attributes);
    const DWORD code = ::GetLastError();
    ::LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE) {
        error = "cannot serve at the pipe " + name + ": " + Win32ErrorText(code);
        return false;
    }
    auto state = std::make_unique<State>();
    state->pipe = pipe;
    state->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!state->stop) {
        error = "cannot serve at the pipe " + name + ": " + Win32ErrorText(::GetLastError());
        ::CloseHandle(pipe);
        return false;
    }
    state->greeting = greeting;
    state->onRequest = std::move(onRequest);
    // Started last, since Run reads the fields at once. The plain pointer stays valid when the
    // unique_ptr moves into state_.
    state->thread = std::thread([s = state.get()] { s->Run(); });
    state_ = std::move(state);
    return true;
}

void LocalChannelServer::Close()
{
    if (!state_)
        return;
    ::SetEvent(state_->stop);
    // The thread uses both handles until it returns, so they are closed only after the join.
    state_->thread.join();
    ::CloseHandle(state_->pipe);
    ::CloseHandle(state_->stop);
    state_.reset();
}

LocalRequestResult SendLocalRequest(const std::filesystem::path&, const std::string& name,
                                    const std::string& greeting, const std::string& request,
                                    std::chrono::milliseconds timeout, std::string& error)
{
    // A request of kLocalRequestLimit - 1 bytes plus its line end is the longest the server's
    // ReadLine accepts. A line end inside would cut the request short there.
    if (request.find('\n') != std::string::npos || request.size() >= kLocalRequestLimit) {
        error = "a request is one short line";
        return LocalRequestResult::NoAnswer;
    }
    const auto deadline = Clock::now() + timeout;
    const std::wstring pipeName = PipeName(name);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (;;) {
        // Identification only: a server may learn who asks, never act as this user.
        h = ::CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            break;
        const DWORD code = ::GetLastError();
        error = "cannot reach the pipe " + name + ": " + Win32ErrorText(code);
        if (code == ERROR_ACCESS_DENIED)
            return LocalRequestResult::WrongServer;
        // Only a busy pipe is worth another try. The result of the short wait below is ignored,
        // because the next CreateFileW settles the matter.
        if (code != ERROR_PIPE_BUSY)
            return LocalRequestResult::NoServer;
        // Another client is being served.
        if (MillisecondsLeft(deadline) == 0)
            return LocalRequestResult::NoAnswer;
        ::WaitNamedPipeW(pipeName.c_str(), std::min<DWORD>(MillisecondsLeft(deadline), 100));
    }
    LocalRequestResult result = LocalRequestResult::NoAnswer;
    std::string line;
    // Read before anything is sent, so a server with another greeting never gets the request. The
    // limit fits the expected line exactly: a longer greeting counts as no answer, one that fits
    // but differs as WrongServer.
    if (!ReadLine(h, line, greeting.size() + 1, deadline, nullptr)) {
        error = "no greeting from the pipe " + name;
    } else if (line != greeting + "\n") {
        error = "the pipe " + name + " is served by someone else";
        result = LocalRequestResult::WrongServer;
    } else if (!WriteAll(h, request + "\n", deadline, nullptr) || !ReadLine(h, line, 16, deadline, nullptr) ||
               line != "ok\n") {
        error = "no answer from the pipe " + name;
    } else {
        result = LocalRequestResult::Delivered;
    }
    ::CloseHandle(h);
    return result;
}

void RemoveLocalChannelLeftover(const std::filesystem::path&, const std::string&)
{
    // A pipe goes with the last handle to it.
}

} // namespace HalvaneLauncher::platform
#endif
