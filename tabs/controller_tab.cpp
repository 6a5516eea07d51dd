/*
 * Builds the Controller page from top to bottom, tying each row to a setting by its key through
 * the TabContext helpers. Two buttons act on more than one setting: one opens the layout dialog,
 * the other resets the bindings and two lists of keys in the store, then reloads and notifies
 * through the context. Every setting with a row on this page is in one of those lists, so a new
 * row needs its key added there to be covered by the reset. The click handlers run long after the
 * page is built and use the same TabContext, which therefore has to outlive the buttons.
 */
#include "tabs/controller_layout_dialog.h"
#include "tabs/controller_layout_model.h"
#include "tabs/float_row.h"
#include "tabs/tab_builders.h"
#include "tabs/tab_context.h"

#include "settings/settings_store.h"

#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <string_view>
#include <utility>
#include <vector>

namespace HalvaneLauncher {
namespace {

// Layout settings reset before the bindings.
constexpr std::string_view kLayoutResetKeys[] = {
    "vr_wrist_visor_enabled",
    "vr_wrist_offset_x",
    "vr_wrist_offset_y",
    "vr_wrist_offset_z",
    "vr_wrist_pitch",
    "vr_wrist_yaw",
    "vr_wrist_roll",
    "vr_custom_layout_enabled",
    "vr_custom_trigger_threshold",
    "vr_custom_grip_threshold",
    "vr_custom_touchpad_threshold",
    "vr_custom_stick_threshold",
    "vr_custom_label_profile",
    "vr_custom_move_hand",
    "vr_custom_look_hand",
    "vr_custom_visor_hand",
    "vr_custom_visor_mode",
};

// Controller settings reset after the bindings, shown on this tab or not.
constexpr std::string_view kControllerResetKeys[] = {
    "vr_use_right_hand",
    "vr_vr_overlays_enabled",
    "vr_vr_menu_hold_left_stick",
    "vr_vr_menu_requires_head_zone",
    "vr_vr_menu_floating",
    "vr_cinematic_screen_enabled",
    "vr_game_menu_screen_enabled",
    "vr_message_box_immersive",
    "vr_floating_hud",
    "vr_rumble_enabled",
    "vr_rumble_intensity",
    "vr_rumble_hand",
    "vr_xr_dpad_enabled",
    "vr_combat_jump_use_primary_button",
    "vr_beam_wheel_hud_highlight",
    "vr_grip_inputs_enabled",
    "vr_grip_inputs_use_trackpad",
    "vr_trackpad_press_threshold",
    "vr_index_grip_press_threshold",
    "vr_directional_movement_enabled",
    "vr_directional_movement_use_right_stick",
    "vr_directional_movement_use_hmd_direction",
    "vr_xr_dpad_head_radius",
    "vr_xr_dpad_head_y_below",
    "vr_xr_dpad_deadzone",
    "vr_directional_movement_deadzone",
    "vr_directional_movement_speed",
    "vr_directional_movement_accel",
    "vr_directional_movement_air_accel",
    "vr_look_yaw_sensitivity",
    "vr_snap_turn_enabled",
    "vr_snap_turn_degrees",
};

// The long-press setting and its hold time are left alone on purpose.
void OnResetControllerClicked(TabContext& context)
{
    SettingsStore& store = *context.store;
    // The hand, visor mode and threshold keys of the custom layout are listed by hand, so a key
    // added to CustomChoiceKeys or CustomThresholds must be added to kLayoutResetKeys as well.
    for (std::string_view key : kLayoutResetKeys) {
        store.ResetToDefault(key);
    }
    // Taken from the model's own table, so a new action is reset without a change here. Each key
    // goes back through the store; the family layouts of DefaultControllerLayout play no part.
    for (const LayoutAction& action : CustomBindingActions()) {
        store.ResetToDefault(action.key);
    }
    for (std::string_view key : kControllerResetKeys) {
        store.ResetToDefault(key);
    }
    // Called once after all three loops, and before the notification, so neither step runs while
    // only some of the keys are reset.
    context.Reload();
    context.NotifyChanged();
}

void AddSection(TabContext& context, QVBoxLayout* page, const QString& title)
{
    page->addWidget(context.SectionLabel(title));
}

} // namespace

void BuildControllerTab(TabContext& context, QTabWidget* tabs)
{
    QVBoxLayout* page = context.AddPage(tabs, QObject::tr("Controller"));
    // Captured by value in the click handlers below, so they hold the address of the context
    // itself and nothing local to this function.
    TabContext* ctx = &context;
    const QString none;

    auto* customize = new QPushButton(QObject::tr("Customize controller layout"));
    // The button is also the connection's context object, so the connection ends with it. The
    // handler does nothing after the dialog returns, which leaves any refresh of this page to
    // ShowControllerLayout.
    QObject::connect(customize, &QPushButton::clicked, customize, [ctx] { ShowControllerLayout(*ctx); });
    page->addWidget(customize);
    context.Check(
        page, QObject::tr("Use custom controller layout"), "vr_custom_layout_enabled",
        QObject::tr("Overrides standard VR bindings and other input remaps. Configure the layout with the "
                    "button above."),
        none);

    AddSection(context, page, QObject::tr("Controller Mapping"));
    auto* reset = new QPushButton(QObject::tr("Reset Controller"));
    // Resets at once, without asking the player first.
    QObject::connect(reset, &QPushButton::clicked, reset, [ctx] { OnResetControllerClicked(*ctx); });
    page->addWidget(reset);
    // The key is true for the first label, the right hand. DefaultControllerLayout reads the same
    // key when it decides whether to swap controllers.
    context.RadioPair(page, QObject::tr("Right hand"), QObject::tr("Left hand"), "vr_use_right_hand", true);
    context.Check(
        page, QObject::tr("Beam wheel lights the HUD beam box"), "vr_beam_wheel_hud_highlight",
        QObject::tr("While the beam selector is held, the beam the cannon points at has its box on the "
                    "HUD lit."),
        none);
    context.AddSeparator(page);

    AddSection(context, page, QObject::tr("Rumble"));
    context.Check(page, QObject::tr("Rumble"), "vr_rumble_enabled", none, none);
    // Only the labels are translated. The second string of each pair is a fixed word that does not
    // depend on the interface language, so it must stay as it is when a label is reworded.
    context.Combo(page, QObject::tr("Rumble target"), "vr_rumble_hand",
                  {
                      {QObject::tr("Split (cannon on gun hand)"), QStringLiteral("split")},
                      {QObject::tr("Both"), QStringLiteral("both")},
                      {QObject::tr("Left only"), QStringLiteral("left")},
                      {QObject::tr("Right only"), QStringLiteral("right")},
                  });
    auto* rumbleNote =
        new QLabel(QObject::tr("Split: the arm cannon (charge, missiles, recoil) rumbles the gun hand, "
                               "the grapple the off hand, everything else both."));
    // Without wrapping, the label would ask for the full width of its text on one line and widen
    // the page.
    rumbleNote->setWordWrap(true);
    rumbleNote->setObjectName(QStringLiteral("HalvaneMuted"));
    page->addWidget(rumbleNote);
    context.Float(page, QObject::tr("Rumble intensity"), "vr_rumble_intensity");
    context.AddSeparator(page);

    AddSection(context, page, QObject::tr("Visor selection"));
    // Its key is reset with the wrist offset and rotation keys in kLayoutResetKeys, which have no
    // rows on this page.
    context.Check(
        page, QObject::tr("Off-hand visor wristband"), "vr_wrist_visor_enabled",
        QObject::tr("Move the main controller near a visor icon on your off-hand wrist and press A or "
                    "right trigger in right-hand mode, or X or left trigger in left-hand mode."),
        none);
    context.Float(page, QObject::tr("Head radius"), "vr_xr_dpad_head_radius");
    context.Float(page, QObject::tr("Below head"), "vr_xr_dpad_head_y_below");
    context.Float(page, QObject::tr("Stick deadzone"), "vr_xr_dpad_deadzone");
    context.AddSeparator(page);

    AddSection(context, page, QObject::tr("Directional Movement"));
    context.Check(page, QObject::tr("Left stick strafe movement"), "vr_directional_movement_enabled", none,
                  none);
    // Here the key describes the second label, HMD direction, while for the hand pair above it
    // describes the first; the last argument differs accordingly.
    context.RadioPair(page, QObject::tr("Controller direction"), QObject::tr("HMD direction"),
                      "vr_directional_movement_use_hmd_direction", false);
    context.Float(page, QObject::tr("Movement deadzone"), "vr_directional_movement_deadzone");
    context.Float(page, QObject::tr("Movement speed"), "vr_directional_movement_speed");
    context.Float(page, QObject::tr("Movement acceleration"), "vr_directional_movement_accel");
    context.Float(page, QObject::tr("Air acceleration"), "vr_directional_movement_air_accel");
    // The only row whose pointer is kept, because its tooltip is set on the row afterwards.
    FloatRow* look = context.Float(page, QObject::tr("Look yaw sensitivity"), "vr_look_yaw_sensitivity");
    look->setToolTip(
        QObject::tr("Adjusts smooth look-stick turning speed. Values above 1.0 turn faster; snap-turn "
                    "angles are unchanged."));
    context.Check(page, QObject::tr("Snap turn"), "vr_snap_turn_enabled", none, none);
    // The angles are given as text, like the rumble targets, with the bare number apart from the
    // translated label.
    context.Combo(page, QObject::tr("Snap turn angle"), "vr_snap_turn_degrees",
                  {
                      {QObject::tr("30 degrees"), QStringLiteral("30")},
                      {QObject::tr("45 degrees"), QStringLiteral("45")},
                      {QObject::tr("60 degrees"), QStringLiteral("60")},
                      {QObject::tr("90 degrees"), QStringLiteral("90")},
                  });
    // Takes up the spare height so that the rows stay together at the top. It has to stay last,
    // since a row added after it would be pushed to the bottom of the page.
    page->addStretch();
}

} // namespace HalvaneLauncher
