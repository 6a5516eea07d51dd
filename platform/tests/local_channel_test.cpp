// The channel between launchers: a request reaches only a server of this user's that greets as
// expected, every client of many at once is answered, and a server that is not there, not
// expected or silent is told apart in time.
#include "platform/local_channel.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using HalvaneLauncher::testing::ReadBytes;
using HalvaneLauncher::testing::TempDir;

// A name of this test's own: on Windows pipe names are machine-wide.
std::string UniqueName(const TempDir& dir)
{
    return "halvane-test-" + dir.path().filename().string();
}

// The lambda from Recorder holds a bare pointer to this object, so a Heard must outlive the server
// that calls it; the tests declare it before the server, which is therefore destroyed first. The
// mutex lets requests be recorded on one thread while the test reads them on another.
struct Heard
{
    std::mutex mutex;
    std::vector<std::string> requests;

    std::function<void(std::string)> Recorder()
    {
        return [this](std::string request) {
            std::lock_guard<std::mutex> hold(mutex);
            requests.push_back(std::move(request));
        };
    }
    std::vector<std::string> Taken()
    {
        // The copy is made under the lock, so a caller can sort or index its result while more
        // requests are being recorded.
        std::lock_guard<std::mutex> hold(mutex);
        return requests;
    }
};

TEST(LocalChannel, EveryRequestOfManyClientsReachesTheServer)
{
    TempDir dir;
    const std::string name = UniqueName(dir);
    Heard heard;
    LocalChannelServer server;
    std::string error;
    ASSERT_TRUE(server.Listen(dir.path(), name, "hello secret", heard.Recorder(), error)) << error;

    constexpr int kClients = 12;
    std::atomic<int> delivered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            // Each thread has its own error text, as a string shared by twelve writers would be a
            // data race.
            std::string e;
            if (SendLocalRequest(dir.path(), name, "hello secret", "request " + std::to_string(i), 20s, e) ==
                LocalRequestResult::Delivered)
                ++delivered;
        });
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(delivered, kClients);
    std::vector<std::string> requests = heard.Taken();
    // The clients race, so the order of arrival is not fixed. Sorted as text, "request 0" comes
    // first, followed by "request 1", "request 10", "request 11" and "request 2".
    std::sort(requests.begin(), requests.end());
    ASSERT_EQ(requests.size(), size_t(kClients));
    EXPECT_EQ(requests.front(), "request 0");

    // A request of the largest size, and one line only.
    const std::string large(kLocalRequestLimit - 1, 'x');
    EXPECT_EQ(SendLocalRequest(dir.path(), name, "hello secret", large, 20s, error),
              LocalRequestResult::Delivered)
        << error;
    // This relies on the request being recorded by the time the client is told Delivered; a server
    // that confirmed first and called the recorder later would make it fail now and then.
    EXPECT_EQ(heard.Taken().back(), large);
    EXPECT_NE(SendLocalRequest(dir.path(), name, "hello secret", "two\nlines", 5s, error),
              LocalRequestResult::Delivered);

    server.Close();
    EXPECT_EQ(SendLocalRequest(dir.path(), name, "hello secret", "late", 5s, error),
              LocalRequestResult::NoServer);
    // Twelve from the threads and the large one make 13, so neither the two-line request nor the
    // late one was recorded.
    EXPECT_EQ(heard.Taken().size(), size_t(kClients) + 1);
#ifndef _WIN32
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << "the socket stays after the server";
#endif
}

TEST(LocalChannel, ARequestGoesOnlyToTheServerThatGreetsAsExpected)
{
    TempDir dir;
    const std::string name = UniqueName(dir);
    std::string error;
    EXPECT_EQ(SendLocalRequest(dir.path(), name, "hello secret", "raise", 5s, error),
              LocalRequestResult::NoServer);

    Heard heard;
    LocalChannelServer server;
    // The name matches but the greeting does not, so the client must tell this server from an
    // absent one and keep "raise" to itself.
    ASSERT_TRUE(server.Listen(dir.path(), name, "hello other", heard.Recorder(), error)) << error;
    EXPECT_EQ(SendLocalRequest(dir.path(), name, "hello secret", "raise", 5s, error),
              LocalRequestResult::WrongServer);
    // The pause gives a request that was wrongly sent time to be recorded; checked at once, the
    // list could be empty merely because the server had not got to it.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(heard.Taken().empty());

    // The name is taken while its server serves.
    LocalChannelServer second;
    EXPECT_FALSE(second.Listen(dir.path(), name, "hello secret", heard.Recorder(), error));
}

// A server that took the name and never answers (hung, stopped) is given up on at the deadline.
TEST(LocalChannel, ASilentServerIsGivenUpOnInTime)
{
    TempDir dir;
    const std::string name = UniqueName(dir);
#ifdef _WIN32
    const std::wstring pipe = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
    // The client can open this single pipe instance, but nothing is ever read from it or written
    // to it, so no greeting comes.
    const HANDLE silent =
        ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
#else
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = (dir / name).string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nobody calls accept. The kernel completes the connection from the backlog, so the client
    // does connect and then waits for a greeting, which is why NoAnswer is expected and not
    // NoServer.
    ASSERT_EQ(::listen(silent, 4), 0);
#endif
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendLocalRequest(dir.path(), name, "hello secret", "raise", 1500ms, error),
              LocalRequestResult::NoAnswer);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound, a little under the 1500 ms given, shows that the client really waited
    // instead of failing at once. The upper one leaves room for a slow machine.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 15s);
#ifdef _WIN32
    ::CloseHandle(silent);
#else
    ::close(silent);
#endif
}

#ifndef _WIN32
// Another user serving where a request goes, even greeting as expected, never hears it.
TEST(LocalChannel, AnotherUsersServerNeverHearsTheRequest)
{
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    TempDir dir;
    // Mode 1777, as on /tmp: the other user can create its socket and files here, while the sticky
    // bit keeps it from removing or renaming entries that are not its own.
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    fs::copy_file(HALVANE_TEST_STRANGER_EXE, dir / "stranger");
    QProcess stranger;
    stranger.start("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                                        QString::fromStdString((dir / "stranger").string()), "--record",
                                        QString::fromStdString((dir / "heard").string()), "--ready",
                                        QString::fromStdString((dir / "ready").string()), "--socket",
                                        QString::fromStdString((dir / "channel").string())});
    ASSERT_TRUE(stranger.waitForStarted(10000));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(dir / "ready") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    // This proves that the stranger itself holds the socket, so the result below is about a live
    // server of another user and not about an empty name.
    ASSERT_EQ(ReadBytes(dir / "ready"), "took " + (dir / "channel").string() + "\n");

    std::string error;
    EXPECT_EQ(SendLocalRequest(dir.path(), "channel", "hello", "raise", 5s, error),
              LocalRequestResult::WrongServer)
        << error;
    // The stranger is ended before the check, so it cannot write its record after the test has
    // looked for it.
    stranger.kill();
    stranger.waitForFinished(10000);
    EXPECT_FALSE(fs::exists(dir / "heard")) << ReadBytes(dir / "heard");
}
#endif

} // namespace
} // namespace HalvaneLauncher::platform
