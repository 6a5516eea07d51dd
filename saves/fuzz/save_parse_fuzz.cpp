// Feeds arbitrary bytes to the save detection and parser, and writes back what parses.
#include "saves/gamecube_writer.h"
#include "saves/save_kind.h"
#include "saves/save_parser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace HalvaneLauncher;
    static const Aes128Key key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    (void)DetectSaveKind(data, size);
    ParsedSave parsed;
    SaveKind kind = SaveKind::None;
    std::vector<uint8_t> banner;
    std::string error;
    if (!ParseSave(data, size, &kind, parsed, &banner, error, &key))
        return 0;
    if (parsed.layout != SaveLayout::Trilogy) {
        std::vector<uint8_t> out;
        DropReport drops;
        const bool pal = parsed.layout != SaveLayout::Usa;
        (void)WriteGameCubeSave(parsed, pal, banner, 946684800, out, drops, error);
    }
    return 0;
}
