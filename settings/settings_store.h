#pragma once
// Every schema setting twice: as last loaded or saved, and as edited now.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HalvaneLauncher {

class PortSettingsFile;

class SettingsStore
{
public:
    SettingsStore();

    // Saved values from the file (defaults for missing keys); drops edits.
    void Load(const PortSettingsFile& file);
    // Like Load, then puts the unsaved edits back on top.
    void ReloadKeepingEdits(const PortSettingsFile& file);

    // (key, current text) for every key that differs from its saved text,
    // in ascending key order.
    std::vector<std::pair<std::string, std::string>> ChangedValues() const;

    const std::string& GetString(std::string_view key) const;
    bool GetBool(std::string_view key) const;
    float GetFloat(std::string_view key) const;
    std::int32_t GetInt(std::string_view key) const;

    // Keys without a schema row are ignored.
    void SetString(std::string_view key, std::string_view text);
    void SetBool(std::string_view key, bool value);
    void SetFloat(std::string_view key, float value);
    void SetInt(std::string_view key, std::int32_t value);
    void ResetToDefault(std::string_view key);
    void ResetAll();

    bool IsDirty() const;
    // Sets every changed key into the file; the store itself is unchanged.
    void WriteChanges(PortSettingsFile& file) const;
    void MarkSaved();
    void MarkKeySaved(std::string_view key);
    void DiscardEdits();

    const std::map<std::string, std::string>& SavedValues() const { return saved; }
    const std::map<std::string, std::string>& CurrentValues() const { return values; }

private:
    std::map<std::string, std::string> saved;
    std::map<std::string, std::string> values;
};

} // namespace HalvaneLauncher
