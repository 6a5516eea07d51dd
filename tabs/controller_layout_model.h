// The custom controller layout shared with the game: controller families,
// input numbers and their names, which inputs each family has, the bound
// actions and the default layout for every family and hand. Data and rules
// only; the dialog and the Controller tab build on it.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace HalvaneLauncher {

class SettingsStore;

// Stored in "vr_custom_label_profile". Any other number (-1: none chosen)
// means standard names, every input offered and no family defaults.
enum class ControllerFamily : int {
    QuestTouchPico = 0,
    ValveIndex = 1,
    HtcViveWands = 2,
    Psvr2 = 3,
    SteamFrame = 4,
    GenericOpenXr = 5,
    WmrReverb = 6,
};
inline constexpr int kControllerFamilyCount = 7;

// Stored in each binding key; the game receives exactly this number.
// 1..16 are the left controller's inputs, 17..32 the same inputs of the
// right controller, 33..36 extra inputs; 0 is "not assigned".
enum class CustomInputId : int {
    NotAssigned = 0,
    LeftFirst = 1,
    RightFirst = 17,
    RightSteamFrameX = 33,
    RightSteamFrameY = 34,
    LeftExtraFace3 = 35,
    LeftExtraFace4 = 36,
};
inline constexpr int kInputsPerHand = 16;
inline constexpr int kLastCustomInputId = 36;
inline constexpr int kCustomInputItemCount = kLastCustomInputId + 1;

// The family's display name; empty for a number outside 0..6.
std::string_view ControllerFamilyName(int family);

// The item text of one input id for a family, e.g. "Right - Trigger";
// empty for an id outside 0..36.
std::string CustomInputText(int family, int id);

// Whether the family's controllers have the input. Id 0 is always
// available; unknown families offer everything.
bool IsCustomInputAvailable(int family, int id);

struct LayoutAction
{
    std::string_view key;
    std::string_view label;
    std::string_view group;
};

// The 26 bound actions in their fixed order (dialog rows, reset order).
std::span<const LayoutAction> CustomBindingActions();

struct LayoutChoiceItem
{
    std::string_view text;
    int value;
};

struct LayoutChoiceKey
{
    std::string_view key;
    std::string_view label;
    std::string_view group;
    std::span<const LayoutChoiceItem> items;
};

// Movement, look and visor-selector hands, then the visor selection method.
std::span<const LayoutChoiceKey> CustomChoiceKeys();

struct LayoutThreshold
{
    std::string_view key;
    std::string_view label;
};

// Trigger, grip, touchpad and stick activation thresholds, in that order.
std::span<const LayoutThreshold> CustomThresholds();
inline constexpr std::string_view kThresholdGroup = "Input sensitivity";

// Thresholds are edited as whole percentages.
int ThresholdToPercent(float value);
float PercentToThreshold(int percent);

// Ordered by key (byte-wise), which is the order callers walk it in.
using ControllerLayout = std::map<std::string, int, std::less<>>;

// The 30 defaults (26 bindings, three hands, visor mode) for a family and
// hand. Family values replace mirrored ones and are the same for both hands.
ControllerLayout DefaultControllerLayout(int family, bool rightHanded);

// The same, with the hand read from "vr_use_right_hand".
ControllerLayout DefaultControllerLayout(const SettingsStore& store, int family);

// A value still equal to the old family's default takes the new family's
// default; anything the player chose keeps its value. Keys missing from
// either default map are kept as they are.
ControllerLayout TranslateLayoutForFamily(const ControllerLayout& current,
                                          const ControllerLayout& oldDefaults,
                                          const ControllerLayout& newDefaults);

} // namespace HalvaneLauncher
