/*
 * Exercises the Calibration page in both directions: a widget is changed and the stored text
 * compared, or the store is changed and the page reloaded. The fixture builds a new page before
 * each test, and rows are looked up by their label. Within a test the cases of a table share that
 * page and its store, so values left by one case are the starting point of the next.
 * `notifications` also runs on through a test, and tests that count per step set it to 0 first.
 */
#include "settings/settings_schema.h"
#include "tabs/tab_builders.h"
#include "tabs/tests/tab_fixture.h"

#include <QHBoxLayout>
#include <QSlider>

namespace HalvaneLauncher::testing {
namespace {

class CalibrationTab : public TabFixture
{
protected:
    void SetUp() override
    {
        TabFixture::SetUp();
        Build(BuildCalibrationTab);
    }
};

// `typed` goes into the spin box as a number while `stored` is the exact text expected in the
// store, so the formatting is tested too: 90 in a box with two decimals is stored as "90", not
// "90.00".
struct FloatCase
{
    const char* label;
    const char* key;
    double minimum;
    double maximum;
    int decimals;
    double typed;
    const char* stored;
};

TEST_F(CalibrationTab, FloatRowsWriteTheirKeyWithTheSchemaRange)
{
    // Ranges are written out here instead of being read from the schema, so a changed schema range
    // shows up as a failure. The two "Up / down" cases must stay in this order: the first leaves
    // 1.5 in the box, so when -0.0004 rounds to zero at three decimals the value still changes and
    // notifies.
    const FloatCase cases[] = {
        {"Culling cone", "vr_frustum_culling_degrees", 70, 175, 2, 90, "90"},
        {"HUD distance", "vr_metroid_hud_distance", 0.1, 3, 3, 0.45, "0.45"},
        {"HUD size", "vr_metroid_hud_size", 0.1, 3, 3, 1.25, "1.25"},
        {"Target distance", "vr_gun_targeting_distance", 10, 120, 2, 75, "75"},
        {"Target radius", "vr_gun_targeting_radius", 0.5, 8, 2, 2.5, "2.5"},
        {"Left / right", "vr_model_offset_x", -2, 2, 3, -0.25, "-0.25"},
        {"Forward / back", "vr_model_offset_y", -2, 2, 3, 0.5, "0.5"},
        {"Up / down", "vr_model_offset_z", -2, 2, 3, 1.5, "1.5"},
        // A value that rounds to zero stores a plain zero.
        {"Up / down", "vr_model_offset_z", -2, 2, 3, -0.0004, "0"},
        {"Pitch offset", "vr_rot_offset_x", -180, 180, 2, -12.5, "-12.5"},
        {"Yaw offset", "vr_rot_offset_y", -180, 180, 2, 20, "20"},
        {"Roll offset", "vr_rot_offset_z", -180, 180, 2, -90, "-90"},
    };
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.label);
        FloatRow* row = Row(c.label);
        ASSERT_NE(row, nullptr);
        EXPECT_DOUBLE_EQ(row->spinBox->minimum(), c.minimum);
        EXPECT_DOUBLE_EQ(row->spinBox->maximum(), c.maximum);
        EXPECT_EQ(row->spinBox->decimals(), c.decimals);
        EXPECT_FALSE(HasTag(row));
        notifications = 0;
        // A spin box emits nothing when it is set to the value it already holds. A typed value
        // must therefore differ from what the row shows at that moment, or the count below stays
        // 0.
        row->spinBox->setValue(c.typed);
        EXPECT_EQ(Value(c.key), c.stored);
        EXPECT_EQ(notifications, 1);
    }
}

TEST_F(CalibrationTab, CheckBoxesWriteTheirKeyAndUnusedOnesCarryTheTag)
{
    struct CheckCase
    {
        const char* label;
        const char* key;
        bool tagged;
    };
    const CheckCase cases[] = {
        {"In-headset overlays", "vr_vr_overlays_enabled", false},
        {"Show height prompt", "vr_height_prompt_enabled", true},
        {"Show cutscenes on cinema screen", "vr_cinematic_screen_enabled", false},
        {"X-ray visor blur", "vr_xray_blur_enabled", false},
        {"Detach VR menu from hand", "vr_vr_menu_floating", false},
        {"Detach game menu and map from view", "vr_game_menu_screen_enabled", false},
        {"Keep message boxes in view", "vr_message_box_immersive", false},
        {"Floating HUD", "vr_floating_hud", false},
        {"Enable visor helmet", "vr_visor_helmet_enabled", true},
        {"Show floor position marker", "vr_position_marker_enabled", true},
        {"Enable frustum culling", "vr_frustum_culling_enabled", false},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.label);
        QCheckBox* box = Find<QCheckBox>(c.label);
        ASSERT_NE(box, nullptr);
        // The expected result is taken from the store, so the test holds whatever the default of a
        // key is.
        const bool before = store.GetBool(c.key);
        EXPECT_EQ(box->isChecked(), before);
        // A click toggles the box as the player would, which sends the change through the signal
        // handler.
        box->click();
        EXPECT_EQ(store.GetBool(c.key), !before);
    }
    // A tagged box shares its row layout with the tag.
    for (const CheckCase& c : cases) {
        QCheckBox* box = Find<QCheckBox>(c.label);
        // A box with neither note nor tag lies directly in the page's vertical layout. No row is
        // found for it then, and `tagged` stays false.
        QHBoxLayout* rowLayout = nullptr;
        for (QHBoxLayout* layout : box->parentWidget()->findChildren<QHBoxLayout*>()) {
            if (layout->indexOf(box) >= 0)
                rowLayout = layout;
        }
        bool tagged = false;
        if (rowLayout) {
            for (int i = 0; i < rowLayout->count(); ++i) {
                // Null for a stretch item, hence the test of `w` before its name is read.
                QWidget* w = rowLayout->itemAt(i)->widget();
                tagged = tagged || (w && w->objectName() == "HalvaneTag");
            }
        }
        EXPECT_EQ(tagged, c.tagged) << c.label;
    }
    // Eleven boxes were clicked once each, and the search for tags changes nothing.
    EXPECT_EQ(notifications, 11);
}

TEST_F(CalibrationTab, HudAxisSplitsOneSignedValueOverTwoKeys)
{
    // `value` is the signed number typed into the row. The key for its sign must receive the
    // magnitude and the other key 0: -0.2 on the vertical axis gives up "0" and down "0.2".
    struct AxisCase
    {
        const char* label;
        double value;
        const char* positiveKey;
        const char* positive;
        const char* negativeKey;
        const char* negative;
    };
    // The order counts. Each axis ends with 0.0 after a negative value, so the last case really
    // changes the spin box and has a stored 0.2 or 1 to clear.
    const AxisCase cases[] = {
        {"HUD vertical", 0.3, "vr_metroid_hud_offset_up", "0.3", "vr_metroid_hud_offset_down", "0"},
        {"HUD vertical", -0.2, "vr_metroid_hud_offset_up", "0", "vr_metroid_hud_offset_down", "0.2"},
        // Back to zero stores a plain 0 on both sides, never "-0".
        {"HUD vertical", 0.0, "vr_metroid_hud_offset_up", "0", "vr_metroid_hud_offset_down", "0"},
        {"HUD horizontal", 0.75, "vr_metroid_hud_offset_right", "0.75", "vr_metroid_hud_offset_left", "0"},
        {"HUD horizontal", -1.0, "vr_metroid_hud_offset_right", "0", "vr_metroid_hud_offset_left", "1"},
        {"HUD horizontal", 0.0, "vr_metroid_hud_offset_right", "0", "vr_metroid_hud_offset_left", "0"},
    };
    for (const AxisCase& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.value));
        FloatRow* row = Row(c.label);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->spinBox->decimals(), 3);
        // One slider step is 0.01, so -100 to 100 spans -1 to 1.
        EXPECT_EQ(row->slider->minimum(), -100);
        EXPECT_EQ(row->slider->maximum(), 100);
        EXPECT_TRUE(HasTag(row));
        row->spinBox->setValue(c.value);
        EXPECT_EQ(Value(c.positiveKey), c.positive);
        EXPECT_EQ(Value(c.negativeKey), c.negative);
    }
}

TEST_F(CalibrationTab, HudAxisShowsTheDifferenceAndRewritesBothKeysOnEdit)
{
    // Sets both sides at once, which an edit in the page does not leave behind. The row shows
    // right minus left: 0.5 - 0.2 = 0.3, or 30 on the slider.
    store.SetFloat("vr_metroid_hud_offset_left", 0.2f);
    store.SetFloat("vr_metroid_hud_offset_right", 0.5f);
    context.Reload();
    FloatRow* row = Row("HUD horizontal");
    EXPECT_EQ(row->spinBox->text(), "0.300");
    EXPECT_EQ(row->slider->value(), 30);
    EXPECT_EQ(notifications, 0);

    // One step further writes the shown 0.31 to the right key and clears the left one. If the left
    // key kept its 0.2, the next reload would show 0.11.
    row->slider->setValue(31);
    EXPECT_EQ(Value("vr_metroid_hud_offset_right"), "0.31");
    EXPECT_EQ(Value("vr_metroid_hud_offset_left"), "0");
}

TEST_F(CalibrationTab, ReloadShowsTheStoreWithoutWritingOrNotifying)
{
    store.SetBool("vr_xray_blur_enabled", false);
    store.SetFloat("vr_rot_offset_z", -45.0f);
    // Down is the negative side of the axis, so this shows as -0.25 in the row.
    store.SetFloat("vr_metroid_hud_offset_down", 0.25f);
    // Taken after the edits and before the reload, so that a hook writing anything back, even a
    // rounded value, makes the comparison below fail.
    const auto before = store.CurrentValues();
    context.Reload();
    EXPECT_FALSE(Find<QCheckBox>("X-ray visor blur")->isChecked());
    EXPECT_DOUBLE_EQ(Row("Roll offset")->spinBox->value(), -45.0);
    EXPECT_DOUBLE_EQ(Row("HUD vertical")->spinBox->value(), -0.25);
    EXPECT_EQ(store.CurrentValues(), before);
    EXPECT_EQ(notifications, 0);
}

TEST_F(CalibrationTab, ResetButtonsRestoreTheirGroupAndNotifyOnce)
{
    // A key in `untouched` must also stand in `edits`, because the checks walk over `edits` alone
    // and would pass over a key named only in `untouched`.
    struct ResetCase
    {
        const char* button;
        std::vector<std::pair<const char*, const char*>> edits; // key, value set before the click
        std::vector<const char*> untouched;                     // keys that keep the edit
    };
    // Each group includes one key from outside it, which shows that the button does not reach too
    // far. The targeting reset also covers vr_visor_helmet_enabled, although its check box stands
    // in the display section.
    const ResetCase cases[] = {
        {"Reset HUD",
         {{"vr_metroid_hud_distance", "2"},
          {"vr_metroid_hud_size", "2"},
          {"vr_metroid_hud_offset_up", "0.5"},
          {"vr_metroid_hud_offset_down", "0.1"},
          {"vr_metroid_hud_offset_left", "0.2"},
          {"vr_metroid_hud_offset_right", "0.3"},
          {"vr_gun_targeting_radius", "6"}},
         {"vr_gun_targeting_radius"}},
        {"Reset Targeting",
         {{"vr_gun_targeting_enabled", "0"},
          {"vr_gun_targeting_distance", "20"},
          {"vr_gun_targeting_radius", "6"},
          {"vr_visor_helmet_enabled", "1"},
          {"vr_metroid_hud_size", "2"}},
         {"vr_metroid_hud_size"}},
        {"Reset Calibration",
         {{"vr_model_offset_x", "1"},
          {"vr_model_offset_y", "-1"},
          {"vr_model_offset_z", "0.5"},
          {"vr_rot_offset_x", "10"},
          {"vr_rot_offset_y", "20"},
          {"vr_rot_offset_z", "-90"},
          {"vr_offset_x", "1"}},
         {"vr_offset_x"}},
    };
    for (const ResetCase& c : cases) {
        SCOPED_TRACE(c.button);
        for (const auto& [key, value] : c.edits) {
            store.SetString(key, value);
        }
        // Brings the edits into the widgets first, so that the click starts from a page that shows
        // them.
        context.Reload();
        notifications = 0;
        Find<QPushButton>(c.button)->click();
        // One notification for the whole group, however many keys the button resets.
        EXPECT_EQ(notifications, 1);
        for (const auto& [key, value] : c.edits) {
            const bool keeps =
                std::find(c.untouched.begin(), c.untouched.end(), std::string_view(key)) != c.untouched.end();
            // A reset key must hold the schema's default text exactly; an untouched one keeps the
            // edit.
            const std::string expected = keeps ? value : std::string(FindSettingDescriptor(key)->defaultText);
            EXPECT_EQ(Value(key), expected) << key;
        }
        // The key outside the group still holds its edit, such as a targeting radius of 6, which
        // must not run on into the next case.
        store.DiscardEdits();
    }
    // The widgets were reloaded too.
    EXPECT_FALSE(Find<QCheckBox>("Enable visor helmet")->isChecked());
}

TEST_F(CalibrationTab, ArmPresetsSetAllSixOffsetsAtOnce)
{
    QPushButton* defaultArm = nullptr;
    QPushButton* samusArm = nullptr;
    // The preset buttons show only an icon, so the tool tip is what tells them apart.
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->toolTip() == "Default arm preset: zero offsets")
            defaultArm = button;
        if (button->toolTip() == "Samus arm preset")
            samusArm = button;
    }
    ASSERT_NE(defaultArm, nullptr);
    ASSERT_NE(samusArm, nullptr);
    EXPECT_TRUE(samusArm->text().isEmpty());
    EXPECT_EQ(samusArm->iconSize(), QSize(120, 90));
    EXPECT_FALSE(samusArm->icon().isNull());
    EXPECT_FALSE(defaultArm->icon().isNull());

    samusArm->click();
    // Six keys are set, yet the click notifies once.
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(Value("vr_model_offset_x"), "0");
    EXPECT_EQ(Value("vr_model_offset_y"), "-0.3");
    EXPECT_EQ(Value("vr_model_offset_z"), "0");
    EXPECT_EQ(Value("vr_rot_offset_x"), "0");
    EXPECT_EQ(Value("vr_rot_offset_y"), "20");
    EXPECT_EQ(Value("vr_rot_offset_z"), "-90");
    // The test calls no Reload here, so the click itself has to refresh the rows.
    EXPECT_DOUBLE_EQ(Row("Roll offset")->spinBox->value(), -90.0);
    // A float cannot hold -0.3 exactly; it is nearer -0.30000001. The comparison as double still
    // holds because the spin box rounds to its three decimals.
    EXPECT_DOUBLE_EQ(Row("Forward / back")->spinBox->value(), -0.3);

    // Runs after the other preset on purpose: forward, yaw and roll are then away from zero, so
    // the click has something to undo.
    defaultArm->click();
    EXPECT_EQ(notifications, 2);
    for (const char* key : {"vr_model_offset_x", "vr_model_offset_y", "vr_model_offset_z", "vr_rot_offset_x",
                            "vr_rot_offset_y", "vr_rot_offset_z"}) {
        EXPECT_EQ(Value(key), "0") << key;
    }
    EXPECT_DOUBLE_EQ(Row("Roll offset")->spinBox->value(), 0.0);
}

TEST_F(CalibrationTab, RowsComeInOrderWithTheirNotesAndTags)
{
    // One string for each row: "# " is a heading, "[ ]" a check box, "~" a float row, angle
    // brackets a button and "---" a separator, with " | " between the parts of a row. A float
    // row's tag does not appear here, as the HUD axes show; the axis test checks it with HasTag. A
    // row added to the tab needs its line at the same place in this list.
    const QStringList expected = {
        "# In-headset Display",
        "[ ] In-headset overlays",
        "[ ] Show height prompt | tag",
        "[ ] Show cutscenes on cinema screen",
        "[ ] X-ray visor blur | Turn off for a sharp X-ray image in VR. Keeps stereo depth and X-ray "
        "colours.",
        "[ ] Detach VR menu from hand",
        "[ ] Detach game menu and map from view",
        "[ ] Keep message boxes in view | Item pickup and save messages stay over the blurred world in the "
        "headset; off, they show on the cinema screen",
        "[ ] Floating HUD | The morph ball HUD and message boxes ease toward the headset; off, they stay "
        "fixed",
        "[ ] Enable visor helmet | Allows user to turn helmet back on in the pause menu | tag",
        "[ ] Show floor position marker | tag",
        "---",
        "# Culling",
        "[ ] Enable frustum culling",
        "~ Culling cone",
        "---",
        "# HUD",
        "<Reset HUD>",
        "~ HUD distance",
        "~ HUD size",
        "~ HUD vertical",
        "~ HUD horizontal",
        "---",
        "# Targeting",
        "<Reset Targeting>",
        "~ Target distance",
        "~ Target radius",
        "---",
        "# Offset Tuning",
        "<Reset Calibration>",
        "---",
        "# Position",
        "~ Left / right",
        "~ Forward / back",
        "~ Up / down",
        "---",
        "# Rotation",
        "~ Pitch offset",
        "~ Yaw offset",
        "~ Roll offset",
        "---",
        "# Presets",
        "<icon> | <icon>",
    };
    EXPECT_EQ(PageRows(), expected);
    EXPECT_EQ(tabs->tabText(0), "Calibration");
    // No row of this tab has a tooltip.
    for (QCheckBox* box : window.findChildren<QCheckBox*>())
        EXPECT_TRUE(box->toolTip().isEmpty()) << box->text().toStdString();
}

TEST_F(CalibrationTab, HelmetNoteSitsBetweenTheCheckBoxAndTheTag)
{
    // This box has both a note and a tag, so it shows the full order of a row.
    QCheckBox* box = Find<QCheckBox>("Enable visor helmet");
    QHBoxLayout* rowLayout = nullptr;
    for (QHBoxLayout* layout : box->parentWidget()->findChildren<QHBoxLayout*>()) {
        if (layout->indexOf(box) >= 0)
            rowLayout = layout;
    }
    ASSERT_NE(rowLayout, nullptr);
    // The count alone would not do: a tagged box without a note also has three items, namely box,
    // tag and stretch. The middle one must therefore be checked as a label with the note's text.
    ASSERT_EQ(rowLayout->count(), 3);
    auto* note = qobject_cast<QLabel*>(rowLayout->itemAt(1)->widget());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "Allows user to turn helmet back on in the pause menu");
    EXPECT_EQ(rowLayout->itemAt(2)->widget()->objectName(), "HalvaneTag");
}

} // namespace
} // namespace HalvaneLauncher::testing
