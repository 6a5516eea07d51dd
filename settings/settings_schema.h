#pragma once
// The constant table of every setting of port_settings.ini that the launcher
// edits, and the canonical text form of each kind of value.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace HalvaneLauncher {

enum class SettingKind : std::int32_t {
    Bool = 0,
    Float = 1,
    Int = 2,
    Choice = 3,
};

struct SettingDescriptor
{
    std::string_view key;
    SettingKind kind;
    std::string_view defaultText; // already canonical
    float minimum;                // editors only; never used to clamp
    float maximum;
    float step;
    std::uint8_t gameUses;    // 0: the game stores it but does not use it yet
    std::uint8_t resetAll;    // 1: Reset All puts it back to its default
    std::string_view choices; // Choice rows: "a,b,c"
};

inline constexpr std::size_t kSettingCount = 132;

// All rows in table order.
std::span<const SettingDescriptor> SettingDescriptors();

// Exact, case-sensitive lookup; null for an unknown or empty key.
const SettingDescriptor* FindSettingDescriptor(std::string_view key);

// The canonical text of `text` for the row; unparsable text gives the default
// ("0" for a Bool row). Never clamps to the row's range.
std::string NormalizeSettingValue(const SettingDescriptor& row, std::string_view text);

bool ParseBoolText(std::string_view text);
std::string BoolToText(bool value);
// Six significant digits, "." as decimal point whatever the locale.
std::string FloatToText(float value);
std::string IntToText(std::int32_t value);
bool ChoiceListContains(std::string_view list, std::string_view word);
// ASCII A-Z lowered; every other byte kept.
std::string ToLowerString(std::string_view text);

// The C-locale parses behind the store's typed getters: 0 when no number.
float ParseSettingFloat(std::string_view text);
std::int32_t ParseSettingInt(std::string_view text);

} // namespace HalvaneLauncher
