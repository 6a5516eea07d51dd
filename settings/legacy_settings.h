#pragma once
// The settings of an older install (its "Config" folder's INI files), mapped onto the schema.
// Nothing here writes a file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HalvaneLauncher {

// Section name (lower-cased) -> key (as written) -> value.
using IniSection = std::map<std::string, std::string>;
using IniSections = std::map<std::string, IniSection>;

struct LegacySettings
{
    std::filesystem::path sourceIni; // empty when no settings were found
    // Schema keys with canonical texts; a later pair of the same key overrides an earlier one.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string discPath; // UTF-8; the old launcher's selected disc, empty when unknown
};

// An INI file larger than this is not one of ours and is not read.
inline constexpr std::uintmax_t kMaxLegacyIniBytes = 1024 * 1024;

// folder: the old install's folder that holds its "GC" folder.
LegacySettings LoadLegacySettings(const std::filesystem::path& folder);
// Empty when the file cannot be opened or is larger than kMaxLegacyIniBytes.
IniSections ReadIniFile(const std::filesystem::path& path);
IniSections ParseIniText(std::string_view text);
std::vector<std::pair<std::string, std::string>> MapLegacySettings(const IniSection& section);
// "1" for 1, on, yes, true in any case; "0" otherwise.
std::string NormalizeLegacyBool(std::string_view text);
// Without leading and trailing space, tab, LF and CR.
std::string_view TrimWhitespace(std::string_view text);

} // namespace HalvaneLauncher
