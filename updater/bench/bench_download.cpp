// A download through the updates dialog's fetch against `curl -o` of the same file from the same
// local HTTPS server, in the same run (the server runs in a thread of its own). "ratio" is our
// speed over curl's (the goal is at least 0.8); "gui_cpu_ms_per_100MB" is the CPU time the
// launcher's own thread spends per 100 MB while curl downloads.
//
//   HALVANE_BENCH_DOWNLOAD_MIB=512 bench_download      a smaller file (default 2048 MiB)

#include "updater/curl_fetch.h"
#include "updater/tests/https_test_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>

#include <time.h>

namespace {

using namespace HalvaneLauncher;
using namespace HalvaneLauncher::testing;
using Clock = std::chrono::steady_clock;

qint64 FileBytes()
{
    const QByteArray mib = qgetenv("HALVANE_BENCH_DOWNLOAD_MIB");
    return (mib.isEmpty() ? 2048 : mib.toLongLong()) << 20;
}

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double ThreadCpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The test server, answering from a thread of its own so that neither download shares a
// thread with it.
class ServerThread
{
public:
    ServerThread(const TestCertificates& certificates, qint64 bytes)
    {
        std::promise<int> port;
        auto ready = port.get_future();
        thread.reset(QThread::create([&certificates, bytes, &port, this] {
            HttpsTestServer server(certificates);
            HttpsResponse stream;
            stream.kind = HttpsResponse::Kind::Stream;
            stream.length = bytes;
            server.routes["/package.zip"] = stream;
            QEventLoop running;
            loop = &running;
            port.set_value(server.Port());
            running.exec();
        }));
        thread->start();
        origin = QStringLiteral("https://127.0.0.1:%1").arg(ready.get());
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
        thread->wait();
    }
    QString origin;

private:
    std::unique_ptr<QThread> thread;
    QEventLoop* loop = nullptr;
};

void BM_DownloadAgainstCurlOutput(benchmark::State& state)
{
    int argc = 1;
    char name[] = "bench_download";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir certificates, work;
    const TestCertificates& made = TestCertificates::Get(certificates.path());
    qputenv("CURL_CA_BUNDLE", made.caFile.toUtf8());
    const qint64 bytes = FileBytes();
    ServerThread server(made, bytes);
    const QString url = server.origin + QStringLiteral("/package.zip");
    const QString file = work.filePath(QStringLiteral("update.zip"));

    double ours = 0, curl = 0, guiCpu = 0;
    // curl alone, writing the file itself.
    const auto curlAlone = [&](double& seconds) {
        const auto start = Clock::now();
        QProcess alone;
        alone.start(QStringLiteral("curl"), {QStringLiteral("--disable"), QStringLiteral("--fail"),
                                             QStringLiteral("--silent"), QStringLiteral("--show-error"),
                                             QStringLiteral("--output"), file, QStringLiteral("--url"), url});
        alone.waitForFinished(-1);
        seconds = Seconds(start);
        const bool whole = alone.exitCode() == 0 && QFileInfo(file).size() == bytes;
        QFile::remove(file);
        return whole;
    };
    // The dialog's fetch, with its limit and its look at the size.
    const auto throughFetch = [&](double& seconds, double& cpu) {
        CurlFetch fetch;
        CurlFetchRequest request;
        request.url = url;
        request.outputFile = file;
        request.limit = bytes;
        request.maxTimeSeconds = 0;
        request.userAgent = QStringLiteral("Halvane-Updater/bench");
        QEventLoop wait;
        bool ok = false;
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuSeconds();
        fetch.Start(request, [&](const CurlFetchFailure* failure) {
            ok = failure == nullptr;
            wait.quit();
        });
        if (fetch.Running())
            wait.exec();
        cpu = ThreadCpuSeconds() - cpuStart;
        seconds = Seconds(start);
        const bool whole = ok && QFileInfo(file).size() == bytes;
        QFile::remove(file);
        return whole;
    };
    int round = 0;
    for (auto _ : state) {
        double curlTime = 0, oursTime = 0, cpuTime = 0;
        // Each goes first in turn, so that neither always meets the other's leftovers.
        const bool whole = round++ % 2 == 0
                               ? curlAlone(curlTime) && throughFetch(oursTime, cpuTime)
                               : throughFetch(oursTime, cpuTime) && curlAlone(curlTime);
        if (!whole) {
            state.SkipWithError("a download is not whole");
            break;
        }
        state.SetIterationTime(oursTime);
        ours += oursTime;
        curl += curlTime;
        guiCpu += cpuTime;
    }
    const double megabytes = double(bytes) / 1e6 * double(state.iterations());
    state.counters["ours_MBps"] = megabytes / ours;
    state.counters["curl_MBps"] = megabytes / curl;
    state.counters["ratio"] = curl / ours;
    state.counters["gui_cpu_ms_per_100MB"] = guiCpu * 1000 / (megabytes / 100);
}
BENCHMARK(BM_DownloadAgainstCurlOutput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace
