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

// How long a read watches a file that another program may be writing at
// that moment: a read that looks unfinished is read again after `pause`
// until two reads agree, for `patience` in all.
struct SettleTimings
{
    std::chrono::milliseconds pause{100};
    std::chrono::milliseconds patience{1000};
    std::function<void(std::chrono::milliseconds)> sleep; // empty: the thread sleeps
};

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
    SettleTimings settle;

    static SettingsSaveOps Real();
};

// How a re-read of the file compares with the text this writer last read or
// wrote. The game rewrites the file in place, without the launchers' lock, so
// a re-read can catch it empty or half written.
enum class RereadKind {
    Complete,   // it settled and holds every key of that text
    Short,      // it settled and lacks some of them
    Unfinished, // it kept changing while read, or looked unfinished until the patience ran out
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
    // player made is followed to the file it names. A read that may have
    // caught another program writing is read again (SettleTimings); when it
    // never settles, its last line without a line end is left out.
    bool Load(const std::filesystem::path& path);
    bool Load(const std::filesystem::path& path, std::string& error);
    // Load over `base`, the text last read or written, as SplitLinesOver
    // does, telling how the file compared with it. A read that lacks keys of
    // `base` is read again too, since a rewrite in progress lacks them.
    bool Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                std::string& error);
    bool Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                std::string& error, const SettleTimings& timings);
    // The same for a caller that must not wait (a window): reads with the
    // patience of `timings` and keeps in `earlier` the last read that did
    // not change while it was read, so that a call again after a pause
    // compares with it as the waiting read would. A settled read clears it.
    bool Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                std::string& error, const SettleTimings& timings, std::optional<std::string>& earlier);
    void SplitLines(std::string_view text);
    // SplitLines of `text`, a re-read of a file last seen as `base`; `settled`
    // tells whether the read settled. A read that did not is cut: its last
    // line without a line end is left out. When the lines lack keys `base`
    // holds (a file caught empty or half written, or a key another program
    // removed), no key is dropped: the lines read stay with their values,
    // and every key they lack keeps its line from `base` (the part `base`
    // had past the last key read follows whole, comments included). A text
    // without any line end takes the line ends of `base`.
    RereadKind SplitLinesOver(std::string_view text, std::string_view base, bool settled);
    // The value of the last line holding `key`.
    std::optional<std::string> Get(std::string_view key) const;
    void Set(const std::string& key, const std::string& value);
    std::string Text() const;
    // Writes Text() beside the file as "<name>.launcher.tmp", flushes it and
    // renames it over the file (10 tries, 20 ms apart), holding the lock file
    // "<name>.launcher.lock" throughout so that two launchers take turns. A
    // text over kMaxSettingsFileBytes is refused, since no launcher could
    // read the file again. On
    // failure the old file is untouched, the temporary file is gone and
    // `error` names the file that failed and the system's reason.
    // When the file is a symbolic link, the file it names is replaced and the
    // link stays; the new file keeps the permission of the one it replaces.
    bool Save(const std::filesystem::path& path, std::string& error) const;
    bool Save(const std::filesystem::path& path, std::string& error, const SettingsSaveOps& ops) const;
    // Saves only this writer's changes: while holding the lock, reads the file
    // afresh into this object as Reread does against `base` (the text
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
