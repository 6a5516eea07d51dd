#pragma once
// The file a settings writer process saves: every line carries its tag, so a
// file mixed from two writers, or cut short, never equals a whole one.
#include "settings/port_settings_file.h"

#include <string>

namespace HalvaneLauncher::testing {

inline PortSettingsFile TaggedSettingsFile(const std::string& tag, int lines)
{
    PortSettingsFile file;
    file.lines.push_back("writer=" + tag);
    for (int i = 0; i < lines; ++i)
        file.lines.push_back("key_" + std::to_string(i) + "=" + tag + " # padding to widen the write");
    file.lines.push_back("end=" + tag);
    return file;
}

} // namespace HalvaneLauncher::testing
