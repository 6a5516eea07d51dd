// Cost of one settings save as the window does it (load, change one key,
// atomic save) against the bare cost of writing, flushing and renaming the
// same bytes. Both pay the same fsync; the difference is the editor's work.
#include "platform/file_sync.h"
#include "settings/port_settings_file.h"
#include "settings/settings_schema.h"
#include "settings/settings_store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

using HalvaneLauncher::PortSettingsFile;
namespace fs = std::filesystem;

// Every schema key with its default, general keys above the marker and VR keys
// below, with 500 comment lines spread between them.
std::string SampleText()
{
    std::string general;
    std::string vr;
    int comments = 0;
    int row = 0;
    for (const auto& d : HalvaneLauncher::SettingDescriptors()) {
        std::string& block = d.key.substr(0, 3) == "vr_" ? vr : general;
        block += std::string(d.key) + "=" + std::string(d.defaultText) + "\r\n";
        for (int i = 0; i < (row % 33 == 0 ? 7 : 3) && comments < 500; ++i, ++comments)
            block += "# note " + std::to_string(comments) + " about the settings above, kept as written\r\n";
        ++row;
    }
    std::string text = general + "# VR (Halvane)\r\n" + vr;
    for (; comments < 500; ++comments)
        text += "# trailing note " + std::to_string(comments) + "\r\n";
    return text;
}

struct Scratch
{
    fs::path dir = fs::temp_directory_path() / ("halvane-bench-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
};

void WriteFile(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void BM_EditorLoadSetSave(benchmark::State& state)
{
    Scratch scratch;
    const fs::path ini = scratch.dir / "port_settings.ini";
    const std::string text = SampleText();
    WriteFile(ini, text);
    bool flip = false;
    for (auto _ : state) {
        PortSettingsFile file;
        if (!file.Load(ini)) {
            state.SkipWithError("load failed");
            break;
        }
        file.Set("vr_world_scale", (flip = !flip) ? "2" : "1.5");
        std::string error;
        if (!file.Save(ini, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
}
BENCHMARK(BM_EditorLoadSetSave)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareWriteFlushRename(benchmark::State& state)
{
    Scratch scratch;
    const fs::path ini = scratch.dir / "port_settings.ini";
    const fs::path staged = scratch.dir / "port_settings.ini.launcher.tmp";
    const std::string text = SampleText();
    WriteFile(ini, text);
    for (auto _ : state) {
        WriteFile(staged, text);
        std::string error;
        if (!HalvaneLauncher::platform::FlushFileToDisk(staged, error) ||
            !HalvaneLauncher::platform::ReplaceFileDurably(staged, ini, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_BareWriteFlushRename)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A settings file grown to near the size limit (every key many times over):
// loading it into the store against merely splitting its lines, the floor.
std::string BigText()
{
    const std::string one = SampleText();
    std::string text;
    while (text.size() + one.size() < HalvaneLauncher::kMaxSettingsFileBytes)
        text += one;
    return text;
}

void BM_StoreLoadBigFile(benchmark::State& state)
{
    PortSettingsFile file;
    file.SplitLines(BigText());
    for (auto _ : state) {
        HalvaneLauncher::SettingsStore store;
        store.Load(file);
        benchmark::DoNotOptimize(store);
    }
    state.counters["lines"] = static_cast<double>(file.lines.size());
}
BENCHMARK(BM_StoreLoadBigFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SplitLinesBigFile(benchmark::State& state)
{
    const std::string text = BigText();
    for (auto _ : state) {
        PortSettingsFile file;
        file.SplitLines(text);
        benchmark::DoNotOptimize(file);
    }
}
BENCHMARK(BM_SplitLinesBigFile)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
