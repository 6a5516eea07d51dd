/*
 * Lays out the Calibration tab: switches, numeric rows and reset or preset buttons, all tied to
 * keys in the settings store. A row edits one setting, or a pair of them for the HUD axes, while a
 * button changes a group of keys at once and then calls Reload and NotifyChanged. The button
 * actions are plain functions that take only the TabContext, so the helpers can wire any of them
 * and two buttons can share one. Buttons and HUD rows keep pointers to the context or its store,
 * which must outlive the tab.
 */
#include "tabs/tab_builders.h"
#include "tabs/tab_context.h"

#include "settings/settings_store.h"
#include "tabs/float_row.h"
#include "tabs/plain_zero_float.h"

#include <QIcon>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace HalvaneLauncher {
namespace {

// One signed row over two non-negative settings: the positive key holds the
// part above zero, the negative key the part below.
void AddHudAxis(TabContext& context, QVBoxLayout* page, const QString& label, const char* positiveKey,
                const char* negativeKey)
{
    // The callbacks run after this function has returned, so they hold the store pointer and their
    // own copies of the key names.
    SettingsStore* store = context.store;
    const std::string positive = positiveKey;
    const std::string negative = negativeKey;
    // The row shows the difference of the two settings. If both are set, say to 0.3 and 0.1, it
    // reads 0.2, and the next edit leaves at most one of them above zero.
    context.FloatWith(
        page, label, -1.0, 1.0, 0.01,
        [store, positive, negative] { return store->GetFloat(positive) - store->GetFloat(negative); },
        [store, positive, negative](float value) {
            // One side gets the amount and the other zero: -0.25 stores 0 and 0.25. For a value of
            // 0 the second line computes minus zero, and std::max returns its first argument when
            // the two compare equal, so the sign would otherwise survive.
            store->SetFloat(positive, WithoutNegativeZero(std::max(value, 0.0f)));
            store->SetFloat(negative, WithoutNegativeZero(std::max(-value, 0.0f)));
        },
        positive);
}

// Puts each key back to its default, then reloads and notifies once for the whole group, so no
// notice goes out from here while it is half reset.
void ResetKeys(TabContext& context, std::initializer_list<std::string_view> keys)
{
    for (std::string_view key : keys) {
        context.store->ResetToDefault(key);
    }
    context.Reload();
    context.NotifyChanged();
}

// All four offsets are listed because each HUD axis is the difference of two of them; resetting
// one alone would leave the other still counting.
void ResetHud(TabContext& context)
{
    ResetKeys(context,
              {"vr_metroid_hud_distance", "vr_metroid_hud_size", "vr_metroid_hud_offset_up",
               "vr_metroid_hud_offset_down", "vr_metroid_hud_offset_left", "vr_metroid_hud_offset_right"});
}

// Reaches beyond the two targeting rows: vr_gun_targeting_enabled has no control on this tab, and
// the visor helmet switch sits in the first section.
void ResetTargeting(TabContext& context)
{
    ResetKeys(context, {"vr_gun_targeting_enabled", "vr_gun_targeting_distance", "vr_gun_targeting_radius",
                        "vr_visor_helmet_enabled"});
}

// Serves both Reset Calibration and the default arm preset. It restores the store's defaults
// rather than writing numbers, so a changed default takes effect here too.
void ResetArmOffsets(TabContext& context)
{
    ResetKeys(context, {"vr_model_offset_x", "vr_model_offset_y", "vr_model_offset_z", "vr_rot_offset_x",
                        "vr_rot_offset_y", "vr_rot_offset_z"});
}

// Writes all six offsets, zeros included, so that nothing of an earlier tuning stays. By the
// labels of the rows that is -0.3 on Forward / back, 20 of yaw and -90 of roll.
void ApplySamusArmPreset(TabContext& context)
{
    SettingsStore* store = context.store;
    store->SetFloat("vr_model_offset_x", 0.0f);
    store->SetFloat("vr_model_offset_y", -0.3f);
    store->SetFloat("vr_model_offset_z", 0.0f);
    store->SetFloat("vr_rot_offset_x", 0.0f);
    store->SetFloat("vr_rot_offset_y", 20.0f);
    store->SetFloat("vr_rot_offset_z", -90.0f);
    context.Reload();
    context.NotifyChanged();
}

// The button is also the connection's receiver, so the handler goes when the button is destroyed.
QPushButton* AddButton(TabContext& context, QVBoxLayout* page, const QString& text,
                       void (*action)(TabContext&))
{
    auto* button = new QPushButton(text);
    TabContext* ctx = &context;
    QObject::connect(button, &QPushButton::clicked, button, [ctx, action] { action(*ctx); });
    page->addWidget(button);
    return button;
}

// Unlike AddButton, this leaves the button without a parent; the caller must put it into a layout,
// through which it gets its owner.
QPushButton* MakePresetButton(TabContext& context, const char* icon, const QString& tooltip,
                              void (*action)(TabContext&))
{
    auto* button = new QPushButton();
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(120, 90));
    button->setToolTip(tooltip);
    TabContext* ctx = &context;
    QObject::connect(button, &QPushButton::clicked, button, [ctx, action] { action(*ctx); });
    return button;
}

void AddSection(TabContext& context, QVBoxLayout* page, const QString& title, bool separator)
{
    if (separator) {
        context.AddSeparator(page);
    }
    page->addWidget(context.SectionLabel(title));
}

} // namespace

void BuildCalibrationTab(TabContext& context, QTabWidget* tabs)
{
    QVBoxLayout* page = context.AddPage(tabs, QObject::tr("Calibration"));
    const QString none;

    AddSection(context, page, QObject::tr("In-headset Display"), false);
    context.Check(page, QObject::tr("In-headset overlays"), "vr_vr_overlays_enabled", none, none);
    context.Check(page, QObject::tr("Show height prompt"), "vr_height_prompt_enabled", none, none);
    context.Check(page, QObject::tr("Show cutscenes on cinema screen"), "vr_cinematic_screen_enabled", none,
                  none);
    context.Check(
        page, QObject::tr("X-ray visor blur"), "vr_xray_blur_enabled", none,
        QObject::tr("Turn off for a sharp X-ray image in VR. Keeps stereo depth and X-ray colours."));
    context.Check(page, QObject::tr("Detach VR menu from hand"), "vr_vr_menu_floating", none, none);
    context.Check(page, QObject::tr("Detach game menu and map from view"), "vr_game_menu_screen_enabled",
                  none, none);
    context.Check(
        page, QObject::tr("Keep message boxes in view"), "vr_message_box_immersive", none,
        QObject::tr("Item pickup and save messages stay over the blurred world in the headset; off, they "
                    "show on the cinema screen"));
    context.Check(
        page, QObject::tr("Floating HUD"), "vr_floating_hud", none,
        QObject::tr("The morph ball HUD and message boxes ease toward the headset; off, they stay fixed"));
    context.Check(page, QObject::tr("Enable visor helmet"), "vr_visor_helmet_enabled", none,
                  QObject::tr("Allows user to turn helmet back on in the pause menu"));
    context.Check(page, QObject::tr("Show floor position marker"), "vr_position_marker_enabled", none, none);

    AddSection(context, page, QObject::tr("Culling"), true);
    context.Check(page, QObject::tr("Enable frustum culling"), "vr_frustum_culling_enabled", none, none);
    PlainZeroFloat(context, page, QObject::tr("Culling cone"), "vr_frustum_culling_degrees");

    AddSection(context, page, QObject::tr("HUD"), true);
    AddButton(context, page, QObject::tr("Reset HUD"), ResetHud);
    PlainZeroFloat(context, page, QObject::tr("HUD distance"), "vr_metroid_hud_distance");
    PlainZeroFloat(context, page, QObject::tr("HUD size"), "vr_metroid_hud_size");
    // The first key is the positive side, so positive values mean up here and right in the next
    // row. A horizontal value of -0.2 is stored as 0.2 in the left key and 0 in the right one.
    AddHudAxis(context, page, QObject::tr("HUD vertical"), "vr_metroid_hud_offset_up",
               "vr_metroid_hud_offset_down");
    AddHudAxis(context, page, QObject::tr("HUD horizontal"), "vr_metroid_hud_offset_right",
               "vr_metroid_hud_offset_left");

    AddSection(context, page, QObject::tr("Targeting"), true);
    AddButton(context, page, QObject::tr("Reset Targeting"), ResetTargeting);
    PlainZeroFloat(context, page, QObject::tr("Target distance"), "vr_gun_targeting_distance");
    PlainZeroFloat(context, page, QObject::tr("Target radius"), "vr_gun_targeting_radius");

    AddSection(context, page, QObject::tr("Offset Tuning"), true);
    // Placed above both Position and Rotation because it resets the six keys of the two groups.
    AddButton(context, page, QObject::tr("Reset Calibration"), ResetArmOffsets);

    AddSection(context, page, QObject::tr("Position"), true);
    PlainZeroFloat(context, page, QObject::tr("Left / right"), "vr_model_offset_x");
    PlainZeroFloat(context, page, QObject::tr("Forward / back"), "vr_model_offset_y");
    PlainZeroFloat(context, page, QObject::tr("Up / down"), "vr_model_offset_z");

    AddSection(context, page, QObject::tr("Rotation"), true);
    PlainZeroFloat(context, page, QObject::tr("Pitch offset"), "vr_rot_offset_x");
    PlainZeroFloat(context, page, QObject::tr("Yaw offset"), "vr_rot_offset_y");
    PlainZeroFloat(context, page, QObject::tr("Roll offset"), "vr_rot_offset_z");

    AddSection(context, page, QObject::tr("Presets"), true);
    auto* presets = new QHBoxLayout();
    presets->addWidget(MakePresetButton(context, ":/default_arm.png",
                                        QObject::tr("Default arm preset: zero offsets"), ResetArmOffsets));
    presets->addWidget(
        MakePresetButton(context, ":/samus_arm.png", QObject::tr("Samus arm preset"), ApplySamusArmPreset));
    presets->addStretch();
    page->addLayout(presets);

    page->addStretch();
}

} // namespace HalvaneLauncher
