/*
 * Checks the table of setting descriptors and the functions that turn text into a setting's
 * canonical form. The table tests pin its size, order, flags and key lookup, and that defaults
 * survive their own normalisation. The normalisation cases sit in one table that
 * CheckNormalisation runs twice, first in the locale the process starts with and then under a
 * decimal-comma locale, because stored text has to read and print the same in both. No case
 * touches a file on disk; one builds a SettingsStore, to check a float's way through text and
 * back.
 */
#include "settings/settings_schema.h"
#include "settings/settings_store.h"

#include "comma_locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <set>
#include <string>

namespace HalvaneLauncher {
namespace {

// Pins totals, flags and row order, so a row that is added, moved or reflagged has to be changed
// here as well. The size check is fatal because the index checks further down rely on 132 rows.
TEST(SettingsSchema, TableHasItsShape)
{
    const auto rows = SettingDescriptors();
    ASSERT_EQ(rows.size(), 132u);
    // One slot for each kind, indexed by the enum's number, so a new kind needs a larger array and
    // a total of its own. The four totals add up to the table: 44 + 47 + 35 + 6 = 132.
    int counts[4] = {};
    std::set<std::string_view> keys;
    std::set<std::string_view> notUsed;
    std::set<std::string_view> notReset;
    for (const SettingDescriptor& row : rows) {
        ++counts[static_cast<int>(row.kind)];
        EXPECT_TRUE(keys.insert(row.key).second) << "duplicate " << row.key;
        EXPECT_EQ(ToLowerString(row.key), row.key);
        if (!row.gameUses)
            notUsed.insert(row.key);
        if (!row.resetAll)
            notReset.insert(row.key);
        // These kinds have no numeric range, so their three numbers must stay zero.
        if (row.kind == SettingKind::Bool || row.kind == SettingKind::Choice) {
            EXPECT_EQ(row.minimum, 0.0f) << row.key;
            EXPECT_EQ(row.maximum, 0.0f) << row.key;
            EXPECT_EQ(row.step, 0.0f) << row.key;
        }
        // Holds both ways: a Choice row must have a list, and a row of another kind must not.
        EXPECT_EQ(row.kind == SettingKind::Choice, !row.choices.empty()) << row.key;
    }
    EXPECT_EQ(counts[0], 44);
    EXPECT_EQ(counts[1], 47);
    EXPECT_EQ(counts[2], 35);
    EXPECT_EQ(counts[3], 6);
    EXPECT_EQ(notUsed,
              (std::set<std::string_view>{
                  "vr_mirror_view", "vr_height_prompt_enabled", "vr_visor_helmet_enabled",
                  "vr_position_marker_enabled", "vr_metroid_hud_offset_up", "vr_metroid_hud_offset_down",
                  "vr_metroid_hud_offset_left", "vr_metroid_hud_offset_right", "vr_gun_targeting_enabled"}));
    EXPECT_EQ(notReset,
              (std::set<std::string_view>{"vr_cannon_texture_slot", "graphics_backend", "fullscreen", "vsync",
                                          "msaa", "anisotropy", "render_scale"}));
    // Rows 125 to 131 are seven rows and the set above has seven names, so the rows that a full
    // reset skips are exactly the tail of the table.
    for (std::size_t i = 125; i < rows.size(); ++i)
        EXPECT_FALSE(rows[i].resetAll) << rows[i].key;
    // The VR block: everything but the last six rows and the resume prompt.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool vr = rows[i].key.substr(0, 3) == "vr_";
        // Row 125 still has the prefix, as vr_cannon_texture_slot is the one reset-exempt key in
        // the VR block; the six rows after it do not.
        EXPECT_EQ(vr, i < 126 && rows[i].key != "quick_resume_prompt_enabled") << rows[i].key;
    }
}

TEST(SettingsSchema, DefaultsAreCanonicalAndInRange)
{
    for (const SettingDescriptor& row : SettingDescriptors()) {
        // A default that normalised to other text, such as "1.50" to "1.5", would make a value
        // read back from a file differ from the untouched default.
        EXPECT_EQ(NormalizeSettingValue(row, row.defaultText), row.defaultText) << row.key;
        if (row.kind == SettingKind::Float || row.kind == SettingKind::Int) {
            const float value = ParseSettingFloat(row.defaultText);
            EXPECT_GE(value, row.minimum) << row.key;
            EXPECT_LE(value, row.maximum) << row.key;
            // A numeric row with a zero step could not be moved by stepping.
            EXPECT_GT(row.step, 0.0f) << row.key;
        }
        if (row.kind == SettingKind::Choice) {
            EXPECT_TRUE(ChoiceListContains(row.choices, row.defaultText)) << row.key;
        }
    }
}

// Guards rows whose odd numbers invite a well-meant correction. With msaa, a step of 3 over the
// range 1 to 4 leaves just the two values 1 and 4; other rows have a default that sits right on a
// limit, such as 0.28 at the top of 0.08 to 0.28.
TEST(SettingsSchema, RowsThatLookLikeTypingErrors)
{
    struct Row
    {
        const char* key;
        SettingKind kind;
        const char* def;
        float min, max, step;
    };
    const Row rows[] = {
        {"msaa", SettingKind::Int, "1", 1, 4, 3},
        {"vr_xr_dpad_head_radius", SettingKind::Float, "0.28", 0.08f, 0.28f, 0.01f},
        {"vr_xr_dpad_head_y_below", SettingKind::Float, "0.02", 0.02f, 0.25f, 0.01f},
        {"vr_metroid_hud_distance", SettingKind::Float, "0.1", 0.1f, 3, 0.05f},
        {"vr_custom_menu_hold_seconds", SettingKind::Float, "1", 0.01f, 5, 0.01f},
        {"vr_wrist_offset_x", SettingKind::Float, "0", -0.5f, 0.5f, 0.005f},
        {"vr_snap_turn_degrees", SettingKind::Int, "45", 30, 90, 15},
        {"vr_directional_movement_speed", SettingKind::Float, "14", 4, 30, 0.25f},
    };
    for (const Row& expected : rows) {
        const SettingDescriptor* row = FindSettingDescriptor(expected.key);
        ASSERT_NE(row, nullptr) << expected.key;
        EXPECT_EQ(row->kind, expected.kind) << expected.key;
        EXPECT_EQ(row->defaultText, expected.def) << expected.key;
        // The float comparisons are exact, which works because the expected numbers are float
        // literals or small whole numbers.
        EXPECT_EQ(row->minimum, expected.min) << expected.key;
        EXPECT_EQ(row->maximum, expected.max) << expected.key;
        EXPECT_EQ(row->step, expected.step) << expected.key;
    }
    const SettingDescriptor* perf = FindSettingDescriptor("vr_performance_level");
    ASSERT_NE(perf, nullptr);
    EXPECT_EQ(perf->choices, "default,boost,sustained_high,sustained_low,power_savings");
    EXPECT_EQ(SettingDescriptors()[0].key, "vr_wrist_visor_enabled");
    EXPECT_EQ(SettingDescriptors()[131].key, "render_scale");
}

TEST(SettingsSchema, LookupIsExact)
{
    // Compares addresses, not contents: the lookup must return the row inside the table, and
    // repeated calls must give the same table.
    for (const SettingDescriptor& row : SettingDescriptors())
        EXPECT_EQ(FindSettingDescriptor(row.key), &row);
    // Near misses: wrong case, a key cut short, a trailing space, and names that have no row.
    for (const char* key :
         {"", "VR_ENABLED", "disc_path", "cannon_textures_applied", "vr_enable", "vr_enabled "})
        EXPECT_EQ(FindSettingDescriptor(key), nullptr) << '"' << key << '"';
}

// One input and its canonical text. The cases show that normalising does not clamp to the row's
// range: msaa tops out at 4, yet "9" stays "9". Only the limits of int are enforced, so
// "99999999999" becomes "2147483647". Text without a usable number gives the row's default, while
// a number with trailing junk keeps the number.
struct NormalCase
{
    const char* key;
    std::string text;
    const char* expected;
};

// Every kind with the inputs that a hand-edited or foreign file brings.
const NormalCase kNormalCases[] = {
    // Bool: four exact words, everything else is "0" whatever the default.
    {"vr_enabled", "true", "1"},
    {"vr_enabled", "yes", "1"},
    {"vr_enabled", "on", "1"},
    {"vr_enabled", "1", "1"},
    {"vr_enabled", "True", "0"},
    {"vr_enabled", "TRUE", "0"},
    {"vr_enabled", "false", "0"},
    {"vr_enabled", "2", "0"},
    {"vr_enabled", " 1", "0"},
    {"vr_enabled", "", "0"},
    {"fullscreen", "off", "0"},
    // Float.
    {"vr_world_scale", " 1.50", "1.5"},
    {"vr_world_scale", "1,5", "1"},
    {"vr_world_scale", "1.5abc", "1.5"},
    {"vr_world_scale", "abc", "1.5"},
    {"vr_world_scale", "", "1.5"},
    {"vr_world_scale", "nan", "1.5"},
    {"vr_world_scale", "inf", "1.5"},
    {"vr_world_scale", "-inf", "1.5"},
    {"vr_world_scale", "1e39", "1.5"},
    {"vr_world_scale", "-1e39", "1.5"},
    {"vr_world_scale", "1e400", "1.5"},
    {"vr_world_scale", "3.4028234e38", "3.40282e+38"},
    // Just above the largest float the narrowing still rounds down to it; from
    // halfway to the next power of two on it gives infinity.
    {"vr_world_scale", "3.4028235e38", "3.40282e+38"},
    {"vr_world_scale", "-3.4028235e38", "-3.40282e+38"},
    {"vr_world_scale", "3.4028236e38", "1.5"},
    {"vr_world_scale", "0x1.ffffffp127", "1.5"},
    {"vr_world_scale", "1e-50", "0"},
    {"vr_world_scale", "0x10", "16"},
    {"vr_world_scale", "-5", "-5"},
    {"vr_world_scale", "+2.25", "2.25"},
    {"vr_world_scale", "-0", "-0"},
    {"vr_world_scale", "1234567", "1.23457e+06"},
    {"vr_world_scale", "0.00001", "1e-05"},
    {"vr_world_scale", "3.1415927", "3.14159"},
    {"vr_world_scale", "1.", "1"},
    {"vr_world_scale", ".5", "0.5"},
    {"vr_world_scale", "-", "1.5"},
    {"vr_wrist_yaw", "x", "-40"},
    // Int.
    {"msaa", "07", "7"},
    {"msaa", "+3", "3"},
    {"msaa", "-", "1"},
    {"msaa", "", "1"},
    {"msaa", "12abc", "12"},
    {"msaa", "1.9", "1"},
    {"msaa", "9", "9"},
    {"msaa", " -4", "-4"},
    {"msaa", "99999999999", "2147483647"},
    {"msaa", "-99999999999", "-2147483648"},
    {"msaa", "99999999999999999999999", "2147483647"},
    {"anisotropy", "0x10", "0"},
    // Choice.
    {"graphics_backend", "Vulkan", "vulkan"},
    {"graphics_backend", "D3D12", "d3d12"},
    {"graphics_backend", " vulkan", "auto"},
    {"graphics_backend", "d3d9", "auto"},
    {"graphics_backend", "", "auto"},
    {"graphics_backend", "vulkan,opengl", "auto"},
    {"vr_performance_level", "Sustained_High", "sustained_high"},
    {"vr_mirror_view", "NONE", "none"},
};

// Shared by the plain and the comma-locale test. It returns void because the fatal ASSERT macros
// need that; such a failure leaves this function only, and the calling test carries on.
void CheckNormalisation()
{
    for (const NormalCase& c : kNormalCases) {
        const SettingDescriptor* row = FindSettingDescriptor(c.key);
        ASSERT_NE(row, nullptr) << c.key;
        EXPECT_EQ(NormalizeSettingValue(*row, c.text), c.expected) << c.key << " <- '" << c.text << "'";
    }
    struct FloatCase
    {
        float value;
        const char* text;
    };
    // Six significant digits with trailing zeros dropped: 3.1415927 gives "3.14159". 123456 still
    // fits and is printed plainly, while 1234567 needs an exponent. Negative zero keeps its sign.
    const FloatCase floats[] = {
        {0.55f, "0.55"},  {1.5f, "1.5"},           {2.0f, "2"},           {0.005f, "0.005"},
        {1e-5f, "1e-05"}, {3.1415927f, "3.14159"}, {123456.0f, "123456"}, {1234567.0f, "1.23457e+06"},
        {-0.0f, "-0"},    {0.0001f, "0.0001"},     {-40.0f, "-40"},       {1e20f, "1e+20"},
    };
    for (const FloatCase& c : floats)
        EXPECT_EQ(FloatToText(c.value), c.text);
    EXPECT_EQ(ParseSettingFloat("2.25"), 2.25f);
    EXPECT_EQ(ParseSettingFloat("3.4028235e38"), std::numeric_limits<float>::max());
    // The parser passes the overflow on as infinity; it is normalising that replaces it, as the
    // "-1e39" case in the table gives the default "1.5".
    EXPECT_EQ(ParseSettingFloat("-1e39"), -std::numeric_limits<float>::infinity());
    // The comma ends the number in any locale, so only the leading 0 is read.
    EXPECT_EQ(ParseSettingFloat("0,5"), 0.0f);
    EXPECT_EQ(ParseSettingInt(" 42x"), 42);
}

TEST(SettingsNormalisation, CanonicalTextPerKind)
{
    CheckNormalisation();
}

TEST(SettingsNormalisation, SameUnderDecimalCommaLocale)
{
    std::string why;
    // Not every machine has such a locale installed, hence a skip and not a failure.
    if (!testing::EnterCommaLocale(why))
        GTEST_SKIP() << why;
    // Proves the locale is in force: the plain C parser now stops at the dot.
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.0);
    CheckNormalisation();
    // Covers both directions through the store: printing 2.25 with a dot, then parsing that text
    // again.
    SettingsStore store;
    store.SetFloat("vr_world_scale", 2.25f);
    EXPECT_EQ(store.GetString("vr_world_scale"), "2.25");
    EXPECT_EQ(store.GetFloat("vr_world_scale"), 2.25f);
    // The locale outlives the test body, so it must be left before other tests run. The checks
    // above do not end this test early, so this line is reached even when they fail.
    testing::LeaveCommaLocale();
}

TEST(SettingsNormalisation, HelperFunctions)
{
    EXPECT_EQ(BoolToText(true), "1");
    EXPECT_EQ(BoolToText(false), "0");
    EXPECT_EQ(IntToText(0), "0");
    // Written as a subtraction because 2147483648 does not fit an int, so negating it would not
    // give an int literal.
    EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(IntToText(2147483647), "2147483647");

    struct ChoiceCase
    {
        const char* list;
        const char* word;
        bool contains;
    };
    // Items are whole pieces between commas, compared exactly. "b,c" is part of the list's text
    // but not an item, a space belongs to its item, and an empty list counts as one empty item.
    const ChoiceCase choices[] = {
        {"a,b,c", "a", true}, {"a,b,c", "c", true}, {"a,b,c", "b,c", false},
        {"a,b,c", "", false}, {"a,,c", "", true},   {"a, b", "b", false},
        {"a, b", " b", true}, {"abc", "ab", false}, {"", "", true},
    };
    for (const ChoiceCase& c : choices)
        EXPECT_EQ(ChoiceListContains(c.list, c.word), c.contains) << c.list << " / " << c.word;

    EXPECT_EQ(ToLowerString("AbC_Z-09"), "abc_z-09");
    EXPECT_EQ(ToLowerString("\xC3\x84X"), "\xC3\x84x"); // bytes beyond ASCII stay
    EXPECT_EQ(ToLowerString(""), "");
}

} // namespace
} // namespace HalvaneLauncher
