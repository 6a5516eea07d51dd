// The archive check and the release choice.
// - SHA-256 of a 1 GiB file (from the page cache) against `sha256sum` of the same file in the same
//   run; "ratio" is our speed over sha256sum's (the goal is at least 0.8). Qt's own hash is shown
//   beside them as "qt_ratio", for the choice of OpenSSL.
// - The release choice over a 100-release list against parsing that list; "ratio" is the choice's
//   time over the parse's.

#include "updater/file_sha256.h"
#include "updater/release_choice.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <vector>

namespace {

using namespace HalvaneLauncher;
using Clock = std::chrono::steady_clock;

// The throughput sums below count one GiB for each pass, so they hold only while this is exactly 1
// GiB.
constexpr qint64 kFileSize = qint64(1) << 30;

QString MakeFile(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("archive.bin");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The file is written as 1024 blocks of 1 MiB. Only every 64th byte is set, which is cheap yet
    // makes neighbouring blocks differ: byte 64 is 64 in block 0 and 65 in block 1.
    std::vector<char> block(1 << 20);
    for (qint64 written = 0; written < kFileSize; written += static_cast<qint64>(block.size())) {
        for (std::size_t i = 0; i < block.size(); i += 64)
            block[i] = static_cast<char>((written >> 20) + i);
        file.write(block.data(), static_cast<qint64>(block.size()));
    }
    return path;
}

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QString QtSha256(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Qt reads the device to its end in pieces, so the whole GiB is never held in memory.
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

void BM_FileSha256AgainstSha256sum(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = MakeFile(dir);
    // This first hash is not timed. It is also the value that all three hashes of each pass must
    // equal.
    const QString expected = FileSha256(path); // also brings the file into the page cache
    double ours = 0, tool = 0, qt = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const QString hash = FileSha256(path);
        const double oursTime = Seconds(start);

        start = Clock::now();
        // The tool's time includes starting the process and waiting for its exit, which is small
        // beside hashing 1 GiB.
        QProcess sha256sum;
        sha256sum.start("sha256sum", {path});
        sha256sum.waitForFinished(-1);
        const double toolTime = Seconds(start);
        // sha256sum prints 64 hex digits and then the file name, so only the digits are kept. If
        // the tool could not run, this is empty and the comparison below fails.
        const QString toolHash = QString::fromLatin1(sha256sum.readAllStandardOutput().left(64));

        start = Clock::now();
        const QString qtHash = QtSha256(path);
        const double qtTime = Seconds(start);

        if (hash != expected || toolHash != expected || qtHash != expected)
            state.SkipWithError("the hashes differ");
        // The benchmark uses manual time, so only the launcher's own hash counts as the pass's
        // time, not the two it is compared with.
        state.SetIterationTime(oursTime);
        ours += oursTime;
        tool += toolTime;
        qt += qtTime;
    }
    // One GiB is hashed per pass, so the number of passes is also the number of GiB: 3 passes in
    // 1.5 s give 2 GiB/s.
    const double gib = static_cast<double>(state.iterations());
    state.counters["ours_GiBps"] = gib / ours;
    state.counters["sha256sum_GiBps"] = gib / tool;
    // Speed is the inverse of time, so the tool's time goes on top: 3 s against our 2 s gives 1.5,
    // which means we are faster.
    state.counters["ratio"] = tool / ours;
    state.counters["qt_ratio"] = tool / qt;
}
BENCHMARK(BM_FileSha256AgainstSha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

QByteArray ReleaseList()
{
    QJsonArray list;
    for (int i = 0; i < 100; ++i) {
        // Every third release is a beta: 98 gives "v2.9.8", and 99 gives "v2.9.9-beta.99". The
        // "prerelease" field below follows the same rule and must stay in step with it.
        const QString tag = QStringLiteral("v2.%1.%2").arg(i / 10).arg(i % 10) +
                            (i % 3 == 0 ? QStringLiteral("-beta.%1").arg(i) : QString());
        const QString version = tag.mid(1);
        QJsonArray assets;
        for (const QString& word : {QStringLiteral("Windows-x64"), QStringLiteral("Linux-x64")})
            assets.append(QJsonObject{
                {"name", "Halvane-v" + version + "-" + word + ".zip"},
                {"state", "uploaded"},
                {"size", 150000000},
                {"digest", "sha256:" + QString(64, u'a')},
                {"browser_download_url", "https://github.com/halvane/halvane/releases/download/" + tag +
                                             "/Halvane-v" + version + "-" + word + ".zip"}});
        // Unlike the archives, the checksum file carries no digest.
        assets.append(
            QJsonObject{{"name", "SHA256SUMS.txt"},
                        {"state", "uploaded"},
                        {"size", 300},
                        {"browser_download_url",
                         "https://github.com/halvane/halvane/releases/download/" + tag + "/SHA256SUMS.txt"}});
        list.append(QJsonObject{{"tag_name", tag},
                                {"draft", false},
                                {"prerelease", i % 3 == 0},
                                {"body", QString(2000, u'n')},
                                {"assets", assets}});
    }
    return QJsonDocument(list).toJson();
}

void BM_ChooseReleaseAgainstParsing(benchmark::State& state)
{
    const QByteArray bytes = ReleaseList();
    double parse = 0, choose = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // Only the parse is timed here; the list it yields is then handed to the choice, so the
        // two times do not overlap.
        const QJsonArray list = QJsonDocument::fromJson(bytes).array();
        parse += Seconds(start);

        start = Clock::now();
        const ReleaseInfo release = ChooseRelease(list, QStringLiteral("2.0.0-beta.8"), true);
        const double chooseTime = Seconds(start);
        choose += chooseTime;
        // The expected release is the last of the list and a beta, so a choice that took the first
        // entry or passed over betas would fail here.
        if (release.version != QStringLiteral("2.9.9-beta.99"))
            state.SkipWithError("wrong release");
        state.SetIterationTime(chooseTime);
    }
    // Both are times, so lower is better: 0.05 means that choosing takes a twentieth of the time
    // of parsing.
    state.counters["ratio"] = choose / parse;
}
BENCHMARK(BM_ChooseReleaseAgainstParsing)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
