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
// Windows editors put it in front of the first line.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
// A real settings file is a few KiB; anything this large is refused unread.
inline constexpr std::size_t kMaxSettingsFileBytes = 8u << 20;

struct SettingLine
{
    std::string_view key;
    std::string_view value;
    std::string_view comment; // from the first "#", the "#" included
};

// Seams for the file system steps of a save; the defaults touch the disk.
// Each step that fails says why in `error`, naming the file.
struct SettingsSaveOps
{
    // Creates or truncates `file`, writes `data` and forces it to the disk.
    std::function<bool(const std::filesystem::path& file, std::string_view data, std::string& error)>
        writeFlushed;
    // Moves `staged` over `target`, replacing it; the new file keeps the old one's permission.
    std::function<bool(const std::filesystem::path& staged, const std::filesystem::path& target,
                       std::string& error)>
        replace;
    std::function<void(std::chrono::milliseconds)> sleep;
    // How long to wait for another launcher's save to finish.
    std::chrono::milliseconds lockWait{10000};

    static SettingsSaveOps Real();
};

// How a re-read of the file compares with the text this writer last read or
// wrote. The game rewrites the file in place, without the launchers' lock, so
// a re-read can catch it empty or half written.
enum class RereadKind {
    Complete,   // it holds every key of that text
    Short,      // it lacks some of them
    Unfinished, // it lacks some, and is empty (or missing) or ends inside a line
};

class PortSettingsFile
{
public:
    std::vector<std::string> lines; // without their line ends
    bool crlf = true;
    bool bom = false; // the text began with a UTF-8 byte order mark, which Text() puts back

    // A missing file is an empty one (true); an unreadable one, one that is
    // no regular file (a FIFO is never waited on), or one over
    // kMaxSettingsFileBytes, gives false and says why in `error`. A link the
    // player made is followed to the file it names.
    bool Load(const std::filesystem::path& path);
    bool Load(const std::filesystem::path& path, std::string& error);
    // Load, telling how the file compares with `base`, the text last read or written.
    bool Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                std::string& error);
    void SplitLines(std::string_view text);
    // SplitLines of `text`, a re-read of a file last seen as `base`. When the
    // text lacks keys `base` holds (a file caught empty or half written), no
    // key is dropped: a last line cut off without its line end is left out,
    // the lines read stay with their values, and every key they lack keeps
    // its line from `base` (the part `base` had past the last key read
    // follows whole, comments included). A text without any line end takes
    // the line ends of `base`.
    RereadKind SplitLinesOver(std::string_view text, std::string_view base);
    // The value of the last line holding `key`.
    std::optional<std::string> Get(std::string_view key) const;
    void Set(const std::string& key, const std::string& value);
    std::string Text() const;
    // Writes Text() beside the file as "<name>.launcher.tmp", flushes it and
    // renames it over the file (10 tries, 20 ms apart), holding the lock file
    // "<name>.launcher.lock" throughout so that two launchers take turns. On
    // failure the old file is untouched, the temporary file is gone and
    // `error` names the file that failed and the system's reason.
    // When the file is a symbolic link, the file it names is replaced and the
    // link stays; the new file keeps the permission of the one it replaces.
    bool Save(const std::filesystem::path& path, std::string& error) const;
    bool Save(const std::filesystem::path& path, std::string& error, const SettingsSaveOps& ops) const;
    // Saves only this writer's changes: while holding the lock, reads the file
    // afresh into this object as SplitLinesOver does against `base` (the text
    // this writer last read or wrote; `textRead` gets the result), lets `edit`
    // set the keys this writer changed and saves as above. Keys another writer
    // saved meanwhile stay as that writer left them, and a file caught empty
    // or half written loses no key.
    bool Update(const std::filesystem::path& path, std::string_view base,
                const std::function<void(PortSettingsFile&)>& edit, std::string& textRead,
                std::string& error);
    bool Update(const std::filesystem::path& path, std::string_view base,
                const std::function<void(PortSettingsFile&)>& edit, std::string& textRead, std::string& error,
                const SettingsSaveOps& ops);
    // The same with nothing seen before.
    bool Update(const std::filesystem::path& path, const std::function<void(PortSettingsFile&)>& edit,
                std::string& textRead, std::string& error);
    bool Update(const std::filesystem::path& path, const std::function<void(PortSettingsFile&)>& edit,
                std::string& textRead, std::string& error, const SettingsSaveOps& ops);
};

SettingLine ParseSettingLine(std::string_view line);
std::string_view TrimSettingText(std::string_view text);
bool IsVrKey(std::string_view key);

} // namespace HalvaneLauncher
