/*
 * Keeps the constant table of settings and turns the text of a value into one canonical spelling
 * or into a plain number. A caller finds a row by its key and hands it to NormalizeSettingValue,
 * which picks the parser and the writer by the row's kind and falls back on the row's default
 * text. ParseSettingFloat and ParseSettingInt skip the table and know no default, so they answer 0
 * when no number was read. Both routes narrow through the same two helpers, NarrowToFloat and
 * SaturateToInt32. The table is constexpr and the functions here keep nothing between calls, so
 * they may be called in any order.
 */
#include "settings/settings_schema.h"

#include "platform/c_locale_number.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace HalvaneLauncher {

namespace {

// Columns follow SettingDescriptor: key, kind, default, minimum, maximum, step, gameUses,
// resetAll, choices. NormalizeSettingValue returns a default as it stands, so each must already be
// spelled as the writers below spell it ("0.55", not "0.550"), and a Choice default must be a word
// of its own list. Counted from the minimum, the step can limit what is reachable: msaa goes from
// 1 to 4 by 3, which leaves 1 and 4. Keep kSettingCount equal to the number of rows: too many rows
// do not compile, while too few do, with the tail filled by rows whose key is empty.
constexpr std::array<SettingDescriptor, kSettingCount> kRows = {{
    {"vr_wrist_visor_enabled", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_wrist_offset_x", SettingKind::Float, "0", -0.5f, 0.5f, 0.005f, 1, 1, ""},
    {"vr_wrist_offset_y", SettingKind::Float, "0", -0.5f, 0.5f, 0.005f, 1, 1, ""},
    {"vr_wrist_offset_z", SettingKind::Float, "0", -0.5f, 0.5f, 0.005f, 1, 1, ""},
    {"vr_wrist_pitch", SettingKind::Float, "40", -180.0f, 180.0f, 1.0f, 1, 1, ""},
    {"vr_wrist_yaw", SettingKind::Float, "-40", -180.0f, 180.0f, 1.0f, 1, 1, ""},
    {"vr_wrist_roll", SettingKind::Float, "50", -180.0f, 180.0f, 1.0f, 1, 1, ""},
    {"vr_custom_layout_enabled", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_custom_menu_long_press", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_custom_menu_hold_seconds", SettingKind::Float, "1", 0.01f, 5.0f, 0.01f, 1, 1, ""},
    {"vr_custom_trigger_threshold", SettingKind::Float, "0.55", 0.05f, 0.95f, 0.01f, 1, 1, ""},
    {"vr_custom_grip_threshold", SettingKind::Float, "0.55", 0.05f, 0.95f, 0.01f, 1, 1, ""},
    {"vr_custom_touchpad_threshold", SettingKind::Float, "0.55", 0.05f, 0.95f, 0.01f, 1, 1, ""},
    {"vr_custom_stick_threshold", SettingKind::Float, "0.55", 0.05f, 0.95f, 0.01f, 1, 1, ""},
    {"vr_custom_label_profile", SettingKind::Int, "0", 0.0f, 6.0f, 1.0f, 1, 1, ""},
    {"vr_custom_move_hand", SettingKind::Int, "0", 0.0f, 1.0f, 1.0f, 1, 1, ""},
    {"vr_custom_look_hand", SettingKind::Int, "1", 0.0f, 1.0f, 1.0f, 1, 1, ""},
    {"vr_custom_visor_hand", SettingKind::Int, "0", 0.0f, 1.0f, 1.0f, 1, 1, ""},
    {"vr_custom_visor_mode", SettingKind::Int, "0", 0.0f, 2.0f, 1.0f, 1, 1, ""},
    {"vr_custom_shoot", SettingKind::Int, "19", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_lock", SettingKind::Int, "3", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_missile", SettingKind::Int, "20", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_map", SettingKind::Int, "4", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_morph", SettingKind::Int, "1", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_pause", SettingKind::Int, "2", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_beam", SettingKind::Int, "18", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_jump", SettingKind::Int, "24", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_jump_extra", SettingKind::Int, "0", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_bomb", SettingKind::Int, "17", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_unmorph", SettingKind::Int, "1", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_boost", SettingKind::Int, "18", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_power_bomb", SettingKind::Int, "20", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_spider", SettingKind::Int, "19", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_ball_camera", SettingKind::Int, "3", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_spring", SettingKind::Int, "24", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_confirm", SettingKind::Int, "17", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_back", SettingKind::Int, "18", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_menu_pause", SettingKind::Int, "2", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_menu", SettingKind::Int, "5", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_height", SettingKind::Int, "21", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_visor_hold", SettingKind::Int, "0", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_visor_up", SettingKind::Int, "12", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_visor_down", SettingKind::Int, "13", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_visor_left", SettingKind::Int, "14", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"vr_custom_visor_right", SettingKind::Int, "15", 0.0f, 36.0f, 1.0f, 1, 1, ""},
    {"quick_resume_prompt_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_controller_mode", SettingKind::Choice, "halvane", 0.0f, 0.0f, 0.0f, 1, 1, "halvane,gamepad,none"},
    {"vr_mirror_view", SettingKind::Choice, "left", 0.0f, 0.0f, 0.0f, 0, 1, "normal,both,left,right,none"},
    {"vr_render_scale", SettingKind::Float, "1", 0.25f, 2.0f, 0.05f, 1, 1, ""},
    {"vr_world_scale", SettingKind::Float, "1.5", 0.5f, 4.0f, 0.05f, 1, 1, ""},
    {"vr_immersive_replay", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_room_scale", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_multiview", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_foveation", SettingKind::Choice, "off", 0.0f, 0.0f, 0.0f, 1, 1, "off,low,medium,high"},
    {"vr_direct_present", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_pipelined_rendering", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_deindex_vertices", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_remove_cinematic_bars", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_sky_at_infinity", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_space_warp", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_scan_zoom", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_screen_distance_meters", SettingKind::Float, "1.5", 0.5f, 5.0f, 0.05f, 1, 1, ""},
    {"vr_screen_width_meters", SettingKind::Float, "2", 0.5f, 5.0f, 0.05f, 1, 1, ""},
    {"vr_lean_back_degrees", SettingKind::Float, "0", -45.0f, 45.0f, 1.0f, 1, 1, ""},
    {"vr_passthrough", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_performance_level", SettingKind::Choice, "boost", 0.0f, 0.0f, 0.0f, 1, 1,
     "default,boost,sustained_high,sustained_low,power_savings"},
    {"vr_display_refresh_rate", SettingKind::Float, "0", 0.0f, 120.0f, 1.0f, 1, 1, ""},
    {"vr_diagnostics_logging", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_use_right_hand", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_vr_menu_hold_left_stick", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_vr_menu_requires_head_zone", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_combat_jump_use_primary_button", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_beam_wheel_hud_highlight", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_rumble_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_rumble_hand", SettingKind::Choice, "split", 0.0f, 0.0f, 0.0f, 1, 1, "both,left,right,split"},
    {"vr_grip_inputs_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_grip_inputs_use_trackpad", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_trackpad_press_threshold", SettingKind::Float, "0.5", 0.05f, 1.0f, 0.05f, 1, 1, ""},
    {"vr_index_grip_press_threshold", SettingKind::Float, "0.5", 0.05f, 1.0f, 0.05f, 1, 1, ""},
    {"vr_rumble_intensity", SettingKind::Float, "1", 0.0f, 1.0f, 0.05f, 1, 1, ""},
    {"vr_xr_dpad_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_xr_dpad_head_radius", SettingKind::Float, "0.28", 0.08f, 0.28f, 0.01f, 1, 1, ""},
    {"vr_xr_dpad_head_y_below", SettingKind::Float, "0.02", 0.02f, 0.25f, 0.01f, 1, 1, ""},
    {"vr_xr_dpad_deadzone", SettingKind::Float, "0.45", 0.2f, 0.8f, 0.01f, 1, 1, ""},
    {"vr_directional_movement_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_directional_movement_use_right_stick", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_directional_movement_use_hmd_direction", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_directional_movement_deadzone", SettingKind::Float, "0.25", 0.05f, 0.8f, 0.01f, 1, 1, ""},
    {"vr_directional_movement_speed", SettingKind::Float, "14", 4.0f, 30.0f, 0.25f, 1, 1, ""},
    {"vr_directional_movement_accel", SettingKind::Float, "45", 5.0f, 120.0f, 1.0f, 1, 1, ""},
    {"vr_directional_movement_air_accel", SettingKind::Float, "8", 0.0f, 60.0f, 0.5f, 1, 1, ""},
    {"vr_look_yaw_sensitivity", SettingKind::Float, "1", 0.2f, 3.0f, 0.05f, 1, 1, ""},
    {"vr_snap_turn_enabled", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_snap_turn_degrees", SettingKind::Int, "45", 30.0f, 90.0f, 15.0f, 1, 1, ""},
    {"vr_vr_overlays_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_height_prompt_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 0, 1, ""},
    {"vr_cinematic_screen_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_xray_blur_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_vr_menu_floating", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_game_menu_screen_enabled", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_message_box_immersive", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_floating_hud", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_visor_helmet_enabled", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 0, 1, ""},
    {"vr_position_marker_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 0, 1, ""},
    {"vr_frustum_culling_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 1, 1, ""},
    {"vr_frustum_culling_degrees", SettingKind::Float, "115", 70.0f, 175.0f, 1.0f, 1, 1, ""},
    {"vr_metroid_hud_distance", SettingKind::Float, "0.1", 0.1f, 3.0f, 0.05f, 1, 1, ""},
    {"vr_metroid_hud_size", SettingKind::Float, "0.75", 0.1f, 3.0f, 0.05f, 1, 1, ""},
    {"vr_metroid_hud_offset_up", SettingKind::Float, "0", 0.0f, 1.0f, 0.01f, 0, 1, ""},
    {"vr_metroid_hud_offset_down", SettingKind::Float, "0", 0.0f, 1.0f, 0.01f, 0, 1, ""},
    {"vr_metroid_hud_offset_left", SettingKind::Float, "0", 0.0f, 1.0f, 0.01f, 0, 1, ""},
    {"vr_metroid_hud_offset_right", SettingKind::Float, "0", 0.0f, 1.0f, 0.01f, 0, 1, ""},
    {"vr_gun_targeting_enabled", SettingKind::Bool, "1", 0.0f, 0.0f, 0.0f, 0, 1, ""},
    {"vr_gun_targeting_distance", SettingKind::Float, "60", 10.0f, 120.0f, 1.0f, 1, 1, ""},
    {"vr_gun_targeting_radius", SettingKind::Float, "4", 0.5f, 8.0f, 0.1f, 1, 1, ""},
    {"vr_offset_x", SettingKind::Float, "0", -2.0f, 2.0f, 0.01f, 1, 1, ""},
    {"vr_offset_y", SettingKind::Float, "0", -2.0f, 2.0f, 0.01f, 1, 1, ""},
    {"vr_offset_z", SettingKind::Float, "0", -2.0f, 2.0f, 0.01f, 1, 1, ""},
    {"vr_model_offset_x", SettingKind::Float, "0", -2.0f, 2.0f, 0.01f, 1, 1, ""},
    {"vr_model_offset_y", SettingKind::Float, "0", -2.0f, 2.0f, 0.01f, 1, 1, ""},
    {"vr_model_offset_z", SettingKind::Float, "0", -2.0f, 2.0f, 0.01f, 1, 1, ""},
    {"vr_rot_offset_x", SettingKind::Float, "0", -180.0f, 180.0f, 0.5f, 1, 1, ""},
    {"vr_rot_offset_y", SettingKind::Float, "0", -180.0f, 180.0f, 0.5f, 1, 1, ""},
    {"vr_rot_offset_z", SettingKind::Float, "0", -180.0f, 180.0f, 0.5f, 1, 1, ""},
    {"vr_cannon_texture_slot", SettingKind::Int, "0", 0.0f, 5.0f, 1.0f, 1, 0, ""},
    {"graphics_backend", SettingKind::Choice, "auto", 0.0f, 0.0f, 0.0f, 1, 0,
     "auto,d3d12,vulkan,d3d11,opengl"},
    {"fullscreen", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 0, ""},
    {"vsync", SettingKind::Bool, "0", 0.0f, 0.0f, 0.0f, 1, 0, ""},
    {"msaa", SettingKind::Int, "1", 1.0f, 4.0f, 3.0f, 1, 0, ""},
    {"anisotropy", SettingKind::Int, "16", 1.0f, 16.0f, 1.0f, 1, 0, ""},
    {"render_scale", SettingKind::Float, "1", 1.0f, 2.0f, 0.25f, 1, 0, ""},
}};

// Halfway between the largest float and the next power of two: anything below
// it rounds to a finite float, anything from it on rounds to infinity.
constexpr double kFloatRoundingLimit = 0x1.ffffffp127;

// Narrowing a double that a float cannot hold is undefined behaviour, so the
// range is checked first; values just above the largest float round down to it
// as the narrowing does.
bool NarrowToFloat(double value, float& out)
{
    // Written as a negated "less than" because every comparison with NaN is false: NaN fails the
    // test and is refused here, whereas ">=" would let it through to the cast.
    if (!(std::fabs(value) < kFloatRoundingLimit))
        return false; // NaN, infinity, or rounds to infinity
    // Covers the narrow band between the largest float and the rounding limit. 3.4028235e38, for
    // example, lies just above the largest float (about 3.40282347e38) and below the limit, so it
    // becomes the largest float instead of being refused.
    constexpr float largest = std::numeric_limits<float>::max();
    if (std::fabs(value) > static_cast<double>(largest))
        out = value > 0 ? largest : -largest;
    else
        out = static_cast<float>(value);
    // `out` is written only on this path; after false it still holds what the caller put there.
    return true;
}

// Clamps instead of casting at once, since a plain cast would keep only the low 32 bits:
// 3000000000 would turn into -1294967296, while here it gives 2147483647.
std::int32_t SaturateToInt32(long long value)
{
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

} // namespace

// The span views the static table itself, so it and the views inside its rows stay valid for the
// whole run and nobody has to free them.
std::span<const SettingDescriptor> SettingDescriptors()
{
    return kRows;
}

// Scans the table from the top and returns the first row whose key is equal, as a pointer into the
// table that the caller must not delete. The cost grows with the table, so code that needs one row
// often may keep the pointer.
const SettingDescriptor* FindSettingDescriptor(std::string_view key)
{
    // Without this test an empty key would match a row left empty at the end of the table, should
    // the table ever hold fewer rows than kSettingCount.
    if (key.empty())
        return nullptr;
    for (const SettingDescriptor& row : kRows) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

// The row's minimum and maximum play no part: a parsed 2.5 for vr_wrist_offset_x stays "2.5"
// although its maximum is 0.5. A caller that wants the range kept has to clamp by itself.
std::string NormalizeSettingValue(const SettingDescriptor& row, std::string_view text)
{
    switch (row.kind) {
    // The one kind that does not fall back on defaultText: a word ParseBoolText does not know
    // counts as false. For vr_enabled, whose default is "1", the text "maybe" therefore gives "0".
    case SettingKind::Bool:
        return BoolToText(ParseBoolText(text));
    case SettingKind::Float: {
        // Goes through float and back so that different spellings of one value end as the same
        // text. A parsed 0.123456789 comes out as "0.123457". NaN, infinity and numbers beyond the
        // float range are refused by NarrowToFloat and give the default, unlike in
        // ParseSettingFloat, which passes them on.
        const platform::ParsedNumber parsed = platform::ParseCDouble(text);
        float value = 0.0f;
        if (parsed.consumed && NarrowToFloat(parsed.real, value))
            return FloatToText(value);
        return std::string(row.defaultText);
    }
    case SettingKind::Int: {
        // A number too large for 32 bits still counts as a number: it is held at the nearest
        // limit, so a parsed 5000000000 gives "2147483647" and not the default.
        const platform::ParsedNumber parsed = platform::ParseCInteger(text);
        if (parsed.consumed)
            return IntToText(SaturateToInt32(parsed.integer));
        return std::string(row.defaultText);
    }
    case SettingKind::Choice: {
        // Only the text is lowered, not the list, so the words in a row's choices must be lower
        // case or they could never match. "Vulkan" for graphics_backend becomes "vulkan", is found
        // and is returned in that form.
        std::string lowered = ToLowerString(text);
        if (ChoiceListContains(row.choices, lowered))
            return lowered;
        return std::string(row.defaultText);
    }
    }
    // Reached only if `kind` holds a value outside the enumerators; each case above returns by
    // itself. A new kind without its own case would end here and always give its default.
    return std::string(row.defaultText);
}

// The match is exact, with neither case folding nor trimming: "True", "ON", " 1" and "2" are all
// false. A caller holding raw text must trim it first.
bool ParseBoolText(std::string_view text)
{
    return text == "1" || text == "on" || text == "yes" || text == "true";
}

// Both results survive ParseBoolText: "1" is one of its true words and "0" is not.
std::string BoolToText(bool value)
{
    return value ? "1" : "0";
}

// Six digits lose detail on purpose of the format: 1234567 becomes "1.23457e+06". A float carries
// six decimal digits through a round trip, so within its normal range reading the text back and
// writing it again gives the same text. Negative zero is written "-0", which differs from "0" when
// texts are compared.
std::string FloatToText(float value)
{
    // to_chars never consults the locale; general format with precision 6 is
    // printf's %g, which the game reads back.
    char buffer[64];
    // The error code needs no test because the longest finite results, such as "-3.40282e+38",
    // take 12 characters of the 64.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::general, 6);
    // to_chars writes no terminating zero, so the length has to come from result.ptr; building the
    // string from `buffer` alone would read past the digits.
    return std::string(buffer, result.ptr);
}

std::string IntToText(std::int32_t value)
{
    // The longest result, "-2147483648", has 11 characters, so 16 always suffice and the error
    // code can go untested.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Compares whole pieces between commas, so "boo" does not match "boost" and a space beside a comma
// would belong to the word. A word that itself contains a comma never matches. An empty word
// matches an empty piece, and an empty list counts as one such piece.
bool ChoiceListContains(std::string_view list, std::string_view word)
{
    std::size_t start = 0;
    while (true) {
        // In "off,low,medium,high" the first comma is at 3 and the piece is "off"; the next search
        // starts at 4, finds the comma at 7 and cuts 3 characters, "low". For the last piece there
        // is no comma and the cut runs to the end of the list.
        const std::size_t comma = list.find(',', start);
        const std::string_view piece =
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (piece == word)
            return true;
        // Tested after the comparison, so that the last piece, which has no comma behind it, is
        // compared too.
        if (comma == std::string_view::npos)
            return false;
        // After a trailing comma `start` equals the length of the list, which substr still
        // accepts; it then yields an empty piece and the loop ends.
        start = comma + 1;
    }
}

// Plain arithmetic instead of std::tolower, whose result depends on the locale and which is
// undefined for a negative char, as bytes of UTF-8 text can be.
std::string ToLowerString(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Keeps NaN and infinities, which NormalizeSettingValue replaces with the default. A result of 0
// does not tell a written zero from text without a number.
float ParseSettingFloat(std::string_view text)
{
    const platform::ParsedNumber parsed = platform::ParseCDouble(text);
    float value = 0.0f;
    if (parsed.consumed && NarrowToFloat(parsed.real, value))
        return value;
    // Has to come before the sign test below: NaN > 0 is false, so NaN would otherwise be returned
    // as minus infinity.
    if (parsed.consumed && std::isnan(parsed.real))
        return std::numeric_limits<float>::quiet_NaN();
    // NarrowToFloat has refused the value and NaN is ruled out, so only its sign is left to
    // decide: a parsed 1e39 gives plus infinity and -1e39 minus infinity.
    if (parsed.consumed) // infinite or beyond the float range: infinity, as the narrowing gives on IEEE
        return parsed.real > 0 ? std::numeric_limits<float>::infinity()
                               : -std::numeric_limits<float>::infinity();
    return 0.0f;
}

// Numbers outside 32 bits end at the nearest limit, the same as in NormalizeSettingValue, so both
// agree on any text that holds a number. They part where none is found: 0 here, the row's default
// there.
std::int32_t ParseSettingInt(std::string_view text)
{
    const platform::ParsedNumber parsed = platform::ParseCInteger(text);
    return parsed.consumed ? SaturateToInt32(parsed.integer) : 0;
}

} // namespace HalvaneLauncher
