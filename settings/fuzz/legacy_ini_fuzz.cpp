// Feeds arbitrary bytes to the old installs' INI reader and the mapping onto the schema; every
// pair that comes out must name a schema row and hold that row's canonical text.
#include "settings/legacy_settings.h"
#include "settings/settings_schema.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace HalvaneLauncher;
    const IniSections sections = ParseIniText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (sections.find("") == sections.end())
        std::abort();
    for (const auto& [name, section] : sections) {
        if (name != ToLowerString(name))
            std::abort();
        for (const auto& [key, text] : MapLegacySettings(section)) {
            const SettingDescriptor* row = FindSettingDescriptor(key);
            if (!row || NormalizeSettingValue(*row, text) != text)
                std::abort();
        }
    }
    return 0;
}
