// Opens, lists and exports every save of a full 128-Mbit card, beside a plain
// sequential read of the same image file.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "card/card_file.h"
#include "card/raw_card_export.h"
#include "card/tests/card_image_builder.h"

namespace {

using virezu::card::testing::CardImageBuilder;

// 127 files filling all 2043 data blocks; every other file's chain runs backwards.
struct FullCard
{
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
            if (i % 2 == 1)
                std::reverse(chain.begin(), chain.end());
            next = uint16_t(next + blocks);
            image.AddFile("GM8E", "01", "save " + std::to_string(i), chain);
        }
        image.WriteTo(path);
        bytes = image.Bytes().size();
    }
    ~FullCard() { std::filesystem::remove(path); }

    std::filesystem::path path;
    size_t bytes = 0;
};

FullCard& Card()
{
    static FullCard card;
    return card;
}

void CollectName(const char* name, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(name);
}

void BM_OpenListExportAll(benchmark::State& state)
{
    const std::string path = virezu::card::FilePathToUtf8(Card().path);
    std::vector<uint8_t> gci(64 + 17 * 8192);
    uint64_t exported = 0;
    for (auto _ : state) {
        std::vector<std::string> names;
        if (!virezu::card::ListRawCardFiles(path.c_str(), "GM8E", "01", &CollectName, &names))
            state.SkipWithError("listing failed");
        for (const std::string& name : names) {
            const uint64_t n = virezu::card::ExportRawCardFile(path.c_str(), "GM8E", "01", name.c_str(),
                                                               gci.data(), gci.size());
            if (n == 0)
                state.SkipWithError("export failed");
            exported += n - 64;
        }
        benchmark::DoNotOptimize(gci.data());
    }
    state.SetBytesProcessed(int64_t(exported));
    state.counters["saves"] = 127;
}
BENCHMARK(BM_OpenListExportAll)->Unit(benchmark::kMillisecond);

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
