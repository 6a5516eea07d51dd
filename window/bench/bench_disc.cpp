// Time of one disc image check on a 1.4 GB sparse image of each container kind, and the bytes read.

#include "window/disc_image.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstring>
#include <fstream>
#include <string>

namespace {

using namespace HalvaneLauncher;

constexpr std::uintmax_t kImageSize = 1'400'000'000ull;

struct Kind
{
    const char* fileName;
    const char* magic;
    std::size_t headerOffset;
};

const Kind kKinds[] = {
    {"plain.iso", nullptr, 0},
    {"image.rvz", "RVZ\x01", 88},
    {"image.ciso", "CISO", 0x8000},
    {"image.wbfs", "WBFS", 512},
};

std::filesystem::path MakeImage(const QTemporaryDir& dir, const Kind& kind)
{
    std::vector<char> start(0x8008, 0);
    if (kind.magic)
        std::memcpy(start.data(), kind.magic, 4);
    if (std::strcmp(kind.magic ? kind.magic : "", "CISO") == 0)
        start[8] = 1;
    if (std::strcmp(kind.magic ? kind.magic : "", "WBFS") == 0) {
        start[8] = 9;
        start[12] = 1;
    }
    std::memcpy(start.data() + kind.headerOffset, "GM8E01\0\x02", 8);
    const std::filesystem::path path(dir.filePath(kind.fileName).toStdU16String());
    std::ofstream(path, std::ios::binary).write(start.data(), static_cast<std::streamsize>(start.size()));
    std::filesystem::resize_file(path, kImageSize);
    return path;
}

// The process's total of bytes read so far, or -1 where the system does not say.
long long ProcessBytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value = 0;
    while (io >> name >> value)
        if (name == "rchar:")
            return value;
    return -1;
}

void BM_IdentifyDiscImage(benchmark::State& state)
{
    QTemporaryDir dir;
    const Kind& kind = kKinds[state.range(0)];
    const std::filesystem::path path = MakeImage(dir, kind);
    state.SetLabel(kind.fileName);
    for (auto _ : state) {
        DiscImageInfo info = IdentifyDiscImage(path);
        benchmark::DoNotOptimize(info);
        if (info.status != Ok)
            state.SkipWithError("the image was not recognised");
    }
    // Bytes one check takes from the file: what the kernel counted where it tells (Linux),
    // else what the read returned.
    // Reading the counter itself counts too, so a pair with nothing between is taken off.
    const long long idleBefore = ProcessBytesRead();
    const long long idleAfter = ProcessBytesRead();
    const long long before = ProcessBytesRead();
    IdentifyDiscImage(path);
    const long long after = ProcessBytesRead();
    if (idleBefore >= 0 && after >= before) {
        state.counters["bytes_read"] = static_cast<double>((after - before) - (idleAfter - idleBefore));
    } else {
        std::vector<std::uint8_t> buffer;
        std::size_t count = 0;
        ReadDiscImageStart(path, buffer, count);
        state.counters["bytes_read"] = static_cast<double>(count);
    }
}
BENCHMARK(BM_IdentifyDiscImage)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

} // namespace
