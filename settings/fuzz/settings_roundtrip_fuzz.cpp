// Loads arbitrary text as port_settings.ini, edits it as the window does, saves
// it, and loads it again: the second load must give back exactly the saved
// lines and style (else the launcher takes its own write for another's), the
// edits must read back, and a second save must write the same text.
//
// Input: one byte of options, the edit count, then edits of two bytes each
// (schema row, value pick), then the file text.
#include "settings/port_settings_file.h"
#include "settings/settings_schema.h"
#include "settings/settings_store.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace HalvaneLauncher;

const char* const kValues[] = {"1",    "0",   "-3", "2.5", "1e9", "nan", " 7 ",
                               "high", "LOW", "x",  "",    "#",   "=",   "9999999999"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool startCrlf = data[0] & 1;
    const std::size_t edits = data[1] % 16;
    std::size_t pos = 2;
    const auto rows = SettingDescriptors();

    SettingsStore store;
    PortSettingsFile file;
    file.crlf = startCrlf;
    const std::size_t editBytes = std::min(edits * 2, size - pos);
    const std::string_view text(reinterpret_cast<const char*>(data + pos + editBytes),
                                size - pos - editBytes);
    file.SplitLines(text);
    store.Load(file);
    for (std::size_t i = 0; i + 1 < editBytes; i += 2) {
        const SettingDescriptor& row = rows[data[pos + i] % rows.size()];
        store.SetString(row.key, kValues[data[pos + i + 1] % std::size(kValues)]);
    }
    store.WriteChanges(file);
    const std::string saved = file.Text();

    PortSettingsFile again;
    again.crlf = !startCrlf;
    again.SplitLines(saved);
    // An empty file has no line ends, so no style to keep.
    if (again.lines != file.lines || (!saved.empty() && again.crlf != file.crlf) || again.Text() != saved)
        std::abort();

    // What was edited reads back as edited; the rest as the file had it.
    SettingsStore reloaded;
    reloaded.Load(again);
    if (reloaded.CurrentValues() != store.CurrentValues())
        std::abort();
    return 0;
}
