/*
 * Keeps settings as two maps from key to text, so that an edit is simply a difference between
 * them. Loading fills both maps alike, the setters and resets change only the edited one, and the
 * getters read the edited one. To save, WriteChanges passes the differences to a PortSettingsFile,
 * and MarkSaved or MarkKeySaved must follow, or the same keys still count as changed.
 */
#include "settings/settings_store.h"

#include "settings/port_settings_file.h"
#include "settings/settings_schema.h"

#include <optional>
#include <unordered_map>

namespace HalvaneLauncher {
namespace {

// Row index of every schema key, so a load parses each line once.
const std::unordered_map<std::string_view, std::size_t>& RowIndex()
{
    // Built on the first call and kept. The map's keys are views, so the key text of the schema
    // rows must outlive it.
    static const auto index = [] {
        std::unordered_map<std::string_view, std::size_t> map;
        const auto rows = SettingDescriptors();
        for (std::size_t i = 0; i < rows.size(); ++i)
            map.emplace(rows[i].key, i);
        return map;
    }();
    return index;
}

} // namespace

SettingsStore::SettingsStore()
{
    for (const SettingDescriptor& row : SettingDescriptors())
        saved.emplace(std::string(row.key), std::string(row.defaultText));
    values = saved;
}

void SettingsStore::Load(const PortSettingsFile& file)
{
    const auto rows = SettingDescriptors();
    const auto& index = RowIndex();
    // As PortSettingsFile::Get: the last line holding a key wins.
    std::vector<std::optional<std::string_view>> found(rows.size());
    for (const std::string& line : file.lines) {
        const SettingLine parsed = ParseSettingLine(line);
        if (parsed.key.empty())
            continue;
        const auto it = index.find(parsed.key);
        // A key with no schema row stays out of the store, so WriteChanges does not touch its
        // line.
        if (it != index.end())
            found[it->second] = parsed.value;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SettingDescriptor& row = rows[i];
        saved[std::string(row.key)] =
            found[i] ? NormalizeSettingValue(row, *found[i]) : std::string(row.defaultText);
    }
    values = saved;
}

void SettingsStore::ReloadKeepingEdits(const PortSettingsFile& file)
{
    // Must be collected before Load, which overwrites both maps.
    const auto edits = ChangedValues();
    Load(file);
    // The edits now stand against the new saved text: with an edit of 2 over a saved 1, a file now
    // holding 2 leaves nothing changed, while one holding 3 leaves 2 as a change.
    for (const auto& [key, text] : edits)
        values[key] = text;
}

std::vector<std::pair<std::string, std::string>> SettingsStore::ChangedValues() const
{
    std::vector<std::pair<std::string, std::string>> changed;
    for (const auto& [key, text] : values) {
        const auto it = saved.find(key);
        if (it == saved.end() || it->second != text)
            changed.emplace_back(key, text);
    }
    return changed;
}

const std::string& SettingsStore::GetString(std::string_view key) const
{
    // Gives an unknown key a text that outlives the call, since a reference is returned; the typed
    // getters then parse that empty text.
    static const std::string empty;
    const auto it = values.find(std::string(key));
    return it == values.end() ? empty : it->second;
}

bool SettingsStore::GetBool(std::string_view key) const
{
    return ParseBoolText(GetString(key));
}

float SettingsStore::GetFloat(std::string_view key) const
{
    return ParseSettingFloat(GetString(key));
}

std::int32_t SettingsStore::GetInt(std::string_view key) const
{
    return ParseSettingInt(GetString(key));
}

void SettingsStore::SetString(std::string_view key, std::string_view text)
{
    const SettingDescriptor* row = FindSettingDescriptor(key);
    if (!row)
        return;
    // Text set here gets the same normalization as text loaded from the file, so ChangedValues can
    // compare plain strings.
    values[std::string(key)] = NormalizeSettingValue(*row, text);
}

void SettingsStore::SetBool(std::string_view key, bool value)
{
    SetString(key, BoolToText(value));
}

void SettingsStore::SetFloat(std::string_view key, float value)
{
    SetString(key, FloatToText(value));
}

void SettingsStore::SetInt(std::string_view key, std::int32_t value)
{
    SetString(key, IntToText(value));
}

void SettingsStore::ResetToDefault(std::string_view key)
{
    const SettingDescriptor* row = FindSettingDescriptor(key);
    if (row)
        values[std::string(key)] = std::string(row->defaultText);
}

void SettingsStore::ResetAll()
{
    for (const SettingDescriptor& row : SettingDescriptors()) {
        // Rows without this flag keep their current text, edited or not.
        if (row.resetAll)
            values[std::string(row.key)] = std::string(row.defaultText);
    }
}

bool SettingsStore::IsDirty() const
{
    return values != saved;
}

void SettingsStore::WriteChanges(PortSettingsFile& file) const
{
    for (const auto& [key, text] : ChangedValues())
        file.Set(key, text);
}

void SettingsStore::MarkSaved()
{
    saved = values;
}

void SettingsStore::MarkKeySaved(std::string_view key)
{
    // Only this key stops counting as changed; other edits stay pending.
    const auto it = values.find(std::string(key));
    if (it != values.end())
        saved[it->first] = it->second;
}

void SettingsStore::DiscardEdits()
{
    values = saved;
}

} // namespace HalvaneLauncher
