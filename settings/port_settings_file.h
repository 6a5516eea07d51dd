#pragma once
// port_settings.ini, shared with the game: edited line by line so that
// comments, order, unknown keys and untouched values stay as the file had them.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HalvaneLauncher {

inline constexpr std::string_view kVrMarkerLine = "# VR (Halvane)";
// A real settings file is a few KiB; anything this large is refused unread.
inline constexpr std::size_t kMaxSettingsFileBytes = 8u << 20;

struct SettingLine
{
    std::string_view key;
    std::string_view value;
    std::string_view comment; // from the first "#", the "#" included
};

// Seams for the file system steps of a save; the defaults touch the disk.
struct SettingsSaveOps
{
    // Creates or truncates `file`, writes `data` and forces it to the disk.
    std::function<bool(const std::filesystem::path& file, std::string_view data)> writeFlushed;
    // Moves `staged` over `target`, replacing it; the new file keeps the old one's permission.
    std::function<bool(const std::filesystem::path& staged, const std::filesystem::path& target)> replace;
    std::function<void(std::chrono::milliseconds)> sleep;
    // How long to wait for another launcher's save to finish.
    std::chrono::milliseconds lockWait{10000};

    static SettingsSaveOps Real();
};

class PortSettingsFile
{
public:
    std::vector<std::string> lines; // without their line ends
    bool crlf = true;

    // A missing file is an empty one (true); an unreadable one, or one over
    // kMaxSettingsFileBytes, gives false and says why in `error`.
    bool Load(const std::filesystem::path& path);
    bool Load(const std::filesystem::path& path, std::string& error);
    void SplitLines(std::string_view text);
    // The value of the last line holding `key`.
    std::optional<std::string> Get(std::string_view key) const;
    void Set(const std::string& key, const std::string& value);
    std::string Text() const;
    // Writes Text() beside the file as "<name>.launcher.tmp", flushes it and
    // renames it over the file (10 tries, 20 ms apart), holding the lock file
    // "<name>.launcher.lock" throughout so that two launchers take turns. On
    // failure the old file is untouched and the temporary file is gone.
    // When the file is a symbolic link, the file it names is replaced and the
    // link stays; the new file keeps the permission of the one it replaces.
    bool Save(const std::filesystem::path& path, std::string& error) const;
    bool Save(const std::filesystem::path& path, std::string& error, const SettingsSaveOps& ops) const;
    // Saves only this writer's changes: while holding the lock, loads the file
    // afresh into this object (`textRead` gets its text), lets `edit` set the
    // keys this writer changed and saves as above. Keys another writer saved
    // meanwhile stay as that writer left them.
    bool Update(const std::filesystem::path& path, const std::function<void(PortSettingsFile&)>& edit,
                std::string& textRead, std::string& error);
    bool Update(const std::filesystem::path& path, const std::function<void(PortSettingsFile&)>& edit,
                std::string& textRead, std::string& error, const SettingsSaveOps& ops);
};

SettingLine ParseSettingLine(std::string_view line);
std::string_view TrimSettingText(std::string_view text);
bool IsVrKey(std::string_view key);

} // namespace HalvaneLauncher
