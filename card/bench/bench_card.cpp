// Reading: opens, lists and exports every save of a full 128-Mbit card,
// beside a plain sequential read of the same image file.
// Writing: imports 127 GCI files into a fresh card and rewrites one 8-block
// save 1,000 times, each change one atomic rewrite of the 16 MiB image, beside
// a plain write, fsync and rename of a file of that size.
// Each case reports "vs_baseline": its time per pass (or per change) divided
// by the baseline's, measured in the same run.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "card/card_file.h"
#include "card/card_raw_file.h"
#include "card/raw_card_export.h"
#include "card/tests/card_image_builder.h"
#include "platform/file_sync.h"

namespace {

using virezu::card::testing::CardImageBuilder;

// 127 files filling all 2043 data blocks; every other file's chain runs backwards.
struct FullCard
{
    // Block numbers start at 5 because the first five of the card's 2048 blocks hold its header,
    // directories and block maps. Save 0 takes blocks 5 to 21, and the last of the 127 ends at
    // block 2047, so nothing is left free.
    FullCard()
    {
        path = std::filesystem::temp_directory_path() / "halvane_bench_card.raw";
        CardImageBuilder image(128);
        uint16_t next = 5;
        for (int i = 0; i < 127; ++i) {
            const int blocks = i < 11 ? 17 : 16; // 11 * 17 + 116 * 16 = 2043
            std::vector<uint16_t> chain;
            for (int b = 0; b < blocks; ++b)
                chain.push_back(uint16_t(next + b));
            // Save 1 owns blocks 22 to 38 but chains them 38, 37 and so on down to 22, so
            // exporting it has to follow the chain and cannot copy one contiguous run.
            if (i % 2 == 1)
                std::reverse(chain.begin(), chain.end());
            next = uint16_t(next + blocks);
            image.AddFile("GM8E", "01", "save " + std::to_string(i), chain);
        }
        image.WriteTo(path);
        bytes = image.Bytes().size();
    }
    // Runs at program exit, since Card() holds the object in a static; until then the cases can
    // share the image.
    ~FullCard() { std::filesystem::remove(path); }

    std::filesystem::path path;
    size_t bytes = 0;
};

FullCard& Card()
{
    // Built on the first call and reused afterwards, so the 16 MiB image is written once per run.
    static FullCard card;
    return card;
}

// Callback for the listings: `user` must point to a vector of strings. The name is copied into it,
// so the pointer need not outlive the call.
void CollectName(const char* name, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(name);
}

double SecondsOf(const std::function<void()>& work, int rounds)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

// One sequential read of the whole image in 64 KiB pieces.
void ReadWholeImage()
{
    // Static so that the buffer is allocated once and later reads do not pay for it. A 16 MiB
    // image takes 256 full reads, then one returning 0 that ends the loop.
    static std::vector<uint8_t> chunk(65536);
    FILE* f = std::fopen(Card().path.c_str(), "rb");
    while (std::fread(chunk.data(), 1, chunk.size(), f) > 0) {
    }
    std::fclose(f);
    benchmark::DoNotOptimize(chunk.data());
}

double SequentialReadSeconds()
{
    // The first read is left out of the average: it builds the card if no case has done so yet and
    // brings the file into the system's cache. The static keeps the result, so the cases of a run
    // are compared with the same figure.
    static const double seconds = [] {
        ReadWholeImage();
        return SecondsOf(&ReadWholeImage, 50);
    }();
    return seconds;
}

// A plain write, fsync and rename of a new 16 MiB file over the old one.
void PlainReplace(const std::filesystem::path& target)
{
    static const std::vector<uint8_t> bytes(size_t(2048) * 8192, 0x5A);
    std::filesystem::path temp = target;
    // Appending to the name keeps the temporary file in the target's folder, so the rename stays
    // within one file system and can replace the target in one step.
    temp += ".plain";
    {
        // The inner scope closes the stream, handing its buffered bytes to the system before the
        // flush to disk; an earlier flush could miss them.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string error;
    HalvaneLauncher::platform::FlushFileToDisk(temp, error);
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
}

double PlainReplaceSeconds()
{
    static const double seconds = [] {
        const std::filesystem::path target =
            std::filesystem::temp_directory_path() / "halvane_bench_plain.raw";
        // An untimed first call creates the target, so the ten timed ones each replace an existing
        // file.
        PlainReplace(target);
        const double s = SecondsOf([&] { PlainReplace(target); }, 10);
        std::filesystem::remove(target);
        return s;
    }();
    return seconds;
}

// Times passes of `pass`, which lists every save of the full card and exports
// each into the buffer it is given, returning the save bytes exported.
template <typename Pass> void MeasureListExportAll(benchmark::State& state, Pass pass)
{
    const std::string path = virezu::card::FilePathToUtf8(Card().path);
    // Room for the largest save: a 64-byte GCI header and 17 blocks of 8192 bytes, 139,328 bytes
    // together.
    std::vector<uint8_t> gci(64 + 17 * 8192);
    uint64_t exported = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        exported += pass(path, gci);
        benchmark::DoNotOptimize(gci.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(int64_t(exported));
    state.counters["saves"] = 127;
    // Sequential read time divided by a pass's time: 1 would be as fast.
    state.counters["vs_baseline"] = SequentialReadSeconds() / (seconds / double(state.iterations()));
    state.counters["ms_sequential_read"] = SequentialReadSeconds() * 1000;
}

void BM_OpenListExportAll(benchmark::State& state)
{
    MeasureListExportAll(state, [&](const std::string& path, std::vector<uint8_t>& gci) {
        uint64_t exported = 0;
        std::vector<std::string> names;
        if (!virezu::card::ListRawCardFiles(path.c_str(), "GM8E", "01", &CollectName, &names))
            state.SkipWithError("listing failed");
        for (const std::string& name : names) {
            // The path is passed again for each export and no reader is kept, so this measures the
            // cost of the standalone calls.
            const uint64_t n = virezu::card::ExportRawCardFile(path.c_str(), "GM8E", "01", name.c_str(),
                                                               gci.data(), gci.size());
            if (n == 0)
                state.SkipWithError("export failed");
            // The header is not save data, so 64 bytes come off: a 16-block save adds 131,072, and
            // a full pass adds 2043 * 8192 = 16,736,256.
            exported += n - 64;
        }
        return exported;
    });
}
BENCHMARK(BM_OpenListExportAll)->Unit(benchmark::kMillisecond);

// The same with one opened image for the listing and every export.
void BM_ReaderListExportAll(benchmark::State& state)
{
    MeasureListExportAll(state, [&](const std::string& path, std::vector<uint8_t>& gci) {
        uint64_t exported = 0;
        virezu::card::RawCardReader reader;
        std::vector<std::string> names;
        if (!reader.Open(path.c_str(), "GM8E", "01") || !reader.List(&CollectName, &names))
            state.SkipWithError("listing failed");
        for (const std::string& name : names) {
            const uint64_t n = reader.Export(name.c_str(), gci.data(), gci.size());
            if (n == 0)
                state.SkipWithError("export failed");
            exported += n - 64;
        }
        return exported;
    });
}
BENCHMARK(BM_ReaderListExportAll)->Unit(benchmark::kMillisecond);

// 127 GCI files of the full card's sizes, as exported from it.
const std::vector<std::vector<uint8_t>>& Gcis()
{
    static const std::vector<std::vector<uint8_t>> gcis = [] {
        std::vector<std::vector<uint8_t>> all;
        const std::string path = virezu::card::FilePathToUtf8(Card().path);
        virezu::card::RawCardReader reader;
        std::vector<std::string> names;
        reader.Open(path.c_str(), "GM8E", "01");
        reader.List(&CollectName, &names);
        for (const std::string& name : names) {
            // The first Export gets no buffer and serves to learn the size, header included; the
            // second fills a vector of exactly that size.
            std::vector<uint8_t> gci(reader.Export(name.c_str(), nullptr, 0));
            reader.Export(name.c_str(), gci.data(), gci.size());
            all.push_back(std::move(gci));
        }
        return all;
    }();
    return gcis;
}

// Reports one change's time beside a plain replace of a file the image's size.
void ReportPerChange(benchmark::State& state, const std::string& count, const std::string& perOne,
                     int changes, double seconds, double baseline)
{
    // With one iteration of 127 imports taking 2.54 s, a change costs 0.02 s, reported as 20 ms;
    // against a baseline of 0.01 s the ratio is 2.
    const double perChange = seconds / double(state.iterations()) / changes;
    state.counters[count] = changes;
    state.counters[perOne] = perChange * 1000;
    state.counters["ms_plain_replace"] = baseline * 1000;
    state.counters["vs_baseline"] = perChange / baseline;
}

// Writes an image without saves to the same path at each call, so whatever an earlier run put
// there is gone.
std::filesystem::path FreshCard()
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "halvane_bench_write.raw";
    virezu::card::testing::CardImageBuilder(128).WriteTo(path);
    return path;
}

void BM_Import127Gcis(benchmark::State& state)
{
    // The baseline and the GCI files are fetched before the loop, as their first calls do lengthy
    // work that must not count as import time.
    const double baseline = PlainReplaceSeconds();
    const auto& gcis = Gcis();
    double seconds = 0;
    for (auto _ : state) {
        // Setup is hidden from the library's timer, and `start` is taken after it, so `seconds`
        // covers the imports alone.
        state.PauseTiming();
        const std::filesystem::path path = FreshCard();
        virezu::card::CardRawFile card;
        if (!card.OpenCard(path) || card.GetResult() != virezu::card::Ready)
            state.SkipWithError("fresh card failed");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& gci : gcis) {
            if (!card.ImportGci(gci.data(), gci.size(), false))
                state.SkipWithError("import failed");
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ReportPerChange(state, "imports", "ms_per_import", int(gcis.size()), seconds, baseline);
    std::filesystem::remove(std::filesystem::temp_directory_path() / "halvane_bench_write.raw");
}
BENCHMARK(BM_Import127Gcis)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Rewrite8BlockSave1000Times(benchmark::State& state)
{
    const double baseline = PlainReplaceSeconds();
    const std::filesystem::path path = FreshCard();
    virezu::card::CardRawFile card;
    card.Init("GM8E", "01");
    virezu::card::CardFileHandle h;
    // The save is created and committed before timing starts, so the loop only overwrites its
    // eight existing blocks.
    if (!card.OpenCard(path) || card.CreateFile("save", 8 * 8192, h) != virezu::card::Ready ||
        card.Commit() != virezu::card::Ready)
        state.SkipWithError("fresh card failed");
    std::vector<uint8_t> data(8 * 8192);
    constexpr int kWrites = 1000;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kWrites; ++i) {
            // Successive writes differ, even where the byte wraps from 255 to 0 at i = 256, so no
            // write repeats the content of the one before it.
            std::fill(data.begin(), data.end(), uint8_t(i));
            card.SeekFile(h, 0, 0);
            if (card.WriteFile(h, data.data(), int64_t(data.size())) != virezu::card::Ready ||
                card.Commit() != virezu::card::Ready)
                state.SkipWithError("write failed");
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ReportPerChange(state, "writes", "ms_per_write", kWrites, seconds, baseline);
    card.CloseCard();
    std::filesystem::remove(path);
}
BENCHMARK(BM_Rewrite8BlockSave1000Times)->Unit(benchmark::kMillisecond)->Iterations(1);

// The reading baseline as a case of its own, which puts its throughput next to that of the export
// cases; opening the file counts in each pass.
void BM_SequentialRead(benchmark::State& state)
{
    std::vector<uint8_t> chunk(65536);
    uint64_t total = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(Card().path.c_str(), "rb");
        size_t n = 0;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0)
            total += n;
        std::fclose(f);
        benchmark::DoNotOptimize(chunk.data());
    }
    state.SetBytesProcessed(int64_t(total));
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond);

} // namespace
