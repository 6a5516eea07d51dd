/*
 * Turns the INI files of an old install into key and value pairs of the present schema. Text is
 * split into sections, one section's keys are renamed and their values normalised against the
 * schema rows, and the loader decides which file and section supply them. Files that are absent,
 * unreadable or too large count as empty, so the loader returns whatever the rest yields and
 * reports no error.
 */
#include "settings/legacy_settings.h"

#include "settings/settings_schema.h"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

namespace HalvaneLauncher {

namespace fs = std::filesystem;

namespace {

struct Rename
{
    std::string_view from;
    std::string_view to;
};

// Looked up by the old key, in place of the general rule of putting vr_ in front. Without its row,
// halvane_grip_inputs_enabled would become vr_halvane_grip_inputs_enabled.
constexpr std::array<Rename, 8> kRenames = {{
    {"halvane_grip_inputs_enabled", "vr_grip_inputs_enabled"},
    {"halvane_grip_inputs_use_trackpad", "vr_grip_inputs_use_trackpad"},
    {"halvane_trackpad_press_threshold", "vr_trackpad_press_threshold"},
    {"halvane_index_grip_press_threshold", "vr_index_grip_press_threshold"},
    {"vr_menu_hold_left_stick", "vr_vr_menu_hold_left_stick"},
    {"vr_menu_requires_head_zone", "vr_vr_menu_requires_head_zone"},
    {"vr_menu_floating", "vr_vr_menu_floating"},
    {"vr_overlays_enabled", "vr_vr_overlays_enabled"},
}};

constexpr std::string_view kCannonSlotKey = "vr_cannon_texture_slot";

bool IsRegularFile(const fs::path& path)
{
    // With the error_code overload a path that can't be examined gives false instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The name must be lower case, as ParseIniText stores section names that way. The result points
// into sections and lives no longer than it.
const IniSection* FindSection(const IniSections& sections, const std::string& name)
{
    const auto it = sections.find(name);
    return it == sections.end() ? nullptr : &it->second;
}

} // namespace

std::string_view TrimWhitespace(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

IniSections ParseIniText(std::string_view text)
{
    IniSections sections;
    // Keys ahead of the first header land in the section with the empty name, which exists even
    // for empty text.
    IniSection* current = &sections[""];
    std::size_t start = 0;
    // Ends after the last line whether or not it has a line end: for "a=1" end is 3 and start
    // becomes 4, past the size. After a final line feed one more, empty line is read and skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = TrimWhitespace(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // A header seen again, in whatever letter case, continues the earlier section.
            current = &sections[ToLowerString(TrimWhitespace(line.substr(1, line.size() - 2)))];
            continue;
        }
        // Only the first equals sign splits, so "a=b=c" gives key a with value b=c. A key repeated
        // in its section keeps the last value.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = TrimWhitespace(line.substr(0, equals));
        std::string_view value = TrimWhitespace(line.substr(equals + 1));
        // One pair of quotes comes off after trimming, so blanks inside them survive; the size
        // test leaves a lone quote as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        (*current)[std::string(key)] = std::string(value);
    }
    return sections;
}

IniSections ReadIniFile(const fs::path& path)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > kMaxLegacyIniBytes)
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // Bounded even when the size could not be told or the file grows while it is read.
    std::string text;
    char buffer[16384];
    // The last, partly filled read fails but still has a count, so its bytes are kept; the next
    // one counts zero and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxLegacyIniBytes)
            return {};
    }
    return ParseIniText(text);
}

std::string NormalizeLegacyBool(std::string_view text)
{
    const std::string lower = ToLowerString(text);
    // Unknown and empty text turns into "0".
    return lower == "1" || lower == "on" || lower == "yes" || lower == "true" ? "1" : "0";
}

std::vector<std::pair<std::string, std::string>> MapLegacySettings(const IniSection& section)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [key, value] : section) {
        if (key == "rumble_hand_mode") {
            const std::string_view v = TrimWhitespace(value);
            // Whatever is neither 0 nor 1, empty text included, becomes right.
            pairs.emplace_back("vr_rumble_hand", v == "0" ? "both" : v == "1" ? "left" : "right");
            continue;
        }
        if (key == "enabled")
            continue;
        std::string newKey = "vr_" + key;
        for (const Rename& rename : kRenames)
            if (key == rename.from)
                newKey = std::string(rename.to);
        const SettingDescriptor* row = FindSettingDescriptor(newKey);
        // Keys the schema doesn't know are dropped, so each pair names an existing row.
        if (!row)
            continue;
        std::string text = row->kind == SettingKind::Bool
                               ? NormalizeLegacyBool(value)
                               : NormalizeSettingValue(*row, TrimWhitespace(value));
        pairs.emplace_back(std::move(newKey), std::move(text));
    }
    return pairs;
}

LegacySettings LoadLegacySettings(const fs::path& folder)
{
    LegacySettings result;
    const fs::path config = folder / "Config";
    const fs::path primary = config / "Halvane.ini";
    const fs::path qt = config / "Qt.ini";
    const IniSections qtSections = IsRegularFile(qt) ? ReadIniFile(qt) : IniSections();

    if (IsRegularFile(primary)) {
        const IniSections sections = ReadIniFile(primary);
        // The first section present wins, even when none of its keys map: sourceIni is set
        // regardless, which rules out the fallback to Qt.ini below.
        for (const char* name : {"runtime", "halvane", "halvyn"})
            if (const IniSection* section = FindSection(sections, name)) {
                result.pairs = MapLegacySettings(*section);
                result.sourceIni = primary;
                break;
            }
    }

    const IniSection* qtHalvane = FindSection(qtSections, "halvane");
    if (result.sourceIni.empty()) {
        // Newer values go over older ones: halvyn with a=1, b=2 and halvane with b=3 merge to a=1,
        // b=3.
        IniSection merged;
        if (const IniSection* old = FindSection(qtSections, "halvyn"))
            merged = *old;
        if (qtHalvane)
            for (const auto& [key, value] : *qtHalvane)
                merged[key] = value;
        if (!merged.empty()) {
            result.pairs = MapLegacySettings(merged);
            result.sourceIni = qt;
        }
    }

    if (qtHalvane) {
        const auto slot = qtHalvane->find("cannon_texture_slot");
        if (slot != qtHalvane->end()) {
            const SettingDescriptor* row = FindSettingDescriptor(kCannonSlotKey);
            // The slot in Qt.ini beats the one from the primary file; erasing first keeps the key
            // from appearing twice.
            std::erase_if(result.pairs, [](const auto& pair) { return pair.first == kCannonSlotKey; });
            if (row)
                result.pairs.emplace_back(std::string(kCannonSlotKey),
                                          NormalizeSettingValue(*row, TrimWhitespace(slot->second)));
            if (result.sourceIni.empty())
                result.sourceIni = qt;
        }
    }

    // The disc path is taken from Qt.ini even when the settings came from the primary file, and
    // doesn't affect sourceIni.
    if (const IniSection* window = FindSection(qtSections, "mainwindow")) {
        const auto disc = window->find("selected_metroid_prime_path");
        if (disc != window->end())
            result.discPath = disc->second;
    }
    return result;
}

} // namespace HalvaneLauncher
