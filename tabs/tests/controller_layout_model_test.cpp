/*
 * Checks the tables and rules behind the layout dialog without creating any widgets. Functions are
 * called with a controller family, an input id or a hand, and their results are compared with
 * literal tables written out here. The default layouts come first, because the translation cases
 * are built on them: a family change compares the current layout with the old family's defaults to
 * tell which bindings the player has changed. Family numbers outside 0 to 6 are passed in on
 * purpose throughout.
 */
#include "tabs/controller_layout_model.h"

#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace HalvaneLauncher {
namespace {

// Keys in byte-wise order, the order the layout map is walked in.
const std::vector<std::string> kLayoutKeys = {
    "vr_custom_back",        "vr_custom_ball_camera", "vr_custom_beam",       "vr_custom_bomb",
    "vr_custom_boost",       "vr_custom_confirm",     "vr_custom_height",     "vr_custom_jump",
    "vr_custom_jump_extra",  "vr_custom_lock",        "vr_custom_look_hand",  "vr_custom_map",
    "vr_custom_menu",        "vr_custom_menu_pause",  "vr_custom_missile",    "vr_custom_morph",
    "vr_custom_move_hand",   "vr_custom_pause",       "vr_custom_power_bomb", "vr_custom_shoot",
    "vr_custom_spider",      "vr_custom_spring",      "vr_custom_unmorph",    "vr_custom_visor_down",
    "vr_custom_visor_hand",  "vr_custom_visor_hold",  "vr_custom_visor_left", "vr_custom_visor_mode",
    "vr_custom_visor_right", "vr_custom_visor_up",
};

// One family and hand with its complete layout. The expected values are matched to keys by
// position alone, so each list needs exactly one value per entry of kLayoutKeys, and a new key
// means a new value at the same place in every list.
struct DefaultsCase
{
    const char* name;
    int family;
    bool rightHanded;
    // Values in the order of kLayoutKeys.
    std::vector<int> expected;
};

// back ballcam beam bomb boost confirm height jump jumpx lock look map menu menupause missile morph move
// pause pbomb shoot spider spring unmorph vdown vhand vhold vleft vmode vright vup
const std::vector<int> kFamily0Right = {18, 3, 18, 17, 18, 17, 21, 24, 0,  3, 1, 4,  5, 2,  20,
                                        1,  0, 2,  20, 19, 19, 24, 1,  13, 0, 0, 14, 0, 15, 12};
// Left and right versions of an input are 16 apart, so mirroring turns shoot 19 into 3 and morph 1
// into 17. Ten keys differ from the right-handed list, the visor hand among them, going from 0 to
// 1; others, such as back and confirm, stay the same.
const std::vector<int> kFamily0Left = {18, 3, 2,  1,  18, 17, 21, 24, 0,  19, 1, 20, 5, 2,  4,
                                       17, 0, 18, 20, 3,  19, 24, 17, 13, 1,  0, 14, 0, 15, 12};

// Families 1, 3 and 5 share family 0's layouts, and so do the unknown numbers 7 and -1. Families
// 2, 4 and 6 replace some values with their own. For family 4 with the left hand, beam is mirrored
// from 18 to 2 while the family's own map value stays 16.
const std::vector<DefaultsCase> kDefaultsCases = {
    {"quest_right", 0, true, kFamily0Right},
    {"quest_left", 0, false, kFamily0Left},
    {"index_right", 1, true, kFamily0Right},
    {"psvr2_left", 3, false, kFamily0Left},
    {"generic_right", 5, true, kFamily0Right},
    {"unknown_7_right", 7, true, kFamily0Right},
    {"none_chosen_left", -1, false, kFamily0Left},
    {"vive_right", 2, true, {22, 0, 22, 19, 20, 19, 0,  24, 0,  3, 1, 4,  5, 6,  20,
                             21, 0, 6,  4,  19, 3,  24, 21, 13, 0, 0, 14, 0, 15, 12}},
    // Family values stay put for the left hand; the rest is mirrored.
    {"vive_left", 2, false, {22, 0, 22, 19, 20, 19, 0,  24, 0,  19, 1, 20, 5, 6,  4,
                             21, 0, 6,  4,  3,  3,  24, 21, 13, 1,  0, 14, 0, 15, 12}},
    {"wmr_right", 6, true, {22, 0, 22, 19, 20, 19, 21, 24, 0,  3, 1, 4,  5, 6,  20,
                            23, 0, 6,  4,  19, 3,  24, 23, 13, 0, 0, 14, 0, 15, 12}},
    {"steam_frame_right", 4, true, {18, 3, 18, 17, 18, 17, 21, 24, 0,  3, 1, 16, 5, 6,  32,
                                    33, 0, 6,  20, 19, 19, 24, 33, 13, 0, 0, 14, 2, 15, 12}},
    {"steam_frame_left", 4, false, {18, 3, 2, 1,  18, 17, 21, 24, 0,  19, 1, 16, 5, 6,  32,
                                    33, 0, 6, 20, 3,  19, 24, 33, 13, 1,  0, 14, 2, 15, 12}},
};

TEST(ControllerLayoutModel, DefaultLayoutsPerFamilyAndHand)
{
    for (const DefaultsCase& c : kDefaultsCases) {
        SCOPED_TRACE(c.name);
        const ControllerLayout layout = DefaultControllerLayout(c.family, c.rightHanded);
        // Has to stop the test on a mismatch, since the loop below uses i to index both the key
        // list and the expected values.
        ASSERT_EQ(layout.size(), kLayoutKeys.size());
        size_t i = 0;
        for (const auto& [key, value] : layout) {
            // Comparing the key as well catches a key that was added, renamed or moved, which
            // would otherwise pair values with the wrong names.
            EXPECT_EQ(key, kLayoutKeys[i]);
            EXPECT_EQ(value, c.expected[i]) << key;
            ++i;
        }
    }
}

TEST(ControllerLayoutModel, ActionTableCoversTheLayoutKeys)
{
    // The 26 actions come in their fixed order with their pages; the base
    // layout covers exactly these keys plus the four choice keys.
    const auto actions = CustomBindingActions();
    ASSERT_EQ(actions.size(), 26u);
    // Samples from the table pin down its order and the page of each sampled action; inserting or
    // moving an action shifts these positions.
    EXPECT_EQ(actions.front().key, "vr_custom_shoot");
    EXPECT_EQ(actions.back().key, "vr_custom_visor_right");
    EXPECT_EQ(actions[8].label, "Jump - additional input");
    EXPECT_EQ(actions[9].group, "Morph Ball");
    EXPECT_EQ(actions[16].group, "Menus");
    EXPECT_EQ(actions[19].group, "System");
    EXPECT_EQ(actions[21].group, "Visors");

    const ControllerLayout layout = DefaultControllerLayout(0, true);
    std::set<std::string> keys;
    for (const LayoutAction& a : actions) {
        keys.insert(std::string(a.key));
    }
    for (const LayoutChoiceKey& c : CustomChoiceKeys()) {
        keys.insert(std::string(c.key));
    }
    // 26 actions and 4 choices give 30 only if no key occurs twice, because the set would merge
    // duplicates. The loop after it then shows that no layout key lies outside the two tables.
    EXPECT_EQ(keys.size(), 30u);
    for (const auto& [key, value] : layout) {
        EXPECT_TRUE(keys.count(key)) << key;
    }
}

// The overload that takes a store reads the hand from it. A fresh store counts as right-handed.
TEST(ControllerLayoutModel, DefaultsFollowTheStoredHand)
{
    SettingsStore store;
    EXPECT_EQ(DefaultControllerLayout(store, 0), DefaultControllerLayout(0, true));
    store.SetBool("vr_use_right_hand", false);
    EXPECT_EQ(DefaultControllerLayout(store, 2), DefaultControllerLayout(2, false));
    // The left-handed default for shoot in family 2 is 3, so a 19 here proves the call did not
    // save its result.
    EXPECT_EQ(store.GetString("vr_custom_shoot"), "19"); // reading defaults writes nothing
}

// Lists what a family offers; ids that are not listed are expected to be unavailable.
struct AvailabilityCase
{
    const char* name;
    int family;
    std::vector<int> available; // besides 0, which is always available
};

// Expands spans with both ends included: {{1, 3}, {8, 9}} gives 1, 2, 3, 8, 9.
std::vector<int> Range(std::initializer_list<std::pair<int, int>> spans)
{
    std::vector<int> ids;
    for (auto [first, last] : spans) {
        for (int id = first; id <= last; ++id) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Families 5, 7 and -1 offer every input, so an unknown controller has nothing greyed out. The
// others have gaps: family 2 lacks 1, 2, 17 and 18, and family 1 has 7 and 23 where family 0 has 6
// and 22.
const std::vector<AvailabilityCase> kAvailabilityCases = {
    {"quest", 0, Range({{1, 6}, {8, 11}, {17, 22}, {24, 27}})},
    {"index", 1, Range({{1, 5}, {7, 11}, {17, 21}, {23, 27}})},
    {"vive", 2, Range({{3, 6}, {8, 11}, {19, 22}, {24, 27}})},
    {"psvr2", 3, Range({{1, 6}, {8, 11}, {17, 22}, {24, 27}})},
    {"steam_frame", 4, Range({{1, 6}, {8, 16}, {17, 22}, {24, 27}, {32, 34}})},
    {"generic", 5, Range({{1, 36}})},
    {"wmr", 6, Range({{3, 11}, {19, 27}})},
    {"unknown_7", 7, Range({{1, 36}})},
    {"none_chosen", -1, Range({{1, 36}})},
};

TEST(ControllerLayoutModel, AvailabilityPerFamily)
{
    for (const AvailabilityCase& c : kAvailabilityCases) {
        SCOPED_TRACE(c.name);
        const std::set<int> available(c.available.begin(), c.available.end());
        EXPECT_TRUE(IsCustomInputAvailable(c.family, 0));
        // Tests each id in both directions, so an input that is wrongly offered fails just like
        // one that is wrongly missing.
        for (int id = 1; id <= kLastCustomInputId; ++id) {
            EXPECT_EQ(IsCustomInputAvailable(c.family, id), available.count(id) == 1) << "id " << id;
        }
        // The nearest numbers outside the valid ids are refused even by the families that offer
        // everything.
        EXPECT_FALSE(IsCustomInputAvailable(c.family, 37));
        EXPECT_FALSE(IsCustomInputAvailable(c.family, -1));
    }
}

TEST(ControllerLayoutModel, DefaultVisorBindingsAreUnavailableOnControllersWithoutDpad)
{
    // The defaults still select them; the dialog accepts them on Apply.
    const ControllerLayout layout = DefaultControllerLayout(0, true);
    // Families 4 and 5 are left out because they do offer inputs 12 to 15, which the four visor
    // keys use.
    for (int family : {0, 1, 2, 3, 6}) {
        for (const char* key : {"vr_custom_visor_up", "vr_custom_visor_down", "vr_custom_visor_left",
                                "vr_custom_visor_right"}) {
            // One layout serves for all these families, since the visor directions have the same
            // defaults in every family.
            EXPECT_FALSE(IsCustomInputAvailable(family, layout.find(key)->second)) << family << " " << key;
        }
    }
}

struct TextCase
{
    int family;
    int id;
    const char* text;
};

// The family changes only some names: id 1 is "X / primary button" for family 0, "A / lower
// button" for family 1 and "Square" for family 3. Unknown families get family 0's wording, and an
// id outside the list gives an empty text. An input has a name even where it is unavailable, as id
// 7 does for family 0.
TEST(ControllerLayoutModel, ItemTexts)
{
    const TextCase cases[] = {
        {0, 0, "Not assigned"},
        {0, 1, "Left - X / primary button"},
        {0, 2, "Left - Y / secondary button"},
        {0, 17, "Right - A / primary button"},
        {0, 18, "Right - B / secondary button"},
        {0, 3, "Left - Trigger"},
        {0, 19, "Right - Trigger"},
        {0, 6, "Left - Menu / View (if available)"},
        {0, 7, "Left - Touchpad press"},
        {0, 24, "Right - Stick / trackpad up"},
        {0, 32, "Right - Shoulder (if available)"},
        {1, 1, "Left - A / lower button"},
        {1, 18, "Right - B / upper button"},
        {3, 1, "Left - Square"},
        {3, 2, "Left - Triangle"},
        {3, 17, "Right - Cross"},
        {3, 18, "Right - Circle"},
        {4, 1, "Left - D-pad down (A equivalent)"},
        {4, 2, "Left - D-pad up (B equivalent)"},
        {4, 17, "Right - A / primary button"},
        {4, 33, "Right - X (Steam Frame)"},
        {4, 34, "Right - Y (Steam Frame)"},
        {5, 35, "Left - extra face button 3"},
        {6, 36, "Left - extra face button 4"},
        {2, 1, "Left - X / primary button"},
        {-1, 17, "Right - A / primary button"},
        {9, 2, "Left - Y / secondary button"},
        {0, 37, ""},
        {0, -1, ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(CustomInputText(c.family, c.id), c.text) << "family " << c.family << " id " << c.id;
    }
}

TEST(ControllerLayoutModel, FamilyNames)
{
    // Indexed by family number, so the order matters and a new family needs its name added here
    // before the loop reaches it.
    const char* names[] = {"Quest / Touch / Pico", "Valve Index",    "HTC Vive wands", "PSVR2",
                           "Steam Frame",          "Generic OpenXR", "WMR / Reverb"};
    for (int family = 0; family < kControllerFamilyCount; ++family) {
        EXPECT_EQ(ControllerFamilyName(family), names[family]);
    }
    EXPECT_TRUE(ControllerFamilyName(-1).empty());
    EXPECT_TRUE(ControllerFamilyName(7).empty());
}

// One change of family. Keys in neither list are still checked: they must end on the new family's
// default.
struct TranslationCase
{
    const char* name;
    int oldFamily;
    int newFamily;
    bool rightHanded;
    std::vector<std::pair<std::string, int>> edits;    // applied to the old defaults first
    std::vector<std::pair<std::string, int>> expected; // checked after translation
};

// A binding that still equals the old family's default takes the new family's default, and any
// other value is kept. From family 0 to 4, map goes from 4 to 16, but a map set to 27 stays 27. An
// edit in these cases must differ from the old default, or it could not be told from an untouched
// binding.
TEST(ControllerLayoutModel, FamilyChangeTranslation)
{
    const TranslationCase cases[] = {
        {"untouched map follows the family",
         0,
         4,
         true,
         {},
         {{"vr_custom_map", 16}, {"vr_custom_visor_mode", 2}}},
        {"player's map is kept", 0, 4, true, {{"vr_custom_map", 27}}, {{"vr_custom_map", 27}}},
        {"untouched morph moves to the wand",
         0,
         2,
         true,
         {},
         {{"vr_custom_morph", 21}, {"vr_custom_height", 0}}},
        {"changed morph is kept", 0, 2, true, {{"vr_custom_morph", 5}}, {{"vr_custom_morph", 5}}},
        {"back to the standard layout", 2, 0, true, {}, {{"vr_custom_morph", 1}, {"vr_custom_beam", 18}}},
        {"hand keys translate too",
         4,
         0,
         true,
         {{"vr_custom_move_hand", 1}},
         {{"vr_custom_move_hand", 1}, {"vr_custom_visor_mode", 0}}},
        {"left hand keeps mirrored values that match",
         0,
         6,
         false,
         {},
         {{"vr_custom_shoot", 3}, {"vr_custom_bomb", 19}, {"vr_custom_morph", 23}, {"vr_custom_height", 21}}},
        {"unknown family behaves as the standard one",
         -1,
         0,
         true,
         {{"vr_custom_jump", 8}},
         {{"vr_custom_jump", 8}, {"vr_custom_shoot", 19}}},
    };
    for (const TranslationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both default sets use the same hand, so the family is the only difference. With the left
        // hand, bomb goes from the mirrored 1 to family 6's own 19, while shoot is 3 in both.
        const ControllerLayout oldDefaults = DefaultControllerLayout(c.oldFamily, c.rightHanded);
        const ControllerLayout newDefaults = DefaultControllerLayout(c.newFamily, c.rightHanded);
        ControllerLayout current = oldDefaults;
        for (const auto& [key, value] : c.edits) {
            current[key] = value;
        }
        const ControllerLayout translated = TranslateLayoutForFamily(current, oldDefaults, newDefaults);
        // Translation may change values but must neither add nor drop keys.
        ASSERT_EQ(translated.size(), current.size());
        for (const auto& [key, value] : c.expected) {
            EXPECT_EQ(translated.at(key), value) << key;
        }
        // Every key not edited ends on the new family's default.
        for (const auto& [key, value] : translated) {
            bool edited = false;
            for (const auto& e : c.edits) {
                edited = edited || e.first == key;
            }
            if (!edited) {
                EXPECT_EQ(value, newDefaults.at(key)) << key;
            }
        }
    }
}

// Converts between the stored fraction and whole percent, rounding to the nearest: 0.555 gives 56
// and 0.999 gives 100. Keeping within the slider's limits is left to the slider.
TEST(ControllerLayoutModel, ThresholdPercent)
{
    EXPECT_EQ(ThresholdToPercent(0.55f), 55);
    EXPECT_EQ(ThresholdToPercent(0.05f), 5);
    EXPECT_EQ(ThresholdToPercent(0.999f), 100); // the slider clamps it to 95
    EXPECT_EQ(ThresholdToPercent(0.555f), 56);
    // Compared with a float tolerance because most fractions of a hundred have no exact float
    // form.
    EXPECT_FLOAT_EQ(PercentToThreshold(55), 0.55f);
    EXPECT_FLOAT_EQ(PercentToThreshold(5), 0.05f);
    ASSERT_EQ(CustomThresholds().size(), 4u);
    EXPECT_EQ(CustomThresholds()[3].key, "vr_custom_stick_threshold");
}

// Choice keys hold a small option number instead of an input id. For the hands, 1 means right; for
// the visor mode, 1 is the option that needs a selector button. Item values are what the store
// receives, so they are checked apart from the texts.
TEST(ControllerLayoutModel, ChoiceKeysAndItems)
{
    const auto choices = CustomChoiceKeys();
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0].key, "vr_custom_move_hand");
    EXPECT_EQ(choices[2].group, "Visors");
    ASSERT_EQ(choices[3].items.size(), 3u);
    EXPECT_EQ(choices[3].items[1].text, "Hold visor selector button + visor stick");
    EXPECT_EQ(choices[3].items[2].value, 2);
    EXPECT_EQ(choices[1].items[1].text, "Right");
    EXPECT_EQ(choices[1].items[1].value, 1);
}

} // namespace
} // namespace HalvaneLauncher
