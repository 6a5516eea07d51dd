// Imports a full 128-Mbit raw card of 127 saves and an old GCI folder of the
// same 127 saves into an empty card folder, beside a plain copy of the same
// bytes with one fsync per file. "x_plain_copy" is the import's time over
// that copy's, both measured in this run.
#include "platform/file_sync.h"
#include "transfer/card_install.h"
#include "transfer/game_id.h"

#include "card/tests/card_image_builder.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using virezu::card::testing::CardImageBuilder;

// Also the count that RunImport demands back from each import.
constexpr int kSaves = 127;

struct Fixture
{
    Fixture()
    {
        CardImageBuilder image(128);
        uint16_t next = 5;
        for (int i = 0; i < kSaves; ++i) {
            // 11 saves of 17 blocks and 116 of 16 make 187 + 1856 = 2043. Starting at block 5, the
            // last chain ends at block 2047.
            const int blocks = i < 11 ? 17 : 16; // fills all 2043 data blocks
            std::vector<uint16_t> chain;
            // Each chain is one unbroken run: the first save takes blocks 5 to 21, the second 22
            // to 38.
            for (int b = 0; b < blocks; ++b)
                chain.push_back(uint16_t(next + b));
            next = uint16_t(next + blocks);
            const int entry = image.AddFile("GM8E", "01", "MetroidPrime " + std::to_string(i), chain);
            // The same bytes feed the old folder and the plain copy, so the imports and their
            // baseline handle equal content.
            gcis.push_back(image.ExpectedGci(entry));
        }
        raw = dir / "card.raw";
        image.WriteTo(raw);
        for (size_t i = 0; i < gcis.size(); ++i) {
            // The temporary stream closes at the end of this statement, so each file is complete
            // before the next is begun.
            std::ofstream(dir / "old" / ("save" + std::to_string(i) + ".gci"), std::ios::binary)
                .write(reinterpret_cast<const char*>(gcis[i].data()), std::streamsize(gcis[i].size()));
        }
        for (const auto& g : gcis)
            gciBytes += g.size();
    }

    // Declared before the members that build paths from it, since members are initialised in order
    // of declaration.
    HalvaneLauncher::testing::TempDir dir;
    fs::path raw;
    std::vector<std::vector<uint8_t>> gcis;
    uint64_t gciBytes = 0;
    // An initialiser rather than a statement in the constructor, so the folder exists before the
    // body writes into it; a stream does not create folders.
    bool made = fs::create_directories(dir / "old");
};

// Built once, at the first call, and shared by the benchmarks. Each calls it before its loop,
// which keeps the building out of the measured time.
Fixture& Data()
{
    static Fixture f;
    return f;
}

// Removing a folder that is not there is no error, so the first round works like the later ones.
void Reset(const fs::path& folder)
{
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
}

// The baseline: every save written once, each flushed to the disk.
void PlainCopy(const fs::path& folder)
{
    std::string ignored;
    for (size_t i = 0; i < Data().gcis.size(); ++i) {
        const fs::path file = folder / ("save" + std::to_string(i) + ".gci");
        {
            // The inner block closes the stream before the flush below; otherwise bytes still in
            // its buffer would miss it.
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(Data().gcis[i].data()),
                      std::streamsize(Data().gcis[i].size()));
        }
        HalvaneLauncher::platform::FlushFileToDisk(file, ignored);
    }
}

// Keeps two sums of its own beside the benchmark's timer, because the ratio needs the copy's time,
// which falls in the paused part. An import of 3 s against a copy of 2 s gives 1.5.
template <typename Import> void RunImport(benchmark::State& state, Import import)
{
    // The same code Fixture gives its saves.
    HalvaneLauncher::SetGameId("GM8E");
    const fs::path card = Data().dir / "card";
    const fs::path plain = Data().dir / "plain-baseline";
    double seconds = 0;
    double baseline = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The baseline runs beside each import, so both see the same disk load.
        Reset(plain);
        const auto copyStart = Clock::now();
        PlainCopy(plain);
        baseline += std::chrono::duration<double>(Clock::now() - copyStart).count();
        // Without this, every round after the first would import over the saves of the round
        // before.
        Reset(card);
        state.ResumeTiming();
        const auto start = Clock::now();
        const HalvaneLauncher::ImportResult r = import(card);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        // An import that stopped short would look fast, so it is reported as an error instead of a
        // time.
        if (r.imported != kSaves)
            state.SkipWithError(r.Summary("Imported").c_str());
    }
    // Counts the saves' bytes for both imports, not the size of the raw image, so their rates can
    // be compared.
    state.SetBytesProcessed(int64_t(state.iterations() * Data().gciBytes));
    state.counters["saves/s"] =
        benchmark::Counter(double(state.iterations() * kSaves), benchmark::Counter::kIsRate);
    state.counters["x_plain_copy"] = baseline > 0 ? seconds / baseline : 0;
}

void BM_ImportRawCard(benchmark::State& state)
{
    RunImport(state, [](const fs::path& card) {
        return HalvaneLauncher::ImportSaveFile(Data().raw, card, Data().dir / "scratch");
    });
}
// Wall time, because waiting for the disk uses hardly any processor time.
BENCHMARK(BM_ImportRawCard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportGciFolder(benchmark::State& state)
{
    RunImport(state, [](const fs::path& card) {
        return HalvaneLauncher::ImportFromFolder(Data().dir / "old", card);
    });
}
BENCHMARK(BM_ImportGciFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline as a benchmark of its own, giving absolute figures. It has its own folder, apart
// from the one RunImport copies into.
void BM_PlainCopyWithFsync(benchmark::State& state)
{
    const fs::path folder = Data().dir / "plain";
    for (auto _ : state) {
        state.PauseTiming();
        Reset(folder);
        state.ResumeTiming();
        PlainCopy(folder);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * Data().gciBytes));
    state.counters["saves/s"] =
        benchmark::Counter(double(state.iterations() * kSaves), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainCopyWithFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
