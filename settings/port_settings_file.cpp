#include "settings/port_settings_file.h"

#include "platform/file_lock.h"
#include "platform/file_sync.h"
#include "platform/file_target.h"
#include "platform/path_text.h"
#include "platform/regular_file.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace HalvaneLauncher {

namespace {

constexpr int kReplaceAttempts = 10;
constexpr std::chrono::milliseconds kReplacePause{20};

std::size_t MarkerIndex(const std::vector<std::string>& lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (TrimSettingText(lines[i]) == kVrMarkerLine)
            return i;
    }
    return lines.size();
}

// The file's text, read through one handle that is checked to be a regular
// file: a FIFO at the name must not hold a save (and its lock) forever, and a
// link put there after the player's link was followed is not followed.
bool ReadSettingsText(const std::filesystem::path& file, std::string& text, std::string& error)
{
    std::vector<uint8_t> bytes;
    platform::RegularFileFailure failure;
    if (platform::ReadRegularFile(file, kMaxSettingsFileBytes, bytes, failure)) {
        text.assign(bytes.begin(), bytes.end());
        return true;
    }
    using Kind = platform::RegularFileFailure::Kind;
    switch (failure.kind) {
    case Kind::Missing:
        text.clear();
        return true;
    case Kind::NotRegular:
        error =
            failure.reason == "not a regular file" ? "it is not a regular file" : "it is " + failure.reason;
        return false;
    case Kind::TooLarge:
        error = "it is larger than 8 MiB, far more than any settings file; it is left as it is";
        return false;
    case Kind::Unreadable:
        break;
    }
    error = "it cannot be read: " + failure.reason;
    return false;
}

// Every key of the lines, each with the index of the last line that holds it.
// The views point into `lines`.
std::map<std::string_view, std::size_t> LastLineOfEachKey(const std::vector<std::string>& lines,
                                                          std::size_t count)
{
    std::map<std::string_view, std::size_t> keys;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view key = ParseSettingLine(lines[i]).key;
        if (!key.empty())
            keys[key] = i;
    }
    return keys;
}

// How many lines hold each key. A rewrite caught before the last of a key's
// lines holds fewer of them, and its value from an earlier line.
std::map<std::string_view, std::size_t> LinesPerKey(const std::vector<std::string>& lines)
{
    std::map<std::string_view, std::size_t> counts;
    for (const std::string& line : lines) {
        const std::string_view key = ParseSettingLine(line).key;
        if (!key.empty())
            ++counts[key];
    }
    return counts;
}

// Whether `lines` hold fewer lines of some key than `counts` says.
bool LacksLinesOf(const std::map<std::string_view, std::size_t>& counts, const std::vector<std::string>& lines)
{
    const auto have = LinesPerKey(lines);
    return std::any_of(counts.begin(), counts.end(), [&](const auto& entry) {
        const auto it = have.find(entry.first);
        return it == have.end() || it->second < entry.second;
    });
}

bool EndsInsideALine(std::string_view text)
{
    return !text.empty() && text.back() != '\n';
}

// Size and modification time, to tell whether the file changed while it was read.
struct FileStamp
{
    std::uintmax_t size = std::uintmax_t(-1);
    std::filesystem::file_time_type time{};

    static FileStamp Of(const std::filesystem::path& file)
    {
        FileStamp stamp;
        std::error_code ec;
        stamp.size = std::filesystem::file_size(file, ec);
        if (ec)
            stamp.size = std::uintmax_t(-1);
        stamp.time = std::filesystem::last_write_time(file, ec);
        if (ec)
            stamp.time = {};
        return stamp;
    }
    bool operator==(const FileStamp&) const = default;
};

// The file's text as another program left it. A text that may be a write
// in progress (`doubtful`, or the file changed during the read) is read
// again after a pause until two reads agree; `settled` is false when they
// never did within the patience, and `text` is then the last read.
// `previous` holds the last read that was steady, from an earlier call too.
bool ReadSettledText(const std::filesystem::path& file, const std::function<bool(std::string_view)>& doubtful,
                     const SettleTimings& timings, std::string& text, bool& settled, std::string& error,
                     std::optional<std::string>& previous)
{
    std::chrono::milliseconds waited{0};
    for (;;) {
        const FileStamp before = FileStamp::Of(file);
        if (!ReadSettingsText(file, text, error))
            return false;
        const FileStamp after = FileStamp::Of(file);
        const bool missing = after.size == std::uintmax_t(-1) && text.empty();
        const bool steady = before == after && (missing || after.size == text.size());
        if (steady && ((previous && *previous == text) || !doubtful(text))) {
            settled = true;
            previous.reset();
            return true;
        }
        if (steady)
            previous = text;
        else
            previous.reset();
        if (waited >= timings.patience) {
            settled = false;
            return true;
        }
        if (timings.sleep)
            timings.sleep(timings.pause);
        else
            std::this_thread::sleep_for(timings.pause);
        waited += timings.pause;
    }
}

// Whether `text` may be a write in progress over `base`: its last line has
// no line end, or it holds fewer lines of some key than `base` does.
std::function<bool(std::string_view)> DoubtfulOver(std::string_view base)
{
    auto seen = std::make_shared<PortSettingsFile>();
    seen->SplitLines(base);
    return [seen, counts = LinesPerKey(seen->lines)](std::string_view text) {
        if (EndsInsideALine(text))
            return true;
        if (counts.empty())
            return false;
        PortSettingsFile read;
        read.SplitLines(text);
        return LacksLinesOf(counts, read.lines);
    };
}

} // namespace

SettingsSaveOps SettingsSaveOps::Real()
{
    SettingsSaveOps ops;
    ops.writeFlushed = platform::WriteFileFlushed;
    ops.replace = platform::ReplaceKeepingPermission;
    ops.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return ops;
}

std::string_view TrimSettingText(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool IsVrKey(std::string_view key)
{
    return key.size() >= 3 && key.substr(0, 3) == "vr_";
}

SettingLine ParseSettingLine(std::string_view line)
{
    SettingLine result;
    if (line.empty())
        return result;
    std::string_view body = line;
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) {
        result.comment = line.substr(hash);
        if (hash == 0)
            return result;
        body = line.substr(0, hash);
    }
    const std::size_t eq = body.find('=');
    if (eq == std::string_view::npos)
        return result;
    result.key = TrimSettingText(body.substr(0, eq));
    result.value = TrimSettingText(body.substr(eq + 1));
    return result;
}

bool PortSettingsFile::Load(const std::filesystem::path& path)
{
    std::string ignored;
    return Load(path, ignored);
}

bool PortSettingsFile::Load(const std::filesystem::path& path, std::string& error)
{
    RereadKind ignored;
    return Reread(path, {}, ignored, error);
}

bool PortSettingsFile::Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                              std::string& error)
{
    return Reread(path, base, kind, error, SettleTimings{});
}

bool PortSettingsFile::Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                              std::string& error, const SettleTimings& timings)
{
    std::optional<std::string> earlier;
    return Reread(path, base, kind, error, timings, earlier);
}

bool PortSettingsFile::Reread(const std::filesystem::path& path, std::string_view base, RereadKind& kind,
                              std::string& error, const SettleTimings& timings,
                              std::optional<std::string>& earlier)
{
    lines.clear();
    // The player's link is followed here, once; the file at its end is read
    // without following anything further.
    std::filesystem::path file;
    if (!platform::ResolveLinkTarget(path, file, error))
        return false;
    std::string text;
    bool settled = false;
    if (!ReadSettledText(file, DoubtfulOver(base), timings, text, settled, error, earlier))
        return false;
    kind = SplitLinesOver(text, base, settled);
    return true;
}

void PortSettingsFile::SplitLines(std::string_view text)
{
    lines.clear();
    bom = text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark;
    if (bom)
        text.remove_prefix(kUtf8ByteOrderMark.size());
    if (text.empty())
        return;
    if (text.find('\n') != std::string_view::npos)
        crlf = text.find("\r\n") != std::string_view::npos;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // In an LF file a CR left at a line's end would be written back as
        // CR LF, and the file would then read as CR LF.
        while (!crlf && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (lf == std::string_view::npos)
            break;
        pos = lf + 1;
    }
}

RereadKind PortSettingsFile::SplitLinesOver(std::string_view text, std::string_view base, bool settled)
{
    PortSettingsFile seen;
    seen.crlf = crlf;
    seen.SplitLines(base);
    // Nothing in the text tells its line ends: they stay those of the file as last seen.
    if (text.find('\n') == std::string_view::npos && base.find('\n') != std::string_view::npos)
        crlf = seen.crlf;
    SplitLines(text);
    // A read that never settled may end inside a line still being written
    // ("vr_fov=11" of "vr_fov=110"): that line stands for nothing.
    if (!settled && EndsInsideALine(text) && !lines.empty())
        lines.pop_back();
    // The lines last seen, held to this file's line ends as SplitLines would have read them.
    std::vector<std::string> old = std::move(seen.lines);
    for (std::string& line : old) {
        while (!crlf && !line.empty() && line.back() == '\r')
            line.pop_back();
    }

    const RereadKind unlessShort = settled ? RereadKind::Complete : RereadKind::Unfinished;
    const auto seenKeys = LastLineOfEachKey(old, old.size());
    if (seenKeys.empty())
        return unlessShort;
    auto keys = LastLineOfEachKey(lines, lines.size());
    const auto seenCounts = LinesPerKey(old);
    const bool lacksKeys =
        std::any_of(seenKeys.begin(), seenKeys.end(), [&](const auto& entry) { return !keys.count(entry.first); });
    // A settled file that holds every key stands as it is; a read still
    // being written may have stopped short of a key's last line too.
    if (settled ? !lacksKeys : !LacksLinesOf(seenCounts, lines))
        return unlessShort;
    const RereadKind kind = settled ? RereadKind::Short : RereadKind::Unfinished;
    if (lines.empty())
        bom = seen.bom;
    // A key with fewer lines than last seen may show an earlier line's value:
    // it counts as missing, so its last line as seen comes back after it.
    const auto counts = LinesPerKey(lines);
    for (auto it = keys.begin(); it != keys.end();) {
        const auto seenCount = seenCounts.find(it->first);
        if (seenCount != seenCounts.end() && counts.at(it->first) < seenCount->second)
            it = keys.erase(it);
        else
            ++it;
    }

    // Where each line last seen that holds a key the text lacks goes: after
    // the line of the nearest key above it that the text holds (or before the
    // nearest one below). The lines past the last key the text holds are the
    // part a half-written file has not reached yet; they follow whole.
    std::size_t tailStart = 0;
    for (std::size_t i = 0; i < old.size(); ++i) {
        const std::string_view key = ParseSettingLine(old[i]).key;
        if (!key.empty() && keys.count(key))
            tailStart = i + 1;
    }
    std::vector<std::vector<std::size_t>> insertBefore(lines.size() + 1);
    std::optional<std::size_t> above;
    std::vector<std::size_t> waiting; // kept lines still looking for a key below them
    for (std::size_t i = 0; i < tailStart; ++i) {
        const std::string_view key = ParseSettingLine(old[i]).key;
        if (key.empty())
            continue;
        const auto held = keys.find(key);
        if (held != keys.end()) {
            for (const std::size_t w : waiting)
                insertBefore[held->second].push_back(w);
            waiting.clear();
            above = held->second + 1;
            continue;
        }
        // An earlier line of a key set again further down is dead; only the last one is kept.
        if (seenKeys.at(key) != i)
            continue;
        if (above)
            insertBefore[*above].push_back(i);
        else
            waiting.push_back(i);
    }

    std::vector<std::string> merged;
    merged.reserve(lines.size() + old.size());
    for (std::size_t at = 0; at <= lines.size(); ++at) {
        for (const std::size_t i : insertBefore[at])
            merged.push_back(old[i]);
        if (at < lines.size())
            merged.push_back(std::move(lines[at]));
    }

    // The text may already hold the first lines of that part (comments
    // before its first key): they are not repeated. Only lines without a key
    // can be among them, since none of its keys was read.
    // Comments between a cut and the next key are a few lines; looking no
    // further keeps a file of nothing but comments from costing a square.
    constexpr std::size_t kMostOverlap = 256;
    std::size_t trailing = 0;
    while (trailing < kMostOverlap && trailing < merged.size() &&
           ParseSettingLine(merged[merged.size() - 1 - trailing]).key.empty())
        ++trailing;
    const std::size_t tailSize = old.size() - tailStart;
    std::size_t overlap = std::min(trailing, tailSize);
    for (; overlap > 0; --overlap) {
        if (std::equal(merged.end() - static_cast<std::ptrdiff_t>(overlap), merged.end(),
                       old.begin() + static_cast<std::ptrdiff_t>(tailStart)))
            break;
    }
    // Nor is the marker, when the text read has one of its own.
    const bool hasMarker = MarkerIndex(merged) < merged.size();
    for (std::size_t i = tailStart + overlap; i < old.size(); ++i) {
        if (!(hasMarker && TrimSettingText(old[i]) == kVrMarkerLine))
            merged.push_back(old[i]);
    }
    lines = std::move(merged);
    return kind;
}

std::optional<std::string> PortSettingsFile::Get(std::string_view key) const
{
    std::optional<std::string> result;
    if (key.empty())
        return result;
    for (const std::string& line : lines) {
        const SettingLine parsed = ParseSettingLine(line);
        if (parsed.key == key)
            result = std::string(parsed.value);
    }
    return result;
}

void PortSettingsFile::Set(const std::string& key, const std::string& value)
{
    if (!key.empty()) {
        for (std::size_t i = lines.size(); i-- > 0;) {
            const SettingLine parsed = ParseSettingLine(lines[i]);
            if (parsed.key != key)
                continue;
            std::string rewritten = key + "=" + value;
            if (!parsed.comment.empty()) {
                // The blanks between the old value and the comment stay, so
                // a comment lined up with others stays lined up.
                const std::string_view body =
                    std::string_view(lines[i]).substr(0, lines[i].size() - parsed.comment.size());
                rewritten += body.substr(body.find_last_not_of(" \t\r") + 1);
                rewritten += parsed.comment;
            }
            lines[i] = std::move(rewritten);
            return;
        }
    }

    std::string newLine = key + "=" + value;
    const std::size_t marker = MarkerIndex(lines);
    if (IsVrKey(key)) {
        if (marker == lines.size()) {
            lines.emplace_back(kVrMarkerLine);
            lines.push_back(std::move(newLine));
            return;
        }
        std::size_t insertAt = marker + 1;
        for (std::size_t i = marker + 1; i < lines.size(); ++i) {
            if (IsVrKey(ParseSettingLine(lines[i]).key))
                insertAt = i + 1;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(newLine));
        return;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(marker), std::move(newLine));
}

std::string PortSettingsFile::Text() const
{
    const std::string_view end = crlf ? "\r\n" : "\n";
    std::size_t size = 0;
    for (const std::string& line : lines)
        size += line.size() + end.size();
    std::string text;
    text.reserve(size + kUtf8ByteOrderMark.size());
    if (bom)
        text += kUtf8ByteOrderMark;
    for (const std::string& line : lines) {
        std::string_view body = line;
        while (!crlf && !body.empty() && body.back() == '\r')
            body.remove_suffix(1);
        text += body;
        text += end;
    }
    return text;
}

namespace {

// Everything a save does around the text it writes: follows a link to the file
// it names, takes the lock that makes launchers take turns, lets `compose`
// produce the text (reading the file afresh if it needs to) and replaces the
// file with it through the staged file.
bool ReplaceSettingsFile(const std::filesystem::path& path, std::string& error, const SettingsSaveOps& ops,
                         const std::function<bool(const std::filesystem::path& target, std::string& text,
                                                  std::string& error)>& compose)
{
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec); // a failure shows in the next step

    // The player's link stays and the file it names is updated; the staged
    // file and the lock sit beside that file, so the rename stays in its folder.
    std::filesystem::path target;
    std::string linkError;
    if (!platform::ResolveLinkTarget(path, target, linkError)) {
        error = "cannot follow the link to the settings file: " + linkError;
        return false;
    }

    std::filesystem::path staged = target;
    staged += ".launcher.tmp";

    // Two launchers share the one staging name: the second must not truncate
    // the first's staged file between its write and its rename.
    std::filesystem::path lockFile = target;
    lockFile += ".launcher.lock";
    platform::FileLock lock;
    std::string lockError;
    switch (lock.Acquire(lockFile, ops.lockWait, lockError)) {
    case platform::LockResult::Locked:
        break;
    case platform::LockResult::Busy:
        error = "another program is saving the settings file";
        return false;
    case platform::LockResult::Failed:
        error = lockError;
        return false;
    }

    std::string text;
    if (!compose(target, text, error))
        return false;
    // The reader refuses a larger file, so writing one would lock every
    // launcher out of the settings for good.
    if (text.size() > kMaxSettingsFileBytes) {
        error = "the settings file would grow larger than 8 MiB, too large to read again; it is left as it is";
        return false;
    }

    // Something other than a file at the staging name is not ours to remove.
    const std::filesystem::file_status stagedStatus = std::filesystem::symlink_status(staged, ec);
    const std::filesystem::file_type stagedType = stagedStatus.type();
    const bool stagedIsForeign = stagedType != std::filesystem::file_type::not_found &&
                                 stagedType != std::filesystem::file_type::regular;
    const auto removeStaged = [&] {
        if (!stagedIsForeign) {
            std::error_code ignored;
            std::filesystem::remove(staged, ignored);
        }
    };

    if (stagedIsForeign) {
        const char* what = stagedType == std::filesystem::file_type::directory ? "it is a folder"
                           : stagedType == std::filesystem::file_type::symlink ? "it is a link"
                                                                               : "it is not a regular file";
        error = "cannot write " + platform::PathToUtf8(staged) + ": " + what;
        return false;
    }
    if (!ops.writeFlushed(staged, text, error)) {
        removeStaged();
        return false;
    }
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        if (ops.replace(staged, target, error))
            return true;
        ops.sleep(kReplacePause);
    }
    removeStaged();
    return false;
}

} // namespace

bool PortSettingsFile::Save(const std::filesystem::path& path, std::string& error) const
{
    return Save(path, error, SettingsSaveOps::Real());
}

bool PortSettingsFile::Save(const std::filesystem::path& path, std::string& error,
                            const SettingsSaveOps& ops) const
{
    return ReplaceSettingsFile(path, error, ops,
                               [this](const std::filesystem::path&, std::string& text, std::string&) {
                                   text = Text();
                                   return true;
                               });
}

bool PortSettingsFile::Update(const std::filesystem::path& path,
                              const std::function<void(PortSettingsFile&)>& edit, std::string& textRead,
                              std::string& error)
{
    return Update(path, {}, edit, textRead, error, SettingsSaveOps::Real());
}

bool PortSettingsFile::Update(const std::filesystem::path& path,
                              const std::function<void(PortSettingsFile&)>& edit, std::string& textRead,
                              std::string& error, const SettingsSaveOps& ops)
{
    return Update(path, {}, edit, textRead, error, ops);
}

bool PortSettingsFile::Update(const std::filesystem::path& path, std::string_view base,
                              const std::function<void(PortSettingsFile&)>& edit, std::string& textRead,
                              std::string& error)
{
    return Update(path, base, edit, textRead, error, SettingsSaveOps::Real());
}

bool PortSettingsFile::Update(const std::filesystem::path& path, std::string_view base,
                              const std::function<void(PortSettingsFile&)>& edit, std::string& textRead,
                              std::string& error, const SettingsSaveOps& ops)
{
    // Read under the lock: a file read before it may already be stale, and
    // writing it back whole would undo another writer's keys.
    return ReplaceSettingsFile(
        path, error, ops, [&](const std::filesystem::path& target, std::string& text, std::string& failure) {
            std::string content;
            std::string reason;
            bool settled = false;
            std::optional<std::string> earlier;
            if (!ReadSettledText(target, DoubtfulOver(base), ops.settle, content, settled, reason, earlier)) {
                lines.clear();
                failure = "cannot read the settings file: " + reason;
                return false;
            }
            SplitLinesOver(content, base, settled);
            textRead = Text();
            edit(*this);
            text = Text();
            return true;
        });
}

} // namespace HalvaneLauncher
