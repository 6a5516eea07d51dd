// Converts arbitrary saves, with their checksums mended (see
// save_fuzz_input.h; a data.bin as the save.bin inside it), to every card kind and into a Trilogy save.bin.
// Every file a conversion writes must parse again as the kind it was written as, with the same slots in use.
#include "saves/fuzz/save_fuzz_input.h"
#include "saves/gamecube_writer.h"
#include "saves/trilogy_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace HalvaneLauncher;

std::array<bool, 3> UsedSlots(const ParsedSave& parsed)
{
    return {parsed.slots[0].used, parsed.slots[1].used, parsed.slots[2].used};
}

void CheckWritten(const std::vector<uint8_t>& out, SaveKind expected, const std::array<bool, 3>& used)
{
    ParsedSave again;
    SaveKind kind = SaveKind::None;
    std::string error;
    if (!ParseSave(out.data(), out.size(), &kind, again, nullptr, error, &fuzz::kFuzzKey))
        std::abort();
    if (kind != expected || UsedSlots(again) != used)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A data.bin is converted as the save.bin it holds: every conversion
    // would decrypt it again, and save_parse_fuzz covers the decryption.
    const std::vector<uint8_t> save = fuzz::ClearSaveFromInput(data, size);
    ParsedSave parsed;
    std::string error;
    if (!ParseSave(save.data(), save.size(), nullptr, parsed, nullptr, error, &fuzz::kFuzzKey))
        return 0;
    const std::array<bool, 3> used = UsedSlots(parsed);

    const std::vector<uint8_t> fallbackBanner(kBannerSize, 0x5A);
    for (const SaveKind target : {SaveKind::Usa, SaveKind::Pal, SaveKind::TrilogyCard}) {
        ConversionResult result;
        if (ConvertToGameCube(save.data(), save.size(), target, fallbackBanner, result, error,
                              &fuzz::kFuzzKey))
            CheckWritten(result.output, target, used);
        else if (!result.output.empty())
            std::abort(); // a failed conversion writes nothing
    }

    // Into an empty Trilogy save.bin: the slot it fills must be readable.
    static const std::vector<uint8_t> empty = [] {
        std::vector<uint8_t> bytes(kTrilogySaveBinSize, 0);
        fuzz::SealSaveBin(bytes.data());
        return bytes;
    }();
    ConversionResult result;
    if (ConvertToTrilogy(save.data(), save.size(), empty.data(), empty.size(), result, error,
                         &fuzz::kFuzzKey)) {
        ParsedSave again;
        if (!ParseSave(result.output.data(), result.output.size(), nullptr, again, nullptr, error,
                       &fuzz::kFuzzKey))
            std::abort();
    } else if (!result.output.empty()) {
        std::abort();
    }
    return 0;
}
