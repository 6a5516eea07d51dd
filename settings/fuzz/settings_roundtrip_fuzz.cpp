// Loads arbitrary text as port_settings.ini, edits it as the window does, saves
// it, and loads it again: the second load must give back exactly the saved
// lines, line ends, encoding and byte order mark (else the launcher takes its
// own write for another's), the edits must read back, and a second save must
// write the same text. Then the saved text, cut short as a re-read catches a
// file half written, is read over the text first loaded: a read that settled
// is that text as it is, nothing of the text first loaded put back; one that
// did not loses only a last line without its line end; the result must be a
// fixed point too.
//
// Input: one byte of options (bit 0: CR LF to start with, bit 1: a UTF-8
// byte order mark in front, bit 2: the re-read settled, bits 3-7: where the
// re-read is cut, in 32nds), one byte of edit count (bits 0-3) and form
// (bits 4-5: the text as it is, or as UTF-16 code units little or big endian
// after their mark; bit 6: every LF made a CR), then edits of two bytes each
// (schema row, value pick), then the file text.
#include "settings/port_settings_file.h"
#include "settings/settings_schema.h"
#include "settings/settings_store.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace {

using namespace HalvaneLauncher;

const char* const kValues[] = {"1",    "0",   "-3", "2.5", "1e9", "nan", " 7 ",
                               "high", "LOW", "x",  "",    "#",   "=",   "9999999999"};

bool SameLineEnds(const PortSettingsFile& a, const PortSettingsFile& b)
{
    return a.crOnly == b.crOnly && (a.crOnly || a.crlf == b.crlf);
}

// Whether the file's text has a line end by which its style shows.
bool ShowsLineEnds(const PortSettingsFile& file)
{
    return !file.lines.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool startCrlf = data[0] & 1;
    const std::size_t edits = data[1] % 16;
    const int form = (data[1] >> 4) & 3;
    std::size_t pos = 2;
    const auto rows = SettingDescriptors();

    SettingsStore store;
    PortSettingsFile file;
    file.crlf = startCrlf;
    const std::size_t editBytes = std::min(edits * 2, size - pos);
    std::string text(reinterpret_cast<const char*>(data + pos + editBytes), size - pos - editBytes);
    if (data[1] & 0x40)
        std::replace(text.begin(), text.end(), '\n', '\r');
    if (form == 1)
        text.insert(0, kUtf16LeMark);
    else if (form == 2)
        text.insert(0, kUtf16BeMark);
    else if (data[0] & 2)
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
    if (again.lines != file.lines || again.bom != file.bom || again.encoding != file.encoding ||
        (ShowsLineEnds(file) && !SameLineEnds(again, file)) || again.Text() != saved)
        std::abort();

    // What was edited reads back as edited; the rest as the file had it.
    SettingsStore reloaded;
    reloaded.Load(again);
    if (reloaded.CurrentValues() != store.CurrentValues())
        std::abort();

    // The other writer's file (here the saved one) caught half written.
    const std::string_view now = std::string_view(saved).substr(0, saved.size() * (data[0] >> 3) / 32);
    const bool settled = data[0] & 4;
    PortSettingsFile seen;
    seen.SplitLines(loaded);
    PortSettingsFile merged;
    merged.crlf = startCrlf;
    const RereadKind kind = merged.SplitLinesOver(now, loaded, settled);
    PortSettingsFile plain;
    plain.crlf = merged.crlf;
    plain.crOnly = merged.crOnly;
    plain.SplitLines(now);
    if (!settled) {
        // At most the last line, and only one without its line end, is left out.
        if (kind != RereadKind::Unfinished || merged.lines.size() + 1 < plain.lines.size() ||
            !std::equal(merged.lines.begin(), merged.lines.end(), plain.lines.begin()))
            std::abort();
    } else {
        // Exactly the text, nothing of the one last seen put back.
        if (plain.lines != merged.lines)
            std::abort();
        bool lacks = false;
        for (const std::string& line : seen.lines) {
            const std::string_view key = ParseSettingLine(line).key;
            lacks = lacks || (!key.empty() && !merged.Get(key));
        }
        if (kind != (lacks ? RereadKind::Short : RereadKind::Complete))
            std::abort();
    }
    const std::string mergedText = merged.Text();
    PortSettingsFile mergedAgain;
    mergedAgain.crlf = !merged.crlf;
    mergedAgain.SplitLines(mergedText);
    if (mergedAgain.lines != merged.lines || mergedAgain.Text() != mergedText)
        std::abort();
    return 0;
}
