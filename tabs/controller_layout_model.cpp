/*
 * Holds the fixed tables of the custom layout and the rules that turn them into names,
 * availability and default maps. An id from 1 to 32 packs hand and input into one number, 16 *
 * hand + e, with hand 0 for left, 1 for right and e from 1 to 16; naming and availability both
 * unpack it that way after setting the other ids aside. A default layout is built in passes, base
 * values, then the left-hand swap, then the family's own values, and a later pass wins.
 * TranslateLayoutForFamily compares two such maps with the player's current one.
 */
#include "tabs/controller_layout_model.h"

#include "settings/settings_store.h"

#include <array>
#include <cmath>

namespace HalvaneLauncher {
namespace {

// Indexed by the ControllerFamily number, so the order must follow the enum.
constexpr std::array<std::string_view, kControllerFamilyCount> kFamilyNames = {
    "Quest / Touch / Pico", "Valve Index",    "HTC Vive wands", "PSVR2",
    "Steam Frame",          "Generic OpenXR", "WMR / Reverb",
};

// Standard names of the sixteen inputs of one hand (index e - 1); the two
// face buttons differ between the hands and are handled separately.
constexpr std::array<std::string_view, kInputsPerHand> kStandardInputNames = {
    "",
    "",
    "Trigger",
    "Grip / squeeze",
    "Stick / trackpad click",
    "Menu / View (if available)",
    "Touchpad press",
    "Stick / trackpad up",
    "Stick / trackpad down",
    "Stick / trackpad left",
    "Stick / trackpad right",
    "Physical D-pad up",
    "Physical D-pad down",
    "Physical D-pad left",
    "Physical D-pad right",
    "Shoulder (if available)",
};

bool IsFamily(int family, ControllerFamily which)
{
    // Compares as int instead of casting the stored number to the enum, so -1 or another unknown
    // number simply matches no family.
    return family == static_cast<int>(which);
}

// Name of the first (e = 1) or second (e = 2) face button.
std::string_view FaceButtonName(int family, bool rightHand, int e)
{
    const bool first = e == 1;
    if (IsFamily(family, ControllerFamily::ValveIndex)) {
        return first ? "A / lower button" : "B / upper button";
    }
    if (IsFamily(family, ControllerFamily::Psvr2)) {
        if (rightHand) {
            return first ? "Cross" : "Circle";
        }
        return first ? "Square" : "Triangle";
    }
    // Only the left Steam Frame controller has names of its own; the right one falls through to A
    // and B.
    if (IsFamily(family, ControllerFamily::SteamFrame) && !rightHand) {
        return first ? "D-pad down (A equivalent)" : "D-pad up (B equivalent)";
    }
    if (rightHand) {
        return first ? "A / primary button" : "B / secondary button";
    }
    return first ? "X / primary button" : "Y / secondary button";
}

// Paired by position with kBaseBindings. A row inserted in the middle here needs its id at the
// same place there, or every later action takes its neighbour's default; an id left out at the end
// compiles and becomes 0, not assigned.
constexpr std::array<LayoutAction, 26> kBindingActions = {{
    {"vr_custom_shoot", "Shoot / charge (hold)", "On foot"},
    {"vr_custom_lock", "Lock on / scan / grapple (hold)", "On foot"},
    {"vr_custom_missile", "Missile", "On foot"},
    {"vr_custom_map", "Map / logbook", "On foot"},
    {"vr_custom_morph", "Morph Ball", "On foot"},
    {"vr_custom_pause", "Pause / Start", "On foot"},
    {"vr_custom_beam", "Beam select (hold and swing weapon hand)", "On foot"},
    {"vr_custom_jump", "Jump - main input", "On foot"},
    {"vr_custom_jump_extra", "Jump - additional input", "On foot"},
    {"vr_custom_bomb", "Drop bomb", "Morph Ball"},
    {"vr_custom_unmorph", "Leave Morph Ball", "Morph Ball"},
    {"vr_custom_boost", "Boost Ball (hold)", "Morph Ball"},
    {"vr_custom_power_bomb", "Power Bomb", "Morph Ball"},
    {"vr_custom_spider", "Spider Ball (hold)", "Morph Ball"},
    {"vr_custom_ball_camera", "Morph Ball camera (hold)", "Morph Ball"},
    {"vr_custom_spring", "Spring Ball", "Morph Ball"},
    {"vr_custom_confirm", "Confirm / Select", "Menus"},
    {"vr_custom_back", "Back / Cancel", "Menus"},
    {"vr_custom_menu_pause", "Start / pause (menus and Morph Ball)", "Menus"},
    {"vr_custom_menu", "VR settings menu", "System"},
    {"vr_custom_height", "Set height / recenter", "System"},
    {"vr_custom_visor_hold", "Visor selector (hold + visor stick)", "Visors"},
    {"vr_custom_visor_up", "D-pad up / Combat visor", "Visors"},
    {"vr_custom_visor_down", "D-pad down / Thermal visor", "Visors"},
    {"vr_custom_visor_left", "D-pad left / Scan visor", "Visors"},
    {"vr_custom_visor_right", "D-pad right / X-ray visor", "Visors"},
}};

// Right-handed base ids, in the order of kBindingActions.
constexpr std::array<int, 26> kBaseBindings = {19, 3, 20, 4,  1,  2, 18, 24, 0, 17, 1,  18, 20,
                                               19, 3, 24, 17, 18, 2, 5,  21, 0, 12, 13, 14, 15};

constexpr std::array<LayoutChoiceItem, 2> kHandItems = {{{"Left", 0}, {"Right", 1}}};
constexpr std::array<LayoutChoiceItem, 3> kVisorModeItems = {{
    {"Controller near head + visor stick", 0},
    {"Hold visor selector button + visor stick", 1},
    {"Physical D-pad / assigned visor buttons only", 2},
}};

// Each items span points into one of the arrays above, which live as long as the program, so a new
// choice list has to be a static array too. Rows are paired by position with kBaseChoices.
constexpr std::array<LayoutChoiceKey, 4> kChoiceKeys = {{
    {"vr_custom_move_hand", "Movement stick / trackpad", "On foot", kHandItems},
    {"vr_custom_look_hand", "Look / turn stick / trackpad", "On foot", kHandItems},
    {"vr_custom_visor_hand", "Visor selector stick / trackpad", "Visors", kHandItems},
    {"vr_custom_visor_mode", "Visor selection method", "Visors", kVisorModeItems},
}};
// Base values of the choice keys: move left, look right, visor left, near head.
constexpr std::array<int, 4> kBaseChoices = {0, 1, 0, 0};

constexpr std::array<LayoutThreshold, 4> kThresholds = {{
    {"vr_custom_trigger_threshold", "Trigger activation"},
    {"vr_custom_grip_threshold", "Grip / squeeze activation"},
    {"vr_custom_touchpad_threshold", "Touchpad pressure activation"},
    {"vr_custom_stick_threshold", "Stick direction activation (jump)"},
}};

// Actions that swap controllers for a left-handed player.
constexpr std::array<std::string_view, 9> kMirroredKeys = {
    "vr_custom_shoot", "vr_custom_lock", "vr_custom_missile", "vr_custom_map",     "vr_custom_morph",
    "vr_custom_pause", "vr_custom_beam", "vr_custom_bomb",    "vr_custom_unmorph",
};

void Set(ControllerLayout& layout, std::string_view key, int value)
{
    // Overwrites a value already there. The hand and family passes depend on this, since a plain
    // insert would keep the base value.
    layout.insert_or_assign(std::string(key), value);
}

} // namespace

std::string_view ControllerFamilyName(int family)
{
    if (family < 0 || family >= kControllerFamilyCount) {
        return {};
    }
    return kFamilyNames[static_cast<size_t>(family)];
}

std::string CustomInputText(int family, int id)
{
    // Id 0 and the extra ids read the same for every family and must be caught before the
    // arithmetic below, which only fits 1..32.
    switch (id) {
    case 0:
        return "Not assigned";
    case 33:
        return "Right - X (Steam Frame)";
    case 34:
        return "Right - Y (Steam Frame)";
    case 35:
        return "Left - extra face button 3";
    case 36:
        return "Left - extra face button 4";
    default:
        break;
    }
    if (id < 1 || id > 2 * kInputsPerHand) {
        return {};
    }
    // Unpacks the id. For 19, 18 / 16 = 1 means the right hand and 18 % 16 + 1 = 3 the trigger,
    // giving "Right - Trigger"; for 16, 15 / 16 = 0 and e = 16 give the left shoulder.
    const bool rightHand = (id - 1) / kInputsPerHand == 1;
    const int e = (id - 1) % kInputsPerHand + 1;
    std::string text = rightHand ? "Right - " : "Left - ";
    text += e <= 2 ? FaceButtonName(family, rightHand, e) : kStandardInputNames[static_cast<size_t>(e - 1)];
    return text;
}

bool IsCustomInputAvailable(int family, int id)
{
    if (id == 0) {
        return true;
    }
    if (id < 0 || id > kLastCustomInputId) {
        return false;
    }
    // Has to come before the unpacking: 33 would give 32 / 16 = 2 and e = 1 and pass for a left
    // face button. Steam Frame has two of the extra ids, Generic OpenXR and unknown families offer
    // all four, and the other families none.
    if (id > 2 * kInputsPerHand) {
        if (IsFamily(family, ControllerFamily::SteamFrame)) {
            return id == 33 || id == 34;
        }
        return family == static_cast<int>(ControllerFamily::GenericOpenXr) || family < 0 ||
               family >= kControllerFamilyCount;
    }
    const bool rightHand = (id - 1) / kInputsPerHand == 1;
    const int e = (id - 1) % kInputsPerHand + 1;
    // The limits are in terms of e: 1 and 2 are the face buttons, 6 menu, 7 touchpad press, 8..11
    // stick directions, 12..15 the physical D-pad and 16 the shoulder. A bound of 11 thus rules
    // out D-pad and shoulder together.
    switch (family) {
    case static_cast<int>(ControllerFamily::QuestTouchPico):
    case static_cast<int>(ControllerFamily::Psvr2):
        return e <= 11 && e != 7;
    case static_cast<int>(ControllerFamily::ValveIndex):
        return e <= 11 && e != 6;
    case static_cast<int>(ControllerFamily::HtcViveWands):
        return e >= 3 && e <= 11 && e != 7;
    case static_cast<int>(ControllerFamily::SteamFrame):
        if (e == 7) {
            return false;
        }
        // The left controller has everything but the touchpad press; the right one also lacks the
        // D-pad. So 12..15 are offered and 28..31 are not, while both shoulders, 16 and 32, are.
        return !rightHand || e < 12 || e > 15;
    case static_cast<int>(ControllerFamily::WmrReverb):
        return e >= 3 && e <= 11;
    default:
        return true; // Generic OpenXR and unknown families
    }
}

std::span<const LayoutAction> CustomBindingActions()
{
    return kBindingActions;
}

std::span<const LayoutChoiceKey> CustomChoiceKeys()
{
    return kChoiceKeys;
}

std::span<const LayoutThreshold> CustomThresholds()
{
    return kThresholds;
}

int ThresholdToPercent(float value)
{
    // Rounds to the nearest whole percent, so 0.556 becomes 56, and a product that lands just
    // under a whole number in float does not lose a percent as it would by truncation.
    return static_cast<int>(std::lroundf(value * 100.0f));
}

float PercentToThreshold(int percent)
{
    // The cast comes before the division; in integers 35 / 100 would be 0 instead of 0.35.
    return static_cast<float>(percent) / 100.0f;
}

ControllerLayout DefaultControllerLayout(int family, bool rightHanded)
{
    ControllerLayout layout;
    for (size_t i = 0; i < kBindingActions.size(); ++i) {
        Set(layout, kBindingActions[i].key, kBaseBindings[i]);
    }
    for (size_t i = 0; i < kChoiceKeys.size(); ++i) {
        Set(layout, kChoiceKeys[i].key, kBaseChoices[i]);
    }

    // Moves each listed action to the same input of the other controller: shoot goes from 19 to 3,
    // map from 4 to 20. The sum only suits ids 1..32, and 0 would turn into 16, so an action that
    // is unassigned in the base table must not be listed. Each key must also be in
    // kBindingActions, because the result of find is used unchecked.
    if (!rightHanded) {
        for (std::string_view key : kMirroredKeys) {
            auto it = layout.find(key);
            it->second = it->second < 17 ? it->second + 16 : it->second - 16;
        }
        // Only the visor stick changes sides; the movement and look sticks stay left and right for
        // both hands.
        Set(layout, "vr_custom_visor_hand", 1);
    }

    // Comes after the swap, so these ids are not mirrored. Neither family has face buttons, so
    // every action whose base id is 1, 2, 17 or 18 gets another input here. Shoot, lock, missile
    // and map are not touched and keep the base or swapped id.
    const bool vive = IsFamily(family, ControllerFamily::HtcViveWands);
    if (vive || IsFamily(family, ControllerFamily::WmrReverb)) {
        // Entering and leaving the ball share one button: the right stick click, 21, on Vive
        // wands, which have no separate touchpad press, and the right touchpad press, 23, on WMR.
        Set(layout, "vr_custom_morph", vive ? 21 : 23);
        Set(layout, "vr_custom_unmorph", vive ? 21 : 23);
        Set(layout, "vr_custom_pause", 6);
        Set(layout, "vr_custom_menu_pause", 6);
        Set(layout, "vr_custom_beam", 22);
        Set(layout, "vr_custom_confirm", 19);
        Set(layout, "vr_custom_back", 22);
        Set(layout, "vr_custom_bomb", 19);
        Set(layout, "vr_custom_boost", 20);
        Set(layout, "vr_custom_power_bomb", 4);
        Set(layout, "vr_custom_spider", 3);
        Set(layout, "vr_custom_ball_camera", 0);
        // On Vive 21 is already taken by the morph actions, so height is left unassigned; on WMR
        // those use 23 and 21 is free.
        Set(layout, "vr_custom_height", vive ? 0 : 21);
    } else if (IsFamily(family, ControllerFamily::SteamFrame)) {
        // 33 is the right X button, an extra id that the swap above could not handle. Map and
        // missile go to the left and right shoulder, 16 and 32.
        Set(layout, "vr_custom_morph", 33);
        Set(layout, "vr_custom_unmorph", 33);
        Set(layout, "vr_custom_pause", 6);
        Set(layout, "vr_custom_menu_pause", 6);
        Set(layout, "vr_custom_map", 16);
        Set(layout, "vr_custom_missile", 32);
        // Mode 2 relies on the visor buttons alone; the base ids 12..15 are the left D-pad, which
        // this family has.
        Set(layout, "vr_custom_visor_mode", 2);
    }
    return layout;
}

ControllerLayout DefaultControllerLayout(const SettingsStore& store, int family)
{
    return DefaultControllerLayout(family, store.GetBool("vr_use_right_hand"));
}

ControllerLayout TranslateLayoutForFamily(const ControllerLayout& current,
                                          const ControllerLayout& oldDefaults,
                                          const ControllerLayout& newDefaults)
{
    // Works on a copy and changes values only, so keys that exist just in the new defaults are not
    // added.
    ControllerLayout result = current;
    for (auto& [key, value] : result) {
        const auto oldIt = oldDefaults.find(key);
        const auto newIt = newDefaults.find(key);
        // With pause at 2, the right-handed Quest default, a change to Vive gives 6, while a pause
        // set to 7 stays 7. A choice that happens to equal the old default cannot be told from it
        // and is translated too.
        if (oldIt != oldDefaults.end() && newIt != newDefaults.end() && value == oldIt->second) {
            value = newIt->second;
        }
    }
    return result;
}

} // namespace HalvaneLauncher
