/*
 * Drives the widgets of the controller page and reads the setting store behind them, and the other
 * way round. The fixture builds the page before a test body runs; the tests then share its store,
 * context, desktop and notification counter. An edit travels from widget to store, while a reload
 * travels from store to widget and has to stay silent. The reset tests change the store directly,
 * reload, click the reset button and compare the result with the schema defaults. Widgets are
 * looked up by visible text and combo boxes by a value in their list, so a renamed label breaks
 * its lookup.
 */
#include "settings/settings_schema.h"
#include "tabs/controller_layout_model.h"
#include "tabs/tab_builders.h"
#include "tabs/tests/tab_fixture.h"

#include <QSlider>

#include <set>
#include <string>

namespace HalvaneLauncher::testing {
namespace {

class ControllerTab : public TabFixture
{
protected:
    void SetUp() override
    {
        // This override hides the base SetUp that googletest would otherwise run, so the base has
        // to be called by hand, before the page is built.
        TabFixture::SetUp();
        Build(BuildControllerTab);
    }
};

TEST_F(ControllerTab, EachWidgetWritesItsKeyInCanonicalForm)
{
    // The fields are a case name, the action, the key and the exact text expected in the store.
    // Slider positions count steps, not values: head radius position 10 is stored as 0.1, and
    // movement speed position 60 as 15, a step of 0.25. Numbers carry no trailing zeros. A click
    // toggles a check box, so the expected text is the opposite of its state before. Left hand
    // stands before Right hand because right is the default, and clicking a radio button that is
    // already checked changes nothing.
    const Edit edits[] = {
        {"custom layout", [this] { Find<QCheckBox>("Use custom controller layout")->click(); },
         "vr_custom_layout_enabled", "1"},
        {"left hand", [this] { Find<QRadioButton>("Left hand")->click(); }, "vr_use_right_hand", "0"},
        {"right hand", [this] { Find<QRadioButton>("Right hand")->click(); }, "vr_use_right_hand", "1"},
        {"beam box", [this] { Find<QCheckBox>("Beam wheel lights the HUD beam box")->click(); },
         "vr_beam_wheel_hud_highlight", "0"},
        {"rumble", [this] { Find<QCheckBox>("Rumble")->click(); }, "vr_rumble_enabled", "0"},
        {"rumble target", [this] { ComboWithValue("split")->setCurrentIndex(2); }, "vr_rumble_hand", "left"},
        {"rumble intensity", [this] { Row("Rumble intensity")->spinBox->setValue(0.35); },
         "vr_rumble_intensity", "0.35"},
        {"wristband", [this] { Find<QCheckBox>("Off-hand visor wristband")->click(); },
         "vr_wrist_visor_enabled", "1"},
        {"head radius", [this] { Row("Head radius")->slider->setValue(10); }, "vr_xr_dpad_head_radius",
         "0.1"},
        {"below head", [this] { Row("Below head")->spinBox->setValue(0.2); }, "vr_xr_dpad_head_y_below",
         "0.2"},
        {"stick deadzone", [this] { Row("Stick deadzone")->spinBox->setValue(0.6); }, "vr_xr_dpad_deadzone",
         "0.6"},
        {"strafe", [this] { Find<QCheckBox>("Left stick strafe movement")->click(); },
         "vr_directional_movement_enabled", "0"},
        {"hmd direction", [this] { Find<QRadioButton>("HMD direction")->click(); },
         "vr_directional_movement_use_hmd_direction", "1"},
        {"controller direction", [this] { Find<QRadioButton>("Controller direction")->click(); },
         "vr_directional_movement_use_hmd_direction", "0"},
        {"movement deadzone", [this] { Row("Movement deadzone")->spinBox->setValue(0.3); },
         "vr_directional_movement_deadzone", "0.3"},
        {"movement speed", [this] { Row("Movement speed")->slider->setValue(60); },
         "vr_directional_movement_speed", "15"},
        {"acceleration", [this] { Row("Movement acceleration")->spinBox->setValue(60); },
         "vr_directional_movement_accel", "60"},
        {"air acceleration", [this] { Row("Air acceleration")->spinBox->setValue(12.5); },
         "vr_directional_movement_air_accel", "12.5"},
        {"look yaw", [this] { Row("Look yaw sensitivity")->spinBox->setValue(1.5); },
         "vr_look_yaw_sensitivity", "1.5"},
        {"snap turn", [this] { Find<QCheckBox>("Snap turn")->click(); }, "vr_snap_turn_enabled", "1"},
        {"snap angle", [this] { ComboWithValue("90")->setCurrentIndex(3); }, "vr_snap_turn_degrees", "90"},
    };
    ExpectEdits(edits);
}

TEST_F(ControllerTab, RowsTakeTheSchemaRangesAndTheLookRowItsTooltip)
{
    // A spin box clamps what is set to its range, so an edit in these tests has to lie between
    // these limits to be stored unchanged; the speed of 15 does.
    FloatRow* speed = Row("Movement speed");
    EXPECT_DOUBLE_EQ(speed->spinBox->minimum(), 4.0);
    EXPECT_DOUBLE_EQ(speed->spinBox->maximum(), 30.0);
    EXPECT_EQ(speed->spinBox->decimals(), 2);
    // The number of decimals differs from row to row, and a spin box rounds to it: 0.125 would
    // survive in this row but not in the speed row with its two decimals.
    EXPECT_EQ(Row("Head radius")->spinBox->decimals(), 3);
    EXPECT_EQ(Row("Look yaw sensitivity")->toolTip(),
              "Adjusts smooth look-stick turning speed. Values above 1.0 turn faster; snap-turn angles are "
              "unchanged.");
    EXPECT_EQ(
        Find<QCheckBox>("Use custom controller layout")->toolTip(),
        "Overrides standard VR bindings and other input remaps. Configure the layout with the button above.");
    // The count is asserted first so that index 3 is known to be the last entry.
    QComboBox* rumble = ComboWithValue("split");
    ASSERT_EQ(rumble->count(), 4);
    EXPECT_EQ(rumble->itemText(0), "Split (cannon on gun hand)");
    EXPECT_EQ(rumble->itemText(3), "Right only");
}

TEST_F(ControllerTab, ReloadShowsTheStoreWithoutWritingOrNotifying)
{
    // These writes go straight to the store and bypass the widgets, which still show the old
    // values until the reload.
    store.SetBool("vr_use_right_hand", false);
    store.SetString("vr_rumble_hand", "both");
    store.SetString("vr_snap_turn_degrees", "60");
    store.SetBool("vr_directional_movement_use_hmd_direction", true);
    store.SetFloat("vr_look_yaw_sensitivity", 2.0f);
    // The snapshot is taken after the direct writes and before the reload, so a difference later
    // can only come from the reload itself.
    const auto before = store.CurrentValues();
    // Setting a Qt widget from code also emits its change signals. Without a guard against that,
    // filling the widgets would write values back and count as edits by the user.
    context.Reload();
    EXPECT_TRUE(Find<QRadioButton>("Left hand")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("Right hand")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>("HMD direction")->isChecked());
    // The combo box is still found through "split" although it now shows another entry, because
    // the lookup goes by the values in the list and not by the current one.
    EXPECT_EQ(ComboWithValue("split")->currentText(), "Both");
    EXPECT_EQ(ComboWithValue("90")->currentText(), "60 degrees");
    EXPECT_DOUBLE_EQ(Row("Look yaw sensitivity")->spinBox->value(), 2.0);
    EXPECT_EQ(store.CurrentValues(), before);
    // The counter stays at zero through the direct store writes as well; only edits made through
    // the page are meant to raise it.
    EXPECT_EQ(notifications, 0);
}

TEST_F(ControllerTab, ResetControllerRestoresTheControllerKeysAndKeepsTheLongPress)
{
    // Each value has to differ from the default of its key, or the check after the reset would
    // pass even if the reset skipped that key. Several keys, such as the wrist offsets, have no
    // row on this page but belong to the reset all the same.
    const char* edited[][2] = {
        {"vr_custom_layout_enabled", "1"},
        {"vr_wrist_offset_y", "0.25"},
        {"vr_wrist_roll", "10"},
        {"vr_custom_stick_threshold", "0.8"},
        {"vr_custom_label_profile", "4"},
        {"vr_custom_visor_mode", "2"},
        {"vr_custom_shoot", "3"},
        {"vr_custom_visor_right", "0"},
        {"vr_use_right_hand", "0"},
        {"vr_vr_menu_hold_left_stick", "1"},
        {"vr_grip_inputs_use_trackpad", "1"},
        {"vr_index_grip_press_threshold", "0.9"},
        {"vr_snap_turn_degrees", "90"},
        {"vr_look_yaw_sensitivity", "2"},
    };
    for (const auto& [key, value] : edited) {
        store.SetString(key, value);
    }
    // The two long press settings share the prefix of the custom layout keys, yet the reset has to
    // leave them alone.
    store.SetBool("vr_custom_menu_long_press", true);
    store.SetFloat("vr_custom_menu_hold_seconds", 2.5f);
    store.SetFloat("vr_world_scale", 2.0f); // not a controller setting
    // Brings the edited values into the widgets, so that the widget checks at the end see a real
    // change back to the defaults.
    context.Reload();
    notifications = 0;

    Find<QPushButton>("Reset Controller")->click();

    // The whole reset counts as one change, however many keys it restores.
    EXPECT_EQ(notifications, 1);
    for (const auto& [key, value] : edited) {
        // A key in the table has to exist in the schema, since the descriptor found for it is used
        // at once.
        EXPECT_EQ(Value(key), std::string(FindSettingDescriptor(key)->defaultText)) << key;
    }
    // Every binding is back on the right-handed default layout.
    for (const auto& [key, id] : DefaultControllerLayout(0, true)) {
        // This also covers bindings the table above did not edit, so a reset that puts a wrong
        // default into one of them is noticed.
        EXPECT_EQ(store.GetInt(key), id) << key;
    }
    EXPECT_EQ(Value("vr_custom_menu_long_press"), "1");
    EXPECT_EQ(Value("vr_custom_menu_hold_seconds"), "2.5");
    EXPECT_EQ(Value("vr_world_scale"), "2");
    // The widgets show the defaults.
    EXPECT_TRUE(Find<QRadioButton>("Right hand")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("Use custom controller layout")->isChecked());
    EXPECT_EQ(ComboWithValue("90")->currentText(), "45 degrees");
}

// A value other than the row's default, whatever its kind.
std::string OtherThanDefault(const SettingDescriptor& row)
{
    // Bool rows flip. Choice rows take the first choice, or the second if the first is the
    // default. The remaining kinds are treated as numbers.
    switch (row.kind) {
    case SettingKind::Bool:
        return row.defaultText == "1" ? "0" : "1";
    case SettingKind::Choice: {
        const std::string_view choices = row.choices;
        const std::string_view first = choices.substr(0, choices.find(','));
        if (first != row.defaultText)
            return std::string(first);
        // With the choices "a,b,c" and the default "a", the first comma is at 1, so the second
        // choice starts at 2, ends at the comma at 3 and gives "b". With "a,b" there is no further
        // comma; the length becomes huge and substr stops at the end of the text. A row needs at
        // least two choices: with one, the result is the default again, which the caller's
        // assertion catches.
        const size_t second = choices.find(',') + 1;
        return std::string(choices.substr(second, choices.find(',', second) - second));
    }
    default:
        // stoi drops the fraction, so a default of 0.25 gives 0 + 2 = 2, which is always more than
        // 1 away from the default. The text has to begin with a number, or stoi throws. The row's
        // range is not consulted.
        return std::to_string(std::stoi(std::string(row.defaultText)) + 2);
    }
}

TEST_F(ControllerTab, ResetControllerResetsExactlyTheControllerKeys)
{
    const std::set<std::string> expected = {
        // custom layout settings
        "vr_wrist_visor_enabled", "vr_wrist_offset_x", "vr_wrist_offset_y", "vr_wrist_offset_z",
        "vr_wrist_pitch", "vr_wrist_yaw", "vr_wrist_roll", "vr_custom_layout_enabled",
        "vr_custom_trigger_threshold", "vr_custom_grip_threshold", "vr_custom_touchpad_threshold",
        "vr_custom_stick_threshold", "vr_custom_label_profile", "vr_custom_move_hand", "vr_custom_look_hand",
        "vr_custom_visor_hand", "vr_custom_visor_mode",
        // the 26 bindings
        "vr_custom_shoot", "vr_custom_lock", "vr_custom_missile", "vr_custom_map", "vr_custom_morph",
        "vr_custom_pause", "vr_custom_beam", "vr_custom_jump", "vr_custom_jump_extra", "vr_custom_bomb",
        "vr_custom_unmorph", "vr_custom_boost", "vr_custom_power_bomb", "vr_custom_spider",
        "vr_custom_ball_camera", "vr_custom_spring", "vr_custom_confirm", "vr_custom_back",
        "vr_custom_menu_pause", "vr_custom_menu", "vr_custom_height", "vr_custom_visor_hold",
        "vr_custom_visor_up", "vr_custom_visor_down", "vr_custom_visor_left", "vr_custom_visor_right",
        // controller settings, shown on this tab or not
        "vr_use_right_hand", "vr_vr_overlays_enabled", "vr_vr_menu_hold_left_stick",
        "vr_vr_menu_requires_head_zone", "vr_vr_menu_floating", "vr_cinematic_screen_enabled",
        "vr_game_menu_screen_enabled", "vr_message_box_immersive", "vr_floating_hud", "vr_rumble_enabled",
        "vr_rumble_intensity", "vr_rumble_hand", "vr_xr_dpad_enabled", "vr_combat_jump_use_primary_button",
        "vr_beam_wheel_hud_highlight", "vr_grip_inputs_enabled", "vr_grip_inputs_use_trackpad",
        "vr_trackpad_press_threshold", "vr_index_grip_press_threshold", "vr_directional_movement_enabled",
        "vr_directional_movement_use_right_stick", "vr_directional_movement_use_hmd_direction",
        "vr_xr_dpad_head_radius", "vr_xr_dpad_head_y_below", "vr_xr_dpad_deadzone",
        "vr_directional_movement_deadzone", "vr_directional_movement_speed", "vr_directional_movement_accel",
        "vr_directional_movement_air_accel", "vr_look_yaw_sensitivity", "vr_snap_turn_enabled",
        "vr_snap_turn_degrees"};
    // A set drops duplicates silently, so the size shows whether a key was listed twice: 17 layout
    // settings, 26 bindings and 32 controller settings make 75.
    ASSERT_EQ(expected.size(), 75u);

    for (const SettingDescriptor& row : SettingDescriptors()) {
        store.SetString(row.key, OtherThanDefault(row));
        // A key still at its default here would later be counted as reset. The temporary string
        // supplies the terminating zero and lives until the end of the full expression.
        ASSERT_NE(Value(std::string(row.key).c_str()), row.defaultText) << row.key;
    }
    context.Reload();
    notifications = 0;
    Find<QPushButton>("Reset Controller")->click();
    EXPECT_EQ(notifications, 1);

    std::set<std::string> reset;
    // With every row moved off its default beforehand, a row that is back at it was reset.
    // Comparing whole sets finds forgotten keys as well as keys the reset should not touch.
    for (const SettingDescriptor& row : SettingDescriptors()) {
        if (Value(std::string(row.key).c_str()) == row.defaultText)
            reset.insert(std::string(row.key));
    }
    EXPECT_EQ(reset, expected);
}

TEST_F(ControllerTab, RowsComeInOrder)
{
    // One line stands for one row: <> is a button, [ ] a check box, ( ) a radio button, # a
    // heading, ~ a number row, v a combo box and --- a divider; | separates widgets side by side.
    // The texts are no check of defaults: the snap angle reads 30 degrees here, while a reset
    // brings back 45.
    const QStringList expected = {
        "<Customize controller layout>",
        "[ ] Use custom controller layout",
        "# Controller Mapping",
        "<Reset Controller>",
        "( ) Right hand | ( ) Left hand",
        "[ ] Beam wheel lights the HUD beam box",
        "---",
        "# Rumble",
        "[ ] Rumble",
        "Rumble target | v Split (cannon on gun hand)",
        "Split: the arm cannon (charge, missiles, recoil) rumbles the gun hand, the grapple the off hand, "
        "everything else both.",
        "~ Rumble intensity",
        "---",
        "# Visor selection",
        "[ ] Off-hand visor wristband",
        "~ Head radius",
        "~ Below head",
        "~ Stick deadzone",
        "---",
        "# Directional Movement",
        "[ ] Left stick strafe movement",
        "( ) Controller direction | ( ) HMD direction",
        "~ Movement deadzone",
        "~ Movement speed",
        "~ Movement acceleration",
        "~ Air acceleration",
        "~ Look yaw sensitivity",
        "[ ] Snap turn",
        "Snap turn angle | v 30 degrees",
    };
    EXPECT_EQ(PageRows(), expected);
    EXPECT_EQ(tabs->tabText(0), "Controller");
}

TEST_F(ControllerTab, TooltipsAndTheMutedNote)
{
    EXPECT_EQ(Find<QCheckBox>("Beam wheel lights the HUD beam box")->toolTip(),
              "While the beam selector is held, the beam the cannon points at has its box on the HUD lit.");
    EXPECT_EQ(Find<QCheckBox>("Off-hand visor wristband")->toolTip(),
              "Move the main controller near a visor icon on your off-hand wrist and press A or right "
              "trigger in right-hand mode, or X or left trigger in left-hand mode.");
    // These boxes must have no tooltip at all, so that a text meant for a neighbouring row does
    // not end up on them.
    for (const char* untipped : {"Rumble", "Left stick strafe movement", "Snap turn"})
        EXPECT_TRUE(Find<QCheckBox>(untipped)->toolTip().isEmpty()) << untipped;
    QLabel* note = Find<QLabel>("Split: the arm cannon (charge, missiles, recoil) rumbles the gun hand, the "
                                "grapple the off hand, everything else both.");
    // Stops the test here if the wording has changed, since the next lines use the pointer.
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->objectName(), "HalvaneMuted");
    EXPECT_TRUE(note->wordWrap());
}

TEST_F(ControllerTab, CustomizeOpensTheLayoutDialog)
{
    Find<QPushButton>("Customize controller layout")->click();
    // The size is asserted before the first title is read, as indexing an empty list would be
    // undefined.
    ASSERT_EQ(desktop.dialogTitles.size(), 1u);
    EXPECT_EQ(desktop.dialogTitles[0], "Customize controller layout");
    EXPECT_EQ(notifications, 0); // rejected: nothing stored
}

} // namespace
} // namespace HalvaneLauncher::testing
