// Parses and rewrites 10,000 USA and 10,000 PAL card files; items_per_second is saves per second.
// Five repetitions give a steadier median than one run.
#include "saves/gamecube_writer.h"
#include "saves/world_tables.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace HalvaneLauncher;

constexpr int kSaves = 10000;

// Three used slots with every world present and a little of everything set.
std::vector<uint8_t> MakeFile(SaveLayout layout, bool pal)
{
    ParsedSave p;
    p.layout = layout;
    p.options.present = true;
    p.options.sourceLayout = pal ? 2 : 1;
    p.options.rawPrefix.assign(pal ? 82 : 162, 0x5A);
    for (int k = 0; k < 3; ++k) {
        SaveSlot& s = p.slots[size_t(k)];
        s.used = true;
        s.stamp = uint32_t(1000 + k);
        for (const auto& world : WorldTableFor(layout)) {
            WorldState w;
            // Every second entry is set, so a world with five relays gets 0, 2 and 4. This gives
            // the parser and the writer a mix of set and clear flags in each list.
            w.present = true;
            for (size_t i = 0; i < world.relays.size(); i += 2)
                w.relays.insert(world.relays[i]);
            for (size_t i = 0; i < world.doors.size(); i += 2)
                w.doors.insert(world.doors[i]);
            s.worlds[world.worldId] = w;
        }
        const auto& scans = ScanListFor(layout);
        for (size_t i = 0; i < scans.size(); i += 2)
            s.scans.insert(scans[i]);
    }
    std::vector<uint8_t> out;
    DropReport drops;
    std::string error;
    WriteGameCubeSave(p, pal, {}, 946684800, out, drops, error);
    return out;
}

void ParseAndRewrite(benchmark::State& state, SaveKind kind)
{
    const bool pal = kind == SaveKind::Pal;
    // The file is built before the timed loop, so making it doesn't count towards the result.
    const auto file = MakeFile(pal ? SaveLayout::Pal : SaveLayout::Usa, pal);
    for (auto _ : state) {
        for (int i = 0; i < kSaves; ++i) {
            // Result and error are new for each save, so the time includes allocating the output,
            // as it would for a single conversion.
            ConversionResult result;
            std::string error;
            if (!ConvertToGameCube(file.data(), file.size(), kind, {}, result, error)) {
                // A failed conversion ends the run with its message, so no speed is reported for
                // work that wasn't done.
                state.SkipWithError(error.c_str());
                return;
            }
            // Keeps the compiler from dropping the conversion because nobody reads its output.
            benchmark::DoNotOptimize(result.output.data());
        }
    }
    // One iteration is a whole batch, so the count is multiplied by kSaves to give a rate per
    // save.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSaves);
}

void BM_ParseAndRewriteUsa(benchmark::State& state)
{
    ParseAndRewrite(state, SaveKind::Usa);
}

void BM_ParseAndRewritePal(benchmark::State& state)
{
    ParseAndRewrite(state, SaveKind::Pal);
}

// One iteration already converts 10,000 saves, so the library is told not to pick a count itself.
// The five repetitions appear only as their mean, median and spread.
BENCHMARK(BM_ParseAndRewriteUsa)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndRewritePal)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace
