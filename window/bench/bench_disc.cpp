// Time of one disc image check on a 1.4 GB sparse image of each container kind, and the bytes read.

#include "window/disc_image.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstring>
#include <fstream>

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
    std::vector<std::uint8_t> buffer;
    std::size_t count = 0;
    ReadDiscImageStart(path, buffer, count);
    state.counters["bytes_read"] = static_cast<double>(count);
}
BENCHMARK(BM_IdentifyDiscImage)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

} // namespace
