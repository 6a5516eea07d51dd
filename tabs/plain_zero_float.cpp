/*
 * Builds a float row that writes its setting through a filter for negative zero.
 */
#include "tabs/plain_zero_float.h"

#include "settings/settings_schema.h"
#include "settings/settings_store.h"
#include "tabs/tab_context.h"

#include <string>

namespace HalvaneLauncher {

float WithoutNegativeZero(float value)
{
    // Negative zero compares equal to 0.0f, so both zeros take the first branch and come out
    // positive.
    return value == 0.0f ? 0.0f : value;
}

FloatRow* PlainZeroFloat(TabContext& context, QVBoxLayout* page, const QString& label, std::string_view key)
{
    const SettingDescriptor* row = FindSettingDescriptor(key);
    SettingsStore* store = context.store;
    // The lambdas outlive this call, so they need their own copy of the key's text.
    const std::string name(key);
    return context.FloatWith(
        page, label, row->minimum, row->maximum, row->step, [store, name] { return store->GetFloat(name); },
        [store, name](float value) { store->SetFloat(name, WithoutNegativeZero(value)); }, name);
}

} // namespace HalvaneLauncher
