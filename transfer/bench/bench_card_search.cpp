// The search for an old card near an install among many neighbour folders, each a plain old
// install with a "GC" folder and no card, one of them holding a card. Its time is set beside
// the bare file-system work any such search does, measured in the same run: list the parent
// and ask whether each neighbour's nine card locations are folders. "x_bare_lookups" is the
// search's time over that.
#include "transfer/card_search.h"

#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::array<fs::path, 9> kLocations = {
    fs::path(),
    fs::path("GC"),
    fs::path("User") / "GC",
    fs::path("x64") / "User" / "GC",
    fs::path("Binary") / "User" / "GC",
    fs::path("Binary") / "x64" / "User" / "GC",
    fs::path("build") / "bin" / "User" / "GC",
    fs::path("build") / "bin" / "x64" / "User" / "GC",
    fs::path("core") / "User" / "GC",
};

struct Neighbours
{
    explicit Neighbours(int count)
    {
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "Old%05d", i);
            fs::create_directories(parent / name / "GC");
            HalvaneLauncher::testing::WriteBytes(parent / name / "GC" / "notes.txt", "no card");
        }
        HalvaneLauncher::testing::WriteBytes(parent / "Old00000" / "GC" / "MemoryCardA.USA.raw", "a card");
        fs::create_directories(install / "user" / "USA" / "Card A");
    }

    HalvaneLauncher::testing::TempDir dir;
    fs::path parent = dir.path() / "Games";
    fs::path install = parent / "New";
};

const Neighbours& Data(int count)
{
    static std::map<int, std::unique_ptr<Neighbours>> made;
    auto& slot = made[count];
    if (!slot)
        slot = std::make_unique<Neighbours>(count);
    return *slot;
}

void BareLookups(const fs::path& parent)
{
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
        for (const fs::path& location : kLocations) {
            std::error_code ignored;
            benchmark::DoNotOptimize(fs::is_directory(it->path() / location, ignored));
        }
}

void BM_FindOldCardNear(benchmark::State& state)
{
    const Neighbours& data = Data(int(state.range(0)));
    double seconds = 0;
    double baseline = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The baseline runs beside each search, so both see the same caches and load.
        const auto bareStart = Clock::now();
        BareLookups(data.parent);
        baseline += std::chrono::duration<double>(Clock::now() - bareStart).count();
        state.ResumeTiming();
        const auto start = Clock::now();
        const HalvaneLauncher::CardCandidate found =
            HalvaneLauncher::FindOldCardNear(data.install, data.install / "user", "USA");
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (found.score != 175)
            state.SkipWithError("the neighbour's card was not found");
    }
    state.counters["neighbours/s"] =
        benchmark::Counter(double(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
    state.counters["x_bare_lookups"] = baseline > 0 ? seconds / baseline : 0;
}
BENCHMARK(BM_FindOldCardNear)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareLookups(benchmark::State& state)
{
    const Neighbours& data = Data(int(state.range(0)));
    for (auto _ : state)
        BareLookups(data.parent);
}
BENCHMARK(BM_BareLookups)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
