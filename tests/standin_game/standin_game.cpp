// A stand-in for the game executable, started by the launcher's tests in its
// place. It does only what the launcher can observe of the real game: it reads
// its behaviour from environment variables, writes to both output channels,
// shares port_settings.ini and open_options.request in the user folder
// (MP_USER_PATH), and always ends by itself after a bounded time so a broken
// test never leaves it behind.
//
//   HALVANE_STANDIN_MODE        run (default): run until stopped or the lifetime ends
//                               exit: end at once with HALVANE_STANDIN_CODE
//                               abort: crash through abort()
//                               segv: crash through a segmentation fault
//   HALVANE_STANDIN_CODE        exit code of a run that ends by itself (default 0)
//   HALVANE_STANDIN_LIFETIME_MS how long "run" lasts at most (default 20000)
//   HALVANE_STANDIN_IGNORE_STOP 1: ignore the polite stop request
//   HALVANE_STANDIN_STOP_CODE   exit code after a polite stop (default 0)
//   HALVANE_STANDIN_ON_STOP     key=value written into port_settings.ini on a polite stop
//   HALVANE_STANDIN_REWRITE     key=value written into port_settings.ini while running,
//                               HALVANE_STANDIN_REWRITE_AFTER_MS after the start (default 0)
//   HALVANE_STANDIN_REQUESTS    open_options.request: "remove" (default) reads and
//                               removes it, "keep" only reads it; every request's
//                               bytes are appended to standin_requests.log
//   HALVANE_STANDIN_RECORD      file that receives "cwd=...", then one "arg=..." per argument
//   HALVANE_STANDIN_READY       file created once the game is up (after the record)
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t g_stopRequested = 0;

void OnStopSignal(int)
{
    g_stopRequested = 1;
}

#ifdef _WIN32
// A polite stop on Windows is WM_CLOSE, posted to the main thread (a console
// program has no window to receive it).
void PollStopMessage(bool ignore)
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_CLOSE && !ignore)
            g_stopRequested = 1;
    }
}

// How a crashing Windows program ends: with an exception status, which the
// launcher sees as a crash (abort() of the modern C runtime fails fast like this).
[[noreturn]] void EndWithStatus(DWORD status)
{
    ::TerminateProcess(::GetCurrentProcess(), status);
    ::ExitProcess(status);
}
#endif

std::string Env(const char* name, const std::string& fallback = {})
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

long EnvNumber(const char* name, long fallback)
{
    const std::string text = Env(name);
    if (text.empty())
        return fallback;
    return std::strtol(text.c_str(), nullptr, 10);
}

// Unbuffered, so the order of the two channels in a merged log is the order of the calls.
void WriteChannel(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
#ifdef _WIN32
        const int n = ::_write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
#else
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
#endif
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

fs::path UserDir()
{
    return fs::path(Env("MP_USER_PATH", "."));
}

bool ReadFile(const fs::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Sets key=value in port_settings.ini the way the game saves it: the whole file
// goes to a temporary file that then replaces it by a rename.
bool RewriteSetting(const std::string& assignment)
{
    const auto eq = assignment.find('=');
    if (eq == std::string::npos)
        return false;
    const std::string key = assignment.substr(0, eq);
    const std::string value = assignment.substr(eq + 1);
    const fs::path file = UserDir() / "port_settings.ini";

    std::string text;
    ReadFile(file, text);
    const bool crlf = text.find("\r\n") != std::string::npos;
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    bool replaced = false;
    for (auto it = lines.rbegin(); it != lines.rend() && !replaced; ++it) {
        const std::string beforeComment = it->substr(0, it->find('#'));
        const auto lineEq = beforeComment.find('=');
        if (lineEq != std::string::npos && Trim(beforeComment.substr(0, lineEq)) == key) {
            *it = key + "=" + value;
            replaced = true;
        }
    }
    if (!replaced)
        lines.push_back(key + "=" + value);

    std::string out;
    for (const auto& line : lines)
        out += line + (crlf ? "\r\n" : "\n");
    const fs::path temp = UserDir() / "port_settings.ini.game.tmp";
    {
        std::ofstream stream(temp, std::ios::binary | std::ios::trunc);
        stream << out;
        if (!stream.flush())
            return false;
    }
    // Windows refuses the replace while another program has the file open
    // for reading (the launcher, when it reloads): try again for a while, as
    // programs there do.
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::rename(temp, file, error);
        if (!error)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void AnswerOptionsRequest(bool keep)
{
    const fs::path request = UserDir() / "open_options.request";
    std::error_code error;
    if (!fs::exists(request, error))
        return;
    std::string bytes;
    if (!ReadFile(request, bytes))
        return;
    if (keep) {
        // Answer a kept request once only.
        static std::string answered;
        if (answered == bytes)
            return;
        answered = bytes;
    } else {
        fs::remove(request, error);
    }
    std::ofstream log(UserDir() / "standin_requests.log", std::ios::binary | std::ios::app);
    log << bytes;
    WriteChannel(STDOUT_FILENO, "options window opened\n");
}

void Record(int argc, char** argv)
{
    const std::string path = Env("HALVANE_STANDIN_RECORD");
    if (path.empty())
        return;
    std::error_code error;
    const fs::path cwd = fs::current_path(error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "cwd=" << cwd.string() << "\n";
    for (int i = 1; i < argc; ++i)
        out << "arg=" << argv[i] << "\n";
}

void MarkReady()
{
    const std::string path = Env("HALVANE_STANDIN_READY");
    if (!path.empty())
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "ready\n";
}

} // namespace

int main(int argc, char** argv)
{
    const bool ignoreStop = Env("HALVANE_STANDIN_IGNORE_STOP") == "1";
    std::signal(SIGTERM, ignoreStop ? SIG_IGN : OnStopSignal);
#ifdef _WIN32
    // Output byte for byte as on other systems, and a message queue made now
    // so that a stop request posted right after the start is not lost.
    ::_setmode(STDOUT_FILENO, _O_BINARY);
    ::_setmode(STDERR_FILENO, _O_BINARY);
    PollStopMessage(ignoreStop);
#endif
    Record(argc, argv);

    WriteChannel(STDOUT_FILENO, "standin: started\n");
    WriteChannel(STDERR_FILENO, "standin: diagnostics on stderr\n");
    WriteChannel(STDOUT_FILENO, "standin: back on stdout\n");

    const std::string mode = Env("HALVANE_STANDIN_MODE", "run");
    const int code = static_cast<int>(EnvNumber("HALVANE_STANDIN_CODE", 0));
    if (mode == "exit") {
        MarkReady();
        WriteChannel(STDOUT_FILENO, "standin: exiting with " + std::to_string(code) + "\n");
        return code;
    }
    if (mode == "abort") {
        WriteChannel(STDERR_FILENO, "standin: aborting\n");
#ifdef _WIN32
        EndWithStatus(0xC0000409); // STATUS_STACK_BUFFER_OVERRUN, as a failed fast
#endif
        std::abort();
    }
    if (mode == "segv") {
        WriteChannel(STDERR_FILENO, "standin: faulting\n");
#ifdef _WIN32
        // Not a real fault: Wine would start its debugger on one.
        EndWithStatus(0xC0000005); // STATUS_ACCESS_VIOLATION
#endif
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
        return 99; // not reached
    }

    MarkReady();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto lifetime = std::chrono::milliseconds(EnvNumber("HALVANE_STANDIN_LIFETIME_MS", 20000));
    const std::string rewrite = Env("HALVANE_STANDIN_REWRITE");
    const auto rewriteAfter = std::chrono::milliseconds(EnvNumber("HALVANE_STANDIN_REWRITE_AFTER_MS", 0));
    bool rewritten = rewrite.empty();
    const bool keepRequests = Env("HALVANE_STANDIN_REQUESTS") == "keep";

    while (Clock::now() - start < lifetime) {
#ifdef _WIN32
        PollStopMessage(ignoreStop);
#endif
        if (g_stopRequested) {
            const std::string onStop = Env("HALVANE_STANDIN_ON_STOP");
            if (!onStop.empty())
                RewriteSetting(onStop);
            WriteChannel(STDOUT_FILENO, "standin: stopped politely\n");
            return static_cast<int>(EnvNumber("HALVANE_STANDIN_STOP_CODE", 0));
        }
        if (!rewritten && Clock::now() - start >= rewriteAfter) {
            rewritten = true;
            RewriteSetting(rewrite);
            WriteChannel(STDOUT_FILENO, "standin: rewrote " + rewrite + "\n");
        }
        AnswerOptionsRequest(keepRequests);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    WriteChannel(STDOUT_FILENO, "standin: lifetime over\n");
    return code;
}
