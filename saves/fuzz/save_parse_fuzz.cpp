// Feeds arbitrary saves, with their checksums mended (see save_fuzz_input.h),
// to the detection and parser, and writes back what parses.
#include "saves/fuzz/save_fuzz_input.h"
#include "saves/gamecube_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace HalvaneLauncher;
    const std::vector<uint8_t> save = fuzz::SaveFromInput(data, size);
    (void)DetectSaveKind(save.data(), save.size());
    ParsedSave parsed;
    SaveKind kind = SaveKind::None;
    std::vector<uint8_t> banner;
    std::string error;
    if (!ParseSave(save.data(), save.size(), &kind, parsed, &banner, error, &fuzz::kFuzzKey)) {
        if (error.empty())
            std::abort(); // a refusal always says why
        return 0;
    }
    if (parsed.layout != SaveLayout::Trilogy) {
        std::vector<uint8_t> out;
        DropReport drops;
        const bool pal = parsed.layout != SaveLayout::Usa;
        (void)WriteGameCubeSave(parsed, pal, banner, 946684800, out, drops, error);
    }
    return 0;
}
