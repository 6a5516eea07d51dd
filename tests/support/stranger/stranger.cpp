// Another user's program, for tests that run it as that user (setpriv): it takes the names it
// is given before the launcher can, and writes down whatever reaches it. Until it is killed.
//
//   halvane_test_stranger --record FILE --ready FILE [--lock PATH TEXT]... [--socket PATH]...
//
// --lock makes the file PATH holding TEXT and keeps it locked (flock), as a live holder would;
// --socket listens at PATH and appends to the record every byte a client sends, after greeting
// it with a line. The ready file gets one line per name: "took PATH" or "could not take PATH".
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string record;
    std::string ready;
    std::vector<std::string> report;
    std::vector<int> listeners;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--record" && i + 1 < argc) {
            record = argv[++i];
        } else if (option == "--ready" && i + 1 < argc) {
            ready = argv[++i];
        } else if (option == "--lock" && i + 2 < argc) {
            const std::string path = argv[++i];
            const std::string text = argv[++i];
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const bool took = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size()) &&
                              ::flock(fd, LOCK_EX) == 0;
            report.push_back((took ? "took " : "could not take ") + path);
        } else if (option == "--socket" && i + 1 < argc) {
            const std::string path = argv[++i];
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool took = fd >= 0 &&
                              ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                              ::listen(fd, 64) == 0;
            report.push_back((took ? "took " : "could not take ") + path);
            if (took) {
                ::chmod(path.c_str(), 0777); // anyone may talk to it
                listeners.push_back(fd);
            }
        } else {
            return 2;
        }
    }
    {
        std::ofstream out(ready + ".part");
        for (const std::string& line : report)
            out << line << '\n';
    }
    std::rename((ready + ".part").c_str(), ready.c_str());
    std::vector<pollfd> fds;
    for (int fd : listeners)
        fds.push_back({fd, POLLIN, 0});
    for (;;) {
        if (fds.empty()) {
            ::pause();
            continue;
        }
        if (::poll(fds.data(), fds.size(), -1) <= 0)
            continue;
        for (const pollfd& listener : fds) {
            if (!listener.revents)
                continue;
            const int client = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const char hello[] = "hello\n";
            ::send(client, hello, sizeof hello - 1, MSG_NOSIGNAL);
            std::string heard;
            char buffer[4096];
            pollfd wait = {client, POLLIN, 0};
            while (::poll(&wait, 1, 2000) > 0) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                heard.append(buffer, size_t(n));
            }
            ::close(client);
            if (!heard.empty())
                std::ofstream(record, std::ios::app) << heard;
        }
    }
}
