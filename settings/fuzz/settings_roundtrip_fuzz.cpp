// Loads arbitrary text as port_settings.ini, edits it as the window does, saves
// it, and loads it again: the second load must give back exactly the saved
// lines, style and byte order mark (else the launcher takes its own write for
// another's), the edits must read back, and a second save must write the same
// text. Then the saved text, cut short as a re-read catches a file half
// written, is read over the text first loaded: no key of that text may be
// lost, the keys of the lines read keep their values (not a last line cut
// off inside, unless the read settled), and the result must be a fixed
// point too.
//
// Input: one byte of options (bit 0: CR LF to start with, bit 1: a byte
// order mark in front, bit 2: the re-read settled, bits 3-7: where the
// re-read is cut, in 32nds), the
// edit count, then edits of two bytes each (schema row, value pick), then the
// file text.
#include "settings/port_settings_file.h"
#include "settings/settings_schema.h"
#include "settings/settings_store.h"

#include <cstdint>
#include <cstdlib>
#include <map>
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
    std::string text(reinterpret_cast<const char*>(data + pos + editBytes), size - pos - editBytes);
    if (data[0] & 2)
        text.insert(0, kUtf8ByteOrderMark);
    file.SplitLines(text);
    const std::string loaded = file.Text();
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
    // A file without a line end has no style to keep.
    if (again.lines != file.lines || again.bom != file.bom ||
        (saved.find('\n') != std::string::npos && again.crlf != file.crlf) || again.Text() != saved)
        std::abort();

    // What was edited reads back as edited; the rest as the file had it.
    SettingsStore reloaded;
    reloaded.Load(again);
    if (reloaded.CurrentValues() != store.CurrentValues())
        std::abort();

    // The other writer's file (here the saved one) caught half written.
    const std::string_view now = std::string_view(saved).substr(0, saved.size() * (data[0] >> 3) / 32);
    PortSettingsFile seen;
    seen.SplitLines(loaded);
    const bool settled = data[0] & 4;
    PortSettingsFile read;
    read.SplitLines(now);
    if (!settled && !now.empty() && now.back() != '\n' && !read.lines.empty())
        read.lines.pop_back(); // a line cut off stands for nothing
    PortSettingsFile merged;
    merged.crlf = startCrlf;
    const RereadKind kind = merged.SplitLinesOver(now, loaded, settled);
    if (kind == RereadKind::Complete) {
        // As read plainly, in the line ends the re-read was given.
        PortSettingsFile plain;
        plain.crlf = merged.crlf;
        plain.SplitLines(now);
        if (plain.lines != merged.lines)
            std::abort();
    } else {
        std::map<std::string, std::string> expected;
        for (const std::string& line : seen.lines) {
            const std::string key(ParseSettingLine(line).key);
            if (!key.empty())
                expected[key] = *seen.Get(key);
        }
        // A key read on fewer lines than seen may show an earlier line's
        // value; it keeps the one last seen.
        std::map<std::string, int> readLines;
        std::map<std::string, int> seenLines;
        for (const std::string& line : read.lines)
            ++readLines[std::string(ParseSettingLine(line).key)];
        for (const std::string& line : seen.lines)
            ++seenLines[std::string(ParseSettingLine(line).key)];
        for (const std::string& line : read.lines) {
            const std::string key(ParseSettingLine(line).key);
            if (!key.empty() && readLines[key] >= seenLines[key])
                expected[key] = *read.Get(key);
        }
        for (const auto& [key, value] : expected) {
            if (merged.Get(key) != value)
                std::abort();
        }
    }
    // The line ends of the re-read, or with none in it, those last seen.
    const std::string_view ends = now.find('\n') != std::string_view::npos ? now : std::string_view(loaded);
    if (ends.find('\n') != std::string_view::npos &&
        merged.crlf != (ends.find("\r\n") != std::string_view::npos))
        std::abort();
    const std::string mergedText = merged.Text();
    PortSettingsFile mergedAgain;
    mergedAgain.crlf = !merged.crlf;
    mergedAgain.SplitLines(mergedText);
    if (mergedAgain.lines != merged.lines || mergedAgain.Text() != mergedText)
        std::abort();
    return 0;
}
