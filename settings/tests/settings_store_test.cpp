/*
 * Tests the in-memory settings store, which keeps two sets of values: the saved ones and the
 * current ones. Load fills both from a parsed file, setters change the current set, and an edit is
 * simply a key whose two texts differ. Marking as saved, discarding, resetting and reloading each
 * move values between these sets or back to the table's defaults. WriteChanges then puts the
 * differing keys into a PortSettingsFile. Files are built from strings here, so nothing is read
 * from or written to disk.
 */
#include "settings/settings_store.h"

#include "settings/port_settings_file.h"
#include "settings/settings_schema.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace HalvaneLauncher {
namespace {

// Parses the text in memory, so a test can state a file's exact lines, endings and comments.
PortSettingsFile FileOf(std::string_view text)
{
    PortSettingsFile file;
    file.SplitLines(text);
    return file;
}

// The store starts with a value for each row in both sets, so a getter needs no earlier Load.
TEST(SettingsStore, FreshStoreHoldsEveryDefault)
{
    SettingsStore store;
    EXPECT_EQ(store.SavedValues().size(), 132u);
    EXPECT_EQ(store.CurrentValues().size(), 132u);
    for (const SettingDescriptor& row : SettingDescriptors())
        EXPECT_EQ(store.GetString(row.key), row.defaultText);
    EXPECT_FALSE(store.IsDirty());
    EXPECT_TRUE(store.ChangedValues().empty());
}

TEST(SettingsStore, LoadNormalisesAndDefaultsMissingKeys)
{
    SettingsStore store;
    store.SetString("vsync", "1"); // an edit that Load drops
    // Each line brings a different problem: no number, a word in the wrong case, spaces and a
    // comment, a trailing zero, a key with no row, and a key given twice. vsync and anisotropy are
    // absent and must come out as their defaults.
    store.Load(FileOf("vr_world_scale=abc\nvr_enabled=TRUE\nmsaa= 4 # x\nvr_render_scale=1.50\n"
                      "disc_path=D:/x.iso\nvr_foveation=High\nvr_foveation=Low\n"));
    EXPECT_EQ(store.GetString("vr_world_scale"), "1.5");
    EXPECT_EQ(store.GetString("vr_enabled"), "0");
    EXPECT_EQ(store.GetString("msaa"), "4");
    EXPECT_EQ(store.GetString("vr_render_scale"), "1.5");
    EXPECT_EQ(store.GetString("vr_foveation"), "low"); // last line wins
    EXPECT_EQ(store.GetString("vsync"), "0");
    EXPECT_EQ(store.GetString("anisotropy"), "16");
    EXPECT_EQ(store.GetString("disc_path"), "");
    EXPECT_EQ(store.SavedValues().size(), 132u);
    EXPECT_FALSE(store.IsDirty());
}

// Load reads each line once; it must still agree with the file's own lookup
// for every key, whatever duplicates, comments and odd lines surround it.
TEST(SettingsStore, LoadAgreesWithTheFileForEveryKey)
{
    // Lines that must not count as a setting: one without a key, one commented out, and one with
    // no equals sign.
    std::string text = "=5\n# msaa=8\nmsaa # 2\n";
    int n = 0;
    for (const SettingDescriptor& row : SettingDescriptors()) {
        // The counter goes up before the skip, so rows 3, 6, 9 and so on have no line at all and
        // test the default path.
        if (++n % 3 == 0)
            continue; // some keys missing
        text += std::string(row.key) + " = junk\n";
        // Follows the junk line so that the last one has to win. Adding a 1 gives a new number, as
        // "1.5" becomes "1.51", but turns a choice into an unknown word that falls back to the
        // default.
        text += "  " + std::string(row.key) + "=" + std::string(row.defaultText) + "1 # note\r\n";
        if (n % 5 == 0)
            text += std::string(row.key) + "=\n";
    }
    const PortSettingsFile file = FileOf(text);
    SettingsStore store;
    store.Load(file);
    for (const SettingDescriptor& row : SettingDescriptors()) {
        const std::optional<std::string> raw = file.Get(row.key);
        // A missing line and a line with unusable text are different cases. For vr_enabled, a
        // missing line gives the default "1", while unreadable text gives "0".
        const std::string expected = raw ? NormalizeSettingValue(row, *raw) : std::string(row.defaultText);
        EXPECT_EQ(store.GetString(row.key), expected) << row.key;
    }
}

// Keys match exactly, so "Vsync" is as unknown as "disc_path". Setting an unknown key must add no
// entry, or it could later be written to the file; reading one gives an empty or zero value.
TEST(SettingsStore, SettersNormaliseAndIgnoreUnknownKeys)
{
    SettingsStore store;
    store.SetString("disc_path", "x");
    store.SetString("Vsync", "1");
    store.ResetToDefault("nope");
    EXPECT_FALSE(store.IsDirty());
    EXPECT_EQ(store.GetString("disc_path"), "");
    EXPECT_FALSE(store.GetBool("disc_path"));
    EXPECT_EQ(store.GetFloat("disc_path"), 0.0f);
    EXPECT_EQ(store.GetInt("disc_path"), 0);
    EXPECT_EQ(store.CurrentValues().count("disc_path"), 0u);

    store.SetFloat("vr_world_scale", 2.25f);
    EXPECT_EQ(store.GetString("vr_world_scale"), "2.25");
    EXPECT_EQ(store.GetFloat("vr_world_scale"), 2.25f);
    // Values that are not finite have no usable text, so the row's default is stored instead.
    store.SetFloat("vr_world_scale", std::numeric_limits<float>::infinity());
    EXPECT_EQ(store.GetString("vr_world_scale"), "1.5");
    store.SetFloat("vr_world_scale", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(store.GetString("vr_world_scale"), "1.5");
    store.SetFloat("vr_wrist_offset_x", 0.123456789f);
    EXPECT_EQ(store.GetString("vr_wrist_offset_x"), "0.123457");
    // The setter keeps a number beyond the row's maximum of 4, just as loading does; a caller that
    // wants the range kept must clamp first.
    store.SetInt("msaa", 9);
    EXPECT_EQ(store.GetString("msaa"), "9");
    EXPECT_EQ(store.GetInt("msaa"), 9);
    store.SetBool("fullscreen", true);
    EXPECT_EQ(store.GetString("fullscreen"), "1");
    EXPECT_TRUE(store.GetBool("fullscreen"));
    store.SetString("graphics_backend", "OpenGL");
    EXPECT_EQ(store.GetString("graphics_backend"), "opengl");
}

// Dirty is worked out by comparing texts, not remembered as a flag, so setting a value back by
// hand clears it.
TEST(SettingsStore, DirtyTracksDifferenceFromSaved)
{
    SettingsStore store;
    store.SetString("vr_world_scale", "3");
    EXPECT_TRUE(store.IsDirty());
    store.SetString("vr_world_scale", "1.50"); // back to the saved text once normalised
    EXPECT_FALSE(store.IsDirty());

    store.SetString("vsync", "1");
    store.SetString("anisotropy", "4");
    store.SetString("vr_enabled", "0");
    const auto changed = store.ChangedValues();
    ASSERT_EQ(changed.size(), 3u);
    // Sorted by key, not by the order of the edits, which began with vsync.
    EXPECT_EQ(changed[0], (std::pair<std::string, std::string>{"anisotropy", "4"}));
    EXPECT_EQ(changed[1], (std::pair<std::string, std::string>{"vr_enabled", "0"}));
    EXPECT_EQ(changed[2], (std::pair<std::string, std::string>{"vsync", "1"}));

    store.MarkKeySaved("vr_enabled");
    EXPECT_EQ(store.ChangedValues().size(), 2u);
    // Must not create an entry for a key that has no row; the two edits left stay pending.
    store.MarkKeySaved("no_such_key");
    EXPECT_EQ(store.SavedValues().count("no_such_key"), 0u);
    EXPECT_TRUE(store.IsDirty());

    // Goes back to the saved values, not to the defaults: vr_enabled stays "0" although its
    // default is "1".
    store.DiscardEdits();
    EXPECT_FALSE(store.IsDirty());
    EXPECT_EQ(store.GetString("vsync"), "0");
    EXPECT_EQ(store.GetString("vr_enabled"), "0"); // was marked saved

    store.SetString("msaa", "4");
    store.MarkSaved();
    EXPECT_FALSE(store.IsDirty());
    EXPECT_EQ(store.SavedValues().at("msaa"), "4");
}

// Saving one key by itself must not make an unrelated pending edit look saved, or that edit would
// be left out of the next write.
TEST(SettingsStore, MarkKeySavedLeavesOtherEditsDirty)
{
    SettingsStore store;
    store.SetInt("vr_cannon_texture_slot", 3);
    store.SetFloat("vr_world_scale", 2.0f);
    store.MarkKeySaved("vr_cannon_texture_slot");
    const auto changed = store.ChangedValues();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].first, "vr_world_scale");
}

TEST(SettingsStore, ResetAllSkipsTheInstallLevelRows)
{
    SettingsStore store;
    store.SetBool("fullscreen", true);
    store.SetFloat("vr_world_scale", 3.0f);
    store.SetInt("vr_cannon_texture_slot", 2);
    store.SetString("graphics_backend", "vulkan");
    store.SetInt("vr_custom_shoot", 0);
    store.ResetAll();
    EXPECT_EQ(store.GetString("fullscreen"), "1");
    EXPECT_EQ(store.GetString("vr_cannon_texture_slot"), "2");
    EXPECT_EQ(store.GetString("graphics_backend"), "vulkan");
    EXPECT_EQ(store.GetString("vr_world_scale"), "1.5");
    EXPECT_EQ(store.GetString("vr_custom_shoot"), "19");

    // Resetting a single key ignores the flag that protects it from ResetAll.
    store.ResetToDefault("fullscreen");
    EXPECT_EQ(store.GetString("fullscreen"), "0");
}

// A text of the row's kind that differs from its default.
std::string OtherValue(const SettingDescriptor& row)
{
    switch (row.kind) {
    case SettingKind::Bool:
        return row.defaultText == "1" ? "0" : "1";
    case SettingKind::Choice: {
        const std::string_view first = row.choices.substr(0, row.choices.find(','));
        if (first != row.defaultText)
            return std::string(first);
        // Reached when the first word is the default, so the second is taken. In
        // "default,boost,sustained_high" next is 8 and the following comma is at 13, which cuts
        // out "boost". With two words the search finds no comma and substr stops at the end of the
        // text. The list needs at least two words.
        const std::size_t next = row.choices.find(',') + 1;
        return std::string(row.choices.substr(next, row.choices.find(',', next) - next));
    }
    default:
        // May lie outside a row's range, which is fine because the store does not clamp.
        return "123";
    }
}

TEST(SettingsStore, ResetAllTouchesExactlyTheFlaggedRows)
{
    SettingsStore store;
    for (const SettingDescriptor& row : SettingDescriptors()) {
        store.SetString(row.key, OtherValue(row));
        // If a value still equalled its default, the row would look reset whatever ResetAll did,
        // so the test stops here.
        ASSERT_NE(store.GetString(row.key), row.defaultText) << row.key;
    }
    store.ResetAll();
    std::set<std::string> kept;
    for (const SettingDescriptor& row : SettingDescriptors()) {
        if (store.GetString(row.key) != row.defaultText)
            kept.insert(std::string(row.key));
    }
    EXPECT_EQ(kept, (std::set<std::string>{"vr_cannon_texture_slot", "graphics_backend", "fullscreen",
                                           "vsync", "msaa", "anisotropy", "render_scale"}));
}

// Covers three outcomes of a reload. An edited key takes the new saved value but keeps its edit,
// 2.5 saved and 3 current; an unedited key follows the file, 4 to 2; and an edit the file now
// agrees with is no longer a change.
TEST(SettingsStore, ReloadKeepsUnsavedEditsOnTopOfTheFile)
{
    SettingsStore store;
    store.Load(FileOf("vr_world_scale=2\nmsaa=4\nvsync=0\n"));
    store.SetString("vr_world_scale", "3");
    store.SetString("vsync", "1");

    // On disk: the edited key and an untouched key both changed; vsync now
    // equals the edit.
    store.ReloadKeepingEdits(FileOf("vr_world_scale=2.5\nmsaa=2\nvsync=1\n"));
    EXPECT_EQ(store.SavedValues().at("vr_world_scale"), "2.5");
    EXPECT_EQ(store.GetString("vr_world_scale"), "3");
    EXPECT_EQ(store.SavedValues().at("msaa"), "2");
    EXPECT_EQ(store.GetString("msaa"), "2");
    const auto changed = store.ChangedValues();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].first, "vr_world_scale");
}

// The edits are made out of key order on purpose, fullscreen before anisotropy, to show that the
// written order does not depend on it.
TEST(SettingsStore, WriteChangesSetsOnlyChangedKeysInKeyOrder)
{
    SettingsStore store;
    PortSettingsFile file = FileOf("vsync=0\n# VR (Halvane)\nvr_enabled=1\nvr_world_scale=1.50 # big\n");
    store.Load(file);
    store.SetBool("fullscreen", true);
    store.SetInt("anisotropy", 8);
    store.SetFloat("vr_world_scale", 2.0f);
    store.SetBool("vr_multiview", false);
    store.SetBool("vr_foveation", false); // a choice: "0" is no choice, default stays
    store.WriteChanges(file);
    EXPECT_TRUE(store.IsDirty()); // writing does not mark saved
    // Keys without the vr_ prefix that are new to the file go above the VR heading, and the new VR
    // key goes below it. An existing line is changed in place and keeps its comment. Unchanged
    // keys get no new line, so vr_foveation does not appear.
    EXPECT_EQ(file.lines,
              (std::vector<std::string>{"vsync=0", "anisotropy=8", "fullscreen=1", "# VR (Halvane)",
                                        "vr_enabled=1", "vr_world_scale=2 # big", "vr_multiview=0"}));
}

} // namespace
} // namespace HalvaneLauncher
