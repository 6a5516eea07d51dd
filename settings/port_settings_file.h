#pragma once
// port_settings.ini, shared with the game: edited line by line so that
// comments, order, unknown keys and untouched values stay as the file had them.
#include "platform/file_writers.h"
#include "platform/regular_file.h"
#include "settings/text_encoding.h"

#include <chrono>
#include <cstdint>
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
// until two reads agree, for `patience` in all. A file that another program
// holds open without sharing it (Windows) is tried again after `pause` for
// `inUsePatience`.
struct SettleTimings
{
    std::chrono::milliseconds pause{100};
    std::chrono::milliseconds patience{1000};
    std::chrono::milliseconds inUsePatience{3000};
    // A read that lacks lines or ends inside one is taken as the file only
    // once reads `pause` apart found it unchanged for this long: a writer
    // that truncated the file and was then held up (a busy machine, a virus
    // scan) must not pass for one that removed every key.
    std::chrono::milliseconds quiet{500};
    std::function<void(std::chrono::milliseconds)> sleep; // empty: the thread sleeps
    // Whether another program holds the file open for writing, as
    // platform::OtherWritersOf tells; empty: that one. A read that lacks lines
    // or ends inside one never settles while one does, however long it holds
    // still: such a writer is held up inside its rewrite, not done.
    std::function<platform::FileWriters(const std::filesystem::path& file)> writers;
    // Reads the file's bytes as platform::ReadRegularFile does; empty: that
    // one. For tests that stand in for another program holding the file.
    std::function<bool(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                       platform::RegularFileFailure& failure)>
        read;
};

// A read during which the file held still: its text, and the file's size and
// modification time then. A later read agrees with it only when all three
// are the same, so a file rewritten in between (even to the same state, as a
// writer caught just after each truncation) does not pass for one at rest.
struct SteadyRead
{
    std::string text;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    int agreements = 0; // later reads that found the same
};

// The save's answers to a file another program holds open, and to a file it
// cannot read settle, said the same way wherever they are shown.
inline constexpr std::string_view kSettingsInUseText = "another program has the file open; close it and save again";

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
    // Whether a missing folder for the file is created. A caller that has
    // seen the folder turns this off: a folder renamed or removed since is
    // gone, and the save says so rather than make a new one at the old place.
    bool createFolder = true;

    static SettingsSaveOps Real();
};

// How a re-read of the file compares with the text this writer last read or
// wrote. The game rewrites the file in place, without the launchers' lock, so
// a re-read can catch it empty or half written; such a read is read again
// until it settles, and what settles is the file as it is.
enum class RereadKind {
    Complete,   // it settled and holds every key of that text
    Short,      // it settled and lacks some of them (removed by another program, or the file deleted)
    Unfinished, // it kept changing while read, or looked unfinished until the patience ran out
};

// The line end a line was read with. A line that was changed or added, or
// one read without any, takes the file's own (`crlf`, `crOnly`).
enum class LineEnd : unsigned char { File, Lf, CrLf };

class PortSettingsFile
{
public:
    std::vector<std::string> lines; // without their line ends, as UTF-8
    // Beside `lines`: each untouched line of a file with mixed line ends is
    // written back with its own. Lines past its end take the file's.
    std::vector<LineEnd> lineEnds;
    bool crlf = true; // the line end most lines of the file have
    bool crOnly = false; // lines end in CR alone (older Mac editors); over `crlf`
    bool bom = false;    // the text began with a UTF-8 byte order mark, which Text() puts back
    // The file's encoding; a UTF-16 text keeps its byte order mark.
    TextEncoding encoding = TextEncoding::Utf8;

    // A missing file is an empty one (true); an unreadable one, one that is
    // no regular file (a FIFO is never waited on), one over
    // kMaxSettingsFileBytes, or UTF-16 text that ends inside a character,
    // gives false and says why in `error`. A link the
    // player made is followed to the file it names. A read that may have
    // caught another program writing is read again (SettleTimings); when it
    // never settles, its last line without a line end is left out.
    bool Load(const std::filesystem::path& path);
    bool Load(const std::filesystem::path& path, std::string& error);
    // Load over `base`, the text last read or written, as SplitLinesOver
    // does, telling how the file compared with it. A read that lacks keys of
    // `base` is read again too, since a rewrite in progress lacks them; once
    // two reads agree, that is the file.
    bool Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                std::string& error);
    bool Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                std::string& error, const SettleTimings& timings);
    // The same for a caller that must not wait (a window): reads with the
    // patience of `timings` and keeps in `earlier` the last read that did
    // not change while it was read, so that a call again after a pause
    // compares with it as the waiting read would. A settled read clears it.
    bool Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                std::string& error, const SettleTimings& timings, std::optional<SteadyRead>& earlier);
    // The file's bytes as lines: UTF-16 after its mark and UTF-8 (after its
    // mark, if any) alike; lines end in LF, CR LF or, in a text without any
    // LF, CR. `crlf` follows the line end most lines have (CR LF on a tie).
    void SplitLines(std::string_view text);
    // SplitLines of `text`, a re-read of a file last seen as `base`; `settled`
    // tells whether the read settled. A read that did not is cut: its last
    // line without a line end is left out. Nothing of `base` is put back: a
    // key the read lacks is gone from the file. A text with lines but no
    // line end takes the line ends of `base`.
    RereadKind SplitLinesOver(std::string_view text, std::string_view base, bool settled);
    // The value of the last line holding `key`.
    std::optional<std::string> Get(std::string_view key) const;
    void Set(const std::string& key, const std::string& value);
    // The file's bytes: the lines with their line ends, in the file's
    // encoding. A last line without a line end gains the file's.
    std::string Text() const;
    // Writes Text() beside the file as "<name>.launcher.tmp", flushes it and
    // renames it over the file (10 tries, 20 ms apart), holding the lock file
    // "<name>.launcher.lock" throughout so that two launchers take turns. A
    // text over kMaxSettingsFileBytes is refused, since no launcher could
    // read the file again, and so is a read-only file, which is left as it
    // is. On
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
    // saved meanwhile stay as that writer left them, keys it removed stay
    // removed, and a file that does not settle (another program keeps
    // writing it) is not saved over.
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
